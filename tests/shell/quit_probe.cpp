// The program as a user runs it (the real start-up and quitting), with the
// Overpass address of the test, driven from inside its own window: the build
// panel opened, a region dragged, Build IMG pressed; once the compile runs,
// the program is ended as `how` says. Each step is a line of the report file.
//   quit_probe <overpass> <report> <compile-started file> <quit-key|close-window|signal>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "page_driver.h"
#include "page_pointer.h"
#include "startup.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace wm::shell;

struct Job {
    fs::path report, compile_started;
    std::string how;
    pointer::Target target{nullptr, nullptr};
};

void note(const Job& job, const std::string& line) {
    std::ofstream(job.report, std::ios::app) << line << std::endl;
}

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

bool page_waits(const Job& job, const std::string& condition, int ms = 60000) {
    return driver::page_waits(job.target.view, condition, std::chrono::milliseconds(ms));
}

// Everything up to a running compile; false (with the reason noted) when a step failed.
bool start_a_build(Job& job) {
    auto step = [&](bool ok, const char* what) {
        note(job, std::string(ok ? "" : "FAILED: ") + what);
        return ok;
    };
    if (!step(driver::pump_until([&] { return !webkit_web_view_is_loading(job.target.view); }, 60s), "page loaded")) return false;
    if (!step(page_waits(job, "window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded()", 60000), "map loaded")) return false;
    driver::pump_for(500ms);
    if (!step(pointer::click(job.target, pointer::button_js(".device-bar", "Build IMG…")), "build panel asked for")) return false;
    if (!step(page_waits(job, "(document.querySelector('.build-panel .build-row') || {}).textContent === '✓ Java✓ mkgmap'"),
              "tools found"))
        return false;
    driver::page_call(job.target.view, "window.__wayfarrowMap.jumpTo({center: [-84.495, 30.005], zoom: 14}); return true;");
    if (!step(page_waits(job, "!window.__wayfarrowMap.isMoving()"), "map still")) return false;
    if (!step(pointer::click(job.target, pointer::button_js(".build-panel", "Select region")), "region selection on")) return false;
    bool dragged = pointer::drag(pointer::screen_of(job.target, pointer::map_point(-84.5, 30.01)),
                                 pointer::screen_of(job.target, pointer::map_point(-84.49, 30.0)));
    if (!step(dragged && page_waits(job, "!!document.querySelector('.build-region')"), "region dragged")) return false;
    if (!step(pointer::click(job.target, pointer::button_js(".build-panel", "Build IMG")), "build pressed")) return false;
    if (!step(driver::pump_until([&] { return fs::exists(job.compile_started); }, 60s), "compile running")) return false;
    driver::save_screenshot(job.target.window, job.target.view,
                            fs::path(WM_ARTEFACT_DIR) / ("journey_quit_" + job.how + "_building.png"));
    return true;
}

gboolean drive(gpointer data) {
    auto* job = static_cast<Job*>(data);
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l && !job->target.view; l = l->next) {
        if (!gtk_widget_get_mapped(GTK_WIDGET(l->data))) continue;
        if (WebKitWebView* view = find_view(GTK_WIDGET(l->data))) job->target = {GTK_WIDGET(l->data), view};
    }
    g_list_free(windows);
    if (!job->target.view) return G_SOURCE_CONTINUE;
    bool building = start_a_build(*job);
    if (job->how == "quit-key") {
        note(*job, "pressing Ctrl+Q");
        pointer::key("ctrl+q");
    } else if (job->how == "close-window") {
        note(*job, "closing the window");
        gtk_window_close(GTK_WINDOW(job->target.window));
    } else {
        // The test sends the signal once it reads this line.
        note(*job, building ? "waiting for a signal" : "FAILED: no build to end");
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    auto* job = new Job{argv[2], argv[3], argv[4]};
    g_timeout_add(100, drive, job);
    wm::Settings settings = wm::build_settings();
    settings.overpass_url = argv[1];
    run(generate_context, std::move(settings));
}

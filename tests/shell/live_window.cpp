#include "live_window.h"

#include <gdk/gdk.h>

#include <cstdio>
#include <cstdlib>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "page_driver.h"

namespace wm::shell::live {

using namespace std::chrono_literals;

AppConfig live_config(bool admit_loopback, const std::string& origin) {
    auto config = generate_context();
    if (!config) {
        std::fprintf(stderr, "configuration: %s\n", config.error().c_str());
        // Without a configuration nothing can run, so the process aborts.
        std::abort();
    }
    if (admit_loopback) {
        // Only directives beginning connect-src or img-src gain the origin, appended after their
        // existing sources.
        for (auto& d : config->csp_directives)
            if (d.rfind("connect-src", 0) == 0 || d.rfind("img-src", 0) == 0) d += " " + origin;
    }
    return std::move(*config);
}

LiveWindow start_live_window(AppConfig config) {
    LiveWindow w;
    auto opened = w.opened;
    // The lambda holds its own shared pointer to the vector, so recording stays visible through
    // w.opened however the LiveWindow is moved.
    OpenerService opener{[opened](const std::string& url) -> Result<void> {
        opened->push_back(url);
        return {};
    }};
    auto shell = driver::start_program_shell(
        {std::move(opener), std::make_shared<driver::NoDialogs>(), std::make_shared<const Dispatcher>(command_table())},
        wm::build_settings(), std::move(config));
    // On failure shell stays null; every other helper dereferences it, so callers must check
    // first.
    if (shell) w.shell = std::move(*shell);
    return w;
}

std::string call(LiveWindow& w, const std::string& body) { return driver::page_call(w.shell->view(), body); }

bool prepare_map(LiveWindow& w, const std::string& origin, double lng, double lat, double zoom) {
    // Waits up to 60 seconds for the page to expose its map object.
    if (!driver::pump_until([&] { return call(w, "return !!window.__wayfarrowMap;") == "true"; }, 60s)) return false;
    char body[512];
    // The script polls isMoving at most 100 times 20 ms apart, so it gives up after about two
    // seconds and still returns true.
    std::snprintf(body, sizeof body, R"(
        window.__wayfarrowLoopback = '%s';
        const map = window.__wayfarrowMap;
        map.jumpTo({center: [%.6f, %.6f], zoom: %.3f});
        for (let i = 0; i < 100 && map.isMoving(); i++) await new Promise(r => setTimeout(r, 20));
        return true;)",
                  origin.c_str(), lng, lat, zoom);
    return call(w, body) == "true";
}

void set_layer(LiveWindow& w, const std::string& id, bool on) {
    GtkWidget* item = driver::find_menu_item(w.shell->app_menu(), id);
    // Activating a check item toggles it, so it is skipped when absent or already at `on`.
    if (!item || gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) == on) return;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    driver::pump_for(std::chrono::milliseconds(50));
}

void click_page(LiveWindow& w, double x, double y, unsigned button) {
    // A real pointer through the X server (XTest), as a user's mouse.
    GtkWidget* view = GTK_WIDGET(w.shell->view());
    GtkWidget* top = GTK_WIDGET(w.shell->window());
    int wx = 0, wy = 0, ox = 0, oy = 0;
    // View coordinates become top-level window coordinates; the window's screen origin is added
    // below, since xdotool works in screen pixels.
    gtk_widget_translate_coordinates(view, top, static_cast<int>(x), static_cast<int>(y), &wx, &wy);
    // Other windows may share the display: this one must be on top where the pointer presses.
    gdk_window_raise(gtk_widget_get_window(top));
    driver::pump_for(50ms);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    std::string move = "xdotool mousemove " + std::to_string(ox + wx) + " " + std::to_string(oy + wy);
    std::string press = "xdotool mousedown " + std::to_string(button);
    std::string release = "xdotool mouseup " + std::to_string(button);
    // A failing step is reported but the rest still run; pumping after each lets the page see
    // separate events.
    for (const std::string* step : {&move, &press, &release}) {
        if (std::system(step->c_str()) != 0) std::fprintf(stderr, "%s failed\n", step->c_str());
        driver::pump_for(80ms);
    }
}

bool page_position(LiveWindow& w, double lng, double lat, double& x, double& y) {
    char body[256];
    std::snprintf(body, sizeof body, R"(
        const map = window.__wayfarrowMap;
        const p = map.project([%.6f, %.6f]);
        const r = map.getCanvas().getBoundingClientRect();
        return [r.left + p.x, r.top + p.y];)",
                  lng, lat);
    std::string pos = call(w, body);
    // False unless both numbers parse from the returned array text.
    return std::sscanf(pos.c_str(), "[%lf,%lf]", &x, &y) == 2;
}

}  // namespace wm::shell::live

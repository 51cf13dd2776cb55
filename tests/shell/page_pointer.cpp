/*
 * Drives the real X pointer and keyboard through xdotool at points taken from the page. The JS
 * builders return expressions that give a viewport point or null. `screen_of` evaluates such an
 * expression in the page and adds the view's offset in the window and the window's place on
 * screen. Each xdotool run is followed by 120 ms of the main loop so the page can react. A point
 * of (-1, -1) marks failure, and `click_at` and `drag` then refuse to act.
 */
#include "page_pointer.h"

#include <cstdio>
#include <cstdlib>

#include "json_text.h"
#include "page_driver.h"

namespace wm::shell::pointer {

using namespace std::chrono_literals;

bool xdotool(const std::string& args) {
    std::string line = "xdotool " + args;
    // `std::system` blocks the whole process, GTK loop included, until xdotool exits.
    bool ok = std::system(line.c_str()) == 0;
    if (!ok) std::fprintf(stderr, "failed: %s\n", line.c_str());
    driver::pump_for(120ms);
    return ok;
}

// Unlike `xdotool`, this runs the main loop while xdotool runs, so the window can keep handling
// events in the meantime.
bool xdotool_live(const std::string& args) {
    std::string line = "xdotool " + args;
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), line.data(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
        std::fprintf(stderr, "could not start: %s: %s\n", line.c_str(), error->message);
        g_error_free(error);
        return false;
    }
    struct Ended {
        bool done = false;
        gint status = 0;
    } ended;
    // `ended` stays alive until the callback has run, because the loop below only returns once
    // `done` is set.
    g_child_watch_add(pid, +[](GPid child, gint status, gpointer data) {
        auto* e = static_cast<Ended*>(data);
        e->done = true;
        e->status = status;
        g_spawn_close_pid(child);
    }, &ended);
    // xdotool ends by itself (its own waits end); the loop runs until it has.
    while (!ended.done) g_main_context_iteration(nullptr, TRUE);
    // True only when xdotool exited normally with status 0.
    bool ok = g_spawn_check_wait_status(ended.status, nullptr);
    if (!ok) std::fprintf(stderr, "failed: %s\n", line.c_str());
    driver::pump_for(120ms);
    return ok;
}

std::pair<int, int> screen_of(const Target& t, const std::string& page_point_js) {
    std::string xy = driver::page_call(
        t.view, "const p = " + page_point_js + "; return p ? [Math.round(p[0]), Math.round(p[1])] : null;");
    int px = 0, py = 0;
    if (std::sscanf(xy.c_str(), "[%d,%d]", &px, &py) != 2) {
        std::fprintf(stderr, "no page point: %s gave %s\n", page_point_js.c_str(), xy.c_str());
        return {-1, -1};
    }
    // Another window on the display must not take the press.
    gdk_window_raise(gtk_widget_get_window(t.window));
    driver::pump_for(50ms);
    int x = 0, y = 0, ox = 0, oy = 0;
    // The view's top-left is found in window coordinates. For a window at (100,50), the view at
    // (0,30) and a page point of (200,10), the screen point is (300,90).
    gtk_widget_translate_coordinates(GTK_WIDGET(t.view), t.window, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(t.window), &ox, &oy);
    return {ox + x + px, oy + y + py};
}

std::string centre_js(const std::string& element_js) {
    // Scrolling the element to the centre first keeps its rectangle on screen. A missing element
    // gives null.
    return "(() => { const e = " + element_js +
           "; if (!e) return null; e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()";
}

std::string centre_of(const std::string& selector) { return centre_js("document.querySelector(" + json_string(selector) + ")"); }

std::string button_js(const std::string& scope, const std::string& text) {
    // The first button inside `scope` whose whole text equals `text` is used.
    return centre_js("[...document.querySelectorAll(" + json_string(scope + " button") + ")].find(b => b.textContent === " +
                     json_string(text) + ")");
}

std::string map_point(double lng, double lat) {
    // `project` gives pixels relative to the map container, so the container's place in the
    // viewport is added.
    return "(() => { const m = window.__wayfarrowMap; const r = m.getContainer().getBoundingClientRect(); const p = m.project([" +
           std::to_string(lng) + "," + std::to_string(lat) + "]); return [r.x + p.x, r.y + p.y]; })()";
}

namespace {
std::string at_text(std::pair<int, int> at) { return std::to_string(at.first) + " " + std::to_string(at.second); }
}  // namespace

bool click_at(std::pair<int, int> at) {
    if (at.first < 0) return false;
    return xdotool("mousemove --sync " + at_text(at) + " click 1");
}

bool click(const Target& t, const std::string& page_point_js) { return click_at(screen_of(t, page_point_js)); }

bool drag(std::pair<int, int> from, std::pair<int, int> to) {
    if (from.first < 0 || to.first < 0) return false;
    if (!xdotool("mousemove --sync " + at_text(from) + " mousedown 1")) return false;
    for (int step = 1; step <= 6; ++step) {
        // Six integer steps; from (0,0) to (60,30) the first step is (10,5).
        std::pair<int, int> at{from.first + (to.first - from.first) * step / 6, from.second + (to.second - from.second) * step / 6};
        if (!xdotool("mousemove --sync " + at_text(at))) return false;
    }
    return xdotool("mouseup 1");
}

// Types with 15 ms between keys, and `--` stops the text from being read as options.
bool type_text(const std::string& text) { return xdotool("type --delay 15 -- '" + text + "'"); }

bool key(const std::string& keys) { return xdotool("key " + keys); }

}  // namespace wm::shell::pointer

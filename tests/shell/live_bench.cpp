// Real-window bench: the stand-in answers the airspace layer with 4000 cells
// and each restriction service with 1000 features (and, once, one service
// alone with 1000). Prints how late the page's and the window's timers ran
// while each answer was fetched, read and drawn, and how long that took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "live_window.h"
#include "page_driver.h"
#include "test_app.h"

using namespace wm;
using namespace wm::shell;
using namespace std::chrono_literals;

namespace {

// Worst lateness of a 20 ms GLib timeout on the window's main loop. `last` starts when the object
// is made, so the first tick is measured from construction rather than from g_timeout_add.
struct Lateness {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double worst_ms = 0;
};

// GLib calls this every 20 ms. The gap beyond 20 ms between two ticks is how late the main loop
// ran it: ticks 35 ms apart count as 15 ms. Returning G_SOURCE_CONTINUE keeps the timeout armed
// until g_source_remove.
gboolean tick(gpointer data) {
    auto* l = static_cast<Lateness*>(data);
    auto now = std::chrono::steady_clock::now();
    // An early tick gives a negative gap. worst_ms starts at 0, so early ticks never count.
    double gap = std::chrono::duration<double, std::milli>(now - l->last).count() - 20.0;
    if (gap > l->worst_ms) l->worst_ms = gap;
    l->last = now;
    return G_SOURCE_CONTINUE;
}

// Ceilings cycle through 0, 100, 200, 300 and 400 as i runs 0 to 4, so i = 7 gives
// {"CEILING":200}.
std::string cell_props(int i) { return "{\"CEILING\":" + std::to_string((i % 5) * 100) + "}"; }
// Each restriction feature gets its own OBJECTID and name from its index, so no two of the 1000
// are equal.
std::string restriction_props(int i) {
    return "{\"OBJECTID\":" + std::to_string(i) + ",\"NAME\":\"Area " + std::to_string(i) + "\",\"TYPE_CODE\":\"R\"}";
}
// The answer of a restriction service that a case leaves out.
const std::string kEmpty = R"({"type":"FeatureCollection","features":[]})";

}  // namespace

int main() {
    wm::test::TempDir home;
    // Set before the window starts, so everything it stores goes under the temporary directory.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    wm::test::LiveStandin standin;
    // The default answers come first; the airspace route below replaces the facility map's answer
    // for the whole bench.
    wm::test::answer_like_the_services(standin);
    const std::string cells = wm::test::polygon_grid(4000, -106.2, 39.9, 0.012, cell_props);
    // The restriction grid uses twice the step of the cell grid, with the same origin.
    const std::string thousand = wm::test::polygon_grid(1000, -106.2, 39.9, 0.024, restriction_props);
    standin.route(std::string(wm::test::kUasfm), wm::test::StandinAnswer{200, cells});
    live::LiveWindow w = live::start_live_window(live::live_config(true, standin.origin()));
    // Exit codes 2 and 3 tell a window that never started from a map that never got ready. Code 1
    // is left for failed cases.
    if (!w.shell) return 2;
    if (!live::prepare_map(w, standin.origin(), -105.8, 40.3, 9)) return 3;

    // For reference: how late the same timer runs while the map only redraws,
    // without any live data (the software renderer's frame time).
    std::string baseline = live::call(w, R"(
        const map = window.__wayfarrowMap;
        let worst = 0, last = performance.now(), frames = 0;
        const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last - 20); last = now; }, 20);
        const t0 = performance.now();
        while (performance.now() - t0 < 2000) { map.triggerRepaint(); await new Promise(r => requestAnimationFrame(r)); frames++; }
        clearInterval(timer);
        return [Math.round(2000 / frames), Math.round(worst)];)");
    // The script above repaints for 2 s, one frame per animation frame. It returns 2000 / frames
    // and the worst lateness of a 20 ms page interval: 50 frames give 40 ms per frame.
    std::printf("live layers bench: the map redrawing without live data: %s (ms per frame, page timer worst lateness ms)\n",
                baseline.c_str());
    // The page's own work on the largest answer: reading the body, parsing it, handing it to the map.
    std::string own = live::call(w, R"(
        const url = window.__wayfarrowLoopback + '/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/FAA_UAS_FacilityMap_Data/FeatureServer/0/query?f=geojson';
        const res = await fetch(url);
        const t1 = performance.now();
        const text = await res.text();
        const t2 = performance.now();
        const json = JSON.parse(text);
        const t3 = performance.now();
        window.__wayfarrowMap.getSource('wm-airspace').setData(json);
        const t4 = performance.now();
        window.__wayfarrowMap.getSource('wm-airspace').setData({type: 'FeatureCollection', features: []});
        return [text.length, Math.round(t2 - t1), Math.round(t3 - t2), Math.round(t4 - t3)];)");
    // The script above fetches the airspace query straight from the loopback and times text(),
    // JSON.parse and setData separately. It then empties the source, so the first case starts with
    // no cells shown.
    std::printf("live layers bench: 4000 cells: %s (bytes, ms reading the body, ms parsing, ms handing to the map)\n",
                own.c_str());
    // Gives the page half a second after emptying the source, before the first case switches a
    // layer on.
    live::call(w, "await new Promise(r => setTimeout(r, 500)); return true;");

    // `key` is the menu item toggled. `source` is polled for its feature count, and `layer` is
    // queried for drawn features. `features` is the count expected once every answer is applied.
    // `all_four` chooses whether every restriction service answers with the thousand.
    struct Case {
        const char* name;
        const char* key;
        const char* layer;
        const char* source;
        int features;
        bool all_four;
    } cases[] = {
        {"airspace, 4000 cells", "ov:airspace", "wm-airspace-fill", "wm-airspace", 4000, false},
        // Again, with the map's shaders for these layers made already.
        {"airspace, 4000 cells, again", "ov:airspace", "wm-airspace-fill", "wm-airspace", 4000, false},
        {"restrictions, one service of 1000 features", "ov:restrict", "wm-restrict-fill", "wm-restrict", 1000, false},
        {"restrictions, four services of 1000 features", "ov:restrict", "wm-restrict-fill", "wm-restrict", 4000, true},
        {"restrictions, four services of 1000 features, again", "ov:restrict", "wm-restrict-fill", "wm-restrict", 4000, true},
    };
    int failures = 0;
    for (const Case& c : cases) {
        for (const char* service : {"Prohibited", "National", "Stadiums", "Special"}) {
            // Special always answers with the thousand. One service alone therefore yields 1000
            // and all four yield 4000, matching `features`.
            bool full = c.all_four || std::string(service) == "Special";
            // Routes are set again for every case, so a one-service case after a four-service one
            // gets empty answers from the other three.
            standin.route(std::string(wm::test::kFaa) + service, wm::test::StandinAnswer{200, full ? thousand : kEmpty});
        }
        Lateness native;
        // Added before the page script runs, so it covers the whole switch-on. `native` must
        // outlive the timeout, since tick writes through its address.
        guint source = g_timeout_add(20, tick, &native);
        char body[2048];
        // Format arguments in order are source, key, features, source, features, layer, key. The
        // script switches the item on and polls every 10 ms, for up to 60 s, until the source
        // holds `features` and is loaded. It waits two animation frames so a frame is drawn. Then
        // it switches the item off and waits 300 ms, so the next case starts with the layer off.
        std::snprintf(body, sizeof body, R"(
            const map = window.__wayfarrowMap;
            let worst = 0, last = performance.now();
            const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last - 20); last = now; }, 20);
            const count = () => map.getSource('%s').serialize().data.features.length;
            const t0 = performance.now();
            window.__wayfarrowEvent('menu', '%s');
            const end = t0 + 60000;
            // Applied once the source holds the answer; drawn once its tiles are made and a frame has passed.
            while (performance.now() < end && !(count() === %d && map.isSourceLoaded('%s')))
                await new Promise(r => setTimeout(r, 10));
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            const drawn = performance.now() - t0;
            clearInterval(timer);
            const ok = count() === %d && map.queryRenderedFeatures({layers: ['%s']}).length > 0;
            window.__wayfarrowEvent('menu', '%s');
            await new Promise(r => setTimeout(r, 300));
            return [ok, Math.round(drawn), Math.round(worst)];)",
                      c.source, c.key, c.features, c.source, c.features, c.layer, c.key);
        std::string result = live::call(w, body);
        // Removed before `native` goes out of scope at the end of the iteration.
        g_source_remove(source);
        std::printf("live layers bench: %s: %s (applied, ms from switch-on to drawn, page timer worst lateness ms); "
                    "window main loop worst lateness %.0f ms\n",
                    c.name, result.c_str(), native.worst_ms);
        // rfind with position 0 tests a prefix. A case fails unless the result starts with
        // "[true", meaning the count matched and something was rendered.
        failures += result.rfind("[true", 0) != 0;
    }
    w.shell.reset();
    // Returns 0 only when every case applied and drew its answer.
    return failures == 0 ? 0 : 1;
}

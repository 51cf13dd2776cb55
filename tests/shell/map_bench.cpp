// Real-window bench: a library holding one dataset of N track points is
// restored into the running map. Prints the time from the restore's data
// reaching the map to the map having drawn it, the time from the window's
// start to that drawing, the time to redraw the same data once more, and how
// late the window's and the page's timers ran meanwhile (whether the window
// kept answering), the page's apart for the restore and for the redraw. Then the other direction:
// the page saves a dataset of N track points through the bridge, and the bench
// prints how late the window's main loop ran while that request was served.
//
// usage: map_bench [points...]   (default 100000 1000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_forms.h"
#include "page_driver.h"
#include "test_app.h"

using namespace wm;
using namespace wm::shell;
using namespace std::chrono_literals;

namespace {

GpsData track_of(std::size_t points) {
    GpsData data{"bench.gpx", "gpx", {}, {}, {}};
    const std::size_t tracks = 10, segments = 10;
    std::size_t per_segment = std::max<std::size_t>(1, points / (tracks * segments));
    std::size_t made = 0;
    for (std::size_t t = 0; t < tracks; ++t) {
        Track track{"Track " + std::to_string(t), {}};
        for (std::size_t s = 0; s < segments; ++s) {
            TrackSegment segment;
            for (std::size_t i = 0; i < per_segment && made < points; ++i, ++made) {
                double f = static_cast<double>(made) / static_cast<double>(points);
                segment.push_back({30.0 + f * 1.5 + 0.002 * static_cast<double>(i % 7), -85.0 + f * 2.0, 50.0 + f, {}});
            }
            track.segments.push_back(std::move(segment));
        }
        data.tracks.push_back(std::move(track));
    }
    return data;
}

struct Lateness {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double worst_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {100000, 1000000};
    if (sizes.size() > 1) {
        // One process per size: GLib reads the data folder's location once per process.
        int failures = 0;
        for (std::size_t n : sizes) {
            std::string one = "\"" + std::string(argv[0]) + "\" " + std::to_string(n);
            failures += std::system(one.c_str()) != 0;
        }
        return failures == 0 ? 0 : 1;
    }
    const std::size_t n = sizes.front();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    driver::TestHome home;
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    wm::test::TestApp seeder(home.data_dir());
    std::string payload = R"({"id":"bench","color":"#e6553a","visible":true,"data":)";
    write_gps_data(payload, track_of(n));
    payload += "}";
    auto saved = dispatcher->invoke_handler("db_save_dataset", payload, seeder);
    if (!saved || !saved->ok()) return 4;
    payload = std::string();

    Lateness native;
    guint tick = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Lateness*>(data);
            auto now = std::chrono::steady_clock::now();
            double gap = std::chrono::duration<double, std::milli>(now - l->last).count() - 20.0;
            if (gap > l->worst_ms) l->worst_ms = gap;
            l->last = now;
            return G_SOURCE_CONTINUE;
        },
        &native);
    // Count from the moment the loop runs.
    g_idle_add_once([](gpointer data) { static_cast<Lateness*>(data)->last = std::chrono::steady_clock::now(); },
                    &native);
    auto started = std::chrono::steady_clock::now();
    auto started_wall = std::chrono::system_clock::now();
    driver::WindowOptions options;
    options.dispatcher = dispatcher;
    options.settle = 0ms;
    int rc = driver::run_window([&](driver::Window& w) {
        WebKitWebView* view = w.shell.view();
        // Count from the moment the restored data is handed to the map until its lines are drawn.
        std::string result = driver::page_call(view, R"(
            const wait = async (cond, ms) => { const end = performance.now() + ms;
                while (!cond() && performance.now() < end) await new Promise(r => setTimeout(r, 10)); return cond(); };
            if (!await wait(() => !!window.__wayfarrowMap, 240000)) return 'no map';
            const map = window.__wayfarrowMap;
            let worst = 0, last = performance.now();
            const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last - 20); last = now; }, 20);
            const drawn = () => map.queryRenderedFeatures({layers: ['wm-lines']}).length > 0;
            const data = () => { const d = map.getSource('wm-lines').serialize().data; return d.features ? d.features.length : 0; };
            if (!await wait(() => data() > 0, 240000)) return 'no data';
            // Until here the page read and parsed the answer; from here the map library takes the data.
            const readWorst = worst;
            const t0 = performance.now();
            const ok = await wait(drawn, 240000);
            const first = performance.now() - t0;
            const drawnAt = Date.now();
            const restoreWorst = worst;
            worst = 0;
            // The same data again: the cost of one data change alone.
            const lines = map.getSource('wm-lines').serialize().data;
            const t1 = performance.now();
            map.getSource('wm-lines').setData(lines);
            // Drawn again once the redraw query sees features from the new tiles.
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            await wait(drawn, 240000);
            const again = performance.now() - t1;
            clearInterval(timer);
            return [ok, Math.round(first), Math.round(again), Math.round(readWorst), Math.round(restoreWorst), Math.round(worst), drawnAt];)", 900s);
        double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        double drawn_at = 0;
        if (auto comma = result.rfind(','); comma != std::string::npos) drawn_at = std::atof(result.c_str() + comma + 1);
        double start_to_drawn =
            drawn_at / 1000.0 - std::chrono::duration<double>(started_wall.time_since_epoch()).count();
        std::printf("map bench: %zu points: %s (drawn, ms to draw after the data arrived, ms to redraw, page timer "
                    "worst lateness ms until the data reached the map, until drawn, and during the redraw, drawn at); %.1f s from start to drawn; window "
                    "main loop worst lateness %.0f ms; %.1f s from start\n",
                    n, result.c_str(), start_to_drawn, native.worst_ms, total);

        // The request direction: the page sends the same size back as a new dataset,
        // through its own bridge.
        std::string prepared = driver::page_call(view, R"(
            const points = )" + std::to_string(n) + R"(, segments = [];
            for (let s = 0; s < 100; s++) {
                const seg = [];
                for (let i = s; i < points; i += 100)
                    seg.push({lat: 30 + i * 1.5 / points, lon: -85 + i * 2 / points, ele: 50, time: '2024-05-01T08:00:00.000000000Z'});
                segments.push(seg);
            }
            window.__benchData = {source: 'sent.gpx', format: 'gpx', waypoints: [], routes: [], tracks: [{name: 'Sent', segments}]};
            return JSON.stringify({cmd: 'db_save_dataset', args: {id: 'sent', color: '#e6553a', visible: true, data: window.__benchData}}).length;)", 900s);
        native = Lateness{};
        auto sent = std::chrono::steady_clock::now();
        std::string answer = driver::page_call(view, R"(
            const answer = await window.__wayfarrowInvoke('db_save_dataset', {id: 'sent', color: '#e6553a', visible: true, data: window.__benchData});
            window.__benchData = null;
            return answer;)", 900s);
        double request_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        std::printf("map bench: %zu points sent (%s bytes of request): answer %s; window main loop worst lateness "
                    "%.0f ms during the request; %.2f s to the answer\n",
                    n, prepared.c_str(), answer.c_str(), native.worst_ms, request_s);
        return result.rfind("[true", 0) == 0 && answer == "null" ? 0 : 1;
    }, options);
    g_source_remove(tick);
    return rc;
}

// Real-window bench: a library of a recorded track of N points and a small
// second track is restored into the running map. Prints, from the data's
// arrival in the page until every line is drawn: the time against the aim,
// where it went (the page before it hands the data to the map, the hand-offs
// themselves, the map worker's indexing, the drawing), and how late the page's
// timers and the window's main loop ran. Then the large track hidden and shown
// again, and the small one hidden and shown again beside it (only its own
// positions should go to the map). Then the other direction: the page saves a
// dataset of N track points through the bridge, and the bench prints how late
// the window's main loop ran while that request was served.
//
// usage: map_bench [points...]   (default 100000 1000000)
#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_forms.h"
#include "page_driver.h"
#include "recorded_track.h"
#include "test_app.h"

using namespace wm;
using namespace wm::shell;
using namespace std::chrono_literals;

namespace {

struct Lateness {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double worst_ms = 0;
};

// The numbers of a flat JSON array (true and false as 1 and 0).
std::vector<double> numbers(const std::string& json) {
    std::vector<double> out;
    for (const char* p = json.c_str(); *p;) {
        char* end = nullptr;
        double x = std::strtod(p, &end);
        std::string_view rest(p);
        if (end != p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-')) {
            out.push_back(x);
            p = end;
        } else if (rest.starts_with("true")) {
            out.push_back(1), p += 4;
        } else if (rest.starts_with("false")) {
            out.push_back(0), p += 5;
        } else {
            ++p;
        }
    }
    return out;
}

// Installed before the restore answers, it records: when the data reaches the
// page (its rows in the sidebar), each hand-off to the lines source (the map
// library's copy of the data into its message to the worker, and the
// positions in it), each answer of the worker once it has indexed them, the
// tiles cut, and each time the page's timer ran late. `measure` then follows
// one change from `from` until the source holds `lines` lines and the tiles
// cut after the worker's last answer are all drawn.
constexpr const char* watch_script = R"(
    const wait = async (cond, ms) => { const end = performance.now() + ms;
        while (!cond() && performance.now() < end) await new Promise(r => setTimeout(r, 10)); return cond(); };
    if (!await wait(() => !!window.__wayfarrowMap, 240000)) return 'no map';
    const map = window.__wayfarrowMap, src = map.getSource('wm-lines');
    const bench = window.__bench = {wait, map, src, hands: [], indexed: [], late: [], arrived: 0, early: false};
    // Each time the page's 20 ms timer ran late: [when it was due, by how much].
    let last = performance.now();
    setInterval(() => { const now = performance.now(); if (now - last > 40) bench.late.push([last + 20, now - last - 20]); last = now; }, 20);
    const worstIn = (from, to) => Math.max(0, ...bench.late.filter(([due]) => due >= from && due < to).map(([, by]) => by));
    const positionsIn = (data) => {
        let n = 0;
        for (const f of (data && (data.features || data.add)) || [])
            n += f.geometry.type === 'LineString' ? f.geometry.coordinates.length : 1;
        return n;
    };
    const actor = src.actor, send = actor.sendAsync.bind(actor);
    actor.sendAsync = (message, ...rest) => {
        if (message.type !== 'LD' || message.data.source !== 'wm-lines') return send(message, ...rest);
        const start = performance.now(), data = message.data.data || message.data.dataDiff;
        const hand = {start, end: 0, positions: positionsIn(data), idle: start - last};
        const answer = send(message, ...rest);
        hand.end = performance.now();
        bench.hands.push(hand);
        answer.then(() => bench.indexed.push(performance.now()), () => {});
        return answer;
    };
    bench.tiles = [];
    const load = src.loadTile.bind(src);
    src.loadTile = async (tile) => {
        const t = {start: performance.now(), end: 0, tile};
        bench.tiles.push(t);
        try { return await load(tile); } finally { t.end = performance.now(); }
    };
    const rows = () => document.querySelectorAll('.dataset-row').length;
    if (rows()) { bench.arrived = performance.now(); bench.early = true; }
    else new MutationObserver((_, o) => { if (rows()) { bench.arrived = performance.now(); o.disconnect(); } })
        .observe(document.body, {childList: true, subtree: true});
    bench.lines = () => { const d = src.serialize().data; return d && d.features ? d.features.length : 0; };
    bench.toggle = (name) => [...document.querySelectorAll('.dataset-row')]
        .find(r => r.querySelector('.dataset-name').textContent === name).querySelector('input').click();
    // [drawn, ms to drawn, ms before the first hand-off, hand-offs, their ms, the largest, positions handed,
    //  ms from the first hand-off to the last indexing, ms from there to drawn,
    //  page timers' worst lateness from `from` until the first hand-off and until drawn, drawn at (epoch ms),
    //  ms the worker spent on the pieces (from each hand-off to its answer)]
    // `from` is a time, or a function that gives it from the change's hand-offs once drawn.
    bench.measure = async (from, lines, h0 = bench.hands.length, i0 = bench.indexed.length) => {
        const {hands, indexed, tiles} = bench;
        const drawnAll = () => {
            if (hands.length <= h0 || indexed.length - i0 < hands.length - h0 || bench.lines() !== lines) return false;
            const after = tiles.filter(t => t.start >= indexed[indexed.length - 1]);
            // (the load of a tile that was given up never ends)
            return after.length > 0 && after.every(t => t.end > 0 || t.tile.aborted) && map.isSourceLoaded('wm-lines') && !map.isMoving()
                && map.queryRenderedFeatures({layers: ['wm-lines']}).length > 0;
        };
        const ok = await wait(drawnAll, 600000);
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const drawn = performance.now(), mine = hands.slice(h0), ends = indexed.slice(i0);
        if (typeof from === 'function') from = from(mine);
        const first = mine.length ? mine[0].start : drawn, lastIndexed = ends.length ? ends[ends.length - 1] : first;
        const ms = mine.map(h => h.end - h.start);
        // A piece goes once the worker has answered the last, so its answers split the time between pieces.
        const working = mine.reduce((a, h, i) => a + (i < ends.length ? ends[i] - h.end : 0), 0);
        return [ok, drawn - from, first - from, mine.length, ms.reduce((a, b) => a + b, 0), Math.max(0, ...ms),
            mine.reduce((a, h) => a + h.positions, 0), lastIndexed - first, drawn - lastIndexed,
            worstIn(from - 20, first), worstIn(from - 20, drawn), Date.now(), working];
    };
    return 'watching';)";

struct Change {
    bool ok = false;
    double ms = 0, before_ms = 0, hands = 0, hand_ms = 0, largest_ms = 0, positions = 0, index_ms = 0, draw_ms = 0,
           worst_before = 0, worst = 0, drawn_at = 0, working_ms = 0;
};

Change change_of(const std::string& json) {
    std::vector<double> v = numbers(json);
    Change c;
    if (v.size() < 13) return c;
    c = {v[0] != 0, v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]};
    return c;
}

// Hides the dataset `name` until the lines source holds `hidden` lines, then
// shows it again and follows that until it holds `lines`.
Change hide_and_show(WebKitWebView* view, const std::string& name, std::size_t hidden, std::size_t lines) {
    return change_of(driver::page_call(view, R"(
        const b = window.__bench;
        b.toggle(')" + name + R"(');
        if (!await b.wait(() => b.lines() === )" + std::to_string(hidden) + R"( && b.src.loaded(), 600000)) return 'not hidden';
        await new Promise(r => setTimeout(r, 500));
        const clicked = performance.now();
        b.toggle(')" + name + R"(');
        return await b.measure(clicked, )" + std::to_string(lines) + R"();)", 900s));
}

double of_aim(double value, double aim) { return value / aim; }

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
    // The large track first, then the small one that changes beside it.
    const std::size_t small = 1000;
    std::size_t large_lines = 0, small_lines = 0;
    for (auto [id, points, lines] : {std::tuple{"bench", n, &large_lines}, std::tuple{"other", small, &small_lines}}) {
        GpsData data = wm::test::recorded_track(std::string(id) + ".gpx", points);
        for (const Track& t : data.tracks)
            for (const TrackSegment& s : t.segments) *lines += s.size() >= 2;
        std::string payload = std::string(R"({"id":")") + id + R"(","color":"#e6553a","visible":true,"data":)";
        write_gps_data(payload, data);
        payload += "}";
        auto saved = dispatcher->invoke_handler("db_save_dataset", payload, seeder);
        if (!saved || !saved->ok()) return 4;
    }
    const std::size_t all_lines = large_lines + small_lines;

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
        std::string watching = driver::page_call(view, watch_script, 240s);
        if (watching != "\"watching\"") {
            std::printf("map bench: %zu points: %s\n", n, watching.c_str());
            return 1;
        }
        Change restore = change_of(driver::page_call(view, R"(
            const b = window.__bench;
            if (!await b.wait(() => b.arrived > 0 || b.hands.length > 0, 600000)) return 'no data';
            // The data arrived when the sidebar showed it, or when the page last had time before handing it to the map.
            const arrival = (mine) => Math.min(b.arrived || Infinity, mine.length ? mine[0].start - mine[0].idle : Infinity);
            return await b.measure(arrival, )" + std::to_string(all_lines) + R"(, 0, 0);)", 900s));
        double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        double start_to_drawn =
            restore.drawn_at / 1000.0 - std::chrono::duration<double>(started_wall.time_since_epoch()).count();
        double per_point = restore.positions / static_cast<double>(n + small);
        std::printf("map bench: %zu points restored: %s %.2f s after the data arrived (aim 3 s at 1000000 points: %.2f "
                    "of it); %.1f s from start to drawn, %.1f s from start\n",
                    n, restore.ok ? "drawn" : "NOT DRAWN", restore.ms / 1000.0, of_aim(restore.ms, 3000.0),
                    start_to_drawn, total);
        std::printf("map bench: %zu points restored, where the time went: the page %.0f ms before handing the data to "
                    "the map; the hand-offs %.0f ms in %.0f (largest %.0f ms) of %.0f positions (%.2f a point); "
                    "%.0f ms from the first hand-off to the map worker's last indexing, of which the worker indexed "
                    "%.0f ms and the page prepared the next piece %.0f ms; the drawing %.0f ms after that\n",
                    n, restore.before_ms, restore.hand_ms, restore.hands, restore.largest_ms, restore.positions,
                    per_point, restore.index_ms, restore.working_ms,
                    restore.index_ms - restore.working_ms - restore.hand_ms, restore.draw_ms);
        std::printf("map bench: %zu points restored: page timers worst lateness from the data's arrival %.0f ms until "
                    "it went to the map, %.0f ms until drawn (aim 250 ms: %.2f of it); window main loop worst lateness "
                    "%.0f ms from the start\n",
                    n, restore.worst_before, restore.worst, of_aim(restore.worst, 250.0), native.worst_ms);

        // The worker's indexing alone, for comparison: the same lines handed at once to a source
        // of their own that draws nothing, once the page is idle.
        std::vector<double> alone = numbers(driver::page_call(view, R"(
            const b = window.__bench, data = b.src.serialize().data;
            b.map.addSource('bench-alone', {type: 'geojson', data: {type: 'FeatureCollection', features: []}});
            const s = b.map.getSource('bench-alone');
            await b.wait(() => s.loaded(), 60000);
            const start = performance.now();
            const done = s.setData(data, true);
            const handed = performance.now();
            await done;
            const end = performance.now();
            b.map.removeSource('bench-alone');
            const cloning = performance.now();
            structuredClone(data);
            return [handed - start, end - handed, performance.now() - cloning];)", 600s));
        if (alone.size() == 3)
            std::printf("map bench: %zu points restored: the same %.0f positions handed at once to a source that "
                        "draws nothing: the hand-off %.0f ms, the worker's indexing %.0f ms (a copy of them on the "
                        "page, as a message makes one: %.0f ms)\n",
                        n, restore.positions, alone[0], alone[1], alone[2]);
        Change again = hide_and_show(view, "bench.gpx", small_lines, all_lines);
        std::printf("map bench: %zu points hidden and shown again: %s %.2f s after the click; the hand-offs %.0f ms "
                    "in %.0f (largest %.0f ms) of %.0f positions; page timers worst lateness %.0f ms (aim 250 ms: "
                    "%.2f of it)\n",
                    n, again.ok ? "drawn" : "NOT DRAWN", again.ms / 1000.0, again.hand_ms, again.hands,
                    again.largest_ms, again.positions, again.worst, of_aim(again.worst, 250.0));
        Change beside = hide_and_show(view, "other.gpx", large_lines, all_lines);
        std::printf("map bench: %zu points of another dataset hidden and shown again beside them: %s %.2f s after the "
                    "click; %.0f positions handed to the map; page timers worst lateness %.0f ms\n",
                    small, beside.ok ? "drawn" : "NOT DRAWN", beside.ms / 1000.0, beside.positions, beside.worst);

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
        return restore.ok && again.ok && beside.ok && answer == "null" ? 0 : 1;
    }, options);
    g_source_remove(tick);
    return rc;
}

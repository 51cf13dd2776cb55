// Real-window benches of the page.
//
//   page_bench import FILE      File ▸ Import… of FILE: time from the dialog's
//                               answer to the map having drawn it, beside
//                               import_file alone on the same file, and how
//                               late the page's timers ran meanwhile.
//   page_bench answer FILE      the parts of that import's answer on its way:
//                               the command with its envelope, reading the large
//                               answer from the shell's scheme, parsing it, and
//                               writing the dataset's save request.
//   page_bench sidebar W T      a library of W waypoints and T tracks: time to
//                               show the Waypoints tab, and to switch tabs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "page_driver.h"
#include "test_app.h"

using namespace wm;
using namespace wm::shell;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

double ms_since_epoch(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

class OneFileDialog final : public DialogService {
public:
    explicit OneFileDialog(std::string path) : path_(std::move(path)) {}
    void open(const OpenRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        answered = Clock::now();
        done(std::vector<std::string>{path_});
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void message(const MessageRequest&, std::function<void(bool)> done) override { done(false); }
    Clock::time_point answered;

private:
    std::string path_;
};

struct Program {
    std::unique_ptr<Shell> shell;
    std::string call(const std::string& body) { return driver::page_call(shell->view(), body, 900s); }
};

bool start(Program& p, std::shared_ptr<DialogService> dialogs, std::shared_ptr<const Dispatcher> dispatcher) {
    auto builder = ShellBuilder::create();
    if (!builder) return false;
    builder->add_opener(OpenerService{[](const std::string&) -> Result<void> { return {}; }});
    builder->add_dialogs(std::move(dialogs));
    builder->setup(build_menu);
    builder->invoke_handler(std::move(dispatcher));
    auto config = generate_context();
    if (!config) return false;
    auto shell = builder->build(std::move(*config), build_settings());
    if (!shell) return false;
    p.shell = std::move(*shell);
    p.shell->start();
    driver::pump_until([&] { return !webkit_web_view_is_loading(p.shell->view()); }, 60s);
    return p.call("const end = performance.now() + 120000; while (!(window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded())) {"
                  " if (performance.now() > end) return false; await new Promise(r => setTimeout(r, 20)); } return true;") == "true";
}

int bench_import(const std::string& file) {
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());

    // import_file alone, answer text included.
    wm::test::TestApp app;
    auto t0 = std::chrono::steady_clock::now();
    auto alone = dispatcher->invoke_handler("import_file", R"({"path":)" + json_string(file) + "}", app);
    double alone_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!alone || !alone->ok()) return 2;
    std::size_t answer_bytes = alone->value().size();

    auto dialogs = std::make_shared<OneFileDialog>(file);
    Program p;
    if (!start(p, dialogs, dispatcher)) return 3;
    // The page watches from before the menu choice: its timers' lateness, the
    // button while busy, a tab switch while busy, and the moment the lines are drawn.
    p.call(R"(
        const map = window.__wayfarrowMap;
        window.__bench = new Promise(resolve => {
            let worst = 0, last = performance.now(), sawImporting = false, tabWorked = null, statusAt = 0, dataAt = 0;
            const timer = setInterval(() => { const now = performance.now(); worst = Math.max(worst, now - last - 20); last = now; }, 20);
            const poll = setInterval(() => {
                const button = document.querySelector('.sidebar .btn-primary');
                if (button && button.textContent === 'Importing…' && !sawImporting) {
                    sawImporting = true;
                    const tabs = [...document.querySelectorAll('.tab')];
                    tabs[1].click();
                    tabWorked = tabs[1].classList.contains('tab-active') || null;
                    setTimeout(() => { tabWorked = tabWorked || tabs[1].classList.contains('tab-active'); tabs[0].click(); }, 0);
                }
                const status = document.querySelector('.status-text').textContent;
                if (!statusAt && status.startsWith('Imported')) statusAt = Date.now();
                if (!dataAt) { const d = map.getSource('wm-lines').serialize().data; if (d.features && d.features.length) dataAt = Date.now(); }
                if (status.startsWith('Imported') && map.queryRenderedFeatures({layers: ['wm-lines']}).length > 0 && !map.isMoving()) {
                    clearInterval(timer); clearInterval(poll);
                    resolve([Date.now(), Math.round(worst), sawImporting, tabWorked, status, statusAt, dataAt]);
                }
            }, 10);
        });
        return true;)");
    GtkWidget* item = driver::find_menu_item(p.shell->app_menu(), "import");
    if (!item) return 4;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    std::string result = p.call("return await window.__bench;");
    double drawn_at = 0;
    std::sscanf(result.c_str(), "[%lf", &drawn_at);
    double journey_ms = drawn_at - ms_since_epoch(dialogs->answered);
    double status_at = 0, data_at = 0;
    {
        auto tail = result.rfind(',');
        auto before = result.rfind(',', tail - 1);
        status_at = std::atof(result.c_str() + before + 1);
        data_at = std::atof(result.c_str() + tail + 1);
    }
    double answered = ms_since_epoch(dialogs->answered);
    std::printf("page import bench: %s: import_file alone %.0f ms (answer %zu bytes); dialog answer to map drawn %.0f ms "
                "(%.2f x import_file): status shown at %.0f ms, lines in the map's source at %.0f ms; page [drawn at, timer worst "
                "lateness ms, button read Importing…, tab switched while busy, status, ...]: %s\n",
                file.c_str(), alone_ms, answer_bytes, journey_ms, journey_ms / alone_ms, status_at - answered, data_at - answered,
                result.c_str());
    p.shell.reset();
    return result.find("\"Imported 1 file\"") != std::string::npos ? 0 : 1;
}

int bench_answer(const std::string& file) {
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    Program p;
    if (!start(p, std::make_shared<driver::NoDialogs>(), std::make_shared<const Dispatcher>(command_table()))) return 3;
    std::string r = p.call(std::string(R"(
        const t0 = performance.now();
        const a = await window.webkit.messageHandlers.wayfarrow.postMessage(JSON.stringify({cmd: 'import_file', args: {path: )") +
                           json_string(file) + R"(}})).catch(e => e.message);
        const t1 = performance.now();
        const envelope = typeof a === 'string' ? JSON.parse(a) : a;
        if (typeof envelope.stream !== 'string') return ['small answer', Math.round(t1 - t0)];
        const text = await (await fetch(envelope.stream)).text();
        const t2 = performance.now();
        const data = JSON.parse(text).ok;
        const t3 = performance.now();
        JSON.stringify({cmd: 'db_save_dataset', args: {id: 'x', color: '#e6553a', visible: true, data}});
        const t4 = performance.now();
        return [t1 - t0, t2 - t1, t3 - t2, t4 - t3, text.length].map(Math.round);)");
    std::printf("page answer bench: %s: [ms to the envelope (command included), ms to read the answer from the scheme, "
                "ms to parse it, ms to write the save request, answer bytes]: %s\n",
                file.c_str(), r.c_str());
    p.shell.reset();
    return r.rfind("[", 0) == 0 && r.find("small") == std::string::npos ? 0 : 1;
}

std::string sidebar_library(int waypoints, int tracks) {
    std::string data = R"({"id":"big","color":"#27ae60","visible":true,"data":{"source":"big.gpx","format":"gpx","waypoints":[)";
    for (int i = 0; i < waypoints; ++i) {
        if (i) data += ',';
        char one[160];
        std::snprintf(one, sizeof one, R"({"name":"WP %05d","lat":%.5f,"lon":%.5f,"desc":"note %d"})", (i * 7919) % waypoints,
                      30.0 + (i % 100) * 0.01, -85.0 + (i / 100) * 0.01, i);
        data += one;
    }
    data += R"(],"routes":[],"tracks":[)";
    for (int t = 0; t < tracks; ++t) {
        if (t) data += ',';
        data += R"({"name":"Track )" + std::to_string(t) + R"(","segments":[[)";
        for (int i = 0; i < 20; ++i) {
            char pt[64];
            std::snprintf(pt, sizeof pt, R"(%s{"lat":%.4f,"lon":%.4f})", i ? "," : "", 31.0 + t * 0.001 + i * 0.0001, -86.0 + i * 0.0001);
            data += pt;
        }
        data += "]]}";
    }
    data += "]}}";
    return data;
}

int bench_sidebar(int waypoints, int tracks) {
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    auto config = generate_context();
    if (!config) return 2;
    wm::test::TestApp seeder(home.path() / config->identifier);
    auto saved = dispatcher->invoke_handler("db_save_dataset", sidebar_library(waypoints, tracks), seeder);
    if (!saved || !saved->ok()) return 3;
    Program p;
    if (!start(p, std::make_shared<driver::NoDialogs>(), dispatcher)) return 4;
    // Each switch: the click, React's render, and the frame that shows it.
    std::string result = p.call(R"(
        const end = performance.now() + 120000;
        while (!document.querySelector('.status-text').textContent.startsWith('Library restored')) {
            if (performance.now() > end) return 'no restore'; await new Promise(r => setTimeout(r, 20)); }
        const tab = (i) => document.querySelectorAll('.tab')[i];
        const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
        const parts = [];
        const timeSwitch = async (i) => { await frame(); const t0 = performance.now(); tab(i).click(); await Promise.resolve(); await Promise.resolve(); const t1 = performance.now(); document.body.offsetHeight; const t2 = performance.now(); await frame(); const t3 = performance.now(); if (i === 1) parts.push([Math.round(t1 - t0), Math.round(t2 - t1), Math.round(t3 - t2)]); return t3 - t0; };
        const times = { waypoints: [], tracks: [], files: [] };
        for (let round = 0; round < 5; round++) {
            times.waypoints.push(await timeSwitch(1));
            times.tracks.push(await timeSwitch(3));
            times.files.push(await timeSwitch(0));
        }
        const rows = document.querySelectorAll('.data-table tbody tr').length;
        const median = (a) => Math.round([...a].sort((x, y) => x - y)[a.length >> 1]);
        return [tab(1).textContent, tab(3).textContent, median(times.waypoints), Math.round(Math.max(...times.waypoints)),
                median(times.tracks), median(times.files), parts[parts.length - 1]];)");
    std::printf("page sidebar bench: %d waypoints, %d tracks: [waypoints tab label, tracks tab label, ms to show Waypoints "
                "(median of 5), worst, ms to show Tracks, ms back to Files, last Waypoints switch as ms of render, layout, frame]: %s\n",
                waypoints, tracks, result.c_str());
    p.shell.reset();
    return result.rfind("[\"Waypoints", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "import" && argc == 3) return bench_import(argv[2]);
    if (mode == "answer" && argc == 3) return bench_answer(argv[2]);
    if (mode == "sidebar" && argc == 4) return bench_sidebar(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: page_bench import FILE | answer FILE | sidebar WAYPOINTS TRACKS\n");
    return 64;
}

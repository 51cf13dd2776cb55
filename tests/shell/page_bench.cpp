// Real-window benches of the page.
//
//   page_bench import FILE      File ▸ Import… of FILE: time from the dialog's
//                               answer to the map having drawn it, beside
//                               import_file alone on the same file, and how
//                               late the page's timers ran meanwhile.
//   page_bench stored FILE      the same import until its row is stored in the
//                               library, beside import_file alone.
//   page_bench restore D P      a library of D datasets of P recorded points
//                               restored through the window, from the page's
//                               request to "Library restored", beside
//                               db_load_state alone on the same file.
//   page_bench save FILE        the page's save request of FILE's imported
//                               data (db_save_dataset with the whole data as
//                               text), beside db_save_dataset alone on the same
//                               text, and how late the page's timers ran.
//   page_bench sidebar W T      a library of W waypoints and T tracks: time to
//                               show the Waypoints tab, and to switch tabs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db_commands.h"
#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_forms.h"
#include "json_text.h"
#include "page_driver.h"
#include "library_track.h"
#include "test_app.h"

using namespace wm;
using namespace wm::shell;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

namespace {

// Gives a system_clock reading as milliseconds since its epoch, on the same scale as the page's
// Date.now() values, so native and page moments can be subtracted from each other.
double ms_since_epoch(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Answers every open request at once with the one path and notes when it did so in `answered`;
// save requests are answered with no path and message requests with false.
class OneFileDialog final : public DialogService {
public:
    explicit OneFileDialog(std::string path) : path_(std::move(path)) {}
    void open(const OpenRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        // Taken before `done` runs, so the journey measured from here includes all the work that
        // answering starts.
        answered = Clock::now();
        done(std::vector<std::string>{path_});
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void message(const MessageRequest&, std::function<void(bool)> done) override { done(false); }
    // Stays at the clock's epoch if open is never called, which would make the journey figures
    // meaningless.
    Clock::time_point answered;

private:
    std::string path_;
};

struct Program {
    std::unique_ptr<Shell> shell;
    // Runs `body` in the page through the driver, allowing up to 900 s, and returns the page's
    // answer as text; the callers compare that text with literals such as "true".
    std::string call(const std::string& body) { return driver::page_call(shell->view(), body, 900s); }
};

// Builds the shell step by step with a succeeding opener, the given dialogs, the menu and the
// dispatcher. It returns false if the builder, the context or the build fails, or if the map's
// style is not loaded within 120 s of page time.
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
    // The result of this wait is not checked; the page-side loop below has its own limit.
    driver::pump_until([&] { return !webkit_web_view_is_loading(p.shell->view()); }, 60s);
    // Polls every 20 ms until the map object exists and its style is loaded. The driver hands back
    // the literal text "true" only on success.
    return p.call("const end = performance.now() + 120000; while (!(window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded())) {"
                  " if (performance.now() > end) return false; await new Promise(r => setTimeout(r, 20)); } return true;") == "true";
}

// Exit codes: 0 when the status reads exactly "Imported 1 file", 1 for any other status, 2 if
// import_file fails natively, 3 if the shell does not start, 4 if the menu has no import item.
int bench_import(const std::string& file) {
    wm::test::TempDir home;
    // Points the program's data home at the temporary directory for this run, before any app or
    // shell is made.
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());

    // import_file alone, answer text included.
    wm::test::TestApp app;
    // The native reference uses steady_clock. The window's times use system_clock, because they
    // must be compared with the page's Date.now().
    auto t0 = std::chrono::steady_clock::now();
    auto alone = dispatcher->invoke_handler("import_file", R"({"path":)" + json_string(file) + "}", app);
    double alone_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!alone || !alone->ok()) return 2;
    // The size of the answer text shows how much the window has to carry for the same import.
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
    // Must come after the page's watcher is installed, so the watcher sees the whole import,
    // including the button reading "Importing…".
    GtkWidget* item = driver::find_menu_item(p.shell->app_menu(), "import");
    if (!item) return 4;
    // Activating the item starts the dialog, and OneFileDialog answers inside open, so `answered`
    // is set from here on.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    // Waits for the promise installed above. It resolves to a JSON array whose first element is
    // the Date.now() moment the lines were rendered and the map was still.
    std::string result = p.call("return await window.__bench;");
    double drawn_at = 0;
    // Reads only the first number after '['. If the page answered something else, drawn_at stays
    // 0.
    std::sscanf(result.c_str(), "[%lf", &drawn_at);
    double journey_ms = drawn_at - ms_since_epoch(dialogs->answered);
    double status_at = 0, data_at = 0;
    {
        // The last two array elements are statusAt and dataAt. For example, "…,\"Imported 1
        // file\",4100,4350]" gives the last comma before 4350 and the one before 4100, and atof
        // stops at ']' or ','. Commas inside the status text do not matter, because the status
        // lies before both commas.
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
    // The quotes make the status match only when it is exactly "Imported 1 file".
    return result.find("\"Imported 1 file\"") != std::string::npos ? 0 : 1;
}

// Installed in the page before the work starts: how late its timers run
// (b.worst); the parts of large answers it took, how late the timers ran until
// the last of them had come (b.worstUntilData) and when; the time it spent
// parsing texts of more than 100 kB (b.parseMs).
constexpr const char* watch_the_page = R"(
    window.__bench = { worst: 0, last: performance.now(), parts: 0, worstUntilData: 0, parseMs: 0, dataAt: 0 };
    const b = window.__bench;
    b.gaps = [];
    b.timer = setInterval(() => {
        const now = performance.now(), late = now - b.last - 20;
        if (late > 100) b.gaps.push([Math.round(b.last - b.at), Math.round(late)]);
        b.worst = Math.max(b.worst, late); b.last = now; }, 20);
    b.at = performance.now();
    const parse = JSON.parse;
    JSON.parse = (t, r) => { const t0 = performance.now(); const v = parse(t, r); if (t.length > 100000) b.parseMs += performance.now() - t0; return v; };
    const h = window.webkit.messageHandlers.wayfarrow;
    const post = h.postMessage.bind(h);
    h.postMessage = (m) => {
        const answer = post(m);
        if (!Array.isArray(m) || m[0] !== 'part') return answer;
        // The shell answers as the rejection's message.
        return answer.catch((e) => {
            if (e.message.startsWith('{"ok"')) { b.parts++; b.worstUntilData = Math.max(b.worstUntilData, b.worst); b.dataAt = Date.now(); }
            throw e;
        });
    };
    return true;)";

// The program's command table with every run timed; runs of the one named
// `held` wait until release().
class TimedCommands {
public:
    using Time = std::chrono::steady_clock::time_point;
    // One finished command run. The times are on steady_clock, and `ok` is the answer's ok().
    struct Run {
        std::string name;
        Time started, finished;
        bool ok = false;
    };

    // Each command's name is compared with `held`. A run whose name matches waits for release(),
    // and all other runs go straight through.
    explicit TimedCommands(std::string held = {}) : held_(std::move(held)) {}

    // Each call builds a fresh table from command_table() and wraps every command's run. The
    // wrappers capture `this`, so this object must outlive the returned dispatcher and every run
    // made through it.
    std::shared_ptr<const Dispatcher> dispatcher() {
        auto table = command_table();
        for (CommandSpec& spec : table) {
            // The name is copied into a std::string, and the command's own run is captured by
            // value, so the wrapper calls the unwrapped command.
            spec.run = [this, name = std::string(spec.name), run = spec.run](const Args& args, App& app) {
                if (name == held_) {
                    // Blocks the calling thread until released_ is set. The predicate also covers
                    // a release() that came before this wait began.
                    std::unique_lock lock(mutex_);
                    wake_.wait(lock, [&] { return released_; });
                }
                // Taken after the hold, so `started` marks when the command's real work began, not
                // when it was asked for.
                Run r{name, std::chrono::steady_clock::now(), {}, false};
                auto answer = run(args, app);
                r.finished = std::chrono::steady_clock::now();
                r.ok = answer.ok();
                // Only the push into runs_ is locked, so commands running at the same time are not
                // serialized by the timing.
                std::lock_guard lock(mutex_);
                runs_.push_back(std::move(r));
                return answer;
            };
        }
        return std::make_shared<const Dispatcher>(std::move(table));
    }

    // The flag is set under the lock and never cleared. Every later run of the held command
    // therefore proceeds without waiting.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        wake_.notify_all();
    }

    // Returns a copy of the most recent recorded run with that name, or nullopt if there is none.
    // A run is recorded only when it finishes, so one still in progress is not seen.
    std::optional<Run> last(std::string_view name) {
        std::lock_guard lock(mutex_);
        for (auto it = runs_.rbegin(); it != runs_.rend(); ++it)
            if (it->name == name) return *it;
        return std::nullopt;
    }

private:
    std::string held_;
    // Guards both released_ and runs_, which are touched from the runs' threads and from the
    // bench.
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::vector<Run> runs_;
};

// A shell with the program's builder order and menu, the page loaded and its map's style in.
bool start_with_map(Program& p, std::shared_ptr<DialogService> dialogs, std::shared_ptr<const Dispatcher> dispatcher) {
    // Same result as start(), but built through the driver's program shell with the program's
    // services, then the same 120 s wait for the map's style.
    auto config = generate_context();
    if (!config) return false;
    auto shell = driver::start_program_shell(ProgramServices{driver::no_opener(), std::move(dialogs), std::move(dispatcher)},
                                             build_settings(), std::move(*config));
    if (!shell) return false;
    p.shell = std::move(*shell);
    return p.call("const end = performance.now() + 120000; while (!(window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded())) {"
                  " if (performance.now() > end) return false; await new Promise(r => setTimeout(r, 20)); } return true;") == "true";
}

// Positive when b is later than a, in milliseconds.
double ms_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The library of `datasets` recorded tracks of `points` restored through the
// window, from the page's request to "Library restored", beside db_load_state
// natively on the same file.
int bench_restore(std::size_t datasets, std::size_t points) {
    // Makes the temporary directory the data home, then seeds the library in the app directory
    // named by the context's identifier.
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto config = generate_context();
    if (!config) return 2;
    wm::test::TestApp app(home.path() / config->identifier);
    {
        // One generated track of `points` points is stored under `datasets` ids, "ds-0", "ds-1",
        // and so on. Any failed save exits with 2.
        const GpsData track = wm::bench::library_track(points);
        for (std::size_t i = 0; i < datasets; ++i)
            if (!db_save_dataset(app, "ds-" + std::to_string(i), "#e6553a", true, track)) return 2;
    }
    // The native references, each the median of three runs.
    auto plain = std::make_shared<const Dispatcher>(command_table());
    std::vector<double> alone, with_answer;
    std::size_t answer_bytes = 0;
    // Three rounds of each reference. After sorting, index 1 is the median: runs of 40, 35 and 52
    // ms give 40.
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        auto state = db_load_state(app);
        alone.push_back(ms_between(t0, std::chrono::steady_clock::now()));
        // Checks that the load really returned every seeded dataset before its time is used.
        if (!state || state->datasets.size() != datasets) return 2;
        state = fail("");
        t0 = std::chrono::steady_clock::now();
        // Through the dispatcher the time includes turning the state into answer text.
        // answer_bytes keeps the size from the last round.
        auto command = plain->invoke_handler("db_load_state", "{}", app);
        with_answer.push_back(ms_between(t0, std::chrono::steady_clock::now()));
        if (!command || !command->ok()) return 2;
        answer_bytes = command->value().size();
    }
    std::sort(alone.begin(), alone.end());
    std::sort(with_answer.begin(), with_answer.end());
    const double alone_ms = alone[1], command_ms = with_answer[1];

    // The page's own restore request blocks in db_load_state until release(). The watcher can be
    // installed first, and the window's timing starts at the release.
    TimedCommands times("db_load_state");
    Program p;
    if (!start_with_map(p, std::make_shared<driver::NoDialogs>(), times.dispatcher())) return 3;
    p.call(watch_the_page);
    // Both clocks are read at the release. The steady reading is compared with the command's run
    // times, and the wall reading with the page's Date.now() values.
    const auto released = std::chrono::steady_clock::now();
    const double released_wall = ms_since_epoch(Clock::now());
    times.release();
    // Waits up to 600 s for a status starting with "Library", notes the moment and the timer
    // lateness, then watches 3 s longer.
    std::string result = p.call(R"(
        const b = window.__bench;
        const line = () => document.querySelector('.status-text');
        const end = performance.now() + 600000;
        while (!(line() && line().textContent.startsWith('Library'))) {
            if (performance.now() > end) return 'no restore'; await new Promise(r => setTimeout(r, 5)); }
        const shownAt = Date.now(), worstUntilShown = b.worst;
        await new Promise(r => setTimeout(r, 3000));
        clearInterval(b.timer);
        return [line().textContent, shownAt, b.dataAt, b.parts, Math.round(b.parseMs), Math.round(b.worstUntilData),
                Math.round(worstUntilShown), Math.round(b.worst)];)");
    double shown_at = 0, data_at = 0;
    // Skips the quoted status with %*[^"], then reads shownAt and lastPartAt. For example,
    // "[\"Library restored\",9000,8800," gives 9000 and 8800.
    std::sscanf(result.c_str(), "[\"%*[^\"]\",%lf,%lf", &shown_at, &data_at);
    auto run = times.last("db_load_state");
    if (!run) return 4;
    // Milliseconds from the release to the status appearing, on the wall clock.
    const double shown = shown_at - released_wall;
    std::printf("page restore bench: %zu datasets x %zu points (answer %zu bytes): db_load_state alone %.0f ms (the command "
                "with its answer %.0f ms; medians of 3); through the window to \"Library restored\" %.0f ms (%.2f x db_load_state): the "
                "command %.0f..%.0f ms, its answer's last part at %.0f ms; page [status, shown at, last part at, parts, ms "
                "parsing them, timer worst lateness ms until the last part, until shown, until 3 s after]: %s\n",
                datasets, points, answer_bytes, alone_ms, command_ms, shown, shown / alone_ms,
                ms_between(released, run->started), ms_between(released, run->finished), data_at - released_wall,
                result.c_str());
    p.shell.reset();
    // Exit 0 needs "Library restored" somewhere in the page's answer. A 'no restore' answer or any
    // other status gives 1.
    return result.find("Library restored") != std::string::npos ? 0 : 1;
}

// File ▸ Import… of FILE until its row is stored in the library, beside
// import_file alone on the same file (its answer included).
int bench_stored(const std::string& file) {
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto plain = std::make_shared<const Dispatcher>(command_table());
    wm::test::TestApp app;
    auto t0 = std::chrono::steady_clock::now();
    // A single native run of import_file. Its answer is dropped before the window starts, so it
    // does not stay in memory during the window's run.
    auto alone = plain->invoke_handler("import_file", R"({"path":)" + json_string(file) + "}", app);
    double alone_ms = ms_between(t0, std::chrono::steady_clock::now());
    if (!alone || !alone->ok()) return 2;
    const std::size_t answer_bytes = alone->value().size();
    alone.reset();

    // No command is held. Every run is timed, so the import and the save that follows can both be
    // read back.
    TimedCommands times;
    Program p;
    if (!start_with_map(p, std::make_shared<OneFileDialog>(file), times.dispatcher())) return 3;
    p.call(watch_the_page);
    GtkWidget* item = driver::find_menu_item(p.shell->app_menu(), "import");
    if (!item) return 4;
    // Taken just before activation, so every window figure counts from the menu choice.
    const auto chosen = std::chrono::steady_clock::now();
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    // Pumps the main loop until some db_save_dataset run has finished, for at most 900 s. A
    // timeout gives 5.
    if (!driver::pump_until([&] { return times.last("db_save_dataset").has_value(); }, 900s)) return 5;
    // Then waits for the "Imported" status, keeps the lateness up to it, and watches 2 s more.
    std::string result = p.call(R"(
        const b = window.__bench;
        const line = () => document.querySelector('.status-text').textContent;
        const end = performance.now() + 600000;
        while (!line().startsWith('Imported')) { if (performance.now() > end) return 'no status'; await new Promise(r => setTimeout(r, 10)); }
        const worstUntilStatus = b.worst;
        await new Promise(r => setTimeout(r, 2000));
        clearInterval(b.timer);
        return [line(), b.parts, Math.round(b.parseMs), Math.round(b.worstUntilData), Math.round(worstUntilStatus),
                Math.round(b.worst)];)");
    auto imported = times.last("import_file");
    auto saved = times.last("db_save_dataset");
    if (!imported || !saved) return 5;
    // From the menu choice to the end of the save that stored the row.
    const double stored_ms = ms_between(chosen, saved->finished);
    std::printf("page stored bench: %s: import_file alone %.0f ms (answer %zu bytes); menu choice to its row stored %.0f ms "
                "(%.2f x import_file): import_file in the window %.0f..%.0f ms, db_save_dataset %.0f..%.0f ms (%s); page "
                "[status, parts of the answer, ms parsing them, timer worst lateness ms until the last part, until the "
                "status, until 2 s after it]: %s\n",
                file.c_str(), alone_ms, answer_bytes, stored_ms, stored_ms / alone_ms, ms_between(chosen, imported->started),
                ms_between(chosen, imported->finished), ms_between(chosen, saved->started), stored_ms,
                saved->ok ? "ok" : "failed", result.c_str());
    p.shell.reset();
    // Exit 0 needs both a successful save and the "Imported 1 file" status.
    return saved->ok && result.find("Imported 1 file") != std::string::npos ? 0 : 1;
}

// The page's save request of FILE's data as imported, sent whole from the page
// (no kept answer), beside db_save_dataset alone on the same text.
int bench_save(const std::string& file) {
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto plain = std::make_shared<const Dispatcher>(command_table());
    wm::test::TestApp app;
    std::vector<double> alone;
    std::size_t request_bytes = 0;
    {
        auto imported = plain->invoke_handler("import_file", R"({"path":)" + json_string(file) + "}", app);
        if (!imported || !imported->ok()) return 2;
        // Wraps the native import answer, unchanged, as the data of a save request with id "big".
        // Each of the three rounds saves the same id again.
        const std::string args = R"({"id":"big","color":"#e6553a","visible":true,"data":)" + imported->value() + "}";
        request_bytes = args.size();
        for (int round = 0; round < 3; ++round) {
            auto t0 = std::chrono::steady_clock::now();
            auto saved = plain->invoke_handler("db_save_dataset", args, app);
            alone.push_back(ms_between(t0, std::chrono::steady_clock::now()));
            if (!saved || !saved->ok()) return 2;
        }
    }
    // After sorting, alone[1] is the median of the three runs.
    std::sort(alone.begin(), alone.end());

    TimedCommands times;
    Program p;
    if (!start_with_map(p, std::make_shared<driver::NoDialogs>(), times.dispatcher())) return 3;
    // The page runs import_file itself and keeps the answer object in window.__saveData. Only the
    // track count comes back to the native side.
    std::string loaded = p.call("window.__saveData = await window.__wayfarrowInvoke('import_file', {path: " + json_string(file) +
                                "}); return window.__saveData.tracks.length;");
    // An empty answer, zero tracks, or a quoted string instead of a number all mean the page has
    // nothing worth saving, so the bench exits with 4.
    if (loaded.empty() || loaded == "0" || loaded.front() == '"') {
        std::fprintf(stderr, "page save bench: the import gave %s\n", loaded.c_str());
        return 4;
    }
    // Installed after the import, so the lateness and parse figures cover only the save.
    p.call(watch_the_page);
    std::string result = p.call(R"(
        const b = window.__bench;
        const args = {id: 'big', color: '#e6553a', visible: true, data: window.__saveData};
        const posts = [], plainFetch = window.fetch;
        window.fetch = (url, init) => { const t = performance.now(); return plainFetch(url, init).finally(() => posts.push([Math.round(t - b.at), Math.round(performance.now() - t)])); };
        b.at = performance.now();
        const asked = Date.now();
        const answer = await window.__wayfarrowInvoke('db_save_dataset', args);
        window.fetch = plainFetch;
        const answered = Date.now();
        await new Promise(r => setTimeout(r, 1000));
        clearInterval(b.timer);
        const t0 = performance.now();
        const length = JSON.stringify({cmd: 'db_save_dataset', args}).length;
        const stringifyMs = performance.now() - t0;
        return [asked, answered, Math.round(b.worst), length, Math.round(stringifyMs), answer === null, b.gaps, posts];)");
    double asked = 0, answered = 0;
    // Reads the page's asked and answered moments, the first two array elements, both from
    // Date.now().
    std::sscanf(result.c_str(), "[%lf,%lf", &asked, &answered);
    auto saved = times.last("db_save_dataset");
    if (!saved) return 5;
    // Moves the run's steady times onto the wall clock by counting back from now. If the wall
    // clock reads 10000 and the run started 300 ms ago, started is 9700.
    const double started = ms_since_epoch(Clock::now()) - ms_between(saved->started, std::chrono::steady_clock::now());
    const double finished = ms_since_epoch(Clock::now()) - ms_between(saved->finished, std::chrono::steady_clock::now());
    std::printf("page save bench: %s: db_save_dataset alone %.0f ms (request %zu bytes; median of 3); the page's request to "
                "its answer %.0f ms (%.2f x db_save_dataset): the request written and taken %.0f ms, the command %.0f ms, "
                "its answer back %.0f ms; page [asked, answered, timer worst lateness ms until 1 s after, request UTF-16 units, "
                "ms for JSON.stringify of it alone, answered null, [ms in, lateness ms] of timers late over 100 ms, [ms in, ms taken] of "
                "the pieces posted]: %s\n",
                file.c_str(), alone[1], request_bytes, answered - asked, (answered - asked) / alone[1], started - asked,
                finished - started, answered - finished, result.c_str());
    p.shell.reset();
    // ",true,[" holds only when the answer was null, since the next element is the array of long
    // gaps. Together with a successful save it gives exit 0.
    return saved->ok && result.find(",true,[") != std::string::npos ? 0 : 1;
}

// Builds the whole argument text of a db_save_dataset request for id "big", with generated
// waypoints and tracks of 20 points each.
std::string sidebar_library(int waypoints, int tracks) {
    std::string data = R"({"id":"big","color":"#27ae60","visible":true,"data":{"source":"big.gpx","format":"gpx","waypoints":[)";
    for (int i = 0; i < waypoints; ++i) {
        if (i) data += ',';
        char one[160];
        // Names come out of order through (i * 7919) % waypoints. With 10 waypoints, i = 1 gives
        // "WP 00009". Positions form a grid of 100 per row, 0.01° apart.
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
            // Each track is shifted 0.001° north of the previous one, and its points step 0.0001°
            // in both directions.
            std::snprintf(pt, sizeof pt, R"(%s{"lat":%.4f,"lon":%.4f})", i ? "," : "", 31.0 + t * 0.001 + i * 0.0001, -86.0 + i * 0.0001);
            data += pt;
        }
        data += "]]}";
    }
    data += "]}}";
    return data;
}

// Seeds one dataset holding the whole library through the dispatcher, then starts the window with
// the plain builder. Exit codes are 2 with no context, 3 on a failed seed, 4 if the shell does not
// start, and 1 or 0 from the result.
int bench_sidebar(int waypoints, int tracks) {
    wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    auto config = generate_context();
    if (!config) return 2;
    // The seeding app uses the data home path built from the context's identifier.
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
    // The page's answer is printed as it is. It lists the tab labels, the medians and worst of
    // five rounds, and the last Waypoints switch split into render, layout and frame.
    std::printf("page sidebar bench: %d waypoints, %d tracks: [waypoints tab label, tracks tab label, ms to show Waypoints "
                "(median of 5), worst, ms to show Tracks, ms back to Files, last Waypoints switch as ms of render, layout, frame]: %s\n",
                waypoints, tracks, result.c_str());
    p.shell.reset();
    // rfind from position 0 is a starts-with test. It passes only when the page answered an array
    // whose first tab label begins with "Waypoints".
    return result.rfind("[\"Waypoints", 0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Each mode needs its exact argument count. Anything else prints the usage and exits with 64.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "import" && argc == 3) return bench_import(argv[2]);
    if (mode == "stored" && argc == 3) return bench_stored(argv[2]);
    // strtoull and atoi give 0 for text that is not a number, so a bad count runs the bench with
    // nothing in it rather than failing here.
    if (mode == "restore" && argc == 4) return bench_restore(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10));
    if (mode == "save" && argc == 3) return bench_save(argv[2]);
    if (mode == "sidebar" && argc == 4) return bench_sidebar(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: page_bench import FILE | stored FILE | save FILE | restore DATASETS POINTS | sidebar WAYPOINTS TRACKS\n");
    return 64;
}

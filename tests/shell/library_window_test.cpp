// The real window over a library the database itself makes difficult: a delete
// that a trigger refuses, rows made unreadable in the file, and a library large
// enough that its restore takes a while. The pointer is real (xdotool); the
// tests run in order on one data folder and restart the program between steps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "library_db.h"
#include "page_driver.h"
#include "page_pointer.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

driver::TestHome* home = nullptr;
auto dialogs = std::make_shared<driver::ScriptedDialogs>();
std::shared_ptr<const Dispatcher> dispatcher;
std::unique_ptr<Shell> shell;

std::string call(const std::string& body) { return driver::page_call(shell->view(), body); }

bool page_waits(const std::string& condition, int ms = 60000) {
    return driver::page_waits(shell->view(), condition, std::chrono::milliseconds(ms));
}

std::string status_line() {
    return call("const s = document.querySelector('.device-bar .status-text'); return [s.textContent, s.className];");
}

bool status_is(const std::string& text) {
    return page_waits("document.querySelector('.device-bar .status-text')?.textContent === " + json_string(text));
}

void start_program() {
    auto started = driver::start_program_shell({driver::no_opener(), dialogs, dispatcher}, wm::build_settings());
    ASSERT_TRUE(started) << started.error();
    shell = std::move(*started);
}

void quit_program() {
    shell.reset();
    driver::pump_for(300ms);
}

void choose(std::string_view menu_id) {
    GtkWidget* item = driver::find_menu_item(shell->app_menu(), menu_id);
    ASSERT_NE(item, nullptr) << menu_id;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

void screenshot(const std::string& name) {
    fs::path png = fs::path(WM_ARTEFACT_DIR) / (name + ".png");
    EXPECT_TRUE(driver::save_screenshot(GTK_WIDGET(shell->window()), shell->view(), png)) << png;
}

void click(const std::string& selector) {
    ASSERT_TRUE(pointer::click({GTK_WIDGET(shell->window()), shell->view()}, pointer::centre_of(selector))) << selector;
}

void click_button(const std::string& scope, const std::string& text) {
    ASSERT_TRUE(pointer::click({GTK_WIDGET(shell->window()), shell->view()}, pointer::button_js(scope, text))) << text;
}

// Changes the library file behind the program's back, as another tool (or damage) would.
void alter_library(const std::string& sql) {
    wm::test::TestApp app(home->data_dir());
    auto db = open_db(app);
    ASSERT_TRUE(db) << db.error();
    auto done = db->execute(sql);
    ASSERT_TRUE(done) << done.error();
}

std::string library_state() {
    wm::test::TestApp app(home->data_dir());
    auto answer = dispatcher->invoke_handler("db_load_state", "{}", app);
    return answer && answer->ok() ? answer->value() : std::string("ERROR");
}

// Sets the window's size and waits until the page has it.
void resize(int width, int height) {
    GtkWindow* w = shell->window();
    gtk_window_resize(w, width, height);
    ASSERT_TRUE(driver::pump_until([&] {
        int at_width = 0, at_height = 0;
        gtk_window_get_size(w, &at_width, &at_height);
        return at_width == width && at_height == height;
    }, 60s)) << width << "x" << height;
    // The view is the window less its menu bar.
    ASSERT_TRUE(page_waits(fmt::format("window.innerWidth === {0} && window.innerHeight <= {1} && window.innerHeight > {1} - 100",
                                       width, height)));
}

// The status line read whole: nothing of its text wider or taller than its box
// (no ellipsis, nothing scrolled away), the text inside the box and the box
// inside the window; and the page no larger than the window, so nothing of the
// bar can be scrolled away either.
std::string status_whole() {
    return call(R"(
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const s = document.querySelector('.device-bar .status-text');
        const box = s.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(s);
        const text = range.getBoundingClientRect();
        const within = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
        const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
        const page = document.documentElement;
        return [s.scrollWidth <= s.clientWidth, s.scrollHeight <= s.clientHeight, within(text, box), within(box, view),
                page.scrollWidth <= window.innerWidth && page.scrollHeight <= window.innerHeight];)");
}
constexpr const char* kWhole = "[true,true,true,true,true]";

// The status as it is now, whole at the default size and at the smallest one.
void expect_status_whole_at_both_sizes(const std::string& name) {
    const std::string shown = status_line();
    resize(1400, 900);
    EXPECT_EQ(status_whole(), kWhole) << "1400x900: " << shown;
    screenshot(name + "_1400x900");
    resize(900, 600);
    EXPECT_EQ(status_whole(), kWhole) << "900x600: " << shown;
    screenshot(name + "_900x600");
    resize(1400, 900);
    EXPECT_EQ(status_line(), shown);
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::string small_dataset(const std::string& id, const std::string& source) {
    return fmt::format(R"({{"id":"{}","color":"#27ae60","visible":true,"data":{{"source":"{}","format":"gpx",
        "waypoints":[{{"name":"{} point","lat":30.5,"lon":-84.3}}],"tracks":[],"routes":[]}}}})", id, source, id);
}

TEST(LibraryWindow, RefusedDeleteAndUnreadableRowsAreSaid) {
    auto seeded = driver::seed_library(*dispatcher, home->data_dir(), {
        {"db_save_dataset", small_dataset("a", "a.gpx")},
        {"db_save_dataset", small_dataset("b", "b.gpx")},
        {"db_save_dataset", small_dataset("c", "c.gpx")},
        {"db_add_waypoint", R"({"wpt":{"name":"Camp","lat":30.45,"lon":-84.25}})"},
        {"db_add_waypoint", R"({"wpt":{"name":"Broken","lat":30.4,"lon":-84.2}})"},
    });
    ASSERT_TRUE(seeded) << seeded.error();
    // One dataset and one waypoint damaged in the file; deleting a waypoint refused.
    alter_library("UPDATE datasets SET data = 'not json' WHERE id = 'c';"
                  "UPDATE my_waypoints SET lat = 'north' WHERE name = 'Broken';"
                  "CREATE TRIGGER keep_waypoints BEFORE DELETE ON my_waypoints "
                  "BEGIN SELECT RAISE(ABORT, 'waypoints are kept by the archive'); END;");

    start_program();
    ASSERT_TRUE(status_is("Library restored: 2 datasets — 1 dataset and 1 saved waypoint could not be read")) << status_line();
    EXPECT_EQ(status_line(),
              R"(["Library restored: 2 datasets — 1 dataset and 1 saved waypoint could not be read","status-text status-error"])");
    screenshot("library_unreadable_rows");
    expect_status_whole_at_both_sizes("library_unreadable_rows");

    click_button(".tab-bar", "Waypoints (3)");
    ASSERT_TRUE(page_waits("document.querySelector('.tab-active').textContent === 'Waypoints (3)'"));
    click("[title='Edit waypoint']");
    ASSERT_TRUE(page_waits("!!document.querySelector('.wpt-editor')"));
    dialogs->answer_yes = true;
    click_button(".wpt-editor", "Delete");
    ASSERT_TRUE(status_is("Delete failed: waypoints are kept by the archive")) << status_line();
    EXPECT_EQ(status_line(), R"(["Delete failed: waypoints are kept by the archive","status-text status-error"])");
    EXPECT_EQ(dialogs->messages.size(), 1u);
    // Still listed and on the map, and still stored.
    EXPECT_EQ(call(R"(return [[...document.querySelectorAll('.data-table .cell-name')].map(e => e.textContent).sort(),
                       window.__wayfarrowMap.getSource('wm-points').serialize().data.features
                           .filter(f => f.properties.dataset === 'my-waypoints').map(f => f.properties.name)];)"),
              R"([["Camp","a point","b point"],["Camp"]])");
    EXPECT_EQ(count_of(library_state(), R"("name":"Camp")"), 1u);
    screenshot("library_refused_delete");

    // Once the library lets it go, so does the page, and it stays gone.
    alter_library("DROP TRIGGER keep_waypoints;");
    click("[title='Edit waypoint']");
    ASSERT_TRUE(page_waits("!!document.querySelector('.wpt-editor')"));
    click_button(".wpt-editor", "Delete");
    ASSERT_TRUE(status_is("Waypoint deleted")) << status_line();
    EXPECT_EQ(call("return [...document.querySelectorAll('.tab')].map(t => t.textContent)[1];"), R"js("Waypoints (2)")js");
    EXPECT_EQ(count_of(library_state(), R"("name":"Camp")"), 0u);
    quit_program();
}

TEST(LibraryWindow, AFailedExportToALongPathReadsWholeAndStays) {
    start_program();
    ASSERT_TRUE(page_waits("document.querySelector('.device-bar .status-text')?.textContent.startsWith('Library restored')"))
        << status_line();
    // A folder that is not there, deep in the home folder as trip folders are.
    const fs::path target = home->home() / "Documents" / "Trips" / "2026 Summer - Uinta Highline and the High Uintas Wilderness" /
                            "Day 3 alternates (over Red Knob Pass)" / "a.gpx";
    dialogs->save_answer = target.string();
    choose("export");
    ASSERT_TRUE(page_waits("document.querySelector('.device-bar .status-text').textContent.startsWith('Export failed: ')"))
        << status_line();
    const std::string failed = status_line();
    EXPECT_NE(failed.find("status-error"), std::string::npos) << failed;
    EXPECT_NE(failed.find("No such file or directory"), std::string::npos) << failed;
    expect_status_whole_at_both_sizes("library_export_failed");
    // Nothing takes it away but the user's next step.
    driver::pump_for(3s);
    EXPECT_EQ(status_line(), failed);
    quit_program();
}

TEST(LibraryWindow, AnImportThatFailsInADeepFolderReadsWholeAndStays) {
    start_program();
    ASSERT_TRUE(page_waits("!!document.querySelector('.device-bar') && !document.querySelector('.library-loading')")) << status_line();
    // Trip folders as people keep them; gpsbabel names the whole path of the file it refuses.
    const fs::path folder = home->home() / "Documents" / "Trips" / "2026 Summer - Uinta Highline and the High Uintas Wilderness" /
                            "Day 3 alternates (over Red Knob Pass)" / "From the ranger station at Mountain View, Wyoming" /
                            "Printed maps and the GPS files the ranger gave us";
    fs::create_directories(folder);
    const fs::path good = folder / "2026-07-14 Kings Peak via Henrys Fork, Gunsight Pass and the Anderson Pass alternate, "
                                   "from the Henrys Fork trailhead (GPS track of the whole party).gpx";
    const fs::path bad = folder / "Kings Peak via Henrys Fork and Gunsight Pass, with the Anderson Pass alternate.gdb";
    fs::copy_file(wm::test::testdata("gpx/tpo-sample3.gpx"), good, fs::copy_options::overwrite_existing);
    wm::test::write_file(bad, "not a GDB file\n");
    wm::test::write_file(folder / "Highline Trail east to west.gdb", "not a GDB file\n");
    dialogs->open_answer = std::vector<std::string>{good.string(), bad.string(), (folder / "Highline Trail east to west.gdb").string()};
    choose("import");
    ASSERT_TRUE(page_waits("document.querySelector('.device-bar .status-text').textContent.startsWith('Imported 1, failed 2: ')"))
        << status_line();
    const std::string failed = status_line();
    EXPECT_NE(failed.find("status-error"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Invalid file \\\"" + bad.string() + "\\\"!"), std::string::npos) << failed;
    // The imported file's long name is the dataset to deploy, cut in its select.
    EXPECT_EQ(call("return document.querySelectorAll('.device-bar select')[1].selectedOptions[0].textContent;"), json_string(good.filename().string()));
    expect_status_whole_at_both_sizes("library_import_failed_deep");
    driver::pump_for(3s);
    EXPECT_EQ(status_line(), failed);
    quit_program();
}

// A dataset of one hidden track of `points` points, about 40 bytes each as stored.
std::string large_dataset(const std::string& id, int points) {
    std::string walk;
    walk.reserve(static_cast<size_t>(points) * 40);
    for (int i = 0; i < points; ++i) {
        double f = static_cast<double>(i) / points;
        walk += fmt::format("{}{{\"lat\":{:.6f},\"lon\":{:.6f}}}", i ? "," : "", 44.0 + f, -110.0 + f);
    }
    return fmt::format(R"({{"id":"{}","color":"#8e44ad","visible":false,"data":{{"source":"{}.gpx","format":"gpx",
        "waypoints":[],"tracks":[{{"name":"Long walk","segments":[[{}]]}}],"routes":[]}}}})", id, id, walk);
}

TEST(LibraryWindow, LargeLibraryShowsItIsLoadingAndARecentFileWaitsForIt) {
    fs::remove(home->data_dir() / "wayfarrowmaps.db");
    const fs::path trip = wm::test::testdata("gpx/tpo-sample3.gpx");
    // First the file is imported, so that it is a recent file and in the library.
    start_program();
    dialogs->open_answer = std::vector<std::string>{trip.string()};
    choose("import");
    ASSERT_TRUE(status_is("Imported 1 file")) << status_line();
    quit_program();
    // Then the library grows large behind it.
    std::vector<std::pair<std::string, std::string>> large;
    for (int i = 0; i < 6; ++i) large.emplace_back("db_save_dataset", large_dataset(fmt::format("large-{}", i), 250000));
    auto seeded = driver::seed_library(*dispatcher, home->data_dir(), large);
    ASSERT_TRUE(seeded) << seeded.error();

    start_program();
    ASSERT_TRUE(page_waits("!!document.querySelector('.library-loading')")) << status_line();
    EXPECT_EQ(call(R"(return [document.querySelector('.library-loading').textContent,
                              document.querySelector('.device-bar .status-text').textContent,
                              !!document.querySelector('.empty-hint')];)"),
              R"(["Loading library…","Loading library…",false])");
    screenshot("library_loading");

    // Clicked while the library loads: held, then compared with the restored list.
    click(fmt::format("[title={}]", json_string(trip.string())));
    EXPECT_EQ(call(R"(
        const line = () => document.querySelector('.device-bar .status-text').textContent;
        for (let i = 0; i < 500 && line() === 'Loading library…'; i++) await new Promise(r => setTimeout(r, 10));
        return [line(), !!document.querySelector('.library-loading')];)"),
              R"(["tpo-sample3.gpx will open once the library has loaded",true])")
        << "the restore must still run when the recent file is clicked";
    ASSERT_TRUE(status_is("tpo-sample3.gpx is already loaded")) << status_line();
    EXPECT_EQ(call(R"(return [!!document.querySelector('.library-loading'),
                              [...document.querySelectorAll('.dataset-row .dataset-name')].map(e => e.textContent)];)"),
              R"([false,["tpo-sample3.gpx","large-0.gpx","large-1.gpx","large-2.gpx","large-3.gpx","large-4.gpx","large-5.gpx"]])");
    driver::pump_for(500ms);
    EXPECT_EQ(count_of(library_state(), R"("source":"tpo-sample3.gpx")"), 1u);
    screenshot("library_loaded");
    quit_program();
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome test_home;
    home = &test_home;
    dispatcher = std::make_shared<const Dispatcher>(command_table());
    int rc = RUN_ALL_TESTS();
    shell.reset();
    return rc;
}

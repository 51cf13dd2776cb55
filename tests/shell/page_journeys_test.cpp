// User journeys through the real window: the real page, menu and commands on a
// temp data folder; dialogs answer from a script; the pointer and keyboard are
// real X events (xdotool). The journeys run in order on one data folder and
// restart the program between steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "page_driver.h"
#include "page_pointer.h"
#include "process.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers the program's dialogs from queues the tests fill beforehand, and records what each
// dialog asked. Each callback runs before the method returns, so the program's next step happens
// inside the dialog call.
class ScriptedDialogs final : public DialogService {
public:
    void open(const OpenRequest& request, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        open_titles.push_back(request.title);
        // An empty queue answers nullopt, which is a cancelled dialog. Otherwise the front answer
        // is used once and dropped.
        auto answer = opens.empty() ? std::nullopt : opens.front();
        if (!opens.empty()) opens.pop_front();
        done(answer);
    }
    void save(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) override {
        // The default path is recorded so a test can check which name the program offered, for
        // example "tpo-sample3.gpx".
        save_names.push_back(request.default_path);
        auto answer = saves.empty() ? std::nullopt : saves.front();
        if (!saves.empty()) saves.pop_front();
        done(answer);
    }
    void message(const MessageRequest& request, std::function<void(bool)> done) override {
        questions.push_back(request.message);
        // With nothing queued every question is answered yes, so a test that queues nothing
        // confirms any overwrite.
        bool yes = answers.empty() || answers.front();
        if (!answers.empty()) answers.pop_front();
        done(yes);
    }

    // The World outlives each test, so these queues persist between tests. An answer left unused
    // would be taken by a later test's dialog.
    std::deque<std::optional<std::vector<std::string>>> opens;
    std::deque<std::optional<std::string>> saves;
    std::deque<bool> answers;  // yes when empty
    // These only grow; the journeys rely on that, and one test clears `questions` itself before it
    // counts them.
    std::vector<std::string> open_titles, save_names, questions;
};

// Holds everything the journeys share across tests: the temp data folder, the scripted dialogs,
// one dispatcher and the running shell. The shell is replaced on each start and dropped on each
// quit.
struct World {
    wm::test::TempDir home;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<const Dispatcher> dispatcher = std::make_shared<const Dispatcher>(command_table());
    std::unique_ptr<Shell> shell;
};
// Set by main to its static World before any test runs, so the helpers below can reach the shared
// state.
World* world = nullptr;

const fs::path kArtefacts = WM_ARTEFACT_DIR;

// Runs `body` as a function in the page and returns its result as JSON text. That is why strings
// come back quoted and booleans as "false".
std::string call(const std::string& body, std::chrono::milliseconds limit = 60s) {
    return driver::page_call(world->shell->view(), body, limit);
}

// Waits in the page until `condition` (a JS expression) holds; true when it did.
bool page_waits(const std::string& condition, int ms = 60000) {
    return driver::page_waits(world->shell->view(), condition, std::chrono::milliseconds(ms));
}

// The program as a user starts it: the window, the page, the library restored.
void start_program() {
    // The shell gets no opener, the shared dialogs and dispatcher, and settings from the build.
    // Because `XDG_DATA_HOME` is set in main, it reads and writes the temp folder.
    auto shell = driver::start_program_shell({driver::no_opener(), world->dialogs, world->dispatcher}, wm::build_settings());
    // An ASSERT here only leaves this helper; the calling test carries on after a failed start.
    ASSERT_TRUE(shell) << shell.error();
    world->shell = std::move(*shell);
    // The map must have loaded its style before a journey drives it; the half-second pump
    // afterwards lets the restored library reach the page.
    ASSERT_TRUE(page_waits("window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded()", 60000)) << "the map never loaded";
    driver::pump_for(500ms);
}

void quit_program() {
    // Dropping the shell closes the window; the pump gives its teardown time before the next start
    // opens the same data folder.
    world->shell.reset();
    driver::pump_for(300ms);
}

void choose(std::string_view menu_id) {
    // Activating the menu item takes the same path as a user's click, without moving the pointer.
    GtkWidget* item = driver::find_menu_item(world->shell->app_menu(), menu_id);
    ASSERT_NE(item, nullptr) << menu_id;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

std::string status_line() {
    // Returns a JSON array of the status text, its class list and its tooltip, so a test can check
    // all three in one comparison.
    return call("const s = document.querySelector('.device-bar .status-text'); return [s.textContent, s.className, s.title];");
}

bool status_is(const std::string& text) {
    // `json_string` turns the text into a quoted JS literal, so quotes or arrows inside the text
    // compare as written.
    return page_waits("document.querySelector('.status-text').textContent === " + json_string(text));
}

void screenshot(const std::string& name) {
    // Screenshots go to the build's artefact folder as journey_<name>.png. EXPECT lets a journey
    // go on after a failed save.
    fs::path png = kArtefacts / ("journey_" + name + ".png");
    EXPECT_TRUE(driver::save_screenshot(GTK_WIDGET(world->shell->window()), world->shell->view(), png)) << png;
}

// ---- Real pointer and keyboard -------------------------------------------------

pointer::Target target() { return {GTK_WIDGET(world->shell->window()), world->shell->view()}; }

void xdotool(const std::string& args) { ASSERT_TRUE(pointer::xdotool(args)) << args; }

std::pair<int, int> screen_of(const std::string& page_point_js) {
    // A page point that cannot be found comes back as (-1, -1). The EXPECT reports it, and
    // `click_at` then refuses to click.
    auto at = pointer::screen_of(target(), page_point_js);
    EXPECT_GE(at.first, 0) << page_point_js;
    return at;
}

using pointer::centre_js;
using pointer::centre_of;
using pointer::map_point;

// These wrappers turn a failed xdotool run into a failed assertion inside the helper.
void click_at(std::pair<int, int> at) { ASSERT_TRUE(pointer::click_at(at)); }

void click(const std::string& selector) { click_at(screen_of(centre_of(selector))); }

void type_text(const std::string& text) { ASSERT_TRUE(pointer::type_text(text)); }

// Clicks the button whose text is `text` inside `scope`.
void click_button(const std::string& scope, const std::string& text) { click_at(screen_of(pointer::button_js(scope, text))); }

// ---- What the library holds, read straight from the data folder ---------------

std::string library_state() {
    // Reads the saved library through the dispatcher, rooted at the folder inside the temp data
    // home. This shows what the program wrote to disk, independently of the page. Any failure
    // gives "ERROR".
    wm::test::TestApp app(world->home.path() / "com.tarnquist.wayfarrowmaps");
    auto answer = world->dispatcher->invoke_handler("db_load_state", "{}", app);
    return answer && answer->ok() ? answer->value() : std::string("ERROR");
}

std::string import_error(const fs::path& path) {
    wm::test::TestApp app;
    // Imports the file directly on a fresh TestApp to learn its exact error text, which the status
    // line must include. If the import succeeds it returns "(imported)".
    auto answer = world->dispatcher->invoke_handler("import_file", R"({"path":)" + json_string(path.string()) + "}", app);
    return answer && !answer->ok() ? answer->error() : std::string("(imported)");
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one past each hit, so overlapping hits count: "aa" occurs twice in "aaa".
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

const fs::path kFirst = wm::test::testdata("gpx/tpo-sample3.gpx");
const fs::path kBroken = wm::test::testdata("gpx/trackfilter_discard_err.gpx");
const fs::path kThird = wm::test::testdata("kml/kml-points.kml");

// Must run first: it starts the program that the following journeys keep using, and it leaves two
// datasets in the library.
TEST(Journey, ImportThreeFilesOneBrokenThenRestart) {
    start_program();
    // One open answer carries all three paths, so a single dialog imports them together.
    world->dialogs->opens.push_back(std::vector<std::string>{kFirst.string(), kBroken.string(), kThird.string()});
    choose("import");
    std::string error = import_error(kBroken);
    ASSERT_NE(error, "(imported)");
    // Two files load and the broken one fails. The status line must carry the exact error from
    // `import_error`, with the error class and the same text as its tooltip.
    ASSERT_TRUE(status_is("Imported 2, failed 1: " + error)) << status_line();
    EXPECT_EQ(status_line(), "[" + json_string("Imported 2, failed 1: " + error) + ",\"status-text status-error\"," +
                                 json_string("Imported 2, failed 1: " + error) + "]");
    EXPECT_EQ(world->dialogs->open_titles, std::vector<std::string>{"Import GPS data"});
    EXPECT_EQ(call("return [...document.querySelectorAll('.dataset-row')].map(r => [r.querySelector('.dataset-name').textContent, r.querySelector('.dataset-meta').textContent]);"),
              R"([["tpo-sample3.gpx","GPX · 23 wpts · 3 trks · 1 rtes"],["kml-points.kml","KML · 9 wpts"]])");
    // The camera rests on the third file, once the map has its points (they
    // reach the map's source in pieces, later on a busy machine).
    const std::string third_in_view = R"((() => {
        const map = window.__wayfarrowMap;
        const pts = map.getSource('wm-points').serialize().data.features.filter(f => f.properties.name && f.properties.dataset !== undefined);
        const third = [...new Set(pts.map(f => f.properties.dataset))][1];
        const mine = pts.filter(f => f.properties.dataset === third).map(f => f.geometry.coordinates);
        const b = map.getBounds();
        return [mine.length, mine.every(([x, y]) => b.contains([x, y])), map.getZoom() > 7, !map.isMoving()];
    })())";
    // The broken file adds no dataset, so the second distinct dataset among the points is the KML
    // file. It has 9 points, and all of them must be in view once the map has stopped, at a zoom
    // above 7. On failure the current values are printed.
    EXPECT_TRUE(page_waits("JSON.stringify(" + third_in_view + ") === '[9,true,true,true]'"))
        << call("return " + third_in_view + ";");
    EXPECT_TRUE(page_waits("window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-points']}).length >= 9"));
    screenshot("1_imported");

    quit_program();
    start_program();
    // After a restart the library comes back from disk, still with 2 datasets and still without
    // the broken file.
    ASSERT_TRUE(status_is("Library restored: 2 datasets")) << status_line();
    EXPECT_EQ(call("return [...document.querySelectorAll('.dataset-row .dataset-name')].map(e => e.textContent);"),
              R"(["tpo-sample3.gpx","kml-points.kml"])");
    // The recent list shows the third file first and the broken file not at all. Each row's
    // tooltip is the full path, and its text is the format followed by the name.
    EXPECT_EQ(call("return [...document.querySelectorAll('.recent-row')].map(r => [r.title, r.textContent]);"),
              "[[" + json_string(kThird.string()) + ",\"KMLkml-points.kml\"],[" + json_string(kFirst.string()) +
                  ",\"GPXtpo-sample3.gpx\"]]");
    screenshot("1_restarted");
}

// Continues in the program left running by the first journey. The save dialog answers with a name
// that has no extension, and the file is written with ".gpx" added.
TEST(Journey, ExportGpxValidatesAndReadsBack) {
    fs::path out = world->home.path() / "exported";
    world->dialogs->saves.push_back(out.string());
    choose("export");
    fs::path written = out.string() + ".gpx";
    ASSERT_TRUE(status_is("Exported → " + written.string())) << status_line();
    EXPECT_EQ(world->dialogs->save_names, std::vector<std::string>{"tpo-sample3.gpx"});
    // The written file must pass the GPX 1.1 schema, and gpsbabel must read it back with the same
    // counts as the imported file.
    auto lint = run_capture("xmllint", {"--noout", "--schema", wm::test::testdata("schema/gpx11.xsd").string(), written.string()});
    ASSERT_TRUE(lint);
    EXPECT_TRUE(lint->succeeded()) << lint->err;
    auto back = run_capture("gpsbabel", {"-i", "gpx", "-f", written.string(), "-o", "gpx", "-F", "-"});
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->succeeded()) << back->err;
    // 23 waypoints, 1 route of 10 points, 3 tracks of 149 points in all.
    EXPECT_EQ(count_of(back->out, "<wpt "), 23u);
    // The search strings are exact, so `<rte>` and `<trk>` only count tags written without
    // attributes.
    EXPECT_EQ(count_of(back->out, "<rte>"), 1u);
    EXPECT_EQ(count_of(back->out, "<rtept "), 10u);
    EXPECT_EQ(count_of(back->out, "<trk>"), 3u);
    EXPECT_EQ(count_of(back->out, "<trkpt "), 149u);
    screenshot("2_exported");
}

// The dialog confirmed "exported" as typed; the file written is exported.gpx,
// which exists, so the user is asked about that name before it is replaced.
TEST(Journey, ExportOfANameWithoutItsExtensionAsksAboutTheNameWritten) {
    const fs::path typed = world->home.path() / "exported";
    const fs::path written = typed.string() + ".gpx";
    // exported.gpx already exists from the previous journey; writing "keep me" into it makes any
    // replacement visible.
    wm::test::write_file(written, "keep me");
    const std::string question = "A file named “exported.gpx” already exists. Do you want to replace it?";

    // Earlier questions are cleared so that only this journey's questions are compared.
    world->dialogs->questions.clear();
    world->dialogs->saves.push_back(typed.string());
    // The first export is refused at the overwrite question.
    world->dialogs->answers.push_back(false);
    choose("export");
    ASSERT_TRUE(driver::pump_until([] { return !world->dialogs->questions.empty(); })) << "nothing was asked";
    EXPECT_EQ(world->dialogs->questions, std::vector<std::string>{question});
    // This gives a wrongly made write time to land before the file is checked.
    driver::pump_for(1000ms);
    EXPECT_EQ(wm::test::read_file(written), "keep me") << "No keeps the file";

    world->dialogs->saves.push_back(typed.string());
    world->dialogs->answers.push_back(true);
    choose("export");
    // A replaced file starts with the XML declaration in place of "keep me".
    EXPECT_TRUE(driver::pump_until([&] { return wm::test::read_file(written).rfind("<?xml", 0) == 0; }))
        << "Yes replaces it";
    EXPECT_TRUE(status_is("Exported → " + written.string())) << status_line();
    // Each export asks once, and both times about the name that is actually written.
    EXPECT_EQ(world->dialogs->questions, (std::vector<std::string>{question, question}));
    EXPECT_FALSE(fs::exists(typed)) << "nothing is written under the name as typed";
}

TEST(Journey, PinWaypointEditRouteDrawAndRestart) {
    // A quiet corner of the map, away from the imported data.
    call("window.__wayfarrowMap.jumpTo({center: [-100, 40], zoom: 9}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    click_button(".map-controls", "Drop pin");
    // The crosshair shows that pin mode is on, so the next click drops a pin instead of panning.
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    click_at(screen_of(map_point(-100.1, 40.05)));
    ASSERT_TRUE(page_waits("!!document.querySelector('.pin-dialog')")) << "no pin dialog";
    screenshot("3_pin_dialog");
    type_text("Spring camp");
    // The name goes into the pin dialog, and Return saves it.
    xdotool("key Return");
    ASSERT_TRUE(status_is("Saved waypoint: Spring camp")) << status_line();

    // Open it from the sidebar and move it by typing coordinates.
    click_button(".tab-bar", "Waypoints (33)");
    ASSERT_TRUE(page_waits("document.querySelector('.tab-active').textContent === 'Waypoints (33)'"))
        << call("return [...document.querySelectorAll('.tab')].map(t => [t.textContent, t.className]);");
    click("[title='Edit waypoint']");
    ASSERT_TRUE(page_waits("!!document.querySelector('.wpt-editor')"));
    auto field = [](const char* caption) {
        // Finds the label whose first text is the caption and targets its input.
        return centre_js(std::string("[...document.querySelectorAll('.wpt-field')].find(l => l.firstChild.textContent === '") +
                         caption + "').querySelector('input')");
    };
    click_at(screen_of(field("Latitude")));
    // Selecting everything first makes the typed value replace the old one.
    xdotool("key ctrl+a");
    type_text("40.2");
    click_at(screen_of(field("Longitude")));
    xdotool("key ctrl+a");
    type_text("-100.3");
    // Waits for the waypoint's own marker, ignoring route vertex markers.
    ASSERT_TRUE(page_waits("(() => { const m = document.querySelector('.maplibregl-marker:not(.route-vertex)'); return !!m; })()"));
    screenshot("3_waypoint_editor");
    click_button(".wpt-editor", "Save");
    ASSERT_TRUE(status_is("Updated waypoint: Spring camp")) << status_line();

    // A route of three clicks; vertex 2 dragged.
    click_button(".map-controls", "Draw route");
    ASSERT_TRUE(page_waits("!!document.querySelector('.route-editor')"));
    click_at(screen_of(map_point(-99.9, 39.9)));
    click_at(screen_of(map_point(-99.8, 39.95)));
    click_at(screen_of(map_point(-99.7, 39.9)));
    ASSERT_TRUE(page_waits("document.querySelectorAll('.route-vertex').length === 3")) << call("return document.querySelector('.route-count').textContent;");
    // The vertex labelled "2" is the middle click at (-99.8, 39.95). It is dragged up to latitude
    // 40.1.
    auto v2 = screen_of("(() => { const e = [...document.querySelectorAll('.route-vertex')].find(e => e.textContent === '2'); const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    auto target = screen_of(map_point(-99.8, 40.1));
    xdotool("mousemove --sync " + std::to_string(v2.first) + " " + std::to_string(v2.second) + " mousedown 1");
    // Five synced moves in integer steps let the map see a drag, not a jump. From x 100 to 150 the
    // steps are 110, 120, 130, 140 and 150.
    for (int step = 1; step <= 5; ++step) {
        int x = v2.first + (target.first - v2.first) * step / 5, y = v2.second + (target.second - v2.second) * step / 5;
        xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    }
    xdotool("mouseup 1");
    // `parseFloat` reads the first number in the second point's coordinates, which must be within
    // 0.01 of 40.1.
    ASSERT_TRUE(page_waits("Math.abs(parseFloat([...document.querySelectorAll('.route-point-coords')][1].textContent) - 40.1) < 0.01"))
        << call("return [...document.querySelectorAll('.route-point-coords')].map(e => e.textContent);");
    screenshot("3_route_editor");
    click_button(".route-editor", "Save");
    ASSERT_TRUE(status_is("Saved route: Route 1")) << status_line();

    quit_program();
    start_program();
    std::string state = library_state();
    const std::string saved = R"("name":"Spring camp",)";
    // The name is found in the saved state, and its latitude and longitude are read from the two
    // fields that must follow it, in that order.
    auto at = state.find(saved);
    ASSERT_NE(at, std::string::npos) << state;
    double lat = 0, lon = 0;
    ASSERT_EQ(std::sscanf(state.c_str() + at + saved.size(), R"("lat":%lf,"lon":%lf)", &lat, &lon), 2) << state;
    // Exact equality holds because the typed "40.2" and the literal 40.2 parse to the same double.
    EXPECT_DOUBLE_EQ(lat, 40.2);
    EXPECT_DOUBLE_EQ(lon, -100.3);
    // Returns the route's name, its vertex count and then the longitude and latitude of its second
    // vertex, or null if no route exists.
    std::string route = call(R"(
        const f = window.__wayfarrowMap.getSource('wm-lines').serialize().data.features.find(f => f.properties.dataset === 'my-routes');
        return f ? [f.properties.name, f.geometry.coordinates.length, ...f.geometry.coordinates[1]] : null;)");
    double v2_lng = 0, v2_lat = 0;
    ASSERT_EQ(std::sscanf(route.c_str(), R"(["Route 1",3,%lf,%lf])", &v2_lng, &v2_lat), 2) << route;
    EXPECT_NEAR(v2_lng, -99.8, 0.01);
    EXPECT_NEAR(v2_lat, 40.1, 0.01);
    // After the restart the user's own datasets are listed before the imported ones.
    EXPECT_EQ(call("return [...document.querySelectorAll('.dataset-row .dataset-name')].map(e => e.textContent);"),
              R"(["My Waypoints","My Routes","tpo-sample3.gpx","kml-points.kml"])");
    screenshot("3_restarted");
}

TEST(Journey, ClickingSavedAndImportedWaypoints) {
    // Centres the map on the saved pin at a zoom where it is drawn.
    call("window.__wayfarrowMap.jumpTo({center: [-100.3, 40.2], zoom: 11}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving() && window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-points']}).length > 0"));
    click_at(screen_of(map_point(-100.3, 40.2)));
    ASSERT_TRUE(page_waits("!!document.querySelector('.wpt-editor')")) << "no editor";
    // A click on a saved waypoint opens its editor, and its first field holds the name. The value
    // is JSON, hence the quotes.
    EXPECT_EQ(call("return document.querySelector('.wpt-field input').value;"), R"("Spring camp")");
    screenshot("4_saved_waypoint");
    // Escape closes the editor without saving.
    xdotool("key Escape");
    ASSERT_TRUE(page_waits("!document.querySelector('.wpt-editor')"));

    // An imported waypoint: its popup shows the name of the point on top there.
    std::string where = call(R"(
        const f = window.__wayfarrowMap.getSource('wm-points').serialize().data.features
            .find(f => f.properties.dataset !== 'my-waypoints' && f.properties.kind === 'waypoint');
        return f.geometry.coordinates;)");
    double lng = 0, lat = 0;
    // Reads the longitude and latitude of the first imported waypoint from its coordinates.
    ASSERT_EQ(std::sscanf(where.c_str(), "[%lf,%lf]", &lng, &lat), 2) << where;
    // `std::to_string` writes 6 decimals, so the centre is rounded to a millionth of a degree.
    call("window.__wayfarrowMap.jumpTo({center: [" + std::to_string(lng) + "," + std::to_string(lat) + "], zoom: 14}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving() && window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-points']}).length > 0"));
    // Points can overlap here, so the expected name is whatever feature is drawn on top at that
    // pixel, not necessarily the one found above.
    std::string on_top = call("const m = window.__wayfarrowMap; return m.queryRenderedFeatures(m.project([" + std::to_string(lng) +
                              "," + std::to_string(lat) + "]), {layers: ['wm-points']})[0].properties.name;");
    click_at(screen_of(map_point(lng, lat)));
    ASSERT_TRUE(page_waits("!!document.querySelector('.maplibregl-popup')")) << "no popup";
    // Both sides are JSON text, so the quoted names compare directly. An imported point shows a
    // popup and never the editor.
    EXPECT_EQ(call("return document.querySelector('.maplibregl-popup-content strong').textContent;"), on_top);
    EXPECT_EQ(call("return !!document.querySelector('.wpt-editor');"), "false");
    screenshot("4_imported_popup");
}

// A recorded track too large for one answer: its answer comes in parts, its
// dataset is saved from the answer the shell still holds, and it comes back
// whole after a restart.
TEST(Journey, ALargeImportIsSavedAndComesBackAfterARestart) {
    // The space in the name also carries through to the stored source name checked below.
    fs::path file = world->home.path() / "long ride.gpx";
    {
        std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"test\" "
                          "xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><name>Long ride</name><trkseg>\n";
        char point[200];
        // 30000 points produce an answer larger than one part. Every time shares one day prefix,
        // so counting that prefix counts the points. Elevations cycle from 1800 to 1999.5.
        for (int i = 0; i < 30000; ++i) {
            std::snprintf(point, sizeof point,
                          "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele><time>2024-05-01T%02d:%02d:%02dZ</time></trkpt>\n",
                          39.5 + i * 1e-5, -105.2 + i * 1.3e-5, 1800 + (i % 400) * 0.5, i / 3600 % 24, i / 60 % 60, i % 60);
            gpx += point;
        }
        wm::test::write_file(file, gpx + "</trkseg></trk></gpx>\n");
    }
    world->dialogs->opens.push_back(std::vector<std::string>{file.string()});
    choose("import");
    ASSERT_TRUE(status_is("Imported 1 file")) << status_line();
    // The page does not wait for the save: it has been served once the library
    // holds the file, however long that takes here.
    std::string stored = library_state();
    // Polls up to 240 times, half a second apart, which is two minutes, until the stored library
    // names the file as a source.
    for (int i = 0; i < 240 && stored.find("\"source\":\"long ride.gpx\"") == std::string::npos; ++i) {
        driver::pump_for(500ms);
        stored = library_state();
    }
    // Its answer came without the warning.
    driver::pump_for(500ms);
    // The status must still read exactly "Imported 1 file", with nothing added after it.
    EXPECT_EQ(call("return document.querySelector('.status-text').textContent;"), R"("Imported 1 file")");
    EXPECT_EQ(count_of(stored, "\"time\":\"2024-05-01T"), 30000u);
    EXPECT_NE(stored.find("\"source\":\"long ride.gpx\""), std::string::npos);

    quit_program();
    start_program();
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Library restored')", 60000))
        << status_line();
    // Opens the fourth tab; the returned value is not needed.
    [[maybe_unused]] std::string tracks = call("[...document.querySelectorAll('.tab')][3].click(); return true;");
    ASSERT_TRUE(page_waits("[...document.querySelectorAll('.data-table tbody tr td')].some(td => td.textContent === 'Long ride')"));
    // Cells 1 and 2 of the track's row hold its name and point count. Switching back to the first
    // tab leaves the page as later steps expect it.
    EXPECT_EQ(call(R"(
        const row = [...document.querySelectorAll('.data-table tbody tr')].find(r => [...r.querySelectorAll('td')].some(td => td.textContent === 'Long ride'));
        const cells = [...row.querySelectorAll('td')].map(td => td.textContent);
        [...document.querySelectorAll('.tab')][0].click();
        return cells.slice(1, 3);)"),
              R"(["Long ride","30000"])");
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The static World creates the temp data folder once, and every journey shares it.
    static wm::shell::World w;
    wm::shell::world = &w;
    // Set before any test so the program saves into the temp folder.
    setenv("XDG_DATA_HOME", w.home.path().c_str(), 1);
    int rc = RUN_ALL_TESTS();
    // The shell is dropped here, before the static World and its folder are destroyed at exit.
    w.shell.reset();
    return rc;
}

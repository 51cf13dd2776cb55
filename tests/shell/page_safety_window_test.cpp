// The real window on a library that holds a saved waypoint at latitude 95 and
// thirty files: what the map library refuses never blanks the page, and what
// still throws shows a way back; the device bar at the smallest window, the
// remove buttons of a scrolled Files list, Escape after a map click, what the
// editor's number fields store as they are typed key by key, and pins and
// route markers on a repeated copy of the world or across 180°, all through
// real pointer and keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "dispatcher.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "page_driver.h"
#include "page_pointer.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;

// Number of seeded datasets. The first test expects "Library restored: 30 datasets". The last test
// expects one fewer, because the Files test answers Yes and removes one row; that holds when the
// tests run in the order written.
constexpr int kFiles = 30;

// Set by main before any test runs and null until then; every helper below goes through it to
// reach the window and its web view.
Shell* shell = nullptr;
// Points at main's TestHome, which lives for as long as run_seeded_window runs the tests.
const driver::TestHome* home = nullptr;
// The same dispatcher the window uses; stored_list runs commands through it on a separate TestApp
// to read what the library actually holds.
std::shared_ptr<const Dispatcher> dispatcher;

// Runs `body` in the page and returns its result as JSON text, so strings come back quoted: a
// status line reads "\"Ready\"" and not Ready.
std::string call(const std::string& body) { return driver::page_call(shell->view(), body); }

// Waits in the page until `condition` (a JS expression) holds.
bool page_waits(const std::string& condition, int ms = 60000) {
    // Waits with the default of 60000 ms unless a test passes a shorter or longer limit; returns
    // false when the condition never held.
    return driver::page_waits(shell->view(), condition, std::chrono::milliseconds(ms));
}

// The window and view that pointer::screen_of uses to turn page pixels into screen pixels.
pointer::Target target() { return {GTK_WIDGET(shell->window()), shell->view()}; }

// Turns a page point into a screen position and clicks it there. A negative x is taken as "point
// not found". An ASSERT here records the failure and returns from this helper only; the calling
// test goes on.
void click_at(const std::string& page_point_js) {
    auto at = pointer::screen_of(target(), page_point_js);
    ASSERT_GE(at.first, 0) << page_point_js;
    ASSERT_TRUE(pointer::click_at(at));
}

// Clicks the button whose text is `text` inside the element matched by `scope`, e.g.
// ("'.wpt-editor'", "Save").
void click_button(const std::string& scope, const std::string& text) { click_at(pointer::button_js(scope, text)); }

// The status line's text, JSON-quoted as call returns it; compare against R"("...")".
std::string status_text() { return call("return document.querySelector('.status-text').textContent;"); }

// The page is up: sidebar, map canvas and device bar drawn, no error message.
std::string page_alive() {
    // Five checks, all true on a live page: sidebar, map canvas and device bar each have a nonzero
    // box, no .page-error is present, and the map object exists.
    return call(R"(
        const shown = (s) => { const e = document.querySelector(s); if (!e) return false; const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
        return [shown('.app-shell .sidebar'), shown('.main-area .map-container canvas'), shown('.device-bar'),
                !document.querySelector('.page-error'), !!window.__wayfarrowMap];)");
}
constexpr const char* kAlive = "[true,true,true,true,true]";

// One list of the stored library state, from its key to the key after it.
std::string stored_list(const std::string& key, const std::string& next_key) {
    // Reads the store without going through the page. A fresh TestApp on the same data folder runs
    // db_load_state, and the state text is cut from `"key":` up to the quote that opens next_key.
    // A missing key returns the whole state, and a missing next_key runs to the end. A failed
    // command gives "ERROR". This relies on next_key following key in the state text.
    wm::test::TestApp app(home->data_dir());
    auto answer = dispatcher->invoke_handler("db_load_state", "{}", app);
    if (!answer || !answer->ok()) return "ERROR";
    const std::string& state = answer->value();
    auto at = state.find("\"" + key + "\":");
    return at == std::string::npos ? state : state.substr(at, state.find("\"" + next_key + "\"") - at);
}

// Saved waypoints come before my_routes in the loaded state, so the slice holds only them.
std::string my_waypoints_stored() { return stored_list("my_waypoints", "my_routes"); }

// Counts occurrences of `needle` in `text`. The search resumes one character after each hit, so
// overlaps count: count_of("aaa", "aa") is 2.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A JS expression of the input inside the .wpt-field label whose first text is `caption`. The
// caption is pasted between single quotes, so it must not contain one.
std::string editor_field(const char* caption) {
    return std::string("[...document.querySelectorAll('.wpt-field')].find(l => l.firstChild.textContent === '") + caption +
           "').querySelector('input')";
}

// Each test starts on a page whose map has loaded and whose library is restored.
class PageSafety : public testing::Test {
protected:
    // The map's style must have loaded, and the status line must have moved off 'Ready', which is
    // taken as the page having reported its restore.
    void SetUp() override {
        ASSERT_TRUE(page_waits("window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded()", 60000)) << "the map never loaded";
        ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent !== 'Ready'")) << status_text();
    }
};

// Tab labels carry counts, such as "Waypoints (33)", so both the click and the wait match by
// prefix.
void open_tab(const std::string& name) {
    click_at(pointer::centre_js("[...document.querySelectorAll('.tab')].find(t => t.textContent.startsWith('" + name + "'))"));
    ASSERT_TRUE(page_waits("document.querySelector('.tab-active').textContent.startsWith('" + name + "')"));
}

// Keeps the page's thread busy most of the time, as a large restore does.
void keep_page_busy(bool on) {
    // An interval that spins the page's thread for 250 ms out of every 300 ms. window.__busy keeps
    // its id so that the off call can clear it.
    call(on ? "window.__busy = setInterval(() => { const end = performance.now() + 250; while (performance.now() < end); }, 300); return true;"
            : "clearInterval(window.__busy); return true;");
}

// Opens the Waypoints tab and clicks the Edit waypoint button in Camp's row; returns once the
// editor is shown.
void open_camp_editor() {
    open_tab("Waypoints");
    click_at(pointer::centre_js(
        "[...document.querySelectorAll('.data-table tbody tr')].find(r => r.querySelector('.cell-name')?.textContent === 'Camp')"
        ".querySelector('[title=\"Edit waypoint\"]')"));
    ASSERT_TRUE(page_waits("!!document.querySelector('.wpt-editor')"));
}

// Thirty datasets each hold one W<i> point, and file-05 also holds Beyond at latitude 95. North
// (latitude 95) and Camp are saved waypoints.
TEST_F(PageSafety, StoredWaypointAtLatitude95RestoresAndItsRowAndZoomAllKeepThePage) {
    // The status line is read first, before any other test in this file has changed it.
    EXPECT_EQ(status_text(), fmt::format(R"("Library restored: {} datasets")", kFiles));
    EXPECT_EQ(page_alive(), kAlive);
    // Listed, off the map; the camera rests on the rest of the library.
    EXPECT_EQ(call(R"(
        const names = window.__wayfarrowMap.getSource('wm-points').serialize().data.features.map(f => f.properties.name);
        return [names.length, names.filter(n => !/^W\d+$/.test(n)), document.querySelectorAll('.tab')[1].textContent];)"),
              R"js([31,["Camp"],"Waypoints (33)"])js");
    // The camera's centre is read only once it has stopped moving.
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    // Files lie at latitudes 30.00 to 30.29 and longitude -84, and Camp at 30.3, -84.3. The
    // bounds' centre is then about (30.15, -84.15), within 0.5 of (30.2, -84.1). A fit that took
    // in latitude 95 would land far from it.
    EXPECT_EQ(call("const c = window.__wayfarrowMap.getCenter(); return [Math.abs(c.lat - 30.2) < 0.5, Math.abs(c.lng + 84.1) < 0.5];"),
              "[true,true]");

    // Its row in the Waypoints table, then Ctrl+0.
    open_tab("Waypoints");
    // Clicking the row of North, whose latitude 95 the map can't show.
    click_at(pointer::centre_js(
        "[...document.querySelectorAll('.data-table tbody tr')].find(r => r.querySelector('.cell-name')?.textContent === 'North')"));
    // Gives the page time to act on the click before checking that it is still up.
    driver::pump_for(700ms);
    EXPECT_EQ(page_alive(), kAlive);
    // Ctrl+0 is sent through the window, where the page's zoom-all runs again over a library
    // holding latitude 95.
    ASSERT_TRUE(driver::press_keys("<Control>0"));
    driver::pump_for(700ms);
    EXPECT_EQ(page_alive(), kAlive);
    EXPECT_FALSE(driver::screenshot("page_safety_restored_latitude_95").empty());
}

// Camp is at 30.3. Typing "395" passes through 3, 39 and 395, and only the last is out of range.
TEST_F(PageSafety, TypingLatitude395InTheEditorKeepsThePageAndTheMarker) {
    open_camp_editor();
    // The editor's marker must exist, and the map must rest, before its place is taken as the
    // reference.
    ASSERT_TRUE(page_waits("!!document.querySelector('.maplibregl-marker')"));
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    // Where on the map the marker is drawn (the place under its corner): a long
    // status may make the device bar taller and the map lower meanwhile.
    std::string marker_at = "(() => { const r = document.querySelector('.maplibregl-marker').getBoundingClientRect(), "
                            "c = window.__wayfarrowMap.getCanvas().getBoundingClientRect(); "
                            "return window.__wayfarrowMap.unproject([r.x - c.x, r.y - c.y]).toArray(); })()";
    // The marker's map position before any typing, read through marker_at.
    std::string before = call("return " + marker_at + ";");
    // Focuses the Latitude input with a real click so that the keys below go to it.
    click_at(pointer::centre_js(editor_field("Latitude")));
    // Selects the whole field so that the typed text replaces 30.3 and isn't added to it.
    ASSERT_TRUE(pointer::key("ctrl+a"));
    ASSERT_TRUE(pointer::type_text("395"));
    // Leaves time for the page to handle each keystroke before the checks.
    driver::pump_for(500ms);
    EXPECT_EQ(page_alive(), kAlive);
    // The marker stayed where the last showable keystroke (39) put it; typed back, it follows again.
    EXPECT_EQ(call("return [" + editor_field("Latitude") + ".value, document.querySelectorAll('.maplibregl-marker').length];"),
              "[\"395\",1]");
    // Kept as an artefact of the page with 395 in the field.
    EXPECT_FALSE(driver::screenshot("page_safety_latitude_395").empty());
    // Save with 395 must be refused with a "Latitude must" error, leaving the editor open.
    click_button(".wpt-editor", "Save");
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Latitude must')")) << status_text();
    EXPECT_EQ(call("return [!!document.querySelector('.wpt-editor'), document.querySelector('.status-text').className];"),
              R"([true,"status-text status-error"])");
    // The same select-all-and-type, now with a valid value, which the marker should follow.
    click_at(pointer::centre_js(editor_field("Latitude")));
    ASSERT_TRUE(pointer::key("ctrl+a"));
    ASSERT_TRUE(pointer::type_text("30.3"));
    // Both positions are projected back to pixels and must lie within 1.5 px, which absorbs
    // rounding from unprojecting a pixel corner.
    const std::string back_in_place = "(() => { const m = window.__wayfarrowMap, a = m.project(" + marker_at + "), b = m.project(" +
                                      before + "); return Math.hypot(a.x - b.x, a.y - b.y) < 1.5; })()";
    EXPECT_TRUE(page_waits(back_in_place)) << before << " " << call("return " + marker_at + ";");
    // Escape closes the editor without saving.
    ASSERT_TRUE(pointer::key("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.wpt-editor')"));
    // The store must still hold 30.3; neither 39 nor 395 may have been written by the typing.
    EXPECT_NE(my_waypoints_stored().find(R"("name":"Camp","lat":30.3,)"), std::string::npos) << my_waypoints_stored();
}

// Key by key as a user types: what Save stores is what the field shows.
TEST_F(PageSafety, BackspacingTheLatitudeToEmptyKeepsItAndTextThatIsNoNumberIsRefused) {
    // Camp's latitude "30.3" is four characters, so End followed by four BackSpaces empties the
    // field.
    open_camp_editor();
    click_at(pointer::centre_js(editor_field("Latitude")));
    ASSERT_TRUE(pointer::key("End"));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pointer::key("BackSpace"));
        // A pause after each key, as between a user's keystrokes.
        driver::pump_for(100ms);
    }
    // The field must really be empty before Save, or the test would prove nothing about an empty
    // value.
    ASSERT_EQ(call("return " + editor_field("Latitude") + ".value;"), R"("")");
    EXPECT_FALSE(driver::screenshot("page_safety_latitude_emptied").empty());
    click_button(".wpt-editor", "Save");
    // Save with an empty latitude is accepted ("Updated waypoint: Camp").
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent === 'Updated waypoint: Camp'")) << status_text();
    // Gives the save time to reach the store before it is read.
    driver::pump_for(300ms);
    // The stored latitude must still be 30.3.
    EXPECT_NE(my_waypoints_stored().find(R"("name":"Camp","lat":30.3,"lon":-84.3,)"), std::string::npos) << my_waypoints_stored();

    // Typed over the whole field: a word, then a decimal comma.
    open_camp_editor();
    // Both a word and a comma decimal must be refused with "Latitude is not a number", with the
    // editor left open.
    for (const char* typed : {"abc", "12,5"}) {
        click_at(pointer::centre_js(editor_field("Latitude")));
        ASSERT_TRUE(pointer::key("ctrl+a"));
        ASSERT_TRUE(pointer::type_text(typed));
        click_button(".wpt-editor", "Save");
        ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Latitude is not a number')"))
            << typed << ": " << status_text();
        EXPECT_EQ(call("return [!!document.querySelector('.wpt-editor'), document.querySelector('.status-text').className];"),
                  R"([true,"status-text status-error"])") << typed;
        if (std::string(typed) == "12,5") {
            EXPECT_FALSE(driver::screenshot("page_safety_latitude_decimal_comma").empty());
        }
    }
    // Leaving the editor after the refusals.
    ASSERT_TRUE(pointer::key("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.wpt-editor')"));
    // Nothing the refused input produced may have reached the store.
    EXPECT_NE(my_waypoints_stored().find(R"("name":"Camp","lat":30.3,"lon":-84.3,)"), std::string::npos) << my_waypoints_stored();
}

// The panel is scrolled to half its scroll range. The chosen row is the first whose top is more
// than 60 px below the panel's top, and its name is kept on window.__removeTarget. The check also
// requires the × to end inside the panel's client width, not under its scrollbar.
TEST_F(PageSafety, TheRemoveButtonOfAScrolledFilesListAnswersItsMiddle) {
    open_tab("Files");
    // Scrolled to the middle; the × of a row well inside the view.
    ASSERT_EQ(call(R"(
        const panel = document.querySelector('.panel-body');
        panel.scrollTop = (panel.scrollHeight - panel.clientHeight) / 2;
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const view = panel.getBoundingClientRect();
        const row = [...document.querySelectorAll('.dataset-row')].find(r => r.getBoundingClientRect().top > view.top + 60);
        window.__removeTarget = row.querySelector('.dataset-name').textContent;
        const x = row.querySelector('[title="Remove from library"]').getBoundingClientRect();
        return [panel.scrollHeight > panel.clientHeight, x.right <= panel.getBoundingClientRect().left + panel.clientWidth];)"),
              "[true,true]");
    // JSON-quoted, so the quotes are cut off when it is built into the expected message.
    std::string name = call("return window.__removeTarget;");
    // The confirmation is answered Yes, so the row really goes, and the message log starts empty
    // so that exactly one message can be counted.
    driver::window().dialogs->answer_yes = true;
    driver::window().dialogs->messages.clear();
    // The middle of the ×, as the pointer reaches it (no scrolling into view first).
    auto at = pointer::screen_of(target(), R"((() => { const row = [...document.querySelectorAll('.dataset-row')].find(r => r.querySelector('.dataset-name').textContent === window.__removeTarget);
        const r = row.querySelector('[title="Remove from library"]').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })())");
    // The pointer first rests 30 px to the left, so it moves onto the × as a user's would rather
    // than appearing there.
    ASSERT_TRUE(pointer::xdotool(fmt::format("mousemove --sync {} {}", at.first - 30, at.second)));
    // Moves onto the × and clicks it in one xdotool call.
    ASSERT_TRUE(pointer::xdotool(fmt::format("mousemove --sync {} {} click 1", at.first, at.second)));
    // The row is gone only if the click reached the × of that very row.
    ASSERT_TRUE(page_waits("![...document.querySelectorAll('.dataset-row .dataset-name')].some(e => e.textContent === window.__removeTarget)"))
        << "the click did not reach the × of " << name;
    // Exactly one confirmation was asked for the one click.
    ASSERT_EQ(driver::window().dialogs->messages.size(), 1u);
    EXPECT_EQ(driver::window().dialogs->messages[0].message,
              "Remove " + name.substr(1, name.size() - 2) + " from your library? The original file on disk is untouched.");
    EXPECT_FALSE(driver::screenshot("page_safety_files_scrolled").empty());
    // Later tests get No to any question again.
    driver::window().dialogs->answer_yes = false;
}

TEST_F(PageSafety, EscapeEndsRouteDrawingAfterAClickOnTheMap) {
    // A fixed camera at zoom 9, so that the map points below land on the screen.
    call("window.__wayfarrowMap.jumpTo({center: [-100, 40], zoom: 9}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    click_button(".map-controls", "Draw route");
    ASSERT_TRUE(page_waits("!!document.querySelector('.route-editor')"));
    // Two real clicks on the map add the route's two markers and leave the map focused.
    click_at(pointer::map_point(-100.1, 40));
    click_at(pointer::map_point(-99.9, 40.1));
    ASSERT_TRUE(page_waits("document.querySelectorAll('.route-vertex').length === 2"));
    // The map has the focus now; its own keys are off.
    std::string centre = "(() => { const c = window.__wayfarrowMap.getCenter(); return [c.lng.toFixed(4), c.lat.toFixed(4)]; })()";
    std::string before = call("return " + centre + ";");
    // Arrow and plus keys that would pan or zoom a map with its keyboard on; the centre, rounded
    // to four places, and the zoom must both stay unchanged.
    ASSERT_TRUE(pointer::key("Right Up plus"));
    driver::pump_for(600ms);
    EXPECT_EQ(call("return " + centre + ";"), before);
    EXPECT_EQ(call("return window.__wayfarrowMap.getZoom();"), "9");
    // Escape must reach the drawing even though the map holds the focus, leaving no editor and no
    // markers.
    ASSERT_TRUE(pointer::key("Escape"));
    EXPECT_TRUE(page_waits("!document.querySelector('.route-editor') && document.querySelectorAll('.route-vertex').length === 0"))
        << call("return document.activeElement.outerHTML.slice(0, 120);");
}

TEST_F(PageSafety, APinOnARepeatedCopyOfTheWorldIsStoredWithinRange) {
    // Longitude 200 is a copy of the world east of 180°.
    call("window.__wayfarrowMap.jumpTo({center: [200, 40], zoom: 9}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    // Drop pin turns the cursor into a crosshair, which the wait below uses as the sign the mode
    // is on.
    click_button(".map-controls", "Drop pin");
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    // A click at 200.1 must be stored as 200.1 - 360 = -159.9; latitude 40.05 stays.
    click_at(pointer::map_point(200.1, 40.05));
    ASSERT_TRUE(page_waits("!!document.querySelector('.pin-dialog')"));
    // The pin dialog's field takes the typed name, and Return submits it.
    ASSERT_TRUE(pointer::type_text("Far east"));
    ASSERT_TRUE(pointer::key("Return"));
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent === 'Saved waypoint: Far east'")) << status_text();
    std::string stored = my_waypoints_stored();
    const std::string saved = R"("name":"Far east","lat":)";
    auto at = stored.find(saved);
    ASSERT_NE(at, std::string::npos) << stored;
    double lat = 0, lon = 0;
    // Reads the numbers right after the name; this needs "lon" to follow "lat" directly in the
    // stored text.
    ASSERT_EQ(std::sscanf(stored.c_str() + at + saved.size(), R"(%lf,"lon":%lf)", &lat, &lon), 2) << stored;
    EXPECT_NEAR(lat, 40.05, 0.01);
    EXPECT_NEAR(lon, -159.9, 0.01);
}

// The middle of the n-th numbered route marker, on the screen.
std::pair<int, int> vertex_on_screen(int n) {
    // The centre of the n-th .route-vertex in page pixels, turned into screen pixels; the
    // expression yields null when there is no n-th marker.
    return pointer::screen_of(target(), "(() => { const e = document.querySelectorAll('.route-vertex')[" + std::to_string(n) +
                                            "]; if (!e) return null; const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
}

TEST_F(PageSafety, RouteMarkersStayOnTheCopyOfTheWorldWhereTheyWereClicked) {
    // Zoomed out so far that each clicked place shows on two copies of the world.
    call("window.__wayfarrowMap.jumpTo({center: [0, 20], zoom: 0.66}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    click_button(".map-controls", "Draw route");
    ASSERT_TRUE(page_waits("!!document.querySelector('.route-editor')"));
    const std::vector<std::pair<double, double>> clicks{{200, 30}, {215, 10}};
    std::vector<std::pair<int, int>> clicked;
    for (auto [lng, lat] : clicks) {
        // Checks that the other copy (lng - 360) lies inside the map's box too. The click could
        // then land on either copy, and the marker must stay on the one clicked.
        ASSERT_EQ(call("const r = window.__wayfarrowMap.getContainer().getBoundingClientRect(); const p = " +
                       pointer::map_point(lng - 360, lat) + "; return p[0] > r.left && p[0] < r.right;"),
                  "true")
            << "the other copy of " << lng << " is off the map";
        // The clicked screen point is kept so that the marker's place can be compared with it.
        clicked.push_back(pointer::screen_of(target(), pointer::map_point(lng, lat)));
        ASSERT_TRUE(pointer::click_at(clicked.back()));
        // Spaces the clicks so that each is its own vertex.
        driver::pump_for(200ms);
    }
    ASSERT_TRUE(page_waits("document.querySelectorAll('.route-vertex').length === 2"));
    // Lets the markers settle before their places are read.
    driver::pump_for(300ms);
    for (int i = 0; i < 2; ++i) {
        auto shown = vertex_on_screen(i);
        // Each marker within 20 px of its click; one on the other copy would be far across the
        // screen.
        EXPECT_NEAR(shown.first, clicked[i].first, 20) << "marker " << i + 1;
        EXPECT_NEAR(shown.second, clicked[i].second, 20) << "marker " << i + 1;
    }
    EXPECT_FALSE(driver::screenshot("page_safety_route_on_the_clicked_copy").empty());
    // Save must report "Route 1", the first saved route in this library.
    click_button(".route-editor", "Save");
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent === 'Saved route: Route 1'")) << status_text();
    // Stored within range.
    std::string routes = stored_list("my_routes", "prefs");
    std::vector<double> lons;
    // The offset of 6 skips "\"lon\":", six characters, to the number.
    for (auto at = routes.find("\"lon\":"); at != std::string::npos; at = routes.find("\"lon\":", at + 1))
        lons.push_back(std::strtod(routes.c_str() + at + 6, nullptr));
    // Exactly two, so one per clicked marker.
    ASSERT_EQ(lons.size(), 2u) << routes;
    EXPECT_NEAR(lons[0], -160, 1) << routes;
    EXPECT_NEAR(lons[1], -145, 1) << routes;
}




// Whether `layer` draws within 4 px of the screen midpoint between two map points.
std::string drawn_between(const char* layer, std::pair<double, double> a, std::pair<double, double> b) {
    // Projects both points and queries an 8×8 px box at their screen midpoint. For 175° and 185°
    // that midpoint is the screen place of 180°, which a line drawn the long way round through 0°
    // would miss. Double braces are fmt's literal braces.
    return fmt::format(R"((() => {{ const m = window.__wayfarrowMap; const a = m.project([{},{}]), b = m.project([{},{}]);
        const x = (a.x + b.x) / 2, y = (a.y + b.y) / 2;
        return m.queryRenderedFeatures([[x - 4, y - 4], [x + 4, y + 4]], {{layers: ['{}']}}).length > 0; }})())",
                       a.first, a.second, b.first, b.second, layer);
}

TEST_F(PageSafety, TheRouteLineJoinsItsMarkersAcross180Degrees) {
    // Camera centred on 180° so that all three clicks are on screen.
    call("window.__wayfarrowMap.jumpTo({center: [180, 20], zoom: 4}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    click_button(".map-controls", "Draw route");
    ASSERT_TRUE(page_waits("!!document.querySelector('.route-editor')"));
    // 175°, 185° and 190°: the last two lie east of 180° on the same screen.
    const std::vector<std::pair<double, double>> clicks{{175, 20}, {185, 20}, {190, 24}};
    std::vector<std::pair<int, int>> clicked;
    for (auto at : clicks) {
        clicked.push_back(pointer::screen_of(target(), pointer::map_point(at.first, at.second)));
        ASSERT_TRUE(pointer::click_at(clicked.back()));
        driver::pump_for(200ms);
    }
    ASSERT_TRUE(page_waits("document.querySelectorAll('.route-vertex').length === 3"));
    for (int i = 0; i < 3; ++i) {
        auto shown = vertex_on_screen(i);
        // Each marker within 20 px of its click horizontally; a marker put at -175° would sit a
        // world-width away.
        EXPECT_NEAR(shown.first, clicked[i].first, 20) << "marker " << i + 1;
    }
    // Between the markers, the short way across 180°.
    const std::string joined = drawn_between("wm-route-edit", clicks[0], clicks[1]) + " && " +
                               drawn_between("wm-route-edit", clicks[1], clicks[2]);
    // Both segments must be drawn over their midpoints, given up to 20 s to draw.
    EXPECT_TRUE(page_waits(joined, 20000));
    EXPECT_FALSE(driver::screenshot("page_safety_route_across_180").empty());
    click_button(".route-editor", "Save");
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Saved route')")) << status_text();
    // The saved route's line the same way.
    EXPECT_TRUE(page_waits(drawn_between("wm-lines", clicks[0], clicks[1]) + " && " + drawn_between("wm-lines", clicks[1], clicks[2]), 20000));
    EXPECT_FALSE(driver::screenshot("page_safety_route_across_180_saved").empty());
    // Opened again: its markers on its line.
    open_tab("Routes");
    // Opens the editor of the last route in the Routes list, this one.
    click_at(pointer::centre_js("[...document.querySelectorAll('[title=\"Edit route\"]')].pop()"));
    ASSERT_TRUE(page_waits("document.querySelector('.route-editor') && document.querySelectorAll('.route-vertex').length === 3"));
    for (int i = 0; i < 3; ++i) {
        auto shown = vertex_on_screen(i);
        // Reopened markers must come back on the same copy as the clicks, not wrapped to -175°.
        EXPECT_NEAR(shown.first, clicked[i].first, 20) << "reopened marker " << i + 1;
    }
    EXPECT_TRUE(page_waits(joined, 20000));
    ASSERT_TRUE(pointer::key("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.route-editor')"));
}

// Keys and clicks reach the page in the order given, however busy it is when
// they arrive: keys typed right after a click go where the click sent them,
// and a click right after typing comes after the last key.
TEST_F(PageSafety, KeysAndClicksReachABusyPageInTheOrderGiven) {
    // A fixed camera so that the pin clicks land on known map points.
    call("window.__wayfarrowMap.jumpTo({center: [-100, 40], zoom: 9}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    const std::string name = R"("name":"DuringLoad")";
    // Pins named DuringLoad from earlier runs on the same store.
    const std::size_t before = count_of(my_waypoints_stored(), name);
    // Beside the pins of earlier runs, whose editor a click on them would open too.
    const double east = 0.04 * static_cast<double>(before);
    click_button(".map-controls", "Drop pin");
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    // Measured before the page is made busy, so the measuring call isn't slowed by it.
    auto at = pointer::screen_of(target(), pointer::map_point(-100.05 + east, 40.05));
    keep_page_busy(true);
    // Click and ten keys 30 ms apart in one xdotool call, all arriving while the page's thread is
    // mostly blocked; the name must reach the dialog the click opened.
    ASSERT_TRUE(pointer::xdotool(fmt::format("mousemove --sync {} {} click 1 type --delay 30 -- 'DuringLoad'", at.first, at.second)));
    ASSERT_TRUE(pointer::key("Return"));
    // The result is kept and the busy loop is stopped before any check, so later waits run on an
    // idle page even when this one failed.
    bool saved = page_waits("!document.querySelector('.pin-dialog') && document.querySelector('.status-text').textContent.startsWith('Saved waypoint')");
    keep_page_busy(false);
    EXPECT_TRUE(saved) << status_text() << " / " << call("return document.querySelector('.pin-dialog input')?.value ?? null;");
    EXPECT_EQ(status_text(), R"("Saved waypoint: DuringLoad")");
    // Exactly one more DuringLoad in the store: the pin was saved once.
    EXPECT_EQ(count_of(my_waypoints_stored(), name), before + 1) << my_waypoints_stored();

    // Typed fast, then Save clicked.
    click_button(".map-controls", "Drop pin");
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    click_at(pointer::map_point(-100.03 + east, 40.05));
    ASSERT_TRUE(page_waits("!!document.querySelector('.pin-dialog input')"));
    // The Save button's place is taken before the page is busy.
    auto save = pointer::screen_of(target(), pointer::button_js(".pin-dialog", "Save waypoint"));
    keep_page_busy(true);
    // Fast typing (8 ms apart) while busy, then a click on Save that must come after the last key.
    ASSERT_TRUE(pointer::xdotool("type --delay 8 -- 'Springfield Meadows Trailhead'"));
    ASSERT_TRUE(pointer::xdotool(fmt::format("mousemove {} {} click 1", save.first, save.second)));
    // Waits for the dialog to close and the status to move off the previous save's text.
    saved = page_waits("!document.querySelector('.pin-dialog') && document.querySelector('.status-text').textContent !== 'Saved waypoint: DuringLoad'");
    keep_page_busy(false);
    EXPECT_TRUE(saved) << status_text();
    // The whole name saved shows that no key came after the click.
    EXPECT_EQ(status_text(), R"("Saved waypoint: Springfield Meadows Trailhead")");

    // From one field of the editor to the next.
    open_camp_editor();
    // The editor's text area, clicked and typed into while busy.
    at = pointer::screen_of(target(), pointer::centre_of(".wpt-editor textarea"));
    keep_page_busy(true);
    ASSERT_TRUE(pointer::xdotool(fmt::format("mousemove --sync {} {} click 1 type --delay 30 -- 'by the creek'", at.first, at.second)));
    bool typed = page_waits("document.querySelector('.wpt-editor textarea').value === 'by the creek'");
    keep_page_busy(false);
    EXPECT_TRUE(typed);
    EXPECT_EQ(call("return [" + editor_field("Name") + ".value, document.querySelector('.wpt-editor textarea').value];"),
              R"(["Camp","by the creek"])");
    EXPECT_FALSE(driver::screenshot("page_safety_typed_while_busy").empty());
    ASSERT_TRUE(pointer::key("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.wpt-editor')"));
}

// One task of the page longer than any wait of the shell: the keys typed after
// the click still wait for it, however long the page takes.
TEST_F(PageSafety, KeysAfterAClickWaitForAPageHeldInOneLongTask) {
    call("window.__wayfarrowMap.jumpTo({center: [-100, 40], zoom: 9}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    click_button(".map-controls", "Drop pin");
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    auto at = pointer::screen_of(target(), pointer::map_point(-99.95, 39.95));
    const std::string before = status_text();
    // In 100 ms the page starts one task that spins for 6 s.
    call("setTimeout(() => { const end = performance.now() + 6000; while (performance.now() < end); }, 100); return true;");
    // The click comes once the task has begun.
    ASSERT_TRUE(pointer::xdotool_live(fmt::format("sleep 0.3 mousemove --sync {} {} click 1 type --delay 30 -- 'LongTask'", at.first, at.second)));
    // Return submits the pin dialog once the typed name is in.
    ASSERT_TRUE(pointer::key("Return"));
    // `before` is JSON-quoted, so it splices in as a JS string literal.
    EXPECT_TRUE(page_waits("!document.querySelector('.pin-dialog') && document.querySelector('.status-text').textContent !== " + before))
        << status_text() << " / " << call("return document.querySelector('.pin-dialog input')?.value ?? null;");
    // The whole name must arrive behind the long task, not a part of it.
    EXPECT_EQ(status_text(), R"("Saved waypoint: LongTask")");
    EXPECT_NE(my_waypoints_stored().find(R"("name":"LongTask")"), std::string::npos) << my_waypoints_stored();
}

// A click the page never tells of (one WebKit makes no page event of) holds
// the keys after it only for a while: they come in whole.
TEST_F(PageSafety, KeysAfterAClickThePageNeverToldOfStillComeIn) {
    open_camp_editor();
    // Swaps the input handler's postMessage for one that drops 'm' messages and counts them in
    // window.__untold, while passing every other kind on.
    ASSERT_EQ(call(R"(
        const h = window.webkit.messageHandlers.wayfarrowInput, post = h.postMessage.bind(h);
        // Held, so that the page's later look-ups find this one and not a new one.
        window.__inputHandler = h;
        window.__untold = 0;
        h.postMessage = (kind) => { if (kind !== 'm') post(kind); else ++window.__untold; };
        return window.webkit.messageHandlers.wayfarrowInput === h;)"),
              "true");
    auto at = pointer::screen_of(target(), pointer::centre_of(".wpt-editor textarea"));
    // The click and typing go through xdotool_live, so the window takes each event as it comes.
    ASSERT_TRUE(pointer::xdotool_live(fmt::format("mousemove --sync {} {} click 1 type --delay 30 -- 'Quiet'", at.first, at.second)));
    // Allows 30 s for all five letters to arrive without the page's report of the click.
    bool typed = page_waits("document.querySelector('.wpt-editor textarea').value === 'Quiet'", 30000);
    // Two swallowed 'm' messages: the click's press and its release.
    EXPECT_EQ(call("return window.__untold;"), "2") << "the press and release were told";
    // Deletes the own postMessage so that the original one shows again; done before the typed
    // check, so it happens either way.
    call("delete window.__inputHandler.postMessage; delete window.__inputHandler; return true;");
    EXPECT_TRUE(typed) << call("return document.querySelector('.wpt-editor textarea').value;");
    // Escape closes the editor for the next test.
    ASSERT_TRUE(pointer::key("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.wpt-editor')"));
}

TEST_F(PageSafety, TheDeviceBarAndBuildLogAtTheSmallestWindow) {
    GtkWindow* w = shell->window();
    // Resizes to 900×600, then waits for the GTK size and for the page's viewport to follow.
    gtk_window_resize(w, 900, 600);
    ASSERT_TRUE(driver::pump_until([&] {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        return width == 900 && height == 600;
    }));
    ASSERT_TRUE(page_waits("window.innerWidth <= 900 && window.innerHeight <= 600"));
    // Lets the page's layout settle at the new size.
    driver::pump_for(300ms);
    // Every control of the bar inside the window, the status line with room.
    EXPECT_EQ(call(R"(
        const inside = (e) => { const r = e.getBoundingClientRect(); return r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight && r.width > 0; };
        const bar = document.querySelector('.device-bar');
        const controls = [...bar.querySelectorAll('button, select, .status-text')];
        return [controls.length, controls.filter(e => !inside(e)).map(e => e.textContent.slice(0, 20)),
                document.querySelector('.status-text').getBoundingClientRect().width >= 400];)"),
              R"([7,[],true])");
    // Opens the build panel, whose log receives the lines below.
    click_button(".device-bar", "Build IMG…");
    ASSERT_TRUE(page_waits("!!document.querySelector('.build-panel')"));
    // Lines as the native side sends them, one event each.
    call("for (let i = 1; i <= 20; i++) window.__wayfarrowEvent('build-log', 'Compiling tile ' + i + ' of 20 …'); return true;");
    ASSERT_TRUE(page_waits("document.querySelectorAll('.build-log > div').length === 20"));
    EXPECT_EQ(call(R"(
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const log = document.querySelector('.build-log');
        const last = log.lastElementChild.getBoundingClientRect(), view = log.getBoundingClientRect();
        return [log.scrollHeight > log.clientHeight, last.bottom <= view.bottom + 1 && last.top >= view.top];)"),
              "[true,true]");
    // A long failure line as mkgmap's log gives it: it wraps at its spaces; only
    // a word longer than the log (the work folder's path) is cut.
    call(R"(window.__wayfarrowEvent('build-log', 'Build failed: mkgmap failed: SEVERE (Main): ' +
             '/root/.local/share/com.tarnquist.wayfarrowmaps/builds/My_Region-1767225600/63240001.osm: ' +
             'the extract holds no node of way 41270 and cannot be compiled into a map tile; select a smaller region and build again');
         return true;)");
    // Waits for the long failure line to arrive before measuring it.
    ASSERT_TRUE(page_waits("document.querySelector('.build-log').lastElementChild.textContent.startsWith('Build failed: mkgmap')"));
    // For each word, its client rects are measured. A word split over several boxes whose widths
    // sum to no more than the line's width would have fit whole, and it is listed as broken. The
    // line must also wrap to more than three lines, and the log must not scroll sideways.
    EXPECT_EQ(call(R"(
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const log = document.querySelector('.build-log');
        log.scrollTop = log.scrollHeight;
        const line = log.lastElementChild, text = line.firstChild, room = line.clientWidth;
        const range = document.createRange();
        const pieces = (from, to) => {
            range.setStart(text, from);
            range.setEnd(text, to);
            return [...range.getClientRects()].filter(r => r.width > 0.5);
        };
        const broken = [];
        let at = 0;
        for (const word of text.data.split(' ')) {
            const rects = pieces(at, at + word.length);
            if (rects.length > 1 && rects.reduce((w, r) => w + r.width, 0) <= room) broken.push(word);
            at += word.length + 1;
        }
        const lines = new Set(pieces(0, text.data.length).map(r => Math.round(r.top))).size;
        return [lines > 3, broken, log.scrollWidth <= log.clientWidth];)"),
              "[true,[],true]");
    EXPECT_FALSE(driver::screenshot("page_safety_900x600_build_log").empty());
    // Closes the build panel before the editor is opened.
    click_button(".build-panel", "×");
    // The waypoint editor over the low map stays within the window.
    open_camp_editor();
    // The editor must lie above the device bar and below the window's top.
    EXPECT_EQ(call(R"(
        const e = document.querySelector('.wpt-editor').getBoundingClientRect(), bar = document.querySelector('.device-bar').getBoundingClientRect();
        return [e.top >= 0, e.bottom <= bar.top];)"),
              "[true,true]");
    EXPECT_FALSE(driver::screenshot("page_safety_900x600_editor").empty());
    ASSERT_TRUE(pointer::key("Escape"));
    // Back to the larger size, so that the size doesn't carry over to later tests.
    gtk_window_resize(w, 1400, 900);
    driver::pump_for(300ms);
}

// Last: what still throws, once the page is up, shows the message; Reload brings the page back.
TEST_F(PageSafety, WhatStillThrowsShowsTheErrorMessageAndReloadBringsThePageBack) {
    // Replaces the map's fitBounds with one that throws. Ctrl+0 then calls it, and the page must
    // show its error alert in place of the app.
    call("window.__wayfarrowMap.fitBounds = () => { throw new Error('the map refused this fit'); }; return true;");
    ASSERT_TRUE(driver::press_keys("<Control>0"));
    ASSERT_TRUE(page_waits("!!document.querySelector('.page-error')")) << page_alive();
    EXPECT_EQ(call(R"(
        const e = document.querySelector('.page-error');
        return [e.getAttribute('role'), e.querySelector('strong').textContent, e.textContent.includes('the map refused this fit'),
                !!document.querySelector('.app-shell')];)"),
              R"(["alert","Something went wrong",true,false])");
    EXPECT_FALSE(driver::screenshot("page_safety_error_message").empty());
    // Reload must bring back the whole page: shell, map and restore.
    click_button(".page-error", "Reload");
    ASSERT_TRUE(page_waits("!!document.querySelector('.app-shell') && !!window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded()", 60000));
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Library')")) << status_text();
    EXPECT_EQ(page_alive(), kAlive);
    // One dataset fewer than seeded, since the Files test removed one.
    EXPECT_EQ(status_text(), fmt::format(R"("Library restored: {} datasets")", kFiles - 1));
}

}  // namespace
}  // namespace wm::shell

// Seeds a temporary data folder through the program's commands, then runs every test in the
// window.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome test_home;
    // Published for stored_list before any test runs.
    home = &test_home;

    // Pairs of command name and JSON arguments, run in this order on the store.
    std::vector<std::pair<std::string, std::string>> seed;
    // The library keeps what it is sent: a waypoint beyond the pole in one
    // file (the restore fits the files) and among the saved ones.
    for (int i = 0; i < kFiles; ++i) {
        // Only file-05 also holds Beyond at latitude 95.
        std::string beyond = i == 5 ? R"(,{"name":"Beyond","lat":95,"lon":-84})" : "";
        // {0:02d} pads the index, so file 5 is "file-05". W<i> sits at latitude 30.0 + i × 0.01
        // and longitude -84, so W29 is at 30.29.
        seed.push_back({"db_save_dataset",
                        fmt::format(R"({{"id":"file-{0:02d}","color":"#27ae60","visible":true,"data":{{"source":"file-{0:02d}.gpx","format":"gpx",
                                       "waypoints":[{{"name":"W{0}","lat":{1},"lon":-84}}{2}],"tracks":[],"routes":[]}}}})",
                                    i, 30.0 + i * 0.01, beyond)});
    }
    // A saved waypoint beyond the pole, listed in the Waypoints table.
    seed.push_back({"db_add_waypoint", R"({"wpt":{"name":"North","lat":95,"lon":10,"ele":null,"sym":null,"desc":null}})"});
    // Camp, the waypoint the editor tests open and change.
    seed.push_back({"db_add_waypoint", R"({"wpt":{"name":"Camp","lat":30.3,"lon":-84.3,"ele":null,"sym":null,"desc":null}})"});
    // Built before the window so that both the window and stored_list use it.
    dispatcher = std::make_shared<const Dispatcher>(command_table());
    return driver::run_seeded_window(test_home, dispatcher, seed, [](driver::Window& w) {
        // Set inside the window's run, where the shell exists.
        shell = &w.shell;
        return RUN_ALL_TESTS();
    });
}

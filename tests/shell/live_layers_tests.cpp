// The live layers and the flight-conditions report in the real window, with
// every service host pointing at a stand-in server of the test's own.
// With --shipped-policy the window runs under the policy as shipped, which
// must refuse that loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "live_window.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell::live {
namespace {

using namespace std::chrono_literals;
using wm::test::LiveStandin;
using wm::test::StandinAnswer;

LiveStandin* standin = nullptr;
LiveWindow* window = nullptr;

// Runs a script body in the shared window's page. The result comes back as JSON text, which is why
// strings compare as "\"…\"" and booleans as "true".
std::string call(const std::string& body) { return live::call(*window, body); }

bool wait_for(const std::string& condition, std::chrono::milliseconds limit = 60s) {
    // `!!` makes the page's answer exactly true or false. Any other JSON text therefore never
    // matches "true".
    return driver::pump_until([&] { return call("return !!(" + condition + ");") == "true"; }, limit);
}

// Waits while the map moves, up to 200 × 20 ms = 4 s, then for two animation frames. Queries of
// rendered features then see the frame drawn after the move.
void rest() {
    call("const map = window.__wayfarrowMap; for (let i = 0; i < 200 && map.isMoving(); i++) "
         "await new Promise(r => setTimeout(r, 20)); await new Promise(r => requestAnimationFrame(() => "
         "requestAnimationFrame(r))); return true;");
}

// A Set removes duplicates, since one feature can be returned once per tile it is drawn in.
// Sorting keeps comparisons independent of draw order.
const char* kRenderedCamps = R"([...new Set(window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-camps']}).map(f => f.properties.name))].sort())";

std::string popup_text() {
    // Takes the last popup, since an earlier one can still be in the document. Gives null when
    // none is open, so a comparison fails visibly.
    return call("const p = document.querySelectorAll('.maplibregl-popup-content'); "
                "return p.length ? [...p[p.length - 1].children[0].children].map(c => c.textContent) : null;");
}

// The texts as a JSON list, as the page's answers write them.
std::string json_list(const std::vector<std::string>& texts) {
    // Only `"` and `\` are escaped, so {"a\"b"} gives ["a\\\"b"]. Texts holding newlines or other
    // characters that JSON escapes would not match the page's output.
    std::string out = "[";
    for (const auto& t : texts) {
        if (out.size() > 1) out += ',';
        out += '"';
        for (char c : t) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "]";
}

const char* kFootnote =
    "Checks weather, LAANC ceilings, prohibited areas, defense & stadium TFRs. Live event/wildfire TFRs not included — "
    "verify NOTAMs before flight. No drones in National Parks or Wilderness.";
const char* kCalmWeather = "72°F · wind 6 mph (gusts 12) · 15 mph @ 400 ft";
const char* kCalmPrecip = "Precip 0\" · chance 10% · clouds 25% · Kp 2.3";

// Removing every popup leaves the next click's popup as the only one, which popup_text and
// report_at read.
void close_popups() { call("document.querySelectorAll('.maplibregl-popup').forEach(p => p.remove()); return true;"); }

void screenshot(const char* name) {
    std::filesystem::path shot = std::filesystem::path(WM_ARTEFACT_DIR) / name;
    // An EXPECT rather than an ASSERT, so a failed screenshot does not stop the test.
    EXPECT_TRUE(driver::save_screenshot(GTK_WIDGET(window->shell->window()), window->shell->view(), shot)) << shot;
}

TEST(LiveLayers, CampgroundsAtZoom8DrawFromTheStandinsAnswer) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.32, 8));
    set_layer(*window, "ov:camps", true);
    // At zoom 8 switching the layer on must send exactly one query.
    ASSERT_TRUE(driver::pump_until([] { return standin->count(wm::test::kOverpass) == 1; }));
    auto sent = standin->requests(wm::test::kOverpass).front();
    EXPECT_EQ(sent.method, "POST");
    std::string box = call(R"(const b = window.__wayfarrowMap.getBounds();
        return [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()].join(',');)");
    // join gives a string, which comes back as JSON text in quotes; stripping the first and last
    // character leaves "south,west,north,east".
    box = box.substr(1, box.size() - 2);
    // The query must cover the view shown, with the box in south, west, north, east order, for
    // nodes and ways.
    EXPECT_EQ(sent.body, "[out:json][timeout:25];(node[\"tourism\"=\"camp_site\"](" + box + ");way[\"tourism\"=\"camp_site\"](" +
                             box + "););out center 500;");
    // On failure the names actually drawn are printed.
    ASSERT_TRUE(wait_for(std::string(kRenderedCamps) + ".length === 3")) << call(std::string("return ") + kRenderedCamps + ";");
    // One name holds markup characters, which the popup test below checks are shown as text.
    EXPECT_EQ(call(std::string("return ") + kRenderedCamps + ";"), R"(["Aspen <b>Knoll</b>","Glacier Basin","Moraine Park"])");
}

TEST(LiveLayers, CampgroundPopupShowsItsTextsAsText) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.35, 12));
    rest();
    ASSERT_TRUE(wait_for(std::string(kRenderedCamps) + ".includes('Aspen <b>Knoll</b>')"));
    double x = 0, y = 0;
    ASSERT_TRUE(page_position(*window, -105.6, 40.35, x, y));
    EXPECT_EQ(call("return window.__wayfarrowMap.getCanvas().style.cursor;"), "\"\"");
    // Button 1 opens the feature's popup; button 3, in later tests, opens the conditions report.
    click_page(*window, x, y, 1);
    ASSERT_TRUE(wait_for("document.querySelector('.maplibregl-popup-content')")) << "no popup";
    EXPECT_EQ(popup_text(), R"(["Aspen <b>Knoll</b>","","Boondocking / dispersed · Power: ? · Water: no"])");
    // No <b> element inside the popup: the name's tags were written as text and not parsed as
    // HTML.
    EXPECT_EQ(call("return !!document.querySelector('.maplibregl-popup-content b');"), "false");
    EXPECT_EQ(call("return window.__wayfarrowMap.getCanvas().style.cursor;"), "\"pointer\"");
    screenshot("live_campground_popup.png");
    close_popups();
}

TEST(LiveLayers, FederalCampgroundReservationOpensThroughTheOpener) {
    set_layer(*window, "ov:fedcamps", true);
    // Switching the layer on asks for the state's facilities, first page of 50, with the loopback
    // config's key, before the view is moved there.
    ASSERT_TRUE(driver::pump_until([] { return standin->count(wm::test::kRidb) == 1; }));
    auto page = standin->requests(wm::test::kRidb).front();
    EXPECT_EQ(page.target, "/api/v1/facilities?state=CO&activity=camping&limit=50&offset=0&full=false&apikey=loopback-key");
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.85, 40.38, 12));
    rest();
    ASSERT_TRUE(wait_for("window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-fedcamps']}).length > 0"));
    double x = 0, y = 0;
    ASSERT_TRUE(page_position(*window, -105.85, 40.38, x, y));
    click_page(*window, x, y, 1);
    ASSERT_TRUE(wait_for("document.querySelector('.maplibregl-popup-content .rec-open')")) << popup_text();
    EXPECT_EQ(popup_text(), R"(["Timber Creek","","Recreation.gov · reservable · 970-586-1206","","Reserve on Recreation.gov ↗"])");
    // The centre of the reservation link in page coordinates, read back as a JSON pair [x,y].
    std::string at = call("const r = document.querySelector('.rec-open').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
    ASSERT_EQ(std::sscanf(at.c_str(), "[%lf,%lf]", &x, &y), 2) << at;
    click_page(*window, x, y, 1);
    // window->opened records the addresses the page asked the window to open; the click must add
    // the facility's reservation page.
    ASSERT_TRUE(driver::pump_until([] { return !window->opened->empty(); }));
    EXPECT_EQ(window->opened->back(), "https://www.recreation.gov/camping/campgrounds/233479");
    close_popups();
}

TEST(LiveLayers, RightClickReportsTheStandinsWeatherAndAVerdict) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.5, 40.1, 10));
    rest();
    // Cleared so the counts at the end cover only this report.
    standin->clear_requests();
    double x = 0, y = 0;
    ASSERT_TRUE(page_position(*window, -105.5, 40.1, x, y));
    click_page(*window, x, y, 3);
    // First waits for the popup to have any text, then for the verdict line, which comes after
    // every service has answered.
    ASSERT_TRUE(wait_for("(document.querySelector('.maplibregl-popup-content') || {}).textContent"));
    ASSERT_TRUE(wait_for("document.querySelector('.maplibregl-popup-content').textContent.includes('Drone:')")) << popup_text();
    std::string lines = popup_text();
    EXPECT_NE(lines.find("\"72°F · wind 6 mph (gusts 12) · 15 mph @ 400 ft\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"Precip 0\\\" · chance 10% · clouds 25% · Kp 2.3\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"Drone: CAUTION\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"controlled airspace — LAANC authorization required, max 200 ft AGL\""), std::string::npos) << lines;
    // The close button stands out on the dark popup: contrast and size of a control one can find.
    std::string close = call(R"(const b = document.querySelector('.maplibregl-popup-close-button');
        const rgb = (s) => s.match(/[\d.]+/g).slice(0, 3).map(Number);
        const lum = (c) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
            return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]); };
        const fg = lum(rgb(getComputedStyle(b).color));
        const bg = lum(rgb(getComputedStyle(b.closest('.maplibregl-popup-content')).backgroundColor));
        const r = b.getBoundingClientRect();
        return [Math.round((Math.max(fg, bg) + 0.05) / (Math.min(fg, bg) + 0.05) * 10) / 10, Math.min(r.width, r.height)];)");
    double contrast = 0, size = 0;
    EXPECT_EQ(std::sscanf(close.c_str(), "[%lf,%lf]", &contrast, &size), 2) << close;
    // The script computes the relative luminance and contrast ratio of WCAG, rounded to one
    // decimal. The test requires at least 4.5, the WCAG AA level for normal text. It also requires
    // a smaller side of at least 20 px.
    EXPECT_GE(contrast, 4.5) << close;
    EXPECT_GE(size, 20) << close;
    EXPECT_EQ(standin->count(wm::test::kForecast), 1u);
    // One report makes five point queries under the FAA prefix: the facility map and the four
    // restriction services. It also makes one forecast and one Kp query.
    EXPECT_EQ(standin->count(wm::test::kFaa), 5u);
    EXPECT_EQ(standin->count(wm::test::kKIndex), 1u);
    screenshot("live_conditions_popup.png");
    close_popups();
}

TEST(LiveLayers, WeatherSlowerThanNineSecondsGivesTheUnavailableLinesAndCaution) {
    // The forecast answers only after 12 s. The test reuses the view left by the previous test,
    // since gtest runs the tests in the order written.
    standin->route(std::string(wm::test::kForecast), wm::test::StandinAnswer{200, "{}", "application/json", 12s});
    double x = 0, y = 0;
    ASSERT_TRUE(page_position(*window, -105.5, 40.1, x, y));
    auto started = std::chrono::steady_clock::now();
    click_page(*window, x, y, 3);
    ASSERT_TRUE(wait_for("document.querySelector('.maplibregl-popup-content')"));
    ASSERT_TRUE(wait_for("document.querySelector('.maplibregl-popup-content').textContent.includes('Drone:')", 30s));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::string lines = popup_text();
    EXPECT_NE(lines.find("\"Weather data unavailable — service didn't respond. Check wind & precipitation another way.\""),
              std::string::npos) << lines;
    EXPECT_NE(lines.find("\"Drone: CAUTION\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("weather unavailable — verify wind & precipitation before flying"), std::string::npos) << lines;
    // At least 8.5 s shows the report waited for the forecast before giving up, rather than
    // failing at once.
    EXPECT_GE(waited, 8.5);
    screenshot("live_conditions_unavailable.png");
    close_popups();
    // Puts back the default answers for the tests that follow.
    wm::test::answer_like_the_services(*standin);
}

// Right-clicks the map at a point and gives the report's lines after its heading, once it has its verdict.
std::string report_at(double lng, double lat) {
    double x = 0, y = 0;
    // Failures come back as strings, so the EXPECT_EQ message shows what went wrong.
    if (!page_position(*window, lng, lat, x, y)) return "no position";
    click_page(*window, x, y, 3);
    if (!wait_for("[...document.querySelectorAll('.maplibregl-popup-content')].some(p => p.textContent.includes('Drone:'))", 30s))
        return "no verdict: " + popup_text();
    // slice(1) drops the heading, leaving the lines from the weather to the footnote.
    return call("const p = document.querySelectorAll('.maplibregl-popup-content'); "
                "return [...p[p.length - 1].children[0].children].slice(1).map(c => c.textContent);");
}

// Every FAA point query finds nothing at the point: uncontrolled airspace, once all have answered.
void uncontrolled_airspace() {
    // The FAA prefix covers all five point queries, including the facility map. A route set
    // afterwards for one service changes only that service's answer, as the cases below rely on.
    standin->route(std::string(wm::test::kFaa), StandinAnswer{200, R"({"features":[]})"});
}

TEST(LiveLayers, AnFaaServiceThatGivesNoAnswerLeavesTheAirspaceUnknown) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.5, 40.1, 10));
    rest();
    struct Case {
        const char* name;
        std::string path;
        StandinAnswer answer;
        // The services the report names as unanswered, in the page's order.
        const char* unanswered;
    };
    const std::string faa(wm::test::kFaa);
    // Four kinds of failure are covered: an error body under status 200, status 503, a body that
    // is not JSON, and an answer later than 9 s.
    const Case cases[] = {
        {"the error form with status 200 from all five", faa,
         {200, R"({"error":{"code":400,"message":"Invalid or missing input parameters.","details":[]}})"},
         "LAANC ceilings, Prohibited Area, National Defense TFR, Stadium TFR (active during events), Special Use Airspace"},
        {"status 503 from the stadium service", faa + "Stadiums", {503, "Service Unavailable", "text/plain"},
         "Stadium TFR (active during events)"},
        {"a page that is not JSON from the facility map", std::string(wm::test::kUasfm),
         {200, "<html>Bad gateway</html>", "text/html"}, "LAANC ceilings"},
        {"no answer within 9 s from the special use service", faa + "Special",
         {200, R"({"features":[]})", "application/json", 12s}, "Special Use Airspace"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets all five before each case, so only the case's own service fails.
        uncontrolled_airspace();
        standin->route(c.path, c.answer);
        EXPECT_EQ(report_at(-105.5, 40.1),
                  json_list({kCalmWeather, kCalmPrecip, "Drone: CAUTION",
                             std::string("airspace could not be checked — no answer for ") + c.unanswered, kFootnote}));
        // A screenshot only for the case where all five fail.
        if (c.path == faa) screenshot("live_conditions_airspace_unknown.png");
        close_popups();
    }
    // All five answering, and nothing at the point: uncontrolled.
    uncontrolled_airspace();
    // The control: the same point with every service answering empty gives GO.
    EXPECT_EQ(report_at(-105.5, 40.1),
              json_list({kCalmWeather, kCalmPrecip, "Drone: GO",
                         "uncontrolled airspace (Class G) — standard 400 ft rules apply", kFootnote}));
    close_popups();
    wm::test::answer_like_the_services(*standin);
}

TEST(LiveLayers, WeatherValuesThatAreNullOrNotNumbersShowAsUnknownAndCaution) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.5, 40.1, 10));
    rest();
    uncontrolled_airspace();
    // The temperature is a string and precipitation is null. The current-wind fields are absent,
    // and the hourly entry for the current hour is null. Each shows as "?" and is listed in the
    // reading line. Gusts 11.5 round to 12, and clouds and Kp keep their values.
    standin->route(std::string(wm::test::kForecast), StandinAnswer{200, R"({"current":{"time":"2026-05-01T14:15",
        "temperature_2m":"n/a","precipitation":null,"cloud_cover":25,"wind_gusts_10m":11.5},
        "hourly":{"time":["2026-05-01T13:00","2026-05-01T14:00"],"wind_speed_120m":[10.2,null],"precipitation_probability":[5,null]}})"});
    EXPECT_EQ(report_at(-105.5, 40.1),
              json_list({"?°F · wind ? mph (gusts 12) · ? mph @ 400 ft", "Precip ?\" · chance ?% · clouds 25% · Kp 2.3",
                         "Drone: CAUTION",
                         "no reading for temperature, wind, precipitation, wind at 400 ft, precip chance — verify before flying",
                         "uncontrolled airspace (Class G) — standard 400 ft rules apply", kFootnote}));
    screenshot("live_conditions_weather_unknown.png");
    close_popups();
    wm::test::answer_like_the_services(*standin);
}

TEST(LiveLayers, SlowLayerLoadsLeaveTheReportItsAnswers) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.5, 40.1, 10));
    rest();
    // The view's airspace and restriction queries take 40 s; the point queries answer at once.
    standin->route(std::string(wm::test::kFaa), [](const httplib::Request& req) {
        if (req.get_param_value("f") == "geojson")
            return StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})", "application/json", 40s};
        if (req.path.rfind(wm::test::kUasfm, 0) == 0) return StandinAnswer{200, R"({"features":[{"attributes":{"CEILING":200}}]})"};
        return StandinAnswer{200, R"({"features":[]})"};
    });
    standin->clear_requests();
    set_layer(*window, "ov:airspace", true);
    set_layer(*window, "ov:restrict", true);
    // At least three view queries must be out before the map is moved.
    ASSERT_TRUE(driver::pump_until([] { return standin->count(wm::test::kFaa) >= 3; }));
    // Two settled moves: each load asks again while the ones before still wait.
    for (int i = 0; i < 2; ++i) {
        // Each pan is followed by 1.2 s, so the move settles and its loads start while the earlier
        // ones still wait.
        call("window.__wayfarrowMap.panBy([30, 0], {duration: 0}); return true;");
        driver::pump_for(1200ms);
    }
    std::size_t asked = standin->count(wm::test::kFaa);
    // Printed for the record; no count is expected.
    std::printf("view queries asked before the right click: %zu\n", asked);
    standin->clear_requests();
    std::string lines = report_at(-105.45, 40.1);
    EXPECT_EQ(lines, json_list({kCalmWeather, kCalmPrecip, "Drone: CAUTION",
                                "controlled airspace — LAANC authorization required, max 200 ft AGL", kFootnote}));
    std::size_t points = 0;
    // Point queries are the ones with f=json. Exactly five means the held view loads neither
    // blocked nor repeated any of them.
    for (const auto& r : standin->requests(wm::test::kFaa)) points += r.target.find("f=json") != std::string::npos;
    EXPECT_EQ(points, 5u);
    EXPECT_EQ(standin->count(wm::test::kForecast), 1u);
    EXPECT_EQ(standin->count(wm::test::kKIndex), 1u);
    screenshot("live_conditions_beside_slow_layers.png");
    close_popups();
    set_layer(*window, "ov:airspace", false);
    set_layer(*window, "ov:restrict", false);
    wm::test::answer_like_the_services(*standin);
}

std::map<std::string, std::size_t> layer_loads() {
    std::size_t restrict = 0;
    for (const auto& r : standin->requests(wm::test::kFaa))
        if (r.path.find("FAA_UAS") == std::string::npos) ++restrict;
    return {{"camps", standin->count(wm::test::kOverpass)},
            {"census", standin->count(wm::test::kCensus)},
            {"facilities", standin->count(wm::test::kRidb)},
            {"airspace", standin->count(wm::test::kUasfm)},
            {"restrict (4 services)", restrict}};
}

std::string describe(const std::map<std::string, std::size_t>& loads) {
    std::string s;
    // std::map iterates its keys sorted, so the text is the same for equal counts.
    for (const auto& [k, v] : loads) s += k + " " + std::to_string(v) + "; ";
    return s;
}

// Waits until every viewport layer has loaded `n` times since the last clear.
bool loaded_times(std::size_t n) {
    return driver::pump_until([n] {
        auto loads = layer_loads();
        // Federal campgrounds are left out, since the view stays within the state and they do not
        // load again.
        return loads["camps"] >= n && loads["census"] >= n && loads["airspace"] >= n && loads["restrict (4 services)"] >= 4 * n;
    });
}

TEST(LiveLayers, SettledMovesAndBurstsLoadOncePerLayer) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.3, 9));
    standin->clear_requests();
    for (const char* id : {"ov:camps", "ov:fedcamps", "ov:airspace", "ov:restrict"}) set_layer(*window, id, true);
    // The result is not checked; the pause after it lets late first loads arrive before the counts
    // are cleared.
    loaded_times(1);
    driver::pump_for(800ms);
    standin->clear_requests();
    for (std::size_t i = 0; i < 10; ++i) {
        // The 40 to 49 px pans move the view each time, so every move asks again.
        call("window.__wayfarrowMap.panBy([" + std::to_string(40 + i) + ", 0], {duration: 0}); return true;");
        // Counts add up across the loop, so after move i + 1 each layer must have loaded i + 1
        // times.
        ASSERT_TRUE(loaded_times(i + 1)) << describe(layer_loads());
        // Time for any further load of the same move to show up.
        driver::pump_for(300ms);
    }
    auto settled = layer_loads();
    std::printf("ten settled moves: %s\n", describe(settled).c_str());
    // Exactly one load per layer per settled move, and no facility load, since the view never
    // leaves the state.
    EXPECT_EQ(settled, (std::map<std::string, std::size_t>{
                           {"camps", 10}, {"census", 10}, {"facilities", 0}, {"airspace", 10}, {"restrict (4 services)", 40}}));
    standin->clear_requests();
    // The script makes twenty pans 20 ms apart, alternating 30 px left and right with 10 px down
    // each time. Together they must give one load per layer.
    call(R"(const map = window.__wayfarrowMap;
        for (let i = 0; i < 20; i++) { map.panBy([i % 2 ? -30 : 30, 10], {duration: 0}); await new Promise(r => setTimeout(r, 20)); }
        return true;)");
    ASSERT_TRUE(loaded_times(1));
    driver::pump_for(1200ms);
    auto burst = layer_loads();
    std::printf("a burst of 20 moves within 500 ms: %s\n", describe(burst).c_str());
    EXPECT_EQ(burst, (std::map<std::string, std::size_t>{
                         {"camps", 1}, {"census", 1}, {"facilities", 0}, {"airspace", 1}, {"restrict (4 services)", 4}}));
    ASSERT_TRUE(wait_for("window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-airspace-fill']}).length > 0"));
    for (const char* id : {"ov:camps", "ov:fedcamps", "ov:airspace", "ov:restrict"}) set_layer(*window, id, false);
    driver::pump_for(300ms);
    // Switching a layer off empties its source, so every count reads 0.
    EXPECT_EQ(call("const m = window.__wayfarrowMap; return ['wm-camps','wm-fedcamps','wm-airspace','wm-restrict'].map(s => m.getSource(s).serialize().data.features.length);"),
              "[0,0,0,0]");
}

// Runs its step when the test ends, failed or not: the next test finds the window as it was.
struct AtEnd {
    std::function<void()> step;
    // Each use sets a step; an empty std::function would throw std::bad_function_call here.
    ~AtEnd() { step(); }
};

const char* kFedcampsShown = "window.__wayfarrowMap.getSource('wm-fedcamps').serialize().data.features.length";

TEST(LiveLayers, FederalCampgroundsShowWhileTheUserKeepsPanningWithinTheState) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.3, 9));
    rest();
    // 250 facilities of the state around the view, five pages, each answered after 1.5 s.
    standin->route(std::string(wm::test::kRidb), [](const httplib::Request& req) {
        // Pages of 50 up to 250 facilities, 16 to a row, 0.025° apart from (40.1, -105.8).
        // Facility 17 lies at latitude 40.125, longitude -105.775. Five pages at 1.5 s each take
        // 7.5 s, longer than six pans at 1.2 s.
        int offset = std::atoi(req.get_param_value("offset").c_str());
        std::string body = R"({"RECDATA":[)";
        for (int i = offset; i < offset + 50 && i < 250; ++i) {
            char item[256];
            std::snprintf(item, sizeof item,
                          R"(%s{"FacilityID":"%d","FacilityName":"Camp %d","FacilityLatitude":%.4f,"FacilityLongitude":%.4f,"Reservable":false})",
                          i > offset ? "," : "", 300000 + i, i, 40.1 + (i / 16) * 0.025, -105.8 + (i % 16) * 0.025);
            body += item;
        }
        return StandinAnswer{200, body + R"(],"METADATA":{"RESULTS":{"TOTAL_COUNT":250}}})", "application/json", 1500ms};
    });
    AtEnd restore{[] {
        set_layer(*window, "ov:fedcamps", false);
        wm::test::answer_like_the_services(*standin);
    }};
    standin->clear_requests();
    set_layer(*window, "ov:fedcamps", true);
    // A small pan every 1.2 s: each settles and asks the census while a page is still on its way.
    int pans = 0;
    // Pans until all 250 are in the source, at most 20 times.
    while (call(std::string("return ") + kFedcampsShown + ";") != "250" && pans < 20) {
        call("window.__wayfarrowMap.panBy([20, 0], {duration: 0}); return true;");
        ++pans;
        driver::pump_for(1200ms);
    }
    std::printf("pans until the federal campgrounds showed: %d\n", pans);
    ASSERT_EQ(call(std::string("return ") + kFedcampsShown + ";"), "250") << describe(layer_loads());
    ASSERT_TRUE(wait_for("window.__wayfarrowMap.queryRenderedFeatures({layers: ['wm-fedcamps']}).length > 0"));
    screenshot("live_fedcamps_while_panning.png");
    // More moves within the state ask the census, never the facilities again.
    std::size_t census = standin->count(wm::test::kCensus);
    for (int i = 0; i < 2; ++i) {
        call("window.__wayfarrowMap.panBy([-20, 0], {duration: 0}); return true;");
        // Each pan within the state must ask the census once more, the i + 1 check counting from
        // before the loop.
        ASSERT_TRUE(driver::pump_until([&] { return standin->count(wm::test::kCensus) >= census + i + 1; }, 10s));
    }
    driver::pump_for(300ms);
    std::vector<std::string> offsets;
    for (const auto& r : standin->requests(wm::test::kRidb)) offsets.push_back(r.param("offset"));
    // Each page was asked once and in order: the pans neither restarted nor repeated the paging.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "50", "100", "150", "200"}));
}

// Of the layer requests that the page sent since the last call: those asking for another view
// than the one shown, and how many were sent. The view is the FAA envelope (west,south,east,north)
// or the Overpass box (south,west,north,east), as the page writes them.
std::string asked_views() {
    // splice(0) empties the list, so each call covers only what was sent since the last one. The
    // FAA view comes from the geometry parameter, and the Overpass box from the body's first
    // "](…)". The result is [views other than the shown one, number sent].
    return call(R"(const sent = window.__layerRequests.splice(0);
        const b = window.__wayfarrowMap.getBounds();
        const now = [[b.getWest(), b.getSouth(), b.getEast(), b.getNorth()].join(','),
                     [b.getSouth(), b.getWest(), b.getNorth(), b.getEast()].join(',')];
        const views = sent.map(([url, body]) => new URL(url).searchParams.get('geometry') ?? body.match(/\]\(([^)]*)\)/)[1]);
        return [views.filter(v => !now.includes(v)), views.length];)");
}

TEST(LiveLayers, ASettledMoveSendsNothingForTheViewBefore) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.3, 9));
    rest();
    // The stand-in is one host: the layers share its three connections. No answer comes in time,
    // so only ended loads give connections back.
    standin->route(std::string(wm::test::kOverpass), StandinAnswer{200, R"({"elements":[]})", "application/json", 60s});
    standin->route(std::string(wm::test::kFaa), StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})", "application/json", 60s});
    AtEnd restore{[] {
        // Undoes the listener and the fetch wrapper added below, then switches the layers off and
        // restores the routes.
        call("window.__wayfarrowMap.off('moveend', window.__busyMoveEnd); "
             "if (window.__sendFetch) window.fetch = window.__sendFetch; return true;");
        for (const char* id : {"ov:camps", "ov:airspace", "ov:restrict"}) set_layer(*window, id, false);
        wm::test::answer_like_the_services(*standin);
    }};
    // What the page sends, seen at its fetch: a request ended at once may never reach the stand-in.
    call("const send = window.fetch; window.__sendFetch = send; window.__layerRequests = []; "
         "window.fetch = (url, init) => { if (String(url).startsWith(window.__wayfarrowLoopback)) "
         "window.__layerRequests.push([String(url), String(init?.body ?? '')]); return send(url, init); }; return true;");
    // The wrapper recorded by the script above keeps the real fetch in __sendFetch so the restore
    // can put it back. Only requests to the loopback are recorded.
    standin->clear_requests();
    set_layer(*window, "ov:camps", true);
    // The campgrounds are switched on alone first, so their moveend handler comes before the busy
    // listener.
    ASSERT_TRUE(driver::pump_until([] { return standin->count(wm::test::kOverpass) == 1; }, 10s));
    // A page busy for a moment in the middle of a move's end: the layers switched on after this
    // listener hear of each move 200 ms after the campgrounds do.
    call("window.__busyMoveEnd = () => { const end = performance.now() + 200; while (performance.now() < end); }; "
         "window.__wayfarrowMap.on('moveend', window.__busyMoveEnd); return true;");
    // The busy listener stands between the campgrounds and these layers, so these hear each move
    // 200 ms later.
    set_layer(*window, "ov:airspace", true);
    set_layer(*window, "ov:restrict", true);
    // All three connections taken: from here on only an ended load lets another request go.
    ASSERT_TRUE(wait_for("window.__layerRequests.length >= 3"));
    ASSERT_TRUE(driver::pump_until([] { return standin->count("") >= 3; }, 10s));
    // Discards what the first loads sent, so the loop checks only the moves.
    asked_views();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("settled move " + std::to_string(i + 1));
        standin->clear_requests();
        call("window.__wayfarrowMap.panBy([40, 0], {duration: 0}); return true;");
        ASSERT_TRUE(driver::pump_until([] { return standin->count("") >= 3; }, 10s));
        driver::pump_for(500ms);
        // Every request sent after the move is for the view shown, three in all: the loads of the
        // earlier view ended and gave their connections back.
        EXPECT_EQ(asked_views(), "[[],3]");
        EXPECT_EQ(standin->count(""), 3u);
    }
}

TEST(LiveLayers, AMovedMapSendsNothingMoreForTheViewItLeft) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.3, 9));
    rest();
    // One host, three connections: the facility map answers when the test lets it, the four
    // restriction services not in time, so two of them wait for a connection.
    auto answer_cells = std::make_shared<std::atomic<bool>>(false);
    standin->route(std::string(wm::test::kFaa), StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})", "application/json", 60s});
    standin->route(std::string(wm::test::kUasfm), [answer_cells](const httplib::Request&) {
        // Holds the answer until the flag is set, checking every 10 ms for at most 6000 × 10 ms =
        // 60 s.
        for (int i = 0; i < 6000 && !*answer_cells; ++i) std::this_thread::sleep_for(10ms);
        return StandinAnswer{200, wm::test::polygon_grid(4, -105.8, 40.2, 0.05, [](int) { return std::string("{\"CEILING\":100}"); })};
    });
    // Sets the flag first, so a handler still waiting answers before the routes change.
    AtEnd restore{[answer_cells] {
        *answer_cells = true;
        call("if (window.__sendFetch) window.fetch = window.__sendFetch; return true;");
        for (const char* id : {"ov:airspace", "ov:restrict"}) set_layer(*window, id, false);
        wm::test::answer_like_the_services(*standin);
    }};
    // Each view query as the page sends it, with the view shown at that moment.
    call(R"(const send = window.fetch; window.__sendFetch = send; window.__sentViews = [];
        window.fetch = (url, init) => {
            const at = new URL(String(url)).searchParams.get('geometry');
            if (at && !init?.signal?.aborted) { const b = window.__wayfarrowMap.getBounds();
                window.__sentViews.push([at, [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()].join(',')]); }
            return send(url, init); };
        return true;)");
    // The wrapper installed above records, for each view query not already aborted, its geometry
    // together with the view shown when it was sent. Entries where the two differ are listed,
    // followed by the number sent.
    const char* kOtherViews = "return [window.__sentViews.filter(([at, shown]) => at !== shown), window.__sentViews.length];";
    standin->clear_requests();
    set_layer(*window, "ov:airspace", true);
    set_layer(*window, "ov:restrict", true);
    // Three requests hold the three connections, so two restriction services wait.
    ASSERT_TRUE(driver::pump_until([] { return standin->count("") >= 3; }, 10s));
    // The user keeps moving the map while the cells come in and free a connection.
    auto nudge = [] { call("window.__wayfarrowMap.panBy([10, 0], {duration: 0}); return true;"); };
    // The map moves just before the cells are released, so their answer lands after a move.
    nudge();
    *answer_cells = true;
    // Keeps nudging every 100 ms while waiting, up to 20 s, until the four cells are in the
    // source.
    ASSERT_TRUE(driver::pump_until([&] {
        nudge();
        driver::pump_for(100ms);
        return call("return window.__wayfarrowMap.getSource('wm-airspace').serialize().data.features.length;") == "4";
    }, 20s)) << "the cells were not shown";
    for (int i = 0; i < 5; ++i) {
        nudge();
        driver::pump_for(100ms);
    }
    // Settled: the loads of the view shown ask.
    ASSERT_TRUE(driver::pump_until([] { return call("return window.__sentViews.length >= 6;") == "true"; }, 10s));
    driver::pump_for(500ms);
    // A prefix of "[[]," means no query asked for a view other than the one shown when it was
    // sent.
    EXPECT_EQ(call(kOtherViews).substr(0, 4), "[[],") << call(kOtherViews);
}

TEST(LiveLayers, RadarLiesBelowTheUserLinesWhileOn) {
    set_layer(*window, "ov:radar", true);
    // The source takes its tiles once its own load is done, a moment after the layer is there.
    ASSERT_TRUE(wait_for("window.__wayfarrowMap.getLayer('wm-radar') && window.__wayfarrowMap.getSource('wm-radar').tiles"));
    EXPECT_EQ(call(R"(const ids = window.__wayfarrowMap.getStyle().layers.map(l => l.id);
        return [ids.indexOf('wm-radar') + 1 === ids.indexOf('wm-lines-casing'), window.__wayfarrowMap.getSource('wm-radar').tiles[0]];)"),
              "[true,\"" + standin->origin() + "/v2/radar/2/256/{z}/{x}/{y}/2/1_1.png\"]");
    set_layer(*window, "ov:radar", false);
    // Switching radar off removes both the layer and its source.
    ASSERT_TRUE(wait_for("!window.__wayfarrowMap.getLayer('wm-radar') && !window.__wayfarrowMap.getSource('wm-radar')"));
}

TEST(ShippedPolicy, RefusesTheLoopbackServer) {
    ASSERT_TRUE(prepare_map(*window, standin->origin(), -105.6, 40.32, 9));
    set_layer(*window, "ov:camps", true);
    set_layer(*window, "ov:airspace", true);
    driver::pump_for(2s);
    // A direct fetch to the loopback must throw rather than load.
    std::string direct = call("try { await fetch('" + standin->origin() + "/v1/forecast'); return 'loaded'; } "
                              "catch (e) { return 'refused'; }");
    EXPECT_EQ(direct, "\"refused\"");
    EXPECT_EQ(standin->count(""), 0u);
    EXPECT_EQ(call("return window.__wayfarrowMap.getSource('wm-camps').serialize().data.features.length;"), "0");
}

}  // namespace
}  // namespace wm::shell::live

int main(int argc, char** argv) {
    bool shipped = false;
    // Scanned before InitGoogleTest, which leaves flags it does not know in argv.
    for (int i = 1; i < argc; ++i) shipped |= std::strcmp(argv[i], "--shipped-policy") == 0;
    testing::InitGoogleTest(&argc, argv);
    // Only the default filter is replaced, so each run covers one suite. A filter given on the
    // command line is kept.
    if (testing::GTEST_FLAG(filter) == "*") testing::GTEST_FLAG(filter) = shipped ? "ShippedPolicy.*" : "LiveLayers.*";
    using namespace wm::shell::live;
    static wm::test::TempDir home;
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    LiveStandin server;
    wm::test::answer_like_the_services(server);
    standin = &server;
    // The first argument is false only under --shipped-policy, which the ShippedPolicy test
    // expects to refuse the loopback.
    LiveWindow w = start_live_window(live_config(!shipped, server.origin()));
    if (!w.shell) return 2;
    // Both globals are set before any test runs.
    window = &w;
    int rc = RUN_ALL_TESTS();
    w.shell.reset();
    return rc;
}

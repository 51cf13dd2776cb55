// The real window on a data folder seeded with two datasets (one hidden) and
// the stored basemap "osm": the page restores the library, the View menu
// follows, and the map draws the visible dataset. The visible one's track is
// long enough that the library comes as a large answer, read by the page's
// worker and handed over in slices.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;


Shell* shell = nullptr;

std::string call(const std::string& body) { return driver::page_call(shell->view(), body); }

TEST(PageRestore, LibraryMenuAndMapFollowTheDatabase) {
    // The restore ends with the stored basemap written back and re-checked, the
    // other marks as the page's state has them.
    auto expected = [](const std::string& id) {
        return id == "basemap:osm" || id == "ov:wpts" || id == "ov:trks" || id == "ov:rtes";
    };
    auto marks_as_expected = [&] {
        for (const auto& [id, checked] : driver::menu_marks(shell->app_menu()))
            if (checked != expected(id)) return false;
        return true;
    };
    EXPECT_TRUE(driver::pump_until(marks_as_expected));
    for (const auto& [id, checked] : driver::menu_marks(shell->app_menu())) EXPECT_EQ(checked, expected(id)) << id;
    // The status line shows the restore once the page has drawn it.
    EXPECT_EQ(call(R"(
        const line = () => document.querySelector('.device-bar .status-text');
        for (let i = 0; i < 600 && !(line() && line().textContent.startsWith('Library')); i++) await new Promise(r => setTimeout(r, 50));
        return [line().textContent, line().className];)"),
              R"(["Library restored: 2 datasets","status-text status-info"])");

    // The map holds the visible dataset's features only, and has drawn them.
    ASSERT_TRUE(driver::pump_until([] { return call("return !!window.__wayfarrowMap;") == "true"; }, 60s))
        << "the map never loaded";
    std::string drawn = call(R"(
        const map = window.__wayfarrowMap;
        if (!map) return 'no map';
        // Raster tiles never arrive here (no network); the user's data draws regardless.
        // Wait until the camera rests and both layers have drawn (tiles come from the worker).
        let rendered = [];
        const drawn = () => rendered.some(f => f.layer.id === 'wm-lines') &&
            new Set(rendered.filter(f => f.layer.id === 'wm-points').map(f => f.properties.name)).size === 2;
        for (let i = 0; i < 600 && (map.isMoving() || !drawn()); i++) {
            await new Promise(r => setTimeout(r, 50));
            rendered = map.queryRenderedFeatures({layers: ['wm-points', 'wm-lines']});
        }
        const points = map.getSource('wm-points').serialize().data.features;
        const lines = map.getSource('wm-lines').serialize().data.features;
        return [points.map(f => f.properties.name), lines.length,
                [...new Set(rendered.map(f => f.properties.dataset))], [...new Set(rendered.map(f => f.layer.id))].sort(), new Set(rendered.filter(f => f.layer.id === 'wm-points').map(f => f.properties.name)).size,
                map.getLayoutProperty('base-osm', 'visibility'), map.getLayoutProperty('base-usgs', 'visibility')];)");
    EXPECT_EQ(drawn, R"([["Camp","Spring"],1,["trip-a"],["wm-lines","wm-points"],2,"visible","none"])");

    // Every point of the long track arrived: the Tracks tab counts them all. The
    // map holds the ones its tiles draw (the straight walk needs few), in order.
    EXPECT_EQ(call(R"(
        const line = window.__wayfarrowMap.getSource('wm-lines').serialize().data.features[0].geometry.coordinates;
        let ordered = true;
        for (let i = 1; i < line.length; i++) if (!(line[i][0] > line[i - 1][0])) ordered = false;
        [...document.querySelectorAll('.tab')][3].click();
        await new Promise(r => setTimeout(r, 100));
        const row = [...document.querySelectorAll('.data-table tbody tr')][0];
        const cells = [...row.querySelectorAll('td')].map(td => td.textContent);
        [...document.querySelectorAll('.tab')][0].click();
        return [line.length < 100, ordered, line[0], line[line.length - 1], cells.slice(1, 3)];)"),
              R"([true,true,[-84.3,30.5],[-84.25,30.52],["Walk","60000"]])");

    // The map's own picture, once the camera has come to rest.
    call("const map = window.__wayfarrowMap; for (let i = 0; i < 100 && map.isMoving(); i++) await new Promise(r => setTimeout(r, 50)); return true;");
    std::string url = call("return window.__wayfarrowMap.getCanvas().toDataURL('image/png');");
    const std::string prefix = "\"data:image/png;base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 80);
    std::string b64 = url.substr(prefix.size(), url.size() - prefix.size() - 1);
    gsize size = 0;
    guchar* png = g_base64_decode(b64.c_str(), &size);
    std::filesystem::create_directories(WM_ARTEFACT_DIR);
    wm::test::write_file(std::filesystem::path(WM_ARTEFACT_DIR) / "page_restore_map.png",
                         std::string_view(reinterpret_cast<const char*>(png), size));
    g_free(png);

    EXPECT_FALSE(driver::screenshot("page_restore").empty());
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome home;

    // Seed the library through the program's own commands; the walk's 60,000
    // points make the restore's answer larger than a script reply carries.
    std::string walk;
    for (int i = 0; i < 60000; ++i) {
        double f = i / 59999.0;
        walk += fmt::format("{}{{\"lat\":{},\"lon\":{}}}", i ? "," : "", 30.5 + 0.02 * f, -84.3 + 0.05 * f);
    }
    std::string trip_a = R"({"id":"trip-a","color":"#2e86de","visible":true,"data":{"source":"trip.gpx","format":"gpx",
             "waypoints":[{"name":"Camp","lat":30.5,"lon":-84.3},{"name":"Spring","lat":30.52,"lon":-84.25}],
             "tracks":[{"name":"Walk","segments":[[)" + walk + R"(]]}],"routes":[]}})";
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    auto seeded = driver::seed_library(*dispatcher, home.data_dir(), {
        {"db_save_dataset", trip_a},
        {"db_save_dataset",
         R"({"id":"trip-b","color":"#27ae60","visible":false,"data":{"source":"hidden.kml","format":"kml",
             "waypoints":[{"name":"Far","lat":45,"lon":-110}],"tracks":[],"routes":[]}})"},
        {"db_set_pref", R"({"key":"basemap","value":"osm"})"},
    });
    if (!seeded) {
        std::fprintf(stderr, "seeding: %s\n", seeded.error().c_str());
        return 4;
    }
    driver::WindowOptions options;
    options.dispatcher = dispatcher;
    options.settle = 0ms;
    return driver::run_window([](driver::Window& w) {
        shell = &w.shell;
        return RUN_ALL_TESTS();
    }, options);
}

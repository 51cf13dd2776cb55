// The real window restores a recorded track and draws it from the thinned
// positions the page hands the map. Beside it the test gives the map the whole
// track in a source of its own, drawn by layers made like the page's, and
// compares the two pictures pixel by pixel at several zooms and places: the
// same up to zoom 17, and at 18 (where the map draws every point it is given)
// with the line's outline nowhere more than a pixel from the other's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dispatcher.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_forms.h"
#include "page_driver.h"
#include "recorded_track.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;

Shell* shell = nullptr;
const GpsData& track() {
    static const GpsData data = wm::test::recorded_track("walk.gpx", 24000, 1, 4);
    return data;
}

std::string call(const std::string& body) { return driver::page_call(shell->view(), body, 120s); }

// The whole track as map features, as the page makes them from it.
std::string whole_lines() {
    std::string out = "[";
    for (const TrackSegment& s : track().tracks[0].segments) {
        if (out.size() > 1) out += ",";
        out += R"({"type":"Feature","properties":{"dataset":"walk","color":"#e6553a","name":"Track 0","kind":"track"},)"
               R"("geometry":{"type":"LineString","coordinates":[)";
        for (std::size_t i = 0; i < s.size(); ++i) out += fmt::format("{}[{},{}]", i ? "," : "", s[i].lon, s[i].lat);
        out += "]}}";
    }
    return out + "]";
}

TEST(MapDrawing, TheThinnedTrackDrawsAsTheWholeOne) {
    ASSERT_TRUE(driver::pump_until([] { return call("return !!window.__wayfarrowMap;") == "true"; }, 60s));
    // The page's lines, and the whole track with layers like them, shown one set at a time.
    std::string set_up = call(R"(
        const map = window.__wayfarrowMap;
        const wait = async (cond) => { for (let i = 0; i < 1200 && !cond(); i++) await new Promise(r => setTimeout(r, 50)); return cond(); };
        const held = () => { const d = map.getSource('wm-lines').serialize().data; return d.features ? d.features.length : 0; };
        if (!await wait(() => held() === 4 && map.getSource('wm-lines').loaded())) return 'the track never reached the map';
        map.addSource('whole', {type: 'geojson', data: {type: 'FeatureCollection', features: )" + whole_lines() + R"(}});
        for (const id of ['wm-lines-casing', 'wm-lines']) {
            const own = map.getLayer(id).serialize();
            map.addLayer({...own, id: 'whole-' + id, source: 'whole', layout: {...own.layout, visibility: 'none'}}, 'wm-lines-casing');
        }
        const given = map.getSource('wm-lines').serialize().data.features.reduce((n, f) => n + f.geometry.coordinates.length, 0);
        const whole = map.getSource('whole').serialize().data.features.reduce((n, f) => n + f.geometry.coordinates.length, 0);
        return [given < whole / 2, whole];)");
    ASSERT_EQ(set_up, "[true,24000]");

    // [pixels that differ, the largest difference of a channel, pixels of the line's outline,
    //  outline pixels more than a pixel away from the other picture's outline]
    auto compare = [](double lon, double lat, int zoom) {
        return call(fmt::format(R"(
            const map = window.__wayfarrowMap;
            const settled = async () => {{
                for (let i = 0; i < 1200; i++) {{
                    await new Promise(r => setTimeout(r, 50));
                    if (!map.isMoving() && map.isSourceLoaded('wm-lines') && map.isSourceLoaded('whole') && map.loaded()) break;
                }}
                await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            }};
            const picture = async (whole) => {{
                for (const id of ['wm-lines-casing', 'wm-lines']) {{
                    map.setLayoutProperty(id, 'visibility', whole ? 'none' : 'visible');
                    map.setLayoutProperty('whole-' + id, 'visibility', whole ? 'visible' : 'none');
                }}
                await settled();
                const c = map.getCanvas(), copy = document.createElement('canvas');
                copy.width = c.width; copy.height = c.height;
                const g = copy.getContext('2d');
                g.drawImage(c, 0, 0);
                return g.getImageData(0, 0, c.width, c.height).data;
            }};
            map.jumpTo({{center: [{}, {}], zoom: {}}});
            const thin = await picture(false);
            const whole = await picture(true);
            const [blank] = await (async () => {{
                for (const id of ['wm-lines-casing', 'wm-lines']) map.setLayoutProperty('whole-' + id, 'visibility', 'none');
                await settled();
                const c = map.getCanvas(), copy = document.createElement('canvas');
                copy.width = c.width; copy.height = c.height;
                copy.getContext('2d').drawImage(c, 0, 0);
                return [copy.getContext('2d').getImageData(0, 0, c.width, c.height).data];
            }})();
            // Any difference; and the line's outline (half covered or more) in one picture
            // that is more than a pixel away from the outline in the other.
            const w = map.getCanvas().width, h = map.getCanvas().height, n = w * h;
            const outline = (a) => {{
                const m = new Uint8Array(n);
                for (let p = 0; p < n; p++) for (let k = 0; k < 4; k++) if (Math.abs(a[4 * p + k] - blank[4 * p + k]) >= 128) m[p] = 1;
                return m;
            }};
            const near = (m, p) => {{
                const x = p % w, y = (p - x) / w;
                for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) {{
                    const X = x + dx, Y = y + dy;
                    if (X >= 0 && Y >= 0 && X < w && Y < h && m[Y * w + X]) return true;
                }}
                return false;
            }};
            const a = outline(thin), b = outline(whole);
            let differ = 0, most = 0, line = 0, away = 0;
            for (let p = 0; p < n; p++) {{
                let d = 0;
                for (let k = 0; k < 4; k++) d = Math.max(d, Math.abs(thin[4 * p + k] - whole[4 * p + k]));
                if (d) differ++;
                most = Math.max(most, d);
                if (b[p]) line++;
                if ((a[p] && !near(b, p)) || (b[p] && !near(a, p))) away++;
            }}
            window.__picture = picture;
            return [differ, most, line, away];)", lon, lat, zoom));
    };
    // Pictures of the window with either drawing, to look at.
    auto save = [](const std::string& name) {
        for (bool whole : {false, true}) {
            call(fmt::format("await window.__picture({}); return true;", whole));
            EXPECT_FALSE(driver::screenshot(fmt::format("map_drawing_{}_{}", name, whole ? "whole" : "thinned")).empty());
        }
    };

    // Places along the track: a stop, a bend, a straight.
    const TrackSegment& first = track().tracks[0].segments[0];
    const TrackSegment& last = track().tracks[0].segments[3];
    const TrackPoint places[] = {first[first.size() / 3], first[first.size() * 2 / 3], last[last.size() / 2]};
    for (int zoom : {9, 12, 14, 16, 17, 18}) {
        for (std::size_t p = 0; p < std::size(places); ++p) {
            std::string name = fmt::format("z{}_{}", zoom, p);
            std::string result = compare(places[p].lon, places[p].lat, zoom);
            std::vector<double> v;
            for (const char* c = result.c_str(); *c;) {
                char* end = nullptr;
                double x = std::strtod(c, &end);
                if (end != c) v.push_back(x), c = end;
                else ++c;
            }
            ASSERT_EQ(v.size(), 4u) << result;
            EXPECT_GT(v[2], 1000) << name << ": the track is not in the picture";
            if (zoom <= 17) {
                EXPECT_EQ(v[0], 0) << name << ": " << result;
            }
            EXPECT_EQ(v[3], 0) << name << ": " << result;
            std::printf("zoom %d, place %zu: %s (pixels that differ, largest difference, pixels of the line, "
                        "of it more than a pixel from the other)\n",
                        zoom, p, result.c_str());
            if (p == 1 && (zoom == 14 || zoom == 18)) save(name);
        }
    }
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome home;
    std::string walk = R"({"id":"walk","color":"#e6553a","visible":true,"data":)";
    write_gps_data(walk, track());
    walk += "}";
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    return driver::run_seeded_window(home, dispatcher, {{"db_save_dataset", walk}}, [](driver::Window& w) {
        shell = &w.shell;
        return RUN_ALL_TESTS();
    });
}

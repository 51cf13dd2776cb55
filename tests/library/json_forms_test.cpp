/*
 * Pins the exact bytes the JSON writers produce for GPS records, and checks that the readers parse
 * them back. The writer tests compare whole output strings, which covers key order, null for
 * absent or non-finite numbers, and string escapes. A randomized test compares the track-point
 * fast path with the general number and string appenders. Round-trip tests pass written text
 * through both the stored-text reader and the argument reader, then write it again. Table-driven
 * cases cover the argument readers, which take object or array forms and keep the last value of a
 * repeated key. They also cover the stored-text reader, which refuses duplicates and reports line
 * and column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json_text.h"

#include "json_forms.h"

namespace wm {
namespace {

// Each written overload starts from an empty string, so the comparisons below see exactly what one
// writer call appended.
std::string written(const GpsData& d) {
    std::string out;
    write_gps_data(out, d);
    return out;
}

std::string written(const std::vector<Waypoint>& w) {
    std::string out;
    write_waypoint_list(out, w);
    return out;
}

// A single waypoint goes through the list writer, which is why the expected strings below wrap the
// object in square brackets.
std::string written(const Waypoint& w) { return written(std::vector<Waypoint>{w}); }

// `error` null: the reading succeeds; else it fails with exactly that message.
template <class T>
void expect_outcome(const Result<T>& r, const char* error, const char* input) {
    // The streamed r.error() is only evaluated when the expectation fails, so a wrongly failing
    // read shows its message beside the input.
    if (!error) {
        EXPECT_TRUE(r.ok()) << input << " -> " << r.error();
    } else {
        // ASSERT returns from the helper when a read wrongly succeeds, so the message comparison
        // below never runs on an ok result.
        ASSERT_FALSE(r.ok()) << input;
        EXPECT_EQ(r.error(), error) << input;
    }
}

// Builds one dataset in which each optional field appears both present and absent. It also holds
// empty segments, an empty route name beside a missing one, a negative zero, a tiny exponent,
// quote and tab characters, and multibyte text. WholeDatasetBytes and the round-trip tests depend
// on these exact values.
GpsData sample_data() {
    GpsData d;
    d.source = "trip.gpx";
    d.format = "gpx";
    d.waypoints.push_back(Waypoint{std::nullopt, "Camp \"A\"", 45.5, -120.25, 1234.5, "Flag, Blue", "tab\there"});
    // A default waypoint is written with lat and lon as 0.0 and every optional field as null.
    d.waypoints.push_back(Waypoint{});
    Track t;
    t.name = "Morning";
    // The second point's -0.0 latitude and 1e-7 longitude check that the writer keeps the sign of
    // zero and writes small values in exponent form.
    t.segments.push_back({TrackPoint{1.0, 2.0, 3.5, "2024-05-01T08:00:00.000000000Z"}, TrackPoint{-0.0, 1e-7, {}, {}}});
    t.segments.push_back({});
    d.tracks.push_back(t);
    d.tracks.push_back(Track{});
    Route r;
    r.id = 12;
    // An empty but present name must be written as "" and not collapse to null; the round-trip
    // test checks that it comes back as an empty string.
    r.name = "";
    r.points.push_back(Waypoint{std::nullopt, "p1", 10, 20, std::nullopt, std::nullopt, "Ünïcødé 山"});
    d.routes.push_back(r);
    d.routes.push_back(Route{});
    return d;
}

// ---- writer ----

TEST(JsonWriter, WaypointKeysInFieldOrderWithNulls) {
    // Integral doubles get a trailing .0 (45 becomes 45.0), and the id key is left out entirely
    // while id is empty, not written as null.
    Waypoint w;
    w.lat = 45;
    w.lon = -120;
    EXPECT_EQ(written(w), R"([{"name":null,"lat":45.0,"lon":-120.0,"ele":null,"sym":null,"desc":null}])");
    w.id = 7;
    EXPECT_EQ(written(w), R"([{"id":7,"name":null,"lat":45.0,"lon":-120.0,"ele":null,"sym":null,"desc":null}])");
    // INT64_MIN has no positive counterpart in int64, so it exercises the extreme of the id range;
    // ele 0.1 checks that the short decimal form is printed.
    w.id = std::numeric_limits<std::int64_t>::min();
    w.name = "";
    w.ele = 0.1;
    EXPECT_EQ(written(w),
              R"([{"id":-9223372036854775808,"name":"","lat":45.0,"lon":-120.0,"ele":0.1,"sym":null,"desc":null}])");
}

// NaN and both infinities have no JSON literal, so lat, lon and ele all become null; for lat and
// lon this differs from the 0.0 that a default waypoint gets.
TEST(JsonWriter, NonFiniteNumbersAreNull) {
    Waypoint w;
    w.lat = std::numeric_limits<double>::quiet_NaN();
    w.lon = std::numeric_limits<double>::infinity();
    w.ele = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(written(w), R"([{"name":null,"lat":null,"lon":null,"ele":null,"sym":null,"desc":null}])");
}

// With nothing else set, every list is written as [], and the top-level keys come in the order
// source, format, waypoints, tracks, routes.
TEST(JsonWriter, EmptyListsAndSegments) {
    GpsData d;
    d.source = "s";
    d.format = "user";
    EXPECT_EQ(written(d), R"({"source":"s","format":"user","waypoints":[],"tracks":[],"routes":[]})");
    // A track with one empty segment gives [[]], which keeps the segment count; the second track
    // in sample_data has no segments and gives [].
    d.tracks.push_back(Track{std::nullopt, {TrackSegment{}}});
    d.routes.push_back(Route{});
    EXPECT_EQ(written(d),
              R"({"source":"s","format":"user","waypoints":[],"tracks":[{"name":null,"segments":[[]]}],)"
              R"("routes":[{"name":null,"points":[]}]})");
}

TEST(JsonWriter, WholeDatasetBytes) {
    EXPECT_EQ(written(sample_data()),
              R"({"source":"trip.gpx","format":"gpx","waypoints":[)"
              R"({"name":"Camp \"A\"","lat":45.5,"lon":-120.25,"ele":1234.5,"sym":"Flag, Blue","desc":"tab\there"},)"
              R"({"name":null,"lat":0.0,"lon":0.0,"ele":null,"sym":null,"desc":null}],)"
              R"("tracks":[{"name":"Morning","segments":[[{"lat":1.0,"lon":2.0,"ele":3.5,"time":"2024-05-01T08:00:00.000000000Z"},)"
              R"({"lat":-0.0,"lon":1e-7,"ele":null,"time":null}],[]]},{"name":null,"segments":[]}],)"
              R"("routes":[{"id":12,"name":"","points":[{"name":"p1","lat":10.0,"lon":20.0,"ele":null,"sym":null,)"
              R"("desc":"Ünïcødé 山"}]},{"name":null,"points":[]}]})");
}

TEST(JsonWriter, StringEscapes) {
    Waypoint w;
    w.name = std::string("q\"b\\t\tc\x01/\x7f", 10);
    EXPECT_EQ(written(w), "[{\"name\":\"q\\\"b\\\\t\\tc\\u0001/\x7f\",\"lat\":0.0,\"lon\":0.0,\"ele\":null,"
                          "\"sym\":null,\"desc\":null}]");
}

// write_route_list writes a key and its array without surrounding braces. write_ele_field writes
// key and value with no comma, and 1e16 switches to the 1e+16 form. write_id_field writes key,
// value and a trailing comma, and nothing at all for an empty id.
TEST(JsonWriter, RouteListUnderItsKeyAndFieldHelpers) {
    std::string out;
    write_route_list(out, "my_routes", {Route{3, "r", {}}});
    EXPECT_EQ(out, R"("my_routes":[{"id":3,"name":"r","points":[]}])");
    out.clear();
    write_ele_field(out, 1e16);
    write_id_field(out, std::nullopt);
    write_id_field(out, -4);
    EXPECT_EQ(out, R"("ele":1e+16"id":-4,)");
}

// Track points take a fast path of their own; it must give the bytes of the
// general number and string writers for every value.
TEST(JsonWriter, TrackPointsMatchTheGeneralWriters) {
    // The fixed seed makes the 80000 generated values the same on every run, so a failure
    // reproduces.
    std::mt19937_64 rng(20240501);
    // Hand-picked edges: both zeros, values at and just below 1e-5 and 1e16, integers just above
    // 2^53 where doubles stop being exact, a subnormal, the largest double and non-finite values.
    std::vector<double> values = {0.0, -0.0, 1e-5, std::nextafter(1e-5, 0.0), -1e-5, 1e16, std::nextafter(1e16, 0.0),
                                  -9999999999999998.0, 9007199254740993.0, 45.0, 0.1, 1.5e-6, 123456.789,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach every exponent, NaN payloads and infinities, not only the
        // ranges that real coordinates use.
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        // The other three draws resemble real data: longitudes, latitudes rounded to seven
        // decimals, and values of binary exponent -20 to 56 scaled by a mantissa in [0.5, 1).
        values.push_back(std::uniform_real_distribution<double>(-180, 180)(rng));
        values.push_back(std::round(std::uniform_real_distribution<double>(-90, 90)(rng) * 1e7) / 1e7);
        values.push_back(std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng),
                                    std::uniform_int_distribution<int>(-20, 56)(rng)));
    }
    // The times include null, empty, a quote, a tab, a 200-byte string, a control byte and
    // multibyte text, so the fast path's string escaping is compared as well as its numbers.
    const std::optional<std::string> times[] = {std::nullopt, "2024-05-01T08:00:00.000000000Z", "", "a\"b",
                                                "tab\there", std::string(200, 'x'), "\x01", "ünï"};
    Track track;
    track.segments.emplace_back();
    std::string expected = R"({"source":"","format":"","waypoints":[],"tracks":[{"name":null,"segments":[[)";
    // Points use the values three at a time, and the loop stops before a partial triple, so i + 2
    // stays in range.
    for (size_t i = 0; i + 2 < values.size(); i += 3) {
        // i steps by 3, which shares no factor with the 8 time entries, so i % 8 still visits all
        // of them over the run.
        TrackPoint p{values[i], values[i + 1], std::nullopt, times[i % std::size(times)]};
        // Indices that are multiples of both 3 and 7 (i = 0, 21, 42, ...) keep ele empty, so both
        // branches of the optional are written.
        if (i % 7) p.ele = values[i + 2];
        track.segments[0].push_back(p);
        // The expected text is built with append_json_double and append_json_optional, the general
        // writers that the fast path must match byte for byte.
        if (i) expected += ',';
        expected += "{\"lat\":";
        append_json_double(expected, p.lat);
        expected += ",\"lon\":";
        append_json_double(expected, p.lon);
        expected += ",\"ele\":";
        append_json_optional(expected, p.ele);
        expected += ",\"time\":";
        append_json_optional(expected, p.time);
        expected += '}';
    }
    expected += "]]}],\"routes\":[]}";
    // source and format stay empty, matching the "" values at the start of the expected prefix.
    GpsData d;
    d.tracks.push_back(track);
    EXPECT_EQ(written(d), expected);
}

// ---- round trips ----

TEST(JsonRoundTrip, BothReadersGiveBackWhatWasWritten) {
    // Writing the read-back data must reproduce the text byte for byte; because the writer's bytes
    // are pinned above, this shows each reader keeps everything the writer records.
    std::string text = written(sample_data());
    auto stored = read_gps_data_json(text);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(written(*stored), text);
    auto arg = read_gps_data_arg(text);
    ASSERT_TRUE(arg.ok()) << arg.error();
    EXPECT_EQ(written(*arg), text);
    // These values are checked one by one as well. -0.0 compares equal to 0.0, so signbit is
    // needed to see that the sign came back.
    EXPECT_EQ(stored->routes[0].name, std::optional<std::string>(""));
    EXPECT_EQ(stored->tracks[0].segments[0][1].lon, 1e-7);
    EXPECT_TRUE(std::signbit(stored->tracks[0].segments[0][1].lat));
}

// NaN is written as null, and null reads back as an absent elevation, so a non-finite ele does not
// survive a round trip.
TEST(JsonRoundTrip, NonFiniteElevationComesBackAbsent) {
    Waypoint w;
    w.ele = std::numeric_limits<double>::quiet_NaN();
    auto back = read_waypoint_json(written(w));
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_FALSE((*back)[0].ele.has_value());
}

// ---- readers: one table for the argument reader of a waypoint ----

struct WaypointCase {
    const char* json;
    const char* expect;  // the written form on success, else a part of the message
    // ok selects how expect is used: as a substring searched for in the written result, or as the
    // exact error message.
    bool ok;
};

TEST(WaypointArgReader, Cases) {
    // Among the failures, 1.5 and 1e3 are floating point and refused for the i64 id even when
    // integral. One past INT64_MAX is an integer with an invalid value. 1e400 overflows a double
    // and gives a message that names no type.
    const WaypointCase cases[] = {
        {R"({"lat":45,"lon":-120})", R"({"name":null,"lat":45.0,"lon":-120.0,"ele":null,"sym":null,"desc":null})", true},
        {R"([null,"n",1,2,null,null,null])", R"({"name":"n","lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null})", true},
        {R"({"id":7,"lat":1,"lon":2,"ele":null,"color":"#fff","name":""})",
         R"({"id":7,"name":"","lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null})", true},
        {R"({"id":-9223372036854775808,"lat":1,"lon":2})", R"("id":-9223372036854775808,)", true},
        {R"({"id":9223372036854775807,"lat":95,"lon":2})", R"("id":9223372036854775807,"name":null,"lat":95.0)", true},
        {R"({"id":null,"lat":1,"lon":2})", R"({"name":null,"lat":1.0)", true},
        {R"({"l\u0061t":1,"lon":2,"x":{"y":[1,{"z":null}]}})", R"("lat":1.0,"lon":2.0)", true},
        {R"({"name":"a","lat":1,"lon":2,"name":"b"})", R"("name":"b")", true},
        {R"({"name":5,"lat":1,"lon":2,"name":"later"})", R"("name":"later")", true},
        {R"({"name":"a","lat":1,"lon":2,"name":null})", R"({"name":null,)", true},
        {R"({"lat":1,"lon":2,"ele":1e308})", R"("ele":1e+308)", true},
        {R"([null,"n",1,2,null,null])", "invalid length 6, expected struct Waypoint with 7 elements", false},
        {R"([null,"n",1,2,null,null,null,null])", "invalid length 8, expected struct Waypoint with 7 elements", false},
        {R"({"lat":"45","lon":1})", R"(invalid type: string "45", expected f64)", false},
        {R"({"lat":null,"lon":1})", "invalid type: null, expected f64", false},
        {R"({"lat":true,"lon":1})", "invalid type: boolean `true`, expected f64", false},
        {R"({"id":1.5,"lat":1,"lon":2})", "invalid type: floating point `1.5`, expected i64", false},
        {R"({"id":1e3,"lat":1,"lon":2})", "invalid type: floating point `1e3`, expected i64", false},
        {R"({"id":9223372036854775808,"lat":1,"lon":2})",
         "invalid value: integer `9223372036854775808`, expected i64", false},
        {R"({"id":"7","lat":1,"lon":2})", R"(invalid type: string "7", expected i64)", false},
        {R"({"name":7,"lat":1,"lon":2})", "invalid type: integer `7`, expected a string", false},
        {R"({"lat":1e400,"lon":2})", "number out of range", false},
        {R"({"lat":1})", "missing field `lon`", false},
        {R"({"lon":1})", "missing field `lat`", false},
        {R"("x")", R"(invalid type: string "x", expected struct Waypoint)", false},
        {"12", "invalid type: integer `12`, expected struct Waypoint", false},
        {"null", "invalid type: null, expected struct Waypoint", false},
    };
    // On success only a substring of the written form is checked, so each case pins just the
    // fields it is about.
    for (const auto& c : cases) {
        auto w = read_waypoint_value(c.json);
        if (c.ok) {
            ASSERT_TRUE(w.ok()) << c.json << " -> " << w.error();
            EXPECT_NE(written(*w).find(c.expect), std::string::npos) << c.json << " -> " << written(*w);
        } else {
            ASSERT_FALSE(w.ok()) << c.json;
            EXPECT_EQ(w.error(), c.expect) << c.json;
        }
    }
}

// ---- the other records through the argument readers ----

TEST(ArgReaders, GpsDataTrackRouteBbox) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    };
    // Records nest as GpsData, tracks, segments, points, and each level takes either form. A
    // missing or mistyped field is reported by its own name or type at whichever level it sits. A
    // segment must be an array, so a map there is refused even though it holds valid point fields.
    const Case data_cases[] = {
        {R"(["s","gpx",[],[],[]])", nullptr},
        {R"({"source":"s","format":"f","waypoints":[[null,null,1,2,null,null,null],{"lat":3,"lon":4}],"tracks":[],"routes":[]})",
         nullptr},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[]})", "missing field `routes`"},
        {R"({"format":"f","waypoints":[],"tracks":[],"routes":[]})", "missing field `source`"},
        {R"({"source":"s","format":"f","waypoints":null,"tracks":[],"routes":[]})",
         "invalid type: null, expected a sequence"},
        {R"({"source":null,"format":"f","waypoints":[],"tracks":[],"routes":[]})",
         "invalid type: null, expected a string"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[{"name":"t"}],"routes":[]})",
         "missing field `segments`"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[{"segments":[[{"lat":1}]]}],"routes":[]})",
         "missing field `lon`"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[{"segments":[{"lat":1,"lon":2}]}],"routes":[]})",
         "invalid type: map, expected a sequence"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[["t",[[[1,2,null]]]]],"routes":[]})",
         "invalid length 3, expected struct TrackPoint with 4 elements"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[["t"]],"routes":[]})",
         "invalid length 1, expected struct Track with 2 elements"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[],"routes":[[null,"r"]]})",
         "invalid length 2, expected struct Route with 3 elements"},
        {R"({"source":"s","format":"f","waypoints":[],"tracks":[],"routes":[{"points":7}]})",
         "invalid type: integer `7`, expected a sequence"},
        {R"(["s","gpx",[],[]])", "invalid length 4, expected struct GpsData with 5 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct GpsData"},
    };
    for (const auto& c : data_cases) {
        expect_outcome(read_gps_data_arg(c.json), c.error, c.json);
    }

    // An empty segment inside a track must stay one empty segment and not vanish.
    auto track = read_gps_data_arg(R"(["s","gpx",[],[{"name":null,"segments":[[]]}],[]])");
    ASSERT_TRUE(track.ok()) << track.error();
    ASSERT_EQ(track->tracks.size(), 1u);
    ASSERT_EQ(track->tracks[0].segments.size(), 1u);
    EXPECT_TRUE(track->tracks[0].segments[0].empty());

    const Case bbox_cases[] = {
        {R"({"west":-1,"south":2,"east":3.5,"north":4,"extra":[1]})", nullptr},
        {R"([-1,2,3,4])", nullptr},
        {R"([1,2,3])", "invalid length 3, expected struct Bbox with 4 elements"},
        {R"({"west":1,"south":2,"east":3})", "missing field `north`"},
        {R"("x")", R"(invalid type: string "x", expected struct Bbox)"},
    };
    for (const auto& c : bbox_cases) {
        expect_outcome(read_bbox_arg(c.json), c.error, c.json);
    }
    // The keys come in reverse order and still land in the right fields, so the object form is
    // matched by key, not by position.
    auto b = read_bbox_arg(R"({"north":4,"east":3.5,"south":2,"west":-1})");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b->west, -1);
    EXPECT_EQ(b->south, 2);
    EXPECT_EQ(b->east, 3.5);
    EXPECT_EQ(b->north, 4);

    // The repeated id keeps its last value, 4, and points mixes an object waypoint with the
    // 7-element array form, whose fifth element is ele.
    auto route = read_route_value(R"({"id":3,"points":[{"lat":1,"lon":2},[null,"b",3,4,5,null,null]],"id":4})");
    ASSERT_TRUE(route.ok()) << route.error();
    EXPECT_EQ(route->id, 4);
    ASSERT_EQ(route->points.size(), 2u);
    EXPECT_EQ(route->points[1].ele, 5.0);

    // Both the inner repeated lat and the outer repeated points resolve to their last value: the
    // second list wins, and within it lat 8 replaces 5.
    auto nested = read_route_value(R"({"points":[{"lat":1,"lon":2,"lat":7}],"points":[{"lat":5,"lon":6,"lat":8}]})");
    ASSERT_TRUE(nested.ok()) << nested.error();
    ASSERT_EQ(nested->points.size(), 1u);
    EXPECT_EQ(nested->points[0].lat, 8);

    // A failed value deep inside the first of two values for one key is dropped with it.
    auto replaced = read_route_value(R"({"points":[{"lat":1,"lon":2},{"lat":"x","lon":[1,{"a":2}]}],"name":"n","points":[[null,null,3,4,null,null,null]]})");
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    ASSERT_EQ(replaced->points.size(), 1u);
    EXPECT_EQ(replaced->points[0].lat, 3);
    EXPECT_EQ(replaced->name, std::optional<std::string>("n"));
    // Without a later points key, the same bad lat fails the whole read with its own message.
    auto kept_error = read_route_value(R"({"points":[{"lat":"x","lon":1}],"name":"n"})");
    ASSERT_FALSE(kept_error.ok());
    EXPECT_EQ(kept_error.error(), R"(invalid type: string "x", expected f64)");

    // In the array form a track is a name and a segment list, and a point is lat, lon, ele, time,
    // so "t" is the time.
    auto tracks = read_tracks_value(R"([{"segments":[]},["n",[[[1,2,null,"t"]]]]])");
    ASSERT_TRUE(tracks.ok()) << tracks.error();
    EXPECT_EQ((*tracks)[1].segments[0][0].time, std::optional<std::string>("t"));
    auto segments = read_segments_value(R"([[],[{"lat":1,"lon":2}]])");
    ASSERT_TRUE(segments.ok()) << segments.error();
    EXPECT_EQ(segments->size(), 2u);
}

// ---- stored-text reader ----

TEST(StoredReader, Cases) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads; else the whole message
    };
    // The stored reader is stricter than the argument reader: a repeated key is an error, and
    // every message gets a line and a column. Trailing whitespace is accepted. For trailing text,
    // the column points at the first extra character; in "[] x" the x is column 4.
    const Case cases[] = {
        {R"([{"lat":1,"lon":2},[null,null,3,4,null,null,null]])", nullptr},
        {"[]  \n\t\r\n ", nullptr},
        {R"([{"lat":1,"lon":2,"x":[1,{"y":"z"}]}])", nullptr},
        {R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
        {R"([{"name":"a","lat":1,"lon":2,"name":"b"}])", "duplicate field `name` at line 1 column 37"},
        {R"([[null,null,1,2,null,null,null,8]])", "trailing characters at line 1 column 32"},
        {R"([[null,null,1,2,null,null,null,]])", "trailing comma at line 1 column 32"},
        {R"([[null,null,1,2,null]])", "invalid length 5, expected struct Waypoint with 7 elements at line 1 column 22"},
        {"[] x", "trailing characters at line 1 column 4"},
        {"[]]", "trailing characters at line 1 column 3"},
        {"[\n  {\"lat\": \"x\", \"lon\": 1}\n]", "invalid type: string \"x\", expected f64 at line 2 column 11"},
        {"[\n{\"lat\":1}\n]", "missing field `lon` at line 3 column 1"},
        {R"([{"lat":1,"lon":2,"x":[1 2]}])", nullptr},  // fails; message checked below
        {R"([{"lat":1,"lon":2,"x":"\q"}])", nullptr},   // fails; message checked below
        {"", nullptr},                                  // fails
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto w = read_waypoint_json(c.text);
        if (i >= 12) {
            ASSERT_FALSE(w.ok()) << c.text;
            EXPECT_NE(w.error().find(" at line 1 column "), std::string::npos) << w.error();
            continue;
        }
        expect_outcome(w, c.error, c.text);
    }
}

TEST(StoredReader, GpsDataColumn) {
    std::string text = written(sample_data());
    // Trailing spaces and newlines after the value are accepted; any other character is not.
    EXPECT_TRUE(read_gps_data_json(text + " \n\n  ").ok());
    auto trailing = read_gps_data_json(text + " x");
    ASSERT_FALSE(trailing.ok());
    // rfind at position 0 tests for a prefix, because the column depends on the length of the
    // written text.
    EXPECT_EQ(trailing.error().rfind("trailing characters at line 1 column ", 0), 0u) << trailing.error();

    auto missing = read_gps_data_json(R"({"source":"s","format":"f","waypoints":[],"tracks":[]})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("missing field `routes` at line 1 column ", 0), 0u) << missing.error();

    // Duplicates are refused at the top level, as they are for the nested waypoint keys.
    auto dup = read_gps_data_json(R"({"source":"s","source":"t","format":"f","waypoints":[],"tracks":[],"routes":[]})");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().rfind("duplicate field `source` at line 1", 0), 0u) << dup.error();

    // Arrays of the stored form may mix both record forms at every level.
    auto mixed = read_gps_data_json(R"(["s","f",[],[["t",[[[1,2,null,null],{"lat":3,"lon":4}]]]],[[5,"r",[]]]])");
    ASSERT_TRUE(mixed.ok()) << mixed.error();
    // In the array form a route is id, name, points, so 5 is the id, and the segment mixes an
    // array point with an object point.
    EXPECT_EQ(mixed->routes[0].id, 5);
    EXPECT_EQ(mixed->tracks[0].segments[0][1].lat, 3);

    StoredTextReader reader;  // buffers reused from a long text to a short one
    EXPECT_TRUE(reader.gps_data(text).ok());
    // A short text read after a long one must not pick up leftovers from the reused buffers.
    auto small = reader.waypoints("[]");
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_TRUE(small->empty());
    // "[]" is an empty sequence, and the GpsData array form needs five elements, so it fails even
    // though the waypoint read of the same text succeeded.
    EXPECT_FALSE(reader.gps_data("[]").ok());

    EXPECT_TRUE(read_routes_json(R"([{"points":[]},[1,null,[]]])").ok());
    EXPECT_TRUE(read_tracks_json(R"([{"segments":[[]]}])").ok());
    EXPECT_TRUE(read_segments_json(R"([[{"lat":1,"lon":1}]])").ok());
    // A segments list must hold arrays of points, so a bare list of points is one nesting level
    // short.
    EXPECT_FALSE(read_segments_json(R"([{"lat":1,"lon":1}])").ok());
}

// json_reader_kernels() is checked only for its prefix with rfind at 0, so whatever follows the
// slash may vary.
TEST(JsonReader, UsesASimdKernel) {
    // The reader's translation unit is built for the westmere kernel; the
    // portable fallback would be several times slower.
    EXPECT_EQ(json_reader_kernels().rfind("westmere/", 0), 0u) << json_reader_kernels();
}

}  // namespace
}  // namespace wm

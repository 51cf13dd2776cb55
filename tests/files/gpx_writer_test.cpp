/*
 * Checks write_gpx's exact text: the fixed declaration and root, the indentation, the order of
 * children inside a point, and what is dropped or changed because GPX cannot hold it. escape_xml
 * is checked against its own table, and export_gpx_to_file on the file name it writes to. One test
 * passes the output through xmllint and gpsbabel. Another reads it back with read_gpx, so writer
 * and reader agree on edge values such as longitude 180.
 */
#include "gpx_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "gpx_export.h"
#include "gpx_reader.h"
#include "import_file.h"
#include "process.h"
#include "settings.h"
#include "test_app.h"

namespace wm {
namespace {

// Every document starts with these two lines, so tests compare the body that follows them.
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";
const std::string kRoot =
    R"(<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1" creator="Wayfarrow Maps" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xsi:schemaLocation="http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd">)";

// A point with coordinates only; every optional field is empty.
Waypoint wpt(double lat, double lon) {
    Waypoint w;
    w.lat = lat;
    w.lon = lon;
    return w;
}

TEST(GpxWriter, WorkedExample) {
    GpsData d;
    // source and format are not written into the GPX.
    d.source = "ignored";
    d.format = "user";
    Waypoint w = wpt(45.5, -122.25);
    w.name = "Camp & Fire";
    w.ele = 100;
    w.sym = "Flag, Blue";
    // id is not written into the output.
    w.id = 3;
    d.waypoints.push_back(w);
    Route r;
    r.name = "R1";
    r.points = {wpt(45, -122), wpt(46, -121.5)};
    d.routes.push_back(r);
    Track t;
    t.segments.push_back({TrackPoint{45.1, -122.1, std::nullopt, "2024-05-01T08:00:00.000000000Z"}});
    t.segments.emplace_back();
    d.tracks.push_back(t);

    // Inside a wpt the order is ele, name, sym, all on one line. Routes, tracks and segments put
    // each child on its own line, indented two more spaces per level, and an empty segment still
    // gets its opening and closing tags.
    const std::string expected = kDecl + "\n" + kRoot + "\n" +
        "  <wpt lat=\"45.5\" lon=\"-122.25\"><ele>100</ele><name>Camp &amp; Fire</name><sym>Flag, Blue</sym></wpt>\n"
        "  <rte>\n"
        "    <name>R1</name>\n"
        "    <rtept lat=\"45\" lon=\"-122\"></rtept>\n"
        "    <rtept lat=\"46\" lon=\"-121.5\"></rtept>\n"
        "  </rte>\n"
        "  <trk>\n"
        "    <trkseg>\n"
        "      <trkpt lat=\"45.1\" lon=\"-122.1\"><time>2024-05-01T08:00:00.000000000Z</time></trkpt>\n"
        "    </trkseg>\n"
        "    <trkseg>\n"
        "    </trkseg>\n"
        "  </trk>\n"
        "</gpx>\n";
    const std::string out = write_gpx(d);
    EXPECT_EQ(out, expected);
    // 16 newlines: 2 for the header, 1 for the waypoint, 5 for the route, 7 for the track and 1
    // for the closing tag.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 16);
}

TEST(GpxWriter, EdgeCases) {
    // Empty data gives only the header and the closing tag.
    EXPECT_EQ(write_gpx(GpsData{}), kDecl + "\n" + kRoot + "\n</gpx>\n");

    GpsData d;
    // Latitude 95 is out of range, so that waypoint is dropped. -0.0 is written as -0, and 1e-7 is
    // written without an exponent.
    d.waypoints = {wpt(95, 0), wpt(-0.0, 1e-7)};
    d.waypoints[1].ele = 0;
    Route r;
    r.name = "bad";
    // Both points are invalid, longitude 181 and a NaN latitude, so the route keeps only its name.
    r.points = {wpt(0, 181), wpt(std::nan(""), 0)};
    d.routes.push_back(r);
    Track t;
    // A track with no segments still writes its name.
    t.name = "none";
    TrackPoint p{1, 2, 12.5, std::nullopt};
    Track t2;
    // An infinite elevation is left out, but the point is kept.
    t2.segments.push_back({p, TrackPoint{1, 2, std::numeric_limits<double>::infinity(), std::nullopt}});
    d.tracks = {t, t2};
    const std::string out = write_gpx(d);
    // The +2 skips the newlines after the declaration and after the root.
    const std::string body = out.substr(kDecl.size() + kRoot.size() + 2);
    EXPECT_EQ(body,
              "  <wpt lat=\"-0\" lon=\"0.0000001\"><ele>0</ele></wpt>\n"
              "  <rte>\n    <name>bad</name>\n  </rte>\n"
              "  <trk>\n    <name>none</name>\n  </trk>\n"
              "  <trk>\n    <trkseg>\n"
              "      <trkpt lat=\"1\" lon=\"2\"><ele>12.5</ele></trkpt>\n"
              "      <trkpt lat=\"1\" lon=\"2\"></trkpt>\n"
              "    </trkseg>\n  </trk>\n"
              "</gpx>\n");
}

TEST(GpxWriter, LongitudeOf180IsWrittenAsMinus180AndReadsBack) {
    GpsData d;
    // 180 becomes -180 in waypoints, route points and track points alike. read_gpx refuses 180, so
    // this rewrite is what lets the round trip below succeed.
    d.waypoints = {wpt(10, 180)};
    Route r;
    r.points = {wpt(11, 180)};
    d.routes.push_back(r);
    Track t;
    t.segments.push_back({TrackPoint{12, 180, std::nullopt, std::nullopt}});
    d.tracks.push_back(t);
    const std::string out = write_gpx(d);
    EXPECT_NE(out.find("<wpt lat=\"10\" lon=\"-180\">"), std::string::npos);
    EXPECT_EQ(out.find("lon=\"180\""), std::string::npos);
    XmlReader xml(out);
    Result<GpsData> back = read_gpx(xml, "x.gpx", "gpx");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->waypoints.at(0).lon, -180);
    EXPECT_EQ(back->routes.at(0).points.at(0).lon, -180);
    EXPECT_EQ(back->tracks.at(0).segments.at(0).at(0).lon, -180);
}

TEST(EscapeXml, Table) {
    struct C {
        const char* in;
        const char* out;
    };
    // Each row pairs an input with the exact text escape_xml must give: tab and line breaks kept,
    // other control bytes dropped or replaced, the five markup characters escaped, and an existing
    // entity escaped again.
    const C cases[] = {
        {"a\nb\tc\rd", "a\nb\tc\rd"},
        {"x\x07y\x01z\x7F", "xyz"},
        {"p\xC2\x85q\xC2\x9F\xC2\xA0", "pq\xC2\xA0"},
        {"<&\"'>", "&lt;&amp;&quot;&apos;&gt;"},
        {"&amp;", "&amp;amp;"},
        {"Händel Байкал", "Händel Байкал"},
        {"a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\xEF\xBF\xBD\xF0\x9F\x98\x80", "abc\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\xF4\x8F\xBF\xBF\xEF\xBF\xBC", "\xF4\x8F\xBF\xBF\xEF\xBF\xBC"},
        {"x\xC3" "y\xFF" "z\xED\xA0\x80", "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    // The input is printed on failure so the failing row can be told apart.
    for (const C& c : cases) EXPECT_EQ(escape_xml(c.in), c.out) << c.in;
}

TEST(GpxWriter, WritesOnlyCharactersXmlAllows) {
    // From a KML file (references to non-characters and controls) and from the
    // page (any JSON text), through the export that xmllint and gpsbabel read.
    test::TempDir dir;
    // The KML name mixes character references XML allows with ones it does not; the expected name
    // below keeps only the allowed ones.
    test::write_file(dir.path() / "odd.kml",
                     "<kml><Placemark><name>a&#xFFFE;b&#xFFFF;c&#x1;d&#x85;e&#x1FFFE;</name>"
                     "<Point><coordinates>8,47</coordinates></Point></Placemark></kml>");
    Result<GpsData> d = import_file(build_settings(), (dir.path() / "odd.kml").string());
    ASSERT_TRUE(d) << d.error();
    Waypoint w = wpt(1, 2);
    w.name = "x\xEF\xBF\xBEy\x0B\x7F\xC2\x9F";
    // The explicit length keeps the NUL inside the string; the expected output shows it dropped.
    w.desc = std::string("nul\0here", 8);
    w.sym = "bad \xC3";
    d->waypoints.push_back(w);
    Track t;
    t.name = "\xEF\xBF\xBF";
    d->tracks.push_back(t);
    Result<std::string> path = export_gpx_to_file(*d, (dir.path() / "out.gpx").string());
    ASSERT_TRUE(path) << path.error();
    const std::string out = test::read_file(*path);
    EXPECT_NE(out.find("<name>abcde\xF0\x9F\xBF\xBE</name>"), std::string::npos) << out;
    // Characters XML cannot hold leave no trace or become the replacement character, as the
    // expected text shows.
    EXPECT_NE(out.find("<name>xy</name><desc>nulhere</desc><sym>bad \xEF\xBF\xBD</sym>"), std::string::npos) << out;
    Result<ProcessOutput> lint = run_capture("xmllint", {"--noout", *path});
    // ASSERT_TRUE only checks that the tool ran; its exit status is checked next.
    ASSERT_TRUE(lint);
    EXPECT_TRUE(lint->succeeded()) << lint->err;
    Result<ProcessOutput> babel = run_capture("gpsbabel", {"-i", "gpx", "-f", *path, "-o", "gpx", "-F", "-"});
    ASSERT_TRUE(babel);
    EXPECT_TRUE(babel->succeeded()) << babel->err;
}

TEST(GpxExport, PathRuleAndWrite) {
    test::TempDir dir;
    const std::string base = dir.path().string();
    struct C {
        const char* given;
        const char* written;
    };
    // The .gpx check ignores case, and a non-ASCII letter in the name does not disturb it. Only
    // the last extension counts, so .gpx.bak gets .gpx appended.
    const C cases[] = {
        {"/trip", "/trip.gpx"},
        {"/trip.GPX", "/trip.GPX"},
        {"/trip.gpx.bak", "/trip.gpx.bak.gpx"},
        {"/TRİP.GPX", "/TRİP.GPX"},
    };
    GpsData d;
    d.waypoints = {wpt(1, 2)};
    for (const C& c : cases) {
        Result<std::string> r = export_gpx_to_file(d, base + c.given);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, base + c.written);
        EXPECT_EQ(test::read_file(*r), write_gpx(d));
    }
    // An existing file is truncated.
    test::write_file(base + "/long.gpx", std::string(100000, 'x'));
    ASSERT_TRUE(export_gpx_to_file(GpsData{}, base + "/long.gpx"));
    EXPECT_EQ(test::read_file(base + "/long.gpx"), write_gpx(GpsData{}));

    Result<std::string> bad = export_gpx_to_file(d, base + "/missing/trip");
    ASSERT_FALSE(bad);
    // The error names the path with .gpx added, the one that would have been written.
    EXPECT_EQ(bad.error(), "Write failed for " + base + "/missing/trip.gpx: No such file or directory");
}

}  // namespace
}  // namespace wm

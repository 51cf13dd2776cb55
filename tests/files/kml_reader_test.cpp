/*
 * Tests read_kml, which turns KML text into GpsData, and the two helpers it relies on:
 * parse_coordinates and lines_to_segments. Each coordinate tuple of a Point becomes one waypoint.
 * Each LineString becomes one segment of a single track per Placemark. Names and descriptions come
 * from the Placemark's own child elements. kml_ok feeds a document through read_kml and returns an
 * empty GpsData on failure, so table cases can be compared through summary().
 */
#include "kml_reader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wm {
namespace {

// Records a test failure with the error text, then still returns a value, so the caller's
// comparison runs and names the failing document.
GpsData kml_ok(std::string_view text) {
    Result<GpsData> d = read_kml(text, "t.kml", "kml");
    EXPECT_TRUE(d) << d.error();
    return d ? std::move(*d) : GpsData{};
}

TEST(KmlReader, WorkedExample) {
    const char* doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>Trip</name>
  <Placemark><name>
      Camp
    </name><description>Water &amp; wood</description>
    <Point><coordinates>-111.5,38.25,850</coordinates></Point></Placemark>
  <Placemark><name>Loop</name><MultiGeometry>
    <LineString><coordinates>-111.5,38.25,850 -111.51,38.26 -111.52,95</coordinates></LineString>
    <LineString><coordinates>-111.53,38.27,abc</coordinates></LineString>
    <Point><coordinates>12,34 56,78,nan</coordinates></Point></MultiGeometry></Placemark>
  <Placemark><name/><Polygon><outerBoundaryIs><LinearRing><coordinates>1,2 3,4</coordinates></LinearRing></outerBoundaryIs></Polygon></Placemark>
  <Folder><name>Extra</name>
    <Placemark><name></name><LineString><coordinates>200,10</coordinates></LineString></Placemark></Folder>
</Document></kml>)";
    Result<GpsData> r = read_kml(doc, "hike.kml", "kml");
    ASSERT_TRUE(r) << r.error();
    const GpsData& d = *r;
    EXPECT_EQ(d.source, "hike.kml");
    EXPECT_EQ(d.format, "kml");
    // Nothing in KML produces routes here; all lines become track segments.
    EXPECT_TRUE(d.routes.empty());
    // Three waypoints: Camp's Point, plus the two tuples of the MultiGeometry Point. The Polygon
    // placemark adds no waypoint.
    ASSERT_EQ(d.waypoints.size(), 3u);
    EXPECT_EQ(d.waypoints[0].name, "Camp");
    EXPECT_EQ(d.waypoints[0].desc, "Water & wood");
    EXPECT_EQ(d.waypoints[0].lat, 38.25);
    EXPECT_EQ(d.waypoints[0].lon, -111.5);
    EXPECT_EQ(d.waypoints[0].ele, 850.0);
    EXPECT_FALSE(d.waypoints[0].sym);
    EXPECT_FALSE(d.waypoints[0].id);
    // Both MultiGeometry waypoints take the placemark's name. The "nan" altitude of the second is
    // dropped instead of being kept as a non-finite elevation.
    for (int i : {1, 2}) {
        EXPECT_EQ(d.waypoints[i].name, "Loop");
        EXPECT_FALSE(d.waypoints[i].desc);
        EXPECT_FALSE(d.waypoints[i].ele);
    }
    EXPECT_EQ(d.waypoints[1].lat, 34);
    EXPECT_EQ(d.waypoints[1].lon, 12);
    EXPECT_EQ(d.waypoints[2].lat, 78);
    EXPECT_EQ(d.waypoints[2].lon, 56);
    // One track for Loop and one for the Folder's placemark. The Polygon placemark contributes no
    // track.
    ASSERT_EQ(d.tracks.size(), 2u);
    EXPECT_EQ(d.tracks[0].name, "Loop");
    // Each LineString in the MultiGeometry gives its own segment, in document order.
    ASSERT_EQ(d.tracks[0].segments.size(), 2u);
    // "-111.52,95" is dropped because latitude 95 is out of range, so 2 of the 3 tuples remain.
    ASSERT_EQ(d.tracks[0].segments[0].size(), 2u);
    EXPECT_EQ(d.tracks[0].segments[0][0].lat, 38.25);
    EXPECT_EQ(d.tracks[0].segments[0][0].lon, -111.5);
    EXPECT_EQ(d.tracks[0].segments[0][0].ele, 850.0);
    EXPECT_EQ(d.tracks[0].segments[0][1].lat, 38.26);
    EXPECT_EQ(d.tracks[0].segments[0][1].lon, -111.51);
    // A two-field tuple carries no elevation.
    EXPECT_FALSE(d.tracks[0].segments[0][1].ele);
    ASSERT_EQ(d.tracks[0].segments[1].size(), 1u);
    EXPECT_EQ(d.tracks[0].segments[1][0].lat, 38.27);
    // The unparsable "abc" altitude removes only the elevation; the point itself is kept.
    EXPECT_FALSE(d.tracks[0].segments[1][0].ele);
    EXPECT_FALSE(d.tracks[0].segments[1][0].time);
    // An explicit empty <name></name> gives "", while a self-closed <name/> gives no name at all
    // (see EdgeCases).
    EXPECT_EQ(d.tracks[1].name, "");
    ASSERT_EQ(d.tracks[1].segments.size(), 1u);
    // Longitude 200 is out of range, so the only point is dropped. The segment stays, but empty.
    EXPECT_TRUE(d.tracks[1].segments[0].empty());
}

// name / desc of every waypoint, "-" for absent, and the track count.
std::string summary(const GpsData& d) {
    // The output is compact enough to compare a whole parse against one short expected string per
    // case.
    std::string out;
    for (const Waypoint& w : d.waypoints)
        out += "w(" + w.name.value_or("-") + "|" + w.desc.value_or("-") + ")";
    for (const Track& t : d.tracks) out += "t(" + t.name.value_or("-") + ":" + std::to_string(t.segments.size()) + ")";
    return out;
}

// Shows which elements read_kml looks at and how it treats malformed or truncated input.
TEST(KmlReader, EdgeCases) {
    struct C {
        const char* doc;
        const char* summary;
    };
    // Some outcomes worth noting. A later <name/> does not erase an earlier name, but a later
    // filled name replaces it. A name inside Point is ignored while a description there is used.
    // Namespace prefixes are ignored, but element names are case-sensitive. An unknown entity
    // outside a used field does not fail the read. An unfinished trailing placemark is dropped. A
    // nested placemark's name and description end up on the outer geometry. CDATA joins its
    // surrounding text before trimming.
    const C cases[] = {
        {"<Placemark><name/><Point><coordinates>1,2</coordinates></Point></Placemark>", "w(-|-)"},
        {"<Placemark><name>a</name><name/><Point><coordinates>1,2</coordinates></Point></Placemark>", "w(a|-)"},
        {"<Placemark><name> \n </name><Point><coordinates>1,2</coordinates></Point></Placemark>", "w(|-)"},
        {"<Placemark><name>a</name><name>b</name><Point><coordinates>1,2</coordinates></Point></Placemark>", "w(b|-)"},
        {"<Placemark><Point><name>in</name><description>d</description><coordinates>1,2</coordinates></Point></Placemark>", "w(-|d)"},
        {"<kml:Placemark><kml:name>p</kml:name><kml:Point><kml:coordinates>1,2</kml:coordinates></kml:Point></kml:Placemark>", "w(p|-)"},
        {"<placemark><name>p</name><Point><coordinates>1,2</coordinates></Point></placemark>", ""},
        {"<Placemark><name>n</name><description>d</description><Point><coordinates>1,2 3,4</coordinates></Point></Placemark>", "w(n|d)w(n|d)"},
        {"<Placemark><MultiGeometry><Point><coordinates>1,2</coordinates></Point><LineString><coordinates>1,2</coordinates></LineString>"
         "<Point><coordinates>3,4</coordinates></Point><LineString><coordinates>5,6</coordinates></LineString></MultiGeometry></Placemark>",
         "w(-|-)w(-|-)t(-:2)"},
        {"<Placemark><LineString><coordinates>200,1</coordinates></LineString></Placemark>", "t(-:1)"},
        {"<Placemark><LineString></LineString><LineString><coordinates/></LineString></Placemark>", ""},
        {"<Placemark><name>n</name><description>d</description><LineString><coordinates>1,2</coordinates></LineString></Placemark>", "t(n:1)"},
        {"<Placemark><Point/><Placemark/><coordinates>1,2</coordinates></Placemark>", ""},
        {"<Document><name>&bogus;</name><Placemark><name>ok</name><Point><coordinates>1,2</coordinates></Point></Placemark></Document>", "w(ok|-)"},
        {"<Placemark><name>a</name><Point><coordinates>1,2</coordinates></Point></Placemark><Placemark><name>cut", "w(a|-)"},
        {"<Placemark><name>a</name><Point><coordinates>1,2</coordinates></Point></Placemark><Placemark><Point><coordinates>3,4</coordinates></Point>", "w(a|-)"},
        {"<Placemark><name>o</name><Placemark><name>i</name><description>d</description></Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>", "w(i|d)"},
        {"<Placemark><description>a <![CDATA[ <b>x</b>  ]]> </description><Point><coordinates>1,2</coordinates></Point></Placemark>", "w(-|a <b>x</b>)"},
        {"", ""},
        {"just text", ""},
    };
    for (const C& c : cases) EXPECT_EQ(summary(kml_ok(c.doc)), c.summary) << c.doc;
}

// The comment splits the coordinates into two text pieces. Each piece is trimmed and they are
// joined with nothing between: "1,2" + "3,4" reads as the single tuple "1,23,4".
TEST(KmlReader, CommentJoinsCoordinateTexts) {
    GpsData d = kml_ok("<Placemark><Point><coordinates>1,2 <!-- c --> 3,4</coordinates></Point></Placemark>");
    ASSERT_EQ(d.waypoints.size(), 1u);
    EXPECT_EQ(d.waypoints[0].lon, 1);
    EXPECT_EQ(d.waypoints[0].lat, 23);
    EXPECT_EQ(d.waypoints[0].ele, 4.0);
}

// The bounds ±180 and ±90 are inclusive. Tuples with a non-finite longitude or latitude, or with
// 180.0001, are dropped. "1,2,inf" is kept without elevation, leaving 3 waypoints.
TEST(KmlReader, CoordinateRangeAndNonFinite) {
    GpsData d = kml_ok(
        "<Placemark><Point><coordinates>180,90 -180,-90 nan,1 1,inf 1,2,inf 180.0001,0</coordinates></Point></Placemark>");
    ASSERT_EQ(d.waypoints.size(), 3u);
    EXPECT_EQ(d.waypoints[0].lon, 180);
    EXPECT_EQ(d.waypoints[1].lat, -90);
    EXPECT_FALSE(d.waypoints[2].ele);
}

// Errors from the XML reader are prefixed with the source name, while an entity error in a used
// field is passed through unchanged.
TEST(KmlReader, Failures) {
    Result<GpsData> mismatch = read_kml("<Placemark></Point>", "bad.kml", "kml");
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), "KML parse error in bad.kml: end tag </Point> does not match <Placemark>");
    Result<GpsData> entity = read_kml("<Placemark><name>a &nbsp;</name></Placemark>", "bad.kml", "kml");
    ASSERT_FALSE(entity);
    EXPECT_EQ(entity.error(), "unknown entity reference &nbsp;");
    Result<GpsData> unclosed = read_kml("<Placemark><!-- x", "u.kml", "kml");
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error(), "KML parse error in u.kml: unclosed comment at end of input");
}

// Tuples are split on white space, including multi-byte white space, and a comma followed by a
// space ends the tuple, so "1, 2" yields nothing. A fourth field is ignored, and a bad or empty
// altitude leaves only lon,lat. "1.2.3" or "1e" rejects the whole tuple. Non-finite words in any
// letter case are accepted here, while hex and trailing junk are not. Overflow gives inf, and
// underflow keeps the sign of zero.
TEST(ParseCoordinates, Table) {
    struct C {
        const char* text;
        const char* tuples;  // "lon,lat[,alt];..."
    };
    const C cases[] = {
        {"1, 2", ""},
        {"1,2,3,4", "1,2,3;"},
        {"1,2,", "1,2;"},
        {"1,2,x", "1,2;"},
        {",2 5", ""},
        {"1,2\xC2\xA0" "3,4\xE3\x80\x80" "5,6", "1,2;3,4;5,6;"},
        {"\t1,2\r\n\v3,4\f", "1,2;3,4;"},
        {"1e2,.5 -1.,+2E-1 1.2.3,4 1e,2", "100,0.5;-1,0.2;"},
        {"INF,-Infinity,NaN", "inf,-inf,nan;"},
        {"infx,1 0x10,1 1,2,1e400", "1,2,inf;"},
        {"1,2,-1e-400", "1,2,-0;"},
    };
    for (const C& c : cases) {
        std::string got;
        // Prints non-finite values and negative zero by name, because %g alone would not separate
        // -0 from 0.
        auto put = [&](double v) {
            if (std::isnan(v)) got += "nan";
            else if (std::isinf(v)) got += v < 0 ? "-inf" : "inf";
            else if (v == 0 && std::signbit(v)) got += "-0";
            else {
                char buf[32];
                snprintf(buf, sizeof buf, "%g", v);
                got += buf;
            }
        };
        for (const CoordinateTuple& t : parse_coordinates(c.text)) {
            put(t.lon);
            got += ",";
            put(t.lat);
            if (t.alt) {
                got += ",";
                put(*t.alt);
            }
            got += ";";
        }
        EXPECT_EQ(got, c.tuples) << c.text;
    }
}

// Gives one segment per input line, even when the line is empty. Lon 500 is dropped as out of
// range, and the infinite altitude becomes a point without elevation.
TEST(LinesToSegments, OneSegmentPerLine) {
    std::vector<std::vector<CoordinateTuple>> lines = {
        {{1, 2, 3.0}, {500, 2, std::nullopt}}, {}, {{1, 2, std::numeric_limits<double>::infinity()}}};
    std::vector<TrackSegment> s = lines_to_segments(lines);
    ASSERT_EQ(s.size(), 3u);
    ASSERT_EQ(s[0].size(), 1u);
    EXPECT_EQ(s[0][0].ele, 3.0);
    EXPECT_TRUE(s[1].empty());
    ASSERT_EQ(s[2].size(), 1u);
    EXPECT_FALSE(s[2][0].ele);
}

}  // namespace
}  // namespace wm

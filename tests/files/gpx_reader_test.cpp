#include "gpx_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gpx_writer.h"
#include "test_app.h"

namespace wm {
namespace {

Result<GpsData> read(std::string_view text) {
    XmlReader xml(text);
    return read_gpx(xml, "t.gpx", "gpx");
}

std::string gpx(std::string_view body) {
    return "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">" +
           std::string(body) + "</gpx>";
}

TEST(GpxReader, ReadsPointsRoutesAndTracks) {
    Result<GpsData> d = read(gpx(R"(
      <wpt lat="45.5" lon="-122.25"><ele>100</ele><name>Camp &amp; Fire</name><cmt>c</cmt><sym>Flag</sym></wpt>
      <wpt lat="1" lon="2"><cmt>only comment</cmt><desc>the description</desc><ele>nan</ele></wpt>
      <wpt lat="3" lon="4"><cmt>only comment</cmt><extensions><name>not this</name></extensions></wpt>
      <rte><name>R</name><rtept lat="1" lon="2"/><rtept lat="3" lon="4"><name><![CDATA[<x>]]></name></rtept></rte>
      <rte/>
      <trk><name>T</name>
        <trkseg><trkpt lat="1" lon="2"><ele>5.5</ele><time>2024-05-01T10:00:00+02:00</time><name>n</name></trkpt>
                <trkpt lat="-90" lon="-180"><time>bad</time></trkpt></trkseg>
        <trkseg></trkseg><trkseg/>
      </trk>
      <trk/>)"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->source, "t.gpx");
    EXPECT_EQ(d->format, "gpx");
    ASSERT_EQ(d->waypoints.size(), 3u);
    const Waypoint& w = d->waypoints[0];
    EXPECT_EQ(w.name, "Camp & Fire");
    EXPECT_EQ(w.lat, 45.5);
    EXPECT_EQ(w.lon, -122.25);
    EXPECT_EQ(w.ele, 100.0);
    EXPECT_EQ(w.sym, "Flag");
    EXPECT_EQ(w.desc, "c");
    EXPECT_FALSE(w.id);
    EXPECT_EQ(d->waypoints[1].desc, "the description");
    EXPECT_FALSE(d->waypoints[1].ele);
    EXPECT_FALSE(d->waypoints[1].name);
    EXPECT_FALSE(d->waypoints[2].name);
    ASSERT_EQ(d->routes.size(), 2u);
    EXPECT_EQ(d->routes[0].name, "R");
    ASSERT_EQ(d->routes[0].points.size(), 2u);
    EXPECT_EQ(d->routes[0].points[1].name, "<x>");
    EXPECT_TRUE(d->routes[1].points.empty());
    EXPECT_FALSE(d->routes[1].name);
    ASSERT_EQ(d->tracks.size(), 2u);
    const Track& t = d->tracks[0];
    EXPECT_EQ(t.name, "T");
    ASSERT_EQ(t.segments.size(), 3u);
    ASSERT_EQ(t.segments[0].size(), 2u);
    EXPECT_EQ(t.segments[0][0].ele, 5.5);
    EXPECT_EQ(t.segments[0][0].time, "2024-05-01T08:00:00.000000000Z");
    EXPECT_FALSE(t.segments[0][1].time);
    EXPECT_TRUE(t.segments[1].empty());
    EXPECT_TRUE(t.segments[2].empty());
    EXPECT_TRUE(d->tracks[1].segments.empty());
}

TEST(GpxReader, TimesOutsideYears0To9999HaveNoTextButThePointStays) {
    Result<GpsData> d = read(gpx(R"(<trk><trkseg>
      <trkpt lat="1" lon="2"><time>0000-01-01T00:30:00+01:00</time></trkpt>
      <trkpt lat="1" lon="2"><time>9999-12-31T23:59:59.5Z</time></trkpt>
      <trkpt lat="1" lon="2"><time>12345-01-01T00:00:00Z</time></trkpt>
      <trkpt lat="1" lon="2"><time>0000-01-01T00:00:00Z</time></trkpt>
    </trkseg></trk>)"));
    ASSERT_TRUE(d) << d.error();
    const TrackSegment& s = d->tracks.at(0).segments.at(0);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FALSE(s[0].time);
    EXPECT_EQ(s[1].time, "9999-12-31T23:59:59.500000000Z");
    EXPECT_FALSE(s[2].time);
    EXPECT_EQ(s[3].time, "0000-01-01T00:00:00.000000000Z");
}

TEST(GpxReader, StreamsThroughSmallBuffersWithTheSameResult) {
    const std::string text = test::read_file(test::testdata("gpx/tpo-sample3.gpx"));
    XmlReader memory(text);
    Result<GpsData> a = read_gpx(memory, "x", "gpx");
    ASSERT_TRUE(a) << a.error();
    for (std::size_t chunk : {1, 7, 8192}) {
        const int fd = ::open(test::testdata("gpx/tpo-sample3.gpx").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        FdSource source(fd);
        XmlReader stream(source, chunk);
        Result<GpsData> b = read_gpx(stream, "x", "gpx");
        ::close(fd);
        ASSERT_TRUE(b) << b.error();
        EXPECT_EQ(write_gpx(*a), write_gpx(*b)) << chunk;
    }
}

TEST(GpxReader, Gpx10AndPrefixedRoot) {
    Result<GpsData> d = read(R"(<gpx version="1.0"><wpt lat="1" lon="2"><name>a</name><x:name>b</x:name></wpt></gpx>)");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->waypoints.size(), 1u);
    EXPECT_EQ(d->waypoints[0].name, "a");  // foreign elements are not GPX's own
    Result<GpsData> p = read(R"(<g:gpx xmlns:g="http://www.topografix.com/GPX/1/1"><g:wpt lat="1" lon="2"><g:name>a</g:name><name>b</name></g:wpt></g:gpx>)");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->waypoints.at(0).name, "a");
}

TEST(GpxReader, NumbersTooSmallForADoubleReadAsZero) {
    Result<GpsData> d = read(gpx(R"(<wpt lat="1e-400" lon="-2.5E-999"><ele>1e-400</ele></wpt>
      <trk><trkseg><trkpt lat="0.5" lon="0.000000000000000000000000000000000001e-400"><ele>-1e-400</ele></trkpt></trkseg></trk>)"));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->waypoints.at(0).lat, 0.0);
    EXPECT_EQ(d->waypoints.at(0).lon, 0.0);
    EXPECT_EQ(d->waypoints.at(0).ele, 0.0);
    EXPECT_EQ(d->tracks.at(0).segments.at(0).at(0).lon, 0.0);
    EXPECT_EQ(d->tracks.at(0).segments.at(0).at(0).ele, 0.0);
    // Too large is still refused for a coordinate and left out for an elevation.
    Result<GpsData> big = read(gpx(R"(<wpt lat="1e400" lon="0"/>)"));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "line 2: latitude '1e400' of <wpt> is not a number from -90 to 90");
    Result<GpsData> high = read(gpx(R"(<wpt lat="1" lon="0"><ele>1e400</ele></wpt>)"));
    ASSERT_TRUE(high) << high.error();
    EXPECT_FALSE(high->waypoints.at(0).ele);
}

TEST(GpxReader, TextsAreJoinedAsTheyStandThenTrimmed) {
    Result<GpsData> d = read(gpx(R"(<wpt lat="1" lon="2"><name>Joe <![CDATA[&]]> Sons</name>
      <desc>a <!-- b --> <!-- c --> d<x>skipped</x> e </desc><sym> <![CDATA[ s ]]>
      </sym></wpt>)"));
    ASSERT_TRUE(d) << d.error();
    const Waypoint& w = d->waypoints.at(0);
    EXPECT_EQ(w.name, "Joe & Sons");
    EXPECT_EQ(w.desc, "a   d e");
    EXPECT_EQ(w.sym, "s");
}

TEST(GpxReader, FromBytesInAnyChunkingTheSameRecords) {
    const std::string text = test::read_file(test::testdata("gpx/umsonstdraussen.gpx"));
    XmlReader memory(text);
    Result<GpsData> a = read_gpx(memory, "x", "gpx");
    ASSERT_TRUE(a) << a.error();
    MemorySource whole(text);
    Result<GpsData> b = read_gpx(whole, "x", "gpx");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(write_gpx(*a), write_gpx(*b));
}

TEST(GpxReader, RefusesTheWholeDocument) {
    struct Bad {
        std::string text;
        std::string message;
    };
    const Bad cases[] = {
        {gpx(R"(<wpt lat="91" lon="0"/>)"), "line 2: latitude '91' of <wpt> is not a number from -90 to 90"},
        {gpx(R"(<wpt lat="0" lon="180"/>)"), "line 2: longitude '180' of <wpt> is not a number from -180 up to 180"},
        {gpx(R"(<rte><rtept lat="nan" lon="0"/></rte>)"), "line 2: latitude 'nan' of <rtept> is not a number from -90 to 90"},
        {gpx(R"(<trk><trkseg><trkpt lat="x" lon="0"/></trkseg></trk>)"), "line 2: latitude 'x' of <trkpt> is not a number from -90 to 90"},
        {gpx(R"(<wpt lat="1"/>)"), "line 2: <wpt> has no lon attribute"},
        {gpx(R"(<wpt lat="1" lon="1"><name>&bad;</name></wpt>)"), "line 2: unknown entity reference &bad;"},
        {gpx("<wpt lat=\"1\" lon=\"1\">"), "line 2: end tag </gpx> does not match <wpt>"},
        {"<gpx><wpt lat=\"1\" lon=\"1\"/>", "line 1: unexpected end of input inside <gpx>"},
        {"GPX Read error", "line 1: text before the <gpx> element"},
        {"", "line 1: no <gpx> element"},
        {"<kml/>", "line 1: root element is <kml>, not <gpx>"},
    };
    for (const Bad& c : cases) {
        Result<GpsData> d = read(c.text);
        ASSERT_FALSE(d) << c.text;
        EXPECT_EQ(d.error(), c.message);
    }
    // Longitude -180 and the poles are accepted.
    Result<GpsData> ok = read(gpx(R"(<wpt lat="90" lon="-180"/><wpt lat="-90" lon="+179.9"/>)"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->waypoints.size(), 2u);
}

}  // namespace
}  // namespace wm

#include "gpx_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "gpx_writer.h"
#include "test_app.h"

namespace wm {
namespace {

// Each call builds its own XmlReader over the text; the two names passed here come back as the
// result's source and format.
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
    // The entity is decoded in the name.
    EXPECT_EQ(w.name, "Camp & Fire");
    EXPECT_EQ(w.lat, 45.5);
    EXPECT_EQ(w.lon, -122.25);
    EXPECT_EQ(w.ele, 100.0);
    EXPECT_EQ(w.sym, "Flag");
    // With no <desc>, the <cmt> text fills desc.
    EXPECT_EQ(w.desc, "c");
    EXPECT_FALSE(w.id);
    // When both are present, <desc> wins over <cmt>, whatever their order.
    EXPECT_EQ(d->waypoints[1].desc, "the description");
    // An elevation of 'nan' leaves ele empty instead of holding a NaN.
    EXPECT_FALSE(d->waypoints[1].ele);
    EXPECT_FALSE(d->waypoints[1].name);
    // A <name> inside <extensions> is not the waypoint's name.
    EXPECT_FALSE(d->waypoints[2].name);
    ASSERT_EQ(d->routes.size(), 2u);
    EXPECT_EQ(d->routes[0].name, "R");
    ASSERT_EQ(d->routes[0].points.size(), 2u);
    // CDATA text is taken literally, markup characters included.
    EXPECT_EQ(d->routes[0].points[1].name, "<x>");
    EXPECT_TRUE(d->routes[1].points.empty());
    // An empty <rte/> still gives a route, with no name and no points.
    EXPECT_FALSE(d->routes[1].name);
    ASSERT_EQ(d->tracks.size(), 2u);
    const Track& t = d->tracks[0];
    EXPECT_EQ(t.name, "T");
    // Empty segments are kept as empty entries whether written open and closed or self-closed, so
    // there are 3.
    ASSERT_EQ(t.segments.size(), 3u);
    ASSERT_EQ(t.segments[0].size(), 2u);
    EXPECT_EQ(t.segments[0][0].ele, 5.5);
    // The +02:00 offset is applied, so 10:00 becomes 08:00 UTC, written with nine fractional
    // digits and a Z.
    EXPECT_EQ(t.segments[0][0].time, "2024-05-01T08:00:00.000000000Z");
    // A time that cannot be read is dropped, but its point is kept.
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
    // The +01:00 offset moves this instant to before year 0, so it gets no text.
    EXPECT_FALSE(s[0].time);
    // Half a second is written as nine digits.
    EXPECT_EQ(s[1].time, "9999-12-31T23:59:59.500000000Z");
    // A five-digit year is past 9999.
    EXPECT_FALSE(s[2].time);
    // Exactly the start of year 0 is still inside the range.
    EXPECT_EQ(s[3].time, "0000-01-01T00:00:00.000000000Z");
}

TEST(GpxReader, StreamsThroughSmallBuffersWithTheSameResult) {
    const std::string text = test::read_file(test::testdata("gpx/tpo-sample3.gpx"));
    XmlReader memory(text);
    Result<GpsData> a = read_gpx(memory, "x", "gpx");
    ASSERT_TRUE(a) << a.error();
    // Chunks of 1 and 7 bytes split tags, entities and multi-byte characters across reads; 8192
    // takes many lines per read.
    for (std::size_t chunk : {1, 7, 8192}) {
        const int fd = ::open(test::testdata("gpx/tpo-sample3.gpx").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The reader pulls from the descriptor as it parses, so it is closed only after read_gpx
        // returns.
        FdSource source(fd);
        XmlReader stream(source, chunk);
        Result<GpsData> b = read_gpx(stream, "x", "gpx");
        ::close(fd);
        ASSERT_TRUE(b) << b.error();
        // Comparing through write_gpx means every written field must match, whatever the chunk
        // size.
        EXPECT_EQ(write_gpx(*a), write_gpx(*b)) << chunk;
    }
}

TEST(GpxReader, Gpx10AndPrefixedRoot) {
    // A GPX 1.0 root is accepted.
    Result<GpsData> d = read(R"(<gpx version="1.0"><wpt lat="1" lon="2"><name>a</name><x:name>b</x:name></wpt></gpx>)");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->waypoints.size(), 1u);
    EXPECT_EQ(d->waypoints[0].name, "a");  // foreign elements are not GPX's own
    // With the GPX namespace bound to a prefix, g:name is the GPX name. The unprefixed name is in
    // no namespace here, so it is ignored.
    Result<GpsData> p = read(R"(<g:gpx xmlns:g="http://www.topografix.com/GPX/1/1"><g:wpt lat="1" lon="2"><g:name>a</g:name><name>b</name></g:wpt></g:gpx>)");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->waypoints.at(0).name, "a");
}

TEST(GpxReader, NumbersTooSmallForADoubleReadAsZero) {
    Result<GpsData> d = read(gpx(R"(<wpt lat="1e-400" lon="-2.5E-999"><ele>1e-400</ele></wpt>
      <trk><trkseg><trkpt lat="0.5" lon="0.000000000000000000000000000000000001e-400"><ele>-1e-400</ele></trkpt></trkseg></trk>)"));
    ASSERT_TRUE(d) << d.error();
    // Underflow reads as zero and passes the range checks instead of failing them.
    EXPECT_EQ(d->waypoints.at(0).lat, 0.0);
    EXPECT_EQ(d->waypoints.at(0).lon, 0.0);
    EXPECT_EQ(d->waypoints.at(0).ele, 0.0);
    EXPECT_EQ(d->tracks.at(0).segments.at(0).at(0).lon, 0.0);
    EXPECT_EQ(d->tracks.at(0).segments.at(0).at(0).ele, 0.0);
    // Too large is still refused for a coordinate and left out for an elevation.
    Result<GpsData> big = read(gpx(R"(<wpt lat="1e400" lon="0"/>)"));
    ASSERT_FALSE(big);
    // The message quotes the attribute exactly as written.
    EXPECT_EQ(big.error(), "line 2: latitude '1e400' of <wpt> is not a number from -90 to 90");
    Result<GpsData> high = read(gpx(R"(<wpt lat="1" lon="0"><ele>1e400</ele></wpt>)"));
    ASSERT_TRUE(high) << high.error();
    // An overflowing elevation is left out, the same as 'nan'.
    EXPECT_FALSE(high->waypoints.at(0).ele);
}

TEST(GpxReader, TextsAreJoinedAsTheyStandThenTrimmed) {
    Result<GpsData> d = read(gpx(R"(<wpt lat="1" lon="2"><name>Joe <![CDATA[&]]> Sons</name>
      <desc>a <!-- b --> <!-- c --> d<x>skipped</x> e </desc><sym> <![CDATA[ s ]]>
      </sym></wpt>)"));
    ASSERT_TRUE(d) << d.error();
    const Waypoint& w = d->waypoints.at(0);
    // CDATA joins with the spaces beside it; trimming touches only the two ends of the joined
    // text.
    EXPECT_EQ(w.name, "Joe & Sons");
    // Each comment is removed but the spaces on both sides of it stay, which gives three spaces
    // between a and d. The child <x> and its text are skipped, and the space before e stays.
    EXPECT_EQ(w.desc, "a   d e");
    // The spaces inside the CDATA and the newline after it all sit at the ends of the joined text,
    // so trimming removes them.
    EXPECT_EQ(w.sym, "s");
}

TEST(GpxReader, FromBytesInAnyChunkingTheSameRecords) {
    const std::string text = test::read_file(test::testdata("gpx/umsonstdraussen.gpx"));
    XmlReader memory(text);
    Result<GpsData> a = read_gpx(memory, "x", "gpx");
    ASSERT_TRUE(a) << a.error();
    MemorySource whole(text);
    // A MemorySource over the whole text, read through the byte-source overload, must give what
    // the in-memory XmlReader gives.
    Result<GpsData> b = read_gpx(whole, "x", "gpx");
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(write_gpx(*a), write_gpx(*b));
}

TEST(GpxReader, RefusesTheWholeDocument) {
    struct Bad {
        std::string text;
        std::string message;
    };
    // Each document fails as a whole with exactly the message given, and no partial data comes
    // back.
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

// A large file has its segments made on a second thread, in batches; they
// must hold what the same points give in small files, read on one thread.
TEST(GpxReader, LargeFilesGiveWhatSmallFilesGive) {
    // The fraction has 10000 digits, more than a batch holds by bytes. The check on point 20000
    // shows only the first nine digits kept, cut off and not rounded: rounding would end in 8.
    const std::string long_fraction = "2024-05-01T13:07:05." + std::string(10000, '7') + "Z";
    // Coordinates cycle so that every point is valid: latitudes from -80 to 79.9, longitudes from
    // -15 to 14.99.
    auto point = [&](std::size_t i) {
        std::string p = "<trkpt lat=\"" + std::to_string(-80.0 + static_cast<double>(i % 1600) * 0.1) + "\" lon=\"" +
                        std::to_string(static_cast<double>(i % 3000) * 0.01 - 15) + "\"";
        // Long texts, more than a batch holds by bytes.
        if (i >= 20000 && i < 20200) return p + "><time>" + long_fraction + "</time></trkpt>";
        // The eight patterns repeat children, some of them unreadable. The checks at the end show
        // that a bad value never replaces a good one, and that of three good elevations the last,
        // 3.5, is kept.
        switch (i % 8) {
            case 0: return p + "><ele>x</ele><ele>7.5</ele><time>bad</time><time>2024-01-01T00:00:00Z</time></trkpt>";
            case 1: return p + "><ele>1e999</ele><time>2024-05-01T10:00:00+02:00</time></trkpt>";
            case 2: return p + "/>";
            case 3: return p + "><ele> 12 </ele><time>2016-12-31T23:59:60Z</time><ele>bad</ele><time>x</time></trkpt>";
            case 4: return p + "><time>2024-05-01T13:07:05.25Z</time></trkpt>";
            case 5: return p + "><ele>-0</ele><name>n</name><time>9999-12-31T23:30:00-01:00</time></trkpt>";
            case 6: return p + "><ele>1.5</ele><ele>2.5</ele><ele>3.5</ele></trkpt>";
            default: return p + "><time>2003-06-29</time><time>2024-02-30T00:00:00Z</time><ele>+4</ele></trkpt>";
        }
    };
    // Segments of 30000 and 21000 points exceed a batch; segments of 0, 5 and 1 point check empty
    // and tiny ones.
    const std::size_t sizes[] = {30000, 0, 5, 21000, 1};
    std::string body = "<trk>";
    std::vector<std::vector<std::string>> segments;
    std::size_t next = 0;
    for (std::size_t s = 0; s < std::size(sizes); ++s) {
        // The fourth segment opens a second track, which first gets an empty segment that the
        // reader must keep.
        if (s == 3) body += "</trk><trk><trkseg/>";
        body += "<trkseg>";
        std::vector<std::string>& points = segments.emplace_back();
        for (std::size_t k = 0; k < sizes[s]; ++k) points.push_back(point(next++));
        for (const std::string& p : points) body += p;
        body += "</trkseg>";
    }
    body += "</trk>";
    Result<GpsData> large = read(gpx(body));
    ASSERT_TRUE(large) << large.error();
    ASSERT_EQ(large->tracks.size(), 2u);
    std::vector<const TrackSegment*> read_segments;
    for (const TrackSegment& s : large->tracks[0].segments) read_segments.push_back(&s);
    ASSERT_TRUE(large->tracks[1].segments.at(0).empty());
    // Skips that leading empty segment so read_segments lines up with segments.
    for (std::size_t s = 1; s < large->tracks[1].segments.size(); ++s)
        read_segments.push_back(&large->tracks[1].segments[s]);
    ASSERT_EQ(read_segments.size(), segments.size());
    for (std::size_t s = 0; s < segments.size(); ++s) {
        TrackSegment expected;
        // The expected segment is built from 1000-point documents, the small files the leading
        // comment describes, with their points joined in order.
        for (std::size_t from = 0; from < segments[s].size(); from += 1000) {
            std::string small = "<trk><trkseg>";
            for (std::size_t k = from; k < std::min(from + 1000, segments[s].size()); ++k) small += segments[s][k];
            Result<GpsData> d = read(gpx(small + "</trkseg></trk>"));
            ASSERT_TRUE(d) << d.error();
            const TrackSegment& part = d->tracks.at(0).segments.at(0);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        const TrackSegment& got = *read_segments[s];
        ASSERT_EQ(got.size(), expected.size()) << "segment " << s;
        for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].lat, expected[k].lat) << s << "/" << k;
            ASSERT_EQ(got[k].lon, expected[k].lon) << s << "/" << k;
            ASSERT_EQ(got[k].ele, expected[k].ele) << s << "/" << k;
            ASSERT_EQ(got[k].time.has_value(), expected[k].time.has_value()) << s << "/" << k;
            if (got[k].time) {
                // Times are compared as text.
                ASSERT_EQ(*got[k].time, expected[k].time->view()) << s << "/" << k;
            }
        }
    }
    // And what the rules give, point by point, on a few of them.
    const TrackSegment& first = *read_segments[0];
    EXPECT_EQ(first[0].ele, 7.5);
    EXPECT_EQ(first[0].time, "2024-01-01T00:00:00.000000000Z");
    // 1e999 overflows, so that elevation is left out.
    EXPECT_FALSE(first[1].ele);
    EXPECT_EQ(first[1].time, "2024-05-01T08:00:00.000000000Z");
    EXPECT_EQ(first[3].ele, 12.0);
    // A leap second is clamped to the last nanosecond of the second before.
    EXPECT_EQ(first[3].time, "2016-12-31T23:59:59.999999999Z");
    EXPECT_EQ(first[4].time, "2024-05-01T13:07:05.250000000Z");
    EXPECT_EQ(first[20000].time, "2024-05-01T13:07:05.777777777Z");
    // The -01:00 offset pushes 23:30 past the end of year 9999, so the point gets no time text.
    EXPECT_FALSE(first[5].time);
    EXPECT_EQ(first[6].ele, 3.5);
    // '+4' reads as 4. A date without a time reads as midnight UTC, and the impossible date after
    // it does not replace it.
    EXPECT_EQ(first[7].ele, 4.0);
    EXPECT_EQ(first[7].time, "2003-06-29T00:00:00.000000000Z");
}

}  // namespace
}  // namespace wm

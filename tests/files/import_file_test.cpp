// import_file over the shared third-party files, real gpsbabel and xmllint.
#include "import_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "gpx_writer.h"
#include "process.h"
#include "settings.h"
#include "test_app.h"

namespace wm {
namespace {

using test::testdata;

struct Counts {
    std::size_t wpt = 0, rte = 0, rtept = 0, trk = 0, trkseg = 0, trkpt = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << c.wpt << " wpt, " << c.rte << " rte, " << c.rtept << " rtept, " << c.trk << " trk, " << c.trkseg
              << " trkseg, " << c.trkpt << " trkpt";
}

Counts counts_of(const GpsData& d) {
    Counts c;
    c.wpt = d.waypoints.size();
    c.rte = d.routes.size();
    for (const Route& r : d.routes) c.rtept += r.points.size();
    c.trk = d.tracks.size();
    for (const Track& t : d.tracks) {
        c.trkseg += t.segments.size();
        for (const TrackSegment& s : t.segments) c.trkpt += s.size();
    }
    return c;
}

Result<GpsData> import(const std::filesystem::path& p) { return import_file(build_settings(), p.string()); }

struct FileCase {
    const char* file;
    Counts counts;
    const char* why = "";  // where our rules differ from gpsbabel's reading
};

const FileCase kFiles[] = {
    {"gpx/gpxpassthrough10.gpx", {3, 1, 3, 1, 1, 3}},
    {"gpx/gpxpassthrough11.gpx", {3, 1, 3, 1, 1, 3}},
    {"gpx/basecamp.gpx", {2, 1, 2, 1, 1, 2}},
    {"gpx/expertgps.gpx", {86, 1, 46, 1, 1, 64}},
    {"gpx/garminconnect.gpx", {0, 0, 0, 1, 1, 68}},
    {"gpx/fitwrite-track.gpx", {12, 0, 0, 1, 2, 64}},
    {"gpx/GC7FA4.gpx", {1, 0, 0, 0, 0, 0}},
    {"gpx/GCGCA8.gpx", {1, 0, 0, 0, 0, 0}},
    {"gpx/empty.gpx", {}},
    {"gpx/unknowntag.gpx", {0, 1, 1, 0, 0, 0}},
    {"gpx/metadata.gpx", {2, 0, 0, 0, 0, 0}},
    {"gpx/Lctns_Instinct.gpx", {10, 0, 0, 1, 0, 0}, "the empty <trk/> is kept as a track; gpsbabel drops it"},
    {"gpx/bigtime.gpx", {2, 0, 0, 0, 0, 0}},
    {"gpx/NegElev.~tpo.gpx", {5, 0, 0, 0, 0, 0}},
    {"gpx/umsonstdraussen.gpx", {78, 0, 0, 0, 0, 0}},
    {"gpx/gdb-sample.gpx", {9, 1, 9, 9, 9, 747}},
    {"gpx/route.gpx", {0, 2, 14, 0, 0, 0}},
    {"gpx/bendgc-expected.gpx", {4, 1, 6, 0, 0, 0}},
    {"gpx/segmented_tracks.gpx", {0, 0, 0, 2, 10, 46}},
    {"gpx/wahoo-element-bolt.gpx", {0, 0, 0, 1, 4, 1101}},
    {"gpx/gpx_subsecond-sample.gpx", {0, 0, 0, 1, 1, 5}},
    {"gpx/kalman_nvector_test_in.gpx", {0, 0, 0, 1, 1, 5}},
    {"gpx/dop-test.gpx", {0, 0, 0, 1, 1, 3}},
    {"gpx/tpo-sample3.gpx", {23, 1, 10, 3, 3, 149}},
    {"large/mtk_logger_m241_multiple_tracks.gpx", {0, 0, 0, 6, 6, 14263}},
    {"large/dg100.gpx", {0, 0, 0, 1, 1, 12027}},
    {"large/gtrnctr_power.gpx", {1, 0, 0, 1, 1, 5109}},
    {"kml/kml-points.kml", {9, 0, 0, 0, 0, 0}},
    {"kml/GPSData000001-A810-Doriel.kml", {0, 0, 0, 4, 4, 7138}},
    {"kml/earth-expertgps-track.kml", {196, 0, 0, 2, 2, 110}, "gx:Track (64 points) is not read"},
    {"kml/earth-gc.kml", {2, 0, 0, 0, 0, 0}},
    {"kml/segmented_tracks-track.kml", {69, 0, 0, 3, 15, 69},
     "one track per placemark (its 15 LineStrings in 3 MultiGeometry); gx:Track (23 points) not read"},
    {"kml/Placemark-Track-1.kml", {}, "Track elements are not read"},
    {"kml/opentracks.kml", {}, "gx:MultiTrack is not read"},
    {"kml/google_ext.kml", {}, "gx:Track is not read"},
    {"kml/skydrop.kml", {0, 0, 0, 1, 1, 1324},
     "5 comments inside the coordinates: the trimmed texts around each join without a separator, "
     "so two tuples become one token (lon, lat, alt of the first)"},
    {"kml/xsddatetime.kml", {5, 0, 0, 0, 0, 0}},
    {"kml/bendgc-input.kml", {4, 0, 0, 1, 1, 4}},
    {"kml/kmlsamples.kml", {4, 0, 0, 6, 6, 48}, "polygon rings are not tracks: only the 6 LineStrings"},
    {"kml/all-gx.kml", {1, 0, 0, 1, 1, 5}, "only the LineString; gx:Track is not read"},
    {"kml/badcoords.kml", {0, 0, 0, 1, 1, 1}, "the comma-joined tuples form one token: lon, lat, alt of the first"},
    {"kml/billion.kml", {}, "the DTD is skipped and its entities never expanded; the text is not captured"},
    {"kml/style-with-unknown-elements.kml", {2, 0, 0, 0, 0, 0}},
    {"kml/outline_space.kml", {1, 0, 0, 0, 0, 0}, "the Point inside the MultiGeometry is read; gpsbabel reads nothing"},
    {"kml/invalid_descriptions.kml", {}},
    {"large/gtrnctr_power-kml.kml", {1, 0, 0, 0, 0, 0}, "gx:Track is not read"},
    {"large/92HV66G1.igc.kml", {0, 0, 0, 2, 2, 4940}, "only the 2 LineStrings; the 2 gx:Tracks are not read"},
    {"kmz/points-puntas.kmz", {11, 0, 0, 0, 0, 0}},
    {"kmz/screenoverlay-continents.kmz", {0, 0, 0, 4, 4, 20}},
    {"kmz/doc.kmz", {}},
    {"kmz/multikml-doc.kmz", {}},
    {"kmz/multikml-nodoc.kmz", {}},
    {"kmz/lc01.kmz", {}},
    {"kmz/bad-pk-data.kmz", {1, 0, 0, 0, 0, 0}},
    {"gdb/gdb-sample.gdb", {199, 1, 199, 9, 9, 747}},
    {"gdb/gdb-sample2.gdb", {14, 2, 14, 1, 1, 42}},
    {"gdb/gdb-sample-v3.gdb", {199, 1, 199, 9, 9, 747}},
    {"gdb/gdb-sample-v3-autoroute.gdb", {44, 1, 42, 0, 0, 0}},
    {"gdb/gdb-sample-v3-ilinks.gdb", {36, 1, 34, 0, 0, 0}},
    {"gdb/gdb-sample-v1.gdb", {9, 1, 9, 9, 9, 747}},
};

TEST(ImportFile, SharedTestFilesGiveTheExpectedCounts) {
    for (const FileCase& c : kFiles) {
        Result<GpsData> d = import(testdata(c.file));
        ASSERT_TRUE(d) << c.file << ": " << d.error();
        EXPECT_EQ(counts_of(*d), c.counts) << c.file << " " << c.why;
        EXPECT_EQ(d->source, testdata(c.file).filename().string());
        EXPECT_EQ(d->format, testdata(c.file).extension().string().substr(1));
    }
}

TEST(ImportFile, SharedTestFilesThatFail) {
    struct Bad {
        const char* file;
        const char* message;
    };
    const Bad cases[] = {
        {"gpx/trackfilter_discard_err.gpx",
         "GPX parse error in trackfilter_discard_err.gpx: line 1: text before the <gpx> element"},
        {"kmz/nokml.kmz", "No .kml document found inside KMZ archive"},
        {"kmz/bad.kmz", "Not a zip archive"},
        // Its placemark name is an external entity; entities are never resolved, so the
        // captured name fails to unescape (gpsbabel reads it with the entity expanded).
        {"kmz/bad-too-large.kmz", "unknown entity reference &ent;"},
    };
    for (const Bad& c : cases) {
        Result<GpsData> d = import(testdata(c.file));
        ASSERT_FALSE(d) << c.file;
        EXPECT_EQ(d.error(), c.message);
    }
    // Damaged archives fail with libzip's own text, whatever it says.
    for (const char* file : {"kmz/overflow_unzReadCurrentFile.kmz"}) {
        Result<GpsData> d = import(testdata(file));
        EXPECT_FALSE(d) << file;
    }
}

TEST(ImportFile, TimesBecomeUtcText) {
    Result<GpsData> d = import(testdata("gpx/GC7FA4.gpx"));
    ASSERT_TRUE(d);
    Result<GpsData> fit = import(testdata("gpx/fitwrite-track.gpx"));
    ASSERT_TRUE(fit);
    // Times without a zone designator count as UTC.
    EXPECT_EQ(fit->tracks[0].segments[0][0].time.value_or("-").size(), 30u);
    Result<GpsData> sub = import(testdata("gpx/gpx_subsecond-sample.gpx"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->tracks[0].segments[0][0].time, "2011-07-02T17:47:25.200000000Z");
}

TEST(ImportFile, DisplayNameAndExtension) {
    struct C {
        const char* path;
        const char* name;
        const char* ext;
    };
    const C cases[] = {
        {"/home/u/Trip.GPX", "Trip.GPX", "gpx"},
        {"/home/u/.gpx", ".gpx", ""},
        {"/home/u/notes", "notes", ""},
        {"/home/u/x.txt", "x.txt", "txt"},
        {"a.b.kml", "a.b.kml", "kml"},
        {"/u/name.", "name.", ""},
        {"/u/b/", "b", ""},
        {"/u/b.kmz/.", "b.kmz", "kmz"},
        {"/u/..", "/u/..", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"/u/ÄRGER.GDB", "ÄRGER.GDB", "gdb"},
        {"/u/x.\xC4\xB0", "x.\xC4\xB0", "i\xCC\x87"},
    };
    for (const C& c : cases) {
        EXPECT_EQ(import_display_name(c.path), c.name) << c.path;
        EXPECT_EQ(import_extension(c.path), c.ext) << c.path;
    }
}

TEST(ImportFile, Messages) {
    test::TempDir dir;
    const std::string base = dir.path().string();
    test::write_file(dir.path() / "latin1.kml",
                     "<kml><Placemark><name>Caf\xE9</name></Placemark></kml>");
    test::write_file(dir.path() / "far.gpx", R"(<gpx><wpt lat="91" lon="0"/></gpx>)");
    test::write_file(dir.path() / "edge.gpx", R"(<gpx><wpt lat="0" lon="180"/></gpx>)");
    test::write_file(dir.path() / "Trip.GPX", R"(<gpx><wpt lat="0" lon="-180"><cmt>c</cmt></wpt></gpx>)");
    struct C {
        std::string path;
        std::string message;
    };
    const C cases[] = {
        {base + "/.gpx", "Unsupported format: ."},
        {base + "/notes", "Unsupported format: ."},
        {base + "/x.txt", "Unsupported format: .txt"},
        {base + "/X.TXT", "Unsupported format: .txt"},
        {base + "/none.gpx", "Cannot open none.gpx: No such file or directory"},
        {base + "/none.kmz", "Cannot open none.kmz: No such file or directory"},
        {base + "/none.kml", "Cannot read none.kml: No such file or directory"},
        {base + "/latin1.kml", "Cannot read latin1.kml: stream did not contain valid UTF-8"},
        {base + "/far.gpx", "GPX parse error in far.gpx: line 1: latitude '91' of <wpt> is not a number from -90 to 90"},
        {base + "/edge.gpx",
         "GPX parse error in edge.gpx: line 1: longitude '180' of <wpt> is not a number from -180 up to 180"},
    };
    for (const C& c : cases) {
        Result<GpsData> d = import_file(build_settings(), c.path);
        ASSERT_FALSE(d) << c.path;
        EXPECT_EQ(d.error(), c.message);
    }
    Result<GpsData> trip = import_file(build_settings(), base + "/Trip.GPX");
    ASSERT_TRUE(trip) << trip.error();
    EXPECT_EQ(trip->source, "Trip.GPX");
    EXPECT_EQ(trip->waypoints.at(0).desc, "c");
    EXPECT_EQ(trip->waypoints.at(0).lon, -180);
}

// Counts of gpsbabel's own GPX output, by element (tracks and segments
// counted only when they hold a point, since gpsbabel drops empty ones).
Counts gpsbabel_counts(const std::string& gpx) {
    Counts c;
    std::size_t pos = 0;
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (pos = gpx.find(what); pos != std::string::npos; pos = gpx.find(what, pos + 1)) ++n;
        return n;
    };
    c.wpt = count("<wpt ");
    c.rte = count("<rte>");
    c.rtept = count("<rtept ");
    c.trk = count("<trk>");
    c.trkseg = count("<trkseg>");
    c.trkpt = count("<trkpt ");
    return c;
}

Counts without_empty(const GpsData& d) {
    Counts c = counts_of(d);
    c.trk = c.trkseg = 0;
    for (const Track& t : d.tracks) {
        std::size_t segs = 0;
        for (const TrackSegment& s : t.segments) segs += !s.empty();
        c.trkseg += segs;
        c.trk += segs > 0;
    }
    return c;
}

TEST(ImportFile, GdbFixtureMadeByGpsbabel) {
    test::TempDir dir;
    const std::string gdb = (dir.path() / "made.gdb").string();
    Result<ProcessOutput> made =
        run_capture("gpsbabel", {"-i", "gpx", "-f", testdata("gpx/tpo-sample3.gpx").string(), "-o", "gdb", "-F", gdb});
    ASSERT_TRUE(made && made->succeeded()) << (made ? made->err : made.error());
    Result<ProcessOutput> back = run_capture("gpsbabel", {"-w", "-t", "-r", "-i", "gdb", "-f", gdb, "-o", "gpx", "-F", "-"});
    ASSERT_TRUE(back && back->succeeded());
    Result<GpsData> d = import_file(build_settings(), gdb);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->format, "gdb");
    EXPECT_EQ(d->source, "made.gdb");
    EXPECT_EQ(counts_of(*d), gpsbabel_counts(back->out));
    EXPECT_EQ(d->waypoints.size(), 23u);
}

TEST(ImportFile, DamagedGdbCarriesGpsbabelsComplaint) {
    test::TempDir dir;
    test::write_file(dir.path() / "bad.gdb", "garbage data here, not a gdb");
    Result<GpsData> d = import_file(build_settings(), (dir.path() / "bad.gdb").string());
    ASSERT_FALSE(d);
    const std::string prefix = "gpsbabel failed on bad.gdb: ";
    ASSERT_EQ(d.error().substr(0, prefix.size()), prefix);
    EXPECT_NE(d.error().find("Invalid file"), std::string::npos) << d.error();
}

TEST(ImportFile, MissingGpsbabelGivesTheInstallHint) {
    test::TempDir empty;
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", empty.path().c_str(), 1);
    Settings s = build_settings();
    s.gpsbabel_site_url = "https://gpsbabel.example";
    Result<GpsData> d = import_file(s, testdata("gdb/gdb-sample.gdb").string());
    setenv("PATH", saved.c_str(), 1);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), gpsbabel_not_found_message(s));
    for (const char* part : {"gpsbabel", "brew install gpsbabel", "https://gpsbabel.example", "apt install gpsbabel",
                             "Garmin GDB"})
        EXPECT_NE(d.error().find(part), std::string::npos) << part;
}

TEST(ImportFile, GdbArguments) {
    EXPECT_EQ(gpsbabel_gdb_args("/a b/x.gdb"),
              (std::vector<std::string>{"-w", "-t", "-r", "-i", "gdb", "-f", "/a b/x.gdb", "-o", "gpx", "-F", "-"}));
}

TEST(ImportFile, GpxRoundTripThroughGpsbabelAndTheSchema) {
    test::TempDir dir;
    const std::string schema = testdata("schema/gpx11.xsd").string();
    for (const auto& entry : std::filesystem::directory_iterator(testdata("gpx"))) {
        Result<GpsData> d = import(entry.path());
        if (!d) continue;  // the one non-GPX file
        const std::string out = (dir.path() / entry.path().filename()).string();
        test::write_file(out, write_gpx(*d));
        Result<ProcessOutput> babel = run_capture("gpsbabel", {"-i", "gpx", "-f", out, "-o", "gpx", "-F", "-"});
        ASSERT_TRUE(babel);
        ASSERT_TRUE(babel->succeeded()) << out << ": " << babel->err;
        EXPECT_EQ(gpsbabel_counts(babel->out), without_empty(*d)) << entry.path().filename();
        Result<ProcessOutput> lint = run_capture("xmllint", {"--noout", "--schema", schema, out});
        ASSERT_TRUE(lint);
        EXPECT_TRUE(lint->succeeded()) << entry.path().filename() << ": " << lint->err;
        // And it reads back to the same records, times included.
        Result<GpsData> again = import(out);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(counts_of(*again), counts_of(*d));
        if (!d->tracks.empty() && !d->tracks[0].segments.empty() && !d->tracks[0].segments[0].empty()) {
            EXPECT_EQ(again->tracks[0].segments[0][0].time, d->tracks[0].segments[0][0].time);
        }
    }
}

}  // namespace
}  // namespace wm

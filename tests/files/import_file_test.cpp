// import_file over the shared third-party files, real gpsbabel and xmllint.
#include "import_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "gpx_writer.h"
#include "json_forms.h"
#include "process.h"
#include "settings.h"
#include "test_app.h"
#include "unicode.h"
#include "xml_reader.h"

namespace wm {
namespace {

using test::testdata;

// Element counts in the shape of a GPX document. The defaulted == and the << below let EXPECT_EQ
// compare them and print them.
struct Counts {
    std::size_t wpt = 0, rte = 0, rtept = 0, trk = 0, trkseg = 0, trkpt = 0;
    bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << c.wpt << " wpt, " << c.rte << " rte, " << c.rtept << " rtept, " << c.trk << " trk, " << c.trkseg
              << " trkseg, " << c.trkpt << " trkpt";
}

// Sums route points over all routes, and segments and points over all tracks, so empty routes,
// tracks and segments count only at their own level.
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

// Imports with the settings build_settings() gives.
Result<GpsData> import(const std::filesystem::path& p) { return import_file(build_settings(), p.string()); }

struct FileCase {
    const char* file;
    Counts counts;
    const char* why = "";  // where our rules differ from gpsbabel's reading
};

// Expected counts per shared test file, in the order wpt, rte, rtept, trk, trkseg, trkpt. An empty
// {} marks a file that imports without error but yields no records.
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
        // source is the file name alone; format is its extension without the dot.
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
        // Only the failure is checked, not its text.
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
    // A fraction of .2 seconds is padded to nine digits.
    EXPECT_EQ(sub->tracks[0].segments[0][0].time, "2011-07-02T17:47:25.200000000Z");
}

TEST(ImportFile, DisplayNameAndExtension) {
    struct C {
        const char* path;
        const char* name;
        const char* ext;
    };
    // The display name is the last path component; a trailing '/' or '/.' is dropped, but '..',
    // '/' and the empty path come back whole. The extension is lowercased by full Unicode case
    // mapping, which can change its length, as the last row shows. It is empty when the name has
    // no dot, ends in one, or starts with its only one.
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
    // Read as it streams, a KML file still reports bad UTF-8 before any
    // markup error, wherever in the file either lies.
    const std::string far_away(200000, ' ');
    test::write_file(dir.path() / "late-latin1.kml",
                     "<kml><Placemark></Point>" + far_away + "<name>Caf\xE9</name></Placemark></kml>");
    // cut.kml ends partway into a character, which also counts as invalid UTF-8.
    test::write_file(dir.path() / "cut.kml", "<kml><name>Caf\xC3");
    // The same markup error with no encoding fault, so here the markup message appears.
    test::write_file(dir.path() / "mismatch.kml", "<kml><Placemark></Point>" + far_away + "</kml>");
    test::write_file(dir.path() / "far.gpx", R"(<gpx><wpt lat="91" lon="0"/></gpx>)");
    test::write_file(dir.path() / "edge.gpx", R"(<gpx><wpt lat="0" lon="180"/></gpx>)");
    test::write_file(dir.path() / "Trip.GPX", R"(<gpx><wpt lat="0" lon="-180"><cmt>c</cmt></wpt></gpx>)");
    struct C {
        std::string path;
        std::string message;
    };
    // '.gpx' and a name without a dot both count as having no extension, reported as just '.'; the
    // extension is lowercased in the message. A missing GPX or KMZ file fails to open, a missing
    // KML file fails to read.
    const C cases[] = {
        {base + "/.gpx", "Unsupported format: ."},
        {base + "/notes", "Unsupported format: ."},
        {base + "/x.txt", "Unsupported format: .txt"},
        {base + "/X.TXT", "Unsupported format: .txt"},
        {base + "/none.gpx", "Cannot open none.gpx: No such file or directory"},
        {base + "/none.kmz", "Cannot open none.kmz: No such file or directory"},
        {base + "/none.kml", "Cannot read none.kml: No such file or directory"},
        {base + "/latin1.kml", "Cannot read latin1.kml: stream did not contain valid UTF-8"},
        {base + "/late-latin1.kml", "Cannot read late-latin1.kml: stream did not contain valid UTF-8"},
        {base + "/cut.kml", "Cannot read cut.kml: stream did not contain valid UTF-8"},
        {base + "/mismatch.kml",
         "KML parse error in mismatch.kml: end tag </Point> does not match <Placemark>"},
        {base + "/far.gpx", "GPX parse error in far.gpx: line 1: latitude '91' of <wpt> is not a number from -90 to 90"},
        {base + "/edge.gpx",
         "GPX parse error in edge.gpx: line 1: longitude '180' of <wpt> is not a number from -180 up to 180"},
    };
    for (const C& c : cases) {
        Result<GpsData> d = import_file(build_settings(), c.path);
        ASSERT_FALSE(d) << c.path;
        EXPECT_EQ(d.error(), c.message);
    }
    // An uppercase .GPX is read as GPX, and -180 is the accepted end of the longitude range.
    Result<GpsData> trip = import_file(build_settings(), base + "/Trip.GPX");
    ASSERT_TRUE(trip) << trip.error();
    EXPECT_EQ(trip->source, "Trip.GPX");
    EXPECT_EQ(trip->waypoints.at(0).desc, "c");
    EXPECT_EQ(trip->waypoints.at(0).lon, -180);
}

// Counts of gpsbabel's own GPX output, by element (tracks and segments
// counted only when they hold a point, since gpsbabel drops empty ones).
Counts gpsbabel_counts(const std::string& gpx) {
    // Counts opening tags in gpsbabel's text. The trailing space or '>' keeps a shorter tag from
    // matching a longer one: <rte> misses <rtept and <trk> misses <trkseg.
    Counts c;
    std::size_t pos = 0;
    auto count = [&](std::string_view what) {
        std::size_t n = 0;
        // Each count starts over from the beginning of the text and moves one past each hit.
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

// Counts as gpsbabel writes them: a segment counts only if it holds a point, and a track only if
// it has such a segment.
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
    // gpsbabel turns a GPX file into a GDB file and then reads that back to GPX; the counts of
    // that GPX are what import_file must find in the same GDB.
    Result<ProcessOutput> made =
        run_capture("gpsbabel", {"-i", "gpx", "-f", testdata("gpx/tpo-sample3.gpx").string(), "-o", "gdb", "-F", gdb});
    ASSERT_TRUE(made && made->succeeded()) << (made ? made->err : made.error());
    // -w, -t and -r ask for waypoints, tracks and routes, the same arguments GdbArguments expects
    // for the import.
    Result<ProcessOutput> back = run_capture("gpsbabel", {"-w", "-t", "-r", "-i", "gdb", "-f", gdb, "-o", "gpx", "-F", "-"});
    ASSERT_TRUE(back && back->succeeded());
    Result<GpsData> d = import_file(build_settings(), gdb);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->format, "gdb");
    EXPECT_EQ(d->source, "made.gdb");
    EXPECT_EQ(counts_of(*d), gpsbabel_counts(back->out));
    // tpo-sample3.gpx holds 23 waypoints in kFiles, and all of them survive the GDB round trip.
    EXPECT_EQ(d->waypoints.size(), 23u);
}

TEST(ImportFile, DamagedGdbCarriesGpsbabelsComplaint) {
    test::TempDir dir;
    test::write_file(dir.path() / "bad.gdb", "garbage data here, not a gdb");
    Result<GpsData> d = import_file(build_settings(), (dir.path() / "bad.gdb").string());
    ASSERT_FALSE(d);
    const std::string prefix = "gpsbabel failed on bad.gdb: ";
    // Only the prefix is fixed; the rest is gpsbabel's own complaint.
    ASSERT_EQ(d.error().substr(0, prefix.size()), prefix);
    EXPECT_NE(d.error().find("Invalid file"), std::string::npos) << d.error();
}

TEST(ImportFile, MissingGpsbabelGivesTheInstallHint) {
    test::TempDir empty;
    // PATH is saved and pointed at an empty folder so gpsbabel cannot be found, then restored
    // before any assertion can end the test.
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", empty.path().c_str(), 1);
    Settings s = build_settings();
    // A site URL set in the settings appears in the hint.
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
    // The path goes in as one argument, spaces included; '-F -' sends the GPX to standard output.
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
        // gpsbabel drops empty tracks and segments, so ours are compared without them.
        EXPECT_EQ(gpsbabel_counts(babel->out), without_empty(*d)) << entry.path().filename();
        // The written GPX must also pass the GPX 1.1 schema.
        Result<ProcessOutput> lint = run_capture("xmllint", {"--noout", "--schema", schema, out});
        ASSERT_TRUE(lint);
        EXPECT_TRUE(lint->succeeded()) << entry.path().filename() << ": " << lint->err;
        // And it reads back to the same records, times included.
        Result<GpsData> again = import(out);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(counts_of(*again), counts_of(*d));
        // Times are compared only when the first segment of the first track holds a point.
        if (!d->tracks.empty() && !d->tracks[0].segments.empty() && !d->tracks[0].segments[0].empty()) {
            EXPECT_EQ(again->tracks[0].segments[0][0].time, d->tracks[0].segments[0][0].time);
        }
    }
}

// ---- encodings ----

// `utf8` converted to the encoding `to` (a converter name).
std::string encoded(std::string_view utf8, const char* to) {
    // The buffer has room for four bytes per input byte plus 16. It is cut to the length
    // ucnv_convert reports, clamped at zero on failure.
    UErrorCode status = U_ZERO_ERROR;
    std::string out(utf8.size() * 4 + 16, '\0');
    const int32_t n = ucnv_convert(to, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                   static_cast<int32_t>(utf8.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status)) << to << ": " << u_errorName(status);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

// `text` with the encoding of its XML declaration replaced by `encoding`.
std::string redeclared(std::string text, std::string_view encoding) {
    // 10 is the length of the text encoding=" itself, so only the value between the quotes is
    // replaced; the text must contain such a declaration.
    const std::size_t at = text.find("encoding=\"");
    const std::size_t end = text.find('"', at + 10);
    return text.replace(at + 10, end - at - 10, encoding);
}

// gpsbabel's GPX of a file, its own creation time frozen.
std::string gpsbabel_gpx(const std::string& file) {
    // Running through env sets the variable for that gpsbabel run alone; with the time frozen, two
    // runs can be compared byte for byte.
    Result<ProcessOutput> run =
        run_capture("env", {"GPSBABEL_FREEZE_TIME=y", "gpsbabel", "-i", "gpx", "-f", file, "-o", "gpx", "-F", "-"});
    EXPECT_TRUE(run && run->succeeded()) << file << ": " << (run ? run->err : run.error());
    return run ? run->out : std::string();
}

// The text of each <name> element of a GPX document, unescaped.
std::vector<std::string> names_in(const std::string& gpx) {
    std::vector<std::string> names;
    // Each <name> is taken to be closed; its text is unescaped as XML before comparison.
    for (std::size_t at = gpx.find("<name>"); at != std::string::npos; at = gpx.find("<name>", at + 1)) {
        const std::size_t end = gpx.find("</name>", at);
        std::string name;
        EXPECT_TRUE(append_xml_unescaped(name, std::string_view(gpx).substr(at + 6, end - at - 6)));
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> waypoint_names(const GpsData& d) {
    std::vector<std::string> names;
    // '-' stands for a waypoint without a name.
    for (const Waypoint& w : d.waypoints) names.push_back(w.name.value_or("-"));
    return names;
}

std::string json_of(const GpsData& d) {
    std::string out;
    write_gps_data(out, d);
    return out;
}

TEST(ImportFile, ReadsTheEncodingTheDocumentNamesAsGpsbabelDoes) {
    // Real files re-encoded, each read as its UTF-8 original is, by us and by gpsbabel.
    struct C {
        const char* file;
        const char* encoding;  // of the bytes
        const char* declared;  // in the XML declaration
        std::string_view mark;       // byte-order mark
    };
    // Each row re-encodes a real file, declares its new encoding, and may prefix a byte-order
    // mark. The rows without a mark must be recognized from the bytes alone.
    const C cases[] = {
        {"gpx/umsonstdraussen.gpx", "ISO-8859-1", "ISO-8859-1", ""},
        {"gpx/GCGCA8.gpx", "windows-1252", "windows-1252", ""},  // curly quotes are 0x92..0x94 there
        {"gpx/GC7FA4.gpx", "windows-1252", "Windows-1252", ""},
        {"gpx/Lctns_Instinct.gpx", "UTF-16LE", "UTF-16", "\xFF\xFE"},
        {"gpx/Lctns_Instinct.gpx", "UTF-16BE", "UTF-16", "\xFE\xFF"},
        {"gpx/gdb-sample.gpx", "UTF-16LE", "UTF-16", ""},  // no mark: its zero bytes tell
        {"gpx/gdb-sample.gpx", "UTF-8", "UTF-8", "\xEF\xBB\xBF"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.encoding);
        const std::string original = test::read_file(testdata(c.file));
        // The declaration is rewritten before encoding, so it is encoded along with the rest.
        const std::string bytes = std::string(c.mark) + encoded(redeclared(original, c.declared), c.encoding);
        // Guards against a row that would change nothing and so test nothing.
        ASSERT_NE(bytes, original);
        test::TempDir dir;
        const std::filesystem::path copy = dir.path() / testdata(c.file).filename();
        test::write_file(copy, bytes);
        Result<GpsData> ours = import(copy);
        ASSERT_TRUE(ours) << ours.error();
        Result<GpsData> expected = import(testdata(c.file));
        ASSERT_TRUE(expected) << expected.error();
        // Compared as JSON, so every field, not only the counts, must match the reading of the
        // UTF-8 original.
        EXPECT_EQ(json_of(*ours), json_of(*expected));
        // gpsbabel must also read both versions to the same output.
        EXPECT_EQ(gpsbabel_gpx(copy.string()), gpsbabel_gpx(testdata(c.file).string()));
    }
}

TEST(ImportFile, ZurichInLatin1AndWindows1252) {
    test::TempDir dir;
    struct C {
        const char* declared;
        const char* name;      // bytes as written
        const char* expected;  // as we and gpsbabel read them
    };
    // Declared names match without regard to case and include the aliases latin1 and cp1252. The
    // windows-1252 rows rely on bytes that encoding maps to letters and punctuation.
    const C cases[] = {
        {"ISO-8859-1", "Z\xFCrich", "Zürich"},
        {"iso-8859-1", "Caf\xE9 \xA9", "Café ©"},
        {"latin1", "\xC4rger", "Ärger"},
        {"windows-1252", "Z\xFCrich \x80 \x93x\x94", "Zürich € “x”"},
        {"cp1252", "\x8A\x9A", "Šš"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.declared);
        const std::filesystem::path file = dir.path() / "zurich.gpx";
        test::write_file(file, std::string("<?xml version=\"1.0\" encoding=\"") + c.declared +
                                   "\"?>\n<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                                   "<wpt lat=\"47.37\" lon=\"8.54\"><name>" + c.name + "</name></wpt></gpx>\n");
        Result<GpsData> d = import(file);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(waypoint_names(*d), std::vector<std::string>{c.expected});
        EXPECT_EQ(names_in(gpsbabel_gpx(file.string())), std::vector<std::string>{c.expected});
    }
}

TEST(ImportFile, BytesNotValidInTheEncodingFailNamingTheirLine) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string deep = decl + "<gpx>\n";
    for (int i = 0; i < 600; ++i) deep += "<wpt lat=\"1\" lon=\"2\"><name>Zürich</name></wpt>\n";  // past one read
    deep += "<wpt lat=\"1\" lon=\"2\"><name>Z\xFCrich</name></wpt>\n</gpx>\n";
    struct C {
        const char* file;
        std::string bytes;
        std::string message;
    };
    const C cases[] = {
        {"latin1.gpx", decl + "<gpx>\n<wpt lat=\"1\" lon=\"2\">\n<name>Z\xFCrich</name></wpt></gpx>\n",
         "GPX parse error in latin1.gpx: line 4: text is not valid UTF-8"},
        {"undeclared.gpx", "<gpx><wpt lat=\"1\" lon=\"2\"><name>\xED\xA0\x80</name></wpt></gpx>",
         "GPX parse error in undeclared.gpx: line 1: text is not valid UTF-8"},
        {"deep.gpx", deep, "GPX parse error in deep.gpx: line 603: text is not valid UTF-8"},
        {"cut.gpx", "<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>\xC3", "GPX parse error in cut.gpx: line 2: text is not valid UTF-8"},
        {"odd.gpx", "\xFF\xFE" + encoded("<gpx>\n<wpt lat=\"1\" lon=\"2\">\n<name>x", "UTF-16LE") + "<",
         "GPX parse error in odd.gpx: line 3: text is not valid UTF-16"},
        {"surrogate.gpx",
         "\xFE\xFF" + encoded("<gpx>\n<wpt lat=\"1\" lon=\"2\"><name>", "UTF-16BE") + std::string("\xD8\x01\x00x", 4),
         "GPX parse error in surrogate.gpx: line 2: text is not valid UTF-16"},
        {"bogus.gpx", "<?xml version=\"1.0\" encoding=\"BOGUS-9\"?>\n<gpx/>",
         "GPX parse error in bogus.gpx: line 1: encoding 'BOGUS-9' is not supported"},
        {"lies.gpx", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<gpx/>",
         "GPX parse error in lies.gpx: line 1: encoding 'UTF-16' is declared, but the document is not written in it"},
    };
    test::TempDir dir;
    for (const C& c : cases) {
        const std::filesystem::path file = dir.path() / c.file;
        test::write_file(file, c.bytes);
        Result<GpsData> d = import(file);
        ASSERT_FALSE(d) << c.file;
        EXPECT_EQ(d.error(), c.message);
        Result<ProcessOutput> babel = run_capture("gpsbabel", {"-i", "gpx", "-f", file.string(), "-o", "gpx", "-F", "-"});
        ASSERT_TRUE(babel);
        EXPECT_FALSE(babel->succeeded()) << c.file << " (gpsbabel refuses it too)";
    }
}

TEST(ImportFile, TextsKeepTheSpacesBesideCDataAndCommentsAsGpsbabelDoes) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "spaces.gpx";
    test::write_file(file, R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="1" lon="2"><name>Joe <![CDATA[&]]> Sons</name></wpt>
<wpt lat="1" lon="2"><name>Joe <!--and--> Sons</name></wpt>
<wpt lat="1" lon="2"><name> <![CDATA[a]]> <![CDATA[b]]> </name></wpt>
<wpt lat="1" lon="2"><name>a <?pi x?> b</name></wpt>
<wpt lat="1" lon="2"><name>  lead &#32;x&#32;  </name></wpt>
<wpt lat="1" lon="2"><name><![CDATA[ x ]]></name></wpt>
<wpt lat="1" lon="2"><name>x

y</name></wpt>
</gpx>
)");
    Result<GpsData> d = import(file);
    ASSERT_TRUE(d) << d.error();
    // The spaces beside CDATA, comments and processing instructions are kept, and the joined text
    // is trimmed at both ends. Spaces written as &#32; are trimmed there too when they end up at
    // an end, while newlines in the middle stay.
    const std::vector<std::string> expected = {"Joe & Sons", "Joe  Sons", "a b", "a  b", "lead  x", "x", "x\n\ny"};
    EXPECT_EQ(waypoint_names(*d), expected);
    EXPECT_EQ(names_in(gpsbabel_gpx(file.string())), expected);
}

TEST(ImportFile, AnswersAndMessagesAreValidUtf8) {
    test::TempDir dir;
    test::write_file(dir.path() / "latin1.gpx",
                     "<?xml version='1.0' encoding='ISO-8859-1'?><gpx><wpt lat='1' lon='2'><name>Z\xFCrich</name>"
                     "<desc>&#xFFFE;</desc></wpt></gpx>");
    Result<GpsData> d = import(dir.path() / "latin1.gpx");
    ASSERT_TRUE(d) << d.error();
    const std::string json = json_of(*d);
    // The Latin-1 name arrives converted, and the whole JSON checks as UTF-8.
    EXPECT_TRUE(is_valid_utf8(json));
    EXPECT_NE(json.find("\"name\":\"Zürich\""), std::string::npos) << json;
    // A message quoting the input is cut between characters.
    test::write_file(dir.path() / "amp.gpx", "<gpx><wpt lat='1' lon='2'><name>&" + std::string(30, 'x') + "éééééé</name></wpt></gpx>");
    // Each name starts with a bare '&' and runs long enough to be cut in the message. The expected
    // text shows the quote ending after 15 of the 17 é, then an ellipsis.
    test::write_file(dir.path() / "amp2.gpx", "<gpx><wpt lat='1' lon='2'><name>&ééééééééééééééééé</name></wpt></gpx>");
    for (const char* file : {"amp.gpx", "amp2.gpx"}) {
        Result<GpsData> bad = import(dir.path() / file);
        ASSERT_FALSE(bad);
        EXPECT_TRUE(is_valid_utf8(bad.error())) << bad.error();
    }
    Result<GpsData> amp2 = import(dir.path() / "amp2.gpx");
    EXPECT_EQ(amp2.error(), "GPX parse error in amp2.gpx: line 1: unterminated entity reference in '&ééééééééééééééé…'");
}

TEST(ImportFile, AHugeBadTokenIsCutInTheMessage) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "long.gpx";
    test::write_file(file, "<gpx><wpt lat=\"" + std::string(50'000'000, '9') + "\" lon=\"0\"/></gpx>");
    Result<GpsData> d = import(file);
    ASSERT_FALSE(d);
    // Of the 50-million-digit token only the first 40 characters are quoted, followed by an
    // ellipsis.
    EXPECT_EQ(d.error(), "GPX parse error in long.gpx: line 1: latitude '" + std::string(40, '9') +
                             "…' of <wpt> is not a number from -90 to 90");
}

// ---- what is not an ordinary file, and sizes ----

TEST(ImportFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    test::TempDir dir;
    const std::filesystem::path base = dir.path();
    std::vector<std::filesystem::path> fifos;
    for (const char* name : {"pipe.gpx", "pipe.kml", "pipe.kmz", "pipe.gdb"}) {
        ASSERT_EQ(::mkfifo((base / name).c_str(), 0600), 0);
        fifos.push_back(base / name);
    }
    // These links lead to /dev/zero, a device that never reaches end of file.
    for (const char* name : {"zero.gpx", "zero.kml", "zero.kmz"})
        std::filesystem::create_symlink("/dev/zero", base / name);
    std::filesystem::create_directory(base / "folder.gpx");
    std::filesystem::create_directory(base / "folder.kml");

    // Should an import wait on a FIFO, a writer that opens and closes it sets it free.
    std::atomic<bool> done = false, waited = false;
    // The watchdog acts only after 10 seconds. A non-blocking open for writing succeeds only while
    // a reader holds the FIFO, so success means an import was waiting on it, and the close then
    // gives that reader end of file.
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (std::chrono::steady_clock::now() < until) continue;
            for (const auto& fifo : fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    waited = true;
                    ::close(fd);
                }
            }
        }
    });
    struct C {
        const char* name;
        const char* message;
    };
    const C cases[] = {
        {"pipe.gpx", "Cannot open pipe.gpx: Not a regular file"},
        {"pipe.kml", "Cannot read pipe.kml: Not a regular file"},
        {"pipe.kmz", "Cannot open pipe.kmz: Not a regular file"},
        {"pipe.gdb", "Cannot open pipe.gdb: Not a regular file"},
        {"zero.gpx", "Cannot open zero.gpx: Not a regular file"},
        {"zero.kml", "Cannot read zero.kml: Not a regular file"},
        {"zero.kmz", "Cannot open zero.kmz: Not a regular file"},
        {"folder.gpx", "Cannot open folder.gpx: Is a directory"},
        {"folder.kml", "Cannot read folder.kml: Is a directory"},
    };
    for (const C& c : cases) {
        Result<GpsData> d = import(base / c.name);
        // A success is printed as 'no error' so it shows up as a mismatch.
        EXPECT_EQ(d ? std::string("no error") : d.error(), c.message);
    }
    done = true;
    watchdog.join();
    // Fails if the watchdog ever had to release a FIFO.
    EXPECT_FALSE(waited) << "an import waited on a FIFO";
}

TEST(ImportFile, HugeFilesFailWithoutBeingHeldWhole) {
    test::TempDir dir;
    // Sparse: 6 GiB of zero bytes that take no room on the disk.
    for (const char* name : {"zeros.gpx", "zeros.kml", "zeros.kmz"}) {
        const int fd = ::open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // off_t{6} << 30 is 6 GiB. ftruncate extends the file without writing to it, so it stays
        // sparse.
        ASSERT_EQ(::ftruncate(fd, off_t{6} << 30), 0);
        ::close(fd);
    }
    struct C {
        const char* name;
        const char* message;
    };
    // Each format fails in its own way: GPX at its 64 MiB limit on text or markup, KML on its
    // size, KMZ because zero bytes are not a zip archive.
    const C cases[] = {
        {"zeros.gpx", "GPX parse error in zeros.gpx: line 1: text or markup longer than 64 MiB"},
        {"zeros.kml", "Cannot read zeros.kml: File too large"},
        {"zeros.kmz", "Not a zip archive"},
    };
    for (const C& c : cases) {
        Result<GpsData> d = import(dir.path() / c.name);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), c.message);
    }
    // The bound of a KML file is the one of the KML inside a KMZ, 100 MiB.
    const int fd = ::open((dir.path() / "edge.kml").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 104857600 is 100 MiB, and one byte past it is refused.
    ASSERT_EQ(::ftruncate(fd, 104'857'600 + 1), 0);
    ::close(fd);
    Result<GpsData> over = import(dir.path() / "edge.kml");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Cannot read edge.kml: File too large");
}

TEST(ImportFile, PathsHoldingNulAreRefused) {
    test::TempDir dir;
    const std::string base = dir.path().string();
    test::write_file(dir.path() / "a.gpx", R"(<gpx><wpt lat="1" lon="2"/></gpx>)");
    test::write_file(dir.path() / "a", "<kml/>");
    using namespace std::string_literals;
    struct C {
        std::string path;
        std::string message;
    };
    // Cut at the NUL, these names would lead to a.gpx or a, and both exist, so the refusal shows
    // the whole name is checked. The message says read for KML and open for the other formats.
    const C cases[] = {
        {base + "/a.gpx\0.kml"s, "Cannot read a.gpx\0.kml: File name contains a NUL byte"s},
        {base + "/a.gpx\0.kmz"s, "Cannot open a.gpx\0.kmz: File name contains a NUL byte"s},
        {base + "/a.gpx\0.gdb"s, "Cannot open a.gpx\0.gdb: File name contains a NUL byte"s},
        {base + "/a\0.gpx"s, "Cannot open a\0.gpx: File name contains a NUL byte"s},
    };
    for (const C& c : cases) {
        Result<GpsData> d = import_file(build_settings(), c.path);
        ASSERT_FALSE(d) << c.path;
        EXPECT_EQ(d.error(), c.message);
    }
}

}  // namespace
}  // namespace wm

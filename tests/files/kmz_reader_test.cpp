/*
 * Tests read_kmz, which takes an open file descriptor of a zip archive, picks one KML entry and
 * parses it like KML, labelling the result "kmz" with the given source name. make_zip builds each
 * archive with libzip, with a chosen compression method and optional AES encryption per entry.
 * kmz() opens the file and hands the descriptor over. The cases fix the entry choice, the error
 * texts, the unsupported methods, the exact size limit and the replacement of invalid UTF-8.
 */
#include "kmz_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <zip.h>

#include <memory>

#include "test_app.h"

namespace wm {
namespace {

using test::TempDir;

// One archive entry to write; method takes a libzip ZIP_CM_* constant.
struct Entry {
    std::string name;
    std::string data;
    bool encrypt = false;
    zip_int32_t method = ZIP_CM_DEFLATE;
};

std::string placemark(std::string_view name) {
    return "<kml><Placemark><name>" + std::string(name) +
           "</name><Point><coordinates>1,2</coordinates></Point></Placemark></kml>";
}

// ASSERT in a void helper only returns from it, so callers see the failure but keep running.
void make_zip(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_TRUE(z) << err;
    for (const Entry& e : entries) {
        // With freep 0, libzip reads e.data without owning it; the data is read when zip_close
        // writes the archive, so entries must stay alive until then.
        zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
        ASSERT_TRUE(src);
        zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(idx, 0) << zip_strerror(z);
        ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), e.method, 0), 0) << zip_strerror(z);
        if (e.encrypt) {
            // Uses a fixed password, which the reader never supplies.
            ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, "secret"), 0)
                << zip_strerror(z);
        }
    }
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

Result<GpsData> kmz(const std::filesystem::path& path) {
    // EXPECT instead of ASSERT, because a helper returning a value cannot use ASSERT.
    UniqueFd fd(::open(path.c_str(), O_RDONLY));
    EXPECT_TRUE(fd);
    return read_kmz(std::move(fd), path.filename().string());
}

// Collapses a result into one string: the error text, "no waypoint", or the first waypoint's name
// ("-" when absent).
std::string chosen_name(const Result<GpsData>& d) {
    if (!d) return "error: " + d.error();
    if (d->waypoints.empty()) return "no waypoint";
    return d->waypoints[0].name.value_or("-");
}

TEST(KmzReader, ChoosesTheEntry) {
    // The encrypted cases need AES-256 support in the linked libzip.
    ASSERT_TRUE(zip_encryption_method_supported(ZIP_EM_AES_256, 1));
    TempDir dir;
    struct C {
        std::vector<Entry> entries;
        std::string expect;
    };
    // A doc.kml entry in any letter case wins over other .kml entries, including one in a folder.
    // Otherwise the first entry ending in .kml in any case is taken. An encrypted entry after
    // doc.kml is never read.
    const C cases[] = {
        {{{"a.kml", placemark("a")}, {"DOC.KML", placemark("doc")}}, "doc"},
        {{{"files/doc.kml", placemark("files")}, {"x.kml", placemark("x")}}, "files"},
        {{{"readme.txt", "hi"}, {"b.KmL", placemark("b")}, {"c.kml", placemark("c")}}, "b"},
        {{{"readme.txt", "hi"}}, "error: No .kml document found inside KMZ archive"},
        {{{"doc.kml", placemark("doc")}, {"late.kml", "x", true}}, "doc"},
        // An encrypted entry fails the scan with libzip's own text, unless doc.kml came first.
        {{{"early.txt", "x", true}, {"doc.kml", placemark("doc")}}, "error: No password provided"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto path = dir.path() / ("c" + std::to_string(i) + ".kmz");
        make_zip(path, cases[i].entries);
        Result<GpsData> d = kmz(path);
        EXPECT_EQ(chosen_name(d), cases[i].expect) << i;
        if (d) {
            EXPECT_EQ(d->format, "kmz");
            EXPECT_EQ(d->source, path.filename().string());
        }
    }
}

TEST(KmzReader, EmptyArchiveAndNotAnArchive) {
    TempDir dir;
    // A bare end-of-central-directory record: its signature plus 18 zero bytes describes an
    // archive with no entries.
    const std::string eocd = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    test::write_file(dir.path() / "empty.kmz", eocd);
    Result<GpsData> empty = kmz(dir.path() / "empty.kmz");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "No .kml document found inside KMZ archive");
    test::write_file(dir.path() / "text.kmz", "not a zip at all, just some text here");
    Result<GpsData> text = kmz(dir.path() / "text.kmz");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "Not a zip archive");
}

TEST(KmzReader, UnsupportedCompressionMethodFailsAtTheScan) {
    TempDir dir;
    const auto path = dir.path() / "m.kmz";
    make_zip(path, {{"odd.txt", "some data", false, ZIP_CM_STORE}, {"doc.kml", placemark("doc")}});
    // Rewrite the method of the first entry (local header and central directory) to 6 (implode).
    std::string bytes = test::read_file(path);
    // The first headers found belong to odd.txt, which was added first and stored, so its data
    // bytes cannot hide a header signature.
    const std::size_t local = bytes.find(std::string("PK\x03\x04", 4));
    const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    // The compression method sits at offset 8 of a local header and offset 10 of a central
    // directory header. Only its low byte changes, since the high byte is already zero.
    bytes[local + 8] = 6;  // implode
    bytes[central + 10] = 6;
    test::write_file(path, bytes);
    Result<GpsData> d = kmz(path);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "Compression method not supported");

    // Runs only where the linked libzip can decompress bzip2.
    if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
        // libzip could decompress bzip2, but a KMZ holds only stored and deflated entries.
        make_zip(path, {{"doc.kml", placemark("doc"), false, ZIP_CM_BZIP2}});
        Result<GpsData> b = kmz(path);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), "Compression method not supported");
    }
}

TEST(KmzReader, SizeLimitIsExact) {
    TempDir dir;
    const std::string head = "<kml><Placemark><name>big</name><Point><coordinates>1,2</coordinates></Point></Placemark>";
    const std::string tail = "</kml>";
    // Spaces inside the kml element pad the document to exactly kKmzMaxKmlBytes (104,857,600 = 100
    // × 1024 × 1024) while it stays parsable.
    std::string doc = head + std::string(kKmzMaxKmlBytes - head.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(doc.size(), 104'857'600u);
    const auto path = dir.path() / "big.kmz";
    make_zip(path, {{"doc.kml", doc}});
    EXPECT_EQ(chosen_name(kmz(path)), "big");
    // One more byte than the limit is refused before parsing.
    doc.insert(head.size(), " ");
    make_zip(path, {{"doc.kml", doc}});
    Result<GpsData> over = kmz(path);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "KML inside the KMZ is too large (over 100 MB).");
}

TEST(KmzReader, InvalidUtf8BecomesReplacementCharacters) {
    TempDir dir;
    const auto path = dir.path() / "latin1.kmz";
    make_zip(path, {{"doc.kml", placemark("caf\xE9")}});
    // The lone Latin-1 byte becomes one replacement character instead of failing the read.
    EXPECT_EQ(chosen_name(kmz(path)), "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace wm

/*
 * Tests how the tools a map build needs are found, probed and downloaded. find_mkgmap_jar searches
 * the data folder's tools folder, java_available follows PATH, and both are reported as JSON,
 * directly and through the check_build_tools command. download_mkgmap runs against a loopback HTTP
 * server. The DownloadMkgmap fixture serves a release archive and sets its SHA-256 as the expected
 * digest. It also has routes that answer 404, answer too much, or never end. Each test checks the
 * returned path or error, the "build-log" messages, and what is left in the tools folder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "build_tools.h"
#include "garmin_test_support.h"
#include "process.h"
#include "sha256.h"
#include "test_app.h"

namespace wm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using test::ZipEntry;

// Digests of the empty input and of "abc", as lowercase hex.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A default BuildTools writes its missing jar path as JSON null rather than leaving the key out;
// the initializer order is java, mkgmap, path.
TEST(BuildToolsJson, NullPathIsWritten) {
    EXPECT_EQ(build_tools_json({}), R"({"java":false,"mkgmap":false,"mkgmap_path":null})");
    EXPECT_EQ(build_tools_json({true, true, "/t/mkgmap.jar"}),
              R"({"java":true,"mkgmap":true,"mkgmap_path":"/t/mkgmap.jar"})");
}

class FindJar : public ::testing::Test {
protected:
    // Dereferences data_dir() without a check, so these tests need a TestApp that has a data
    // folder.
    fs::path tools() const { return *app_.data_dir() / "tools"; }
    test::TestApp app_;
};

// The search creates the tools folder as a side effect, even when it finds no jar.
TEST_F(FindJar, CreatesTheToolsFolderAndFindsNothingInIt) {
    EXPECT_FALSE(find_mkgmap_jar(app_));
    EXPECT_TRUE(fs::is_directory(tools()));
}

// A jar directly in the tools folder is taken before any jar in a subfolder.
TEST_F(FindJar, TopLevelJarWinsOverReleaseFolders) {
    fs::create_directories(tools() / "mkgmap-r1");
    write_file(tools() / "mkgmap-r1" / "mkgmap.jar", "a");
    write_file(tools() / "mkgmap.jar", "b");
    EXPECT_EQ(find_mkgmap_jar(app_), tools() / "mkgmap.jar");
}

// The expected folder comes from test::listing_order, so the test holds whatever order the file
// system lists entries in. The plain file "not-a-folder" is passed over because only directories
// are searched.
TEST_F(FindJar, FirstReleaseFolderOfTheListingWins) {
    for (const char* d : {"rel-a", "rel-b", "rel-c"}) {
        fs::create_directories(tools() / d);
        write_file(tools() / d / "mkgmap.jar", d);
    }
    write_file(tools() / "not-a-folder", "x");
    std::string first;
    for (const auto& name : test::listing_order(tools()))
        if (fs::is_directory(tools() / name)) {
            first = name;
            break;
        }
    EXPECT_EQ(find_mkgmap_jar(app_), tools() / first / "mkgmap.jar");
}

// Only one level of subfolders is searched, so a/b/mkgmap.jar is not found. A subfolder that is a
// link to a directory does count, and the path returned keeps the link's name, not its target.
TEST_F(FindJar, LinkedReleaseFolderCountsButTwoDeepDoesNot) {
    fs::create_directories(tools() / "a" / "b");
    write_file(tools() / "a" / "b" / "mkgmap.jar", "deep");
    EXPECT_FALSE(find_mkgmap_jar(app_));

    fs::path outside = *app_.data_dir() / "elsewhere";
    fs::create_directories(outside);
    write_file(outside / "mkgmap.jar", "linked");
    fs::create_symlink(outside, tools() / "linked");
    EXPECT_EQ(find_mkgmap_jar(app_), tools() / "linked" / "mkgmap.jar");
}

TEST(JavaProbe, FollowsTheSearchPath) {
    // Needs a real java on PATH. Each PathOverride replaces PATH only for its block.
    EXPECT_TRUE(java_available()) << "java must be installed for these tests";
    test::TempDir bin;
    {
        test::PathOverride path(bin.path().string());
        EXPECT_FALSE(java_available());
    }
    // A java that exits 3 counts as absent; one that exits 0 counts as present even when it writes
    // to stdout and stderr.
    test::write_script(bin.path() / "java", "exit 3\n");
    {
        test::PathOverride path(bin.path().string());
        EXPECT_FALSE(java_available());
    }
    test::write_script(bin.path() / "java", "echo noise; echo more >&2; exit 0\n");
    {
        test::PathOverride path(bin.path().string());
        EXPECT_TRUE(java_available());
    }
}

// First run with the real PATH and no jar; second run with an empty PATH and a jar in place, so
// the two flags flip.
TEST(CheckBuildTools, ReportsBothToolsThroughTheCommand) {
    test::TestApp app;
    auto none = test::run_garmin_command("check_build_tools", "{}", app);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, R"({"java":true,"mkgmap":false,"mkgmap_path":null})");

    const fs::path jar = *app.data_dir() / "tools" / "mkgmap.jar";
    write_file(jar, "jar");
    test::TempDir empty_bin;
    // This PathOverride lasts until the end of the test, so it covers the second command.
    test::PathOverride path(empty_bin.path().string());
    auto found = test::run_garmin_command("check_build_tools", "{}", app);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, R"({"java":false,"mkgmap":true,"mkgmap_path":")" + jar.string() + "\"}");
}

// A data folder error is not passed on: the check reports no jar, and Java is still probed.
TEST(CheckBuildTools, UnusableDataFolderGivesNoJarWithoutError) {
    test::TestApp failing;
    failing.data_dir_error = "no data folder";
    BuildTools none = check_build_tools(failing);
    EXPECT_TRUE(none.java);
    EXPECT_FALSE(none.mkgmap);
    EXPECT_FALSE(none.mkgmap_path);

    test::TempDir temp;
    write_file(temp.path() / "blocker", "file");
    // The data folder lies below a regular file, so the tools folder cannot be made and tools_dir
    // fails with the system's "Not a directory".
    test::TestApp blocked(temp.path() / "blocker" / "data");
    BuildTools tools = check_build_tools(blocked);
    EXPECT_FALSE(tools.mkgmap);
    EXPECT_FALSE(tools.mkgmap_path);
    auto dir = tools_dir(blocked);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error(), "Not a directory");
}

// The release served from a loopback server, with its digest set as the build's.
class DownloadMkgmap : public ::testing::Test {
protected:
    void SetUp() override {
        release_ = test::mkgmap_release_zip();
        // The handler runs on the server's thread, so the request count and served_ are guarded by
        // mutex_. An empty served_ means the release is served.
        server_.routes().Get("/download/mkgmap-r4924.zip", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests_;
            res.set_content(served_.empty() ? release_ : served_, "application/zip");
        });
        server_.routes().Get("/gone/download/mkgmap-r4924.zip",
                             [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // 3,000,000 bytes, past the 1,000,000-byte limit that the size test sets.
        server_.routes().Get("/big/download/mkgmap-r4924.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(3'000'000, 'z'), "application/zip");
        });
        // An answer without end, read only as far as the client reads.
        server_.routes().Get("/endless/download/mkgmap-r4924.zip", [this](const httplib::Request&, httplib::Response& res) {
            // Writes 64 KiB pieces until the sink refuses one, which happens once the client stops
            // reading. endless_served_ is atomic because the test thread reads it.
            res.set_chunked_content_provider("application/zip", [this](size_t, httplib::DataSink& sink) {
                static const std::string piece(64 * 1024, 'z');
                if (!sink.write(piece.data(), piece.size())) return false;
                endless_served_ += piece.size();
                return true;
            });
        });
        server_.start();
        // By default, downloads go to this server, and the digest of the release is expected.
        app_.settings_.mkgmap_site_url = server_.base_url();
        app_.settings_.mkgmap_sha256 = sha256_hex(release_);
    }

    // Sets the expected digest to the new bytes as well, so the integrity check passes and later
    // steps are what gets tested.
    void serve(std::string bytes) {
        std::lock_guard lock(mutex_);
        served_ = std::move(bytes);
        app_.settings_.mkgmap_sha256 = sha256_hex(served_);
    }

    fs::path tools() const { return *app_.data_dir() / "tools"; }
    std::vector<std::string> logs() const { return app_.payloads("build-log"); }

    test::LocalServer server_;
    test::TestApp app_;
    std::string release_;
    std::mutex mutex_;
    std::string served_;
    int requests_ = 0;
    std::atomic<std::uint64_t> endless_served_{0};
};

// Runs the command twice. The second run must overwrite a damaged jar. The served release must
// hold the same jar as /usr/share/mkgmap.
TEST_F(DownloadMkgmap, InstallsTheReleaseThroughTheCommand) {
    const fs::path jar = tools() / "mkgmap-r4924" / "mkgmap.jar";
    for (int run = 0; run < 2; ++run) {
        if (run == 1) write_file(jar, "damaged");  // the second run overwrites the unpacked files
        auto answer = test::run_garmin_command("download_mkgmap", "{}", app_);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, "\"" + jar.string() + "\"");
        EXPECT_EQ(read_file(jar), read_file("/usr/share/mkgmap/mkgmap.jar"));
        EXPECT_EQ(read_file(tools() / "mkgmap-r4924" / "README.txt"), "mkgmap test release\n");
    }
    EXPECT_EQ(logs(), (std::vector<std::string>{"\"Downloading mkgmap…\"", "\"Extracting mkgmap…\"",
                                                "\"mkgmap installed\"", "\"Downloading mkgmap…\"",
                                                "\"Extracting mkgmap…\"", "\"mkgmap installed\""}));
    // Only the unpacked release folder remains, so the downloaded archive has been deleted.
    EXPECT_EQ(test::listing_order(tools()), std::vector<std::string>{"mkgmap-r4924"}) << "the archive is not kept";
    std::lock_guard lock(mutex_);
    EXPECT_EQ(requests_, 2);
}

TEST_F(DownloadMkgmap, DigestMismatchUnpacksNothing) {
    const std::string expected = app_.settings_.mkgmap_sha256;
    {
        // served_ is set directly, not through serve(), so the expected digest stays the release's
        // and the check fails.
        std::lock_guard lock(mutex_);
        served_ = test::make_zip({{"mkgmap-r4924/mkgmap.jar", "tampered"}});
    }
    auto r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkgmap download failed its integrity check (expected " + expected + ", got " +
                             sha256_hex(served_) + "). Try again.");
    // Only "Downloading" is logged: the failure comes before extraction.
    EXPECT_TRUE(test::listing_order(tools()).empty());
    EXPECT_EQ(logs(), std::vector<std::string>{"\"Downloading mkgmap…\""});
}

// With no expected digest, the download is refused before any request is sent or any log is
// written.
TEST_F(DownloadMkgmap, UnsetDigestRefusesBeforeDownloading) {
    app_.settings_.mkgmap_sha256.clear();
    auto r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Get mkgmap is not available in this build: the expected digest of mkgmap-r4924.zip (build setting "
              "WAYFARROW_MKGMAP_SHA256) is not set.");
    EXPECT_TRUE(test::listing_order(tools()).empty());
    EXPECT_TRUE(logs().empty());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(requests_, 0) << "nothing is downloaded";
}

TEST_F(DownloadMkgmap, RequestFailures) {
    app_.settings_.mkgmap_site_url = server_.base_url() + "/gone";
    auto r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Download failed: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("404"), std::string::npos) << r.error();

    // Port 1 on loopback refuses the connection, a failure with no HTTP status.
    app_.settings_.mkgmap_site_url = "http://127.0.0.1:1";
    r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Download failed: ", 0), 0u) << r.error();
}

TEST_F(DownloadMkgmap, AnArchivePastTheBoundIsStoppedAndRemoved) {
    // 1,000,000 bytes is reported as "1 MB" in the message.
    app_.settings_.mkgmap_limit_bytes = 1'000'000;
    for (const char* prefix : {"/endless", "/big"}) {
        app_.settings_.mkgmap_site_url = server_.base_url() + prefix;
        auto r = download_mkgmap(app_);
        ASSERT_FALSE(r) << prefix;
        EXPECT_EQ(r.error(),
                  "mkgmap download stopped: the archive is larger than 1 MB, the limit of this build (setting "
                  "WAYFARROW_MKGMAP_LIMIT_MB)")
            << prefix;
        // Each case checks the tools folder is empty, so the partial archive of the case before
        // does not remain either.
        EXPECT_TRUE(test::listing_order(tools()).empty()) << prefix << ": the partial file is removed";
    }
    // Less than 64 MiB served shows the client stopped reading the endless answer once past the
    // limit.
    EXPECT_LT(endless_served_.load(), 64u * 1024 * 1024) << "the endless answer was read no further";
    EXPECT_EQ(logs(), (std::vector<std::string>{"\"Downloading mkgmap…\"", "\"Downloading mkgmap…\""}));
}

// At the process's file-size limit, an archive too large to keep and an entry
// too large to unpack fail with the system's File too large: the jar
// installed before stays whole and no temporary file is left.
TEST_F(DownloadMkgmap, PastTheFileSizeLimitTheInstalledJarStays) {
    // Ignoring the signal makes a write past RLIMIT_FSIZE fail with EFBIG ("File too large")
    // instead of ending the process.
    ignore_file_size_signal();  // as the program does
    const fs::path jar = tools() / "mkgmap-r4924" / "mkgmap.jar";
    fs::create_directories(jar.parent_path());
    write_file(jar, "the jar installed before");
    constexpr rlim_t kLimit = 1'000'000;
    // The archive case relies on the release itself being larger than the limit. The entry case
    // uses 3,000,000 repeated bytes, which deflate to below the limit but unpack to above it.
    ASSERT_GT(release_.size(), kLimit);
    struct Case {
        const char* what;
        std::string archive;  // smaller than the limit only when deflated
        std::string error;
    } cases[] = {
        {"archive", release_, "Cannot save the download in " + tools().string() + ": File too large"},
        {"entry", test::make_zip({{"mkgmap-r4924/mkgmap.jar", std::string(3'000'000, 'j')}}),
         "Extract failed: cannot write " + jar.string() + ": File too large"},
    };
    for (const Case& c : cases) {
        serve(c.archive);
        // Starts as a failure so that r holds a value before the scoped call assigns the real
        // result.
        Result<std::string> r = fail("not run");
        {
            // The limit covers only the download, so read_file and the listings below run without
            // it.
            test::FileSizeLimit limit(kLimit);
            r = download_mkgmap(app_);
        }
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        const std::string kept = read_file(jar);
        EXPECT_TRUE(kept == "the jar installed before") << c.what << ": the jar now holds " << kept.size() << " bytes";
        // The tools folder holds only the release folder, so the archive is not left. The release
        // folder holds only mkgmap.jar, so no temporary file is left beside it.
        EXPECT_EQ(test::listing_order(tools()), std::vector<std::string>{"mkgmap-r4924"}) << c.what;
        EXPECT_EQ(test::listing_order(jar.parent_path()), std::vector<std::string>{"mkgmap.jar"}) << c.what;
    }
}

// The data folder error is returned word for word, and nothing is logged.
TEST_F(DownloadMkgmap, DataFolderErrorComesAlone) {
    app_.data_dir_error = "The data folder is unknown";
    auto r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The data folder is unknown");
    EXPECT_TRUE(logs().empty());
}

TEST_F(DownloadMkgmap, NotAZipArchive) {
    serve("this is no archive at all");
    auto r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Bad zip archive: ", 0), 0u) << r.error();
}

// Files already extracted stay even though no jar was found.
TEST_F(DownloadMkgmap, ArchiveWithoutJar) {
    serve(test::make_zip({{"mkgmap-r4924/", "", ZipEntry::Kind::folder}, {"mkgmap-r4924/doc.txt", "d"}}));
    auto r = download_mkgmap(app_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkgmap.jar not found after extraction");
    EXPECT_EQ(read_file(tools() / "mkgmap-r4924" / "doc.txt"), "d");
}

// Each archive tries to write outside the tools folder. It uses a parent reference, an absolute
// path, a symlink entry with a file below it, the link already in the tools folder, or backslash
// separators. Every case must fail with "Extract failed" and leave nothing outside, nothing at
// data/evil, and no link entry in place.
TEST_F(DownloadMkgmap, UnsafeArchivesWriteNothingOutsideTheToolsFolder) {
    const fs::path data = *app_.data_dir();
    const fs::path outside = data / "outside";
    fs::create_directories(outside);
    // A link inside the tools folder that leads out of it, as a leftover could.
    fs::create_directories(tools());
    // The link is made before any extraction, so the "through a link" cases meet it on disk.
    fs::create_symlink(outside, tools() / "escape");

    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    } cases[] = {
        {"parent", {{"mkgmap-r4924/ok.txt", "fine"}, {"../evil", "evil"}}},
        {"nested parent", {{"mkgmap-r4924/../../evil", "evil"}}},
        {"absolute", {{(outside / "evil").string(), "evil"}}},
        {"symlink", {{"mkgmap-r4924/link", outside.string(), ZipEntry::Kind::symlink},
                     {"mkgmap-r4924/link/evil", "evil"}}},
        {"through a link", {{"escape/evil", "evil"}}},
        {"folder through a link", {{"escape/sub/", "", ZipEntry::Kind::folder}}},
        {"backslash", {{"..\\evil", "evil"}}},
    };
    for (const auto& c : cases) {
        serve(test::make_zip(c.entries));
        auto r = download_mkgmap(app_);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().rfind("Extract failed: ", 0), 0u) << c.what << ": " << r.error();
        EXPECT_TRUE(test::listing_order(outside).empty()) << c.what;
        EXPECT_FALSE(fs::exists(data / "evil")) << c.what;
        EXPECT_FALSE(fs::exists(tools() / "mkgmap-r4924" / "link")) << c.what;
    }
    // What came before the bad entry stays, inside the tools folder.
    EXPECT_EQ(read_file(tools() / "mkgmap-r4924" / "ok.txt"), "fine");
}

}  // namespace
}  // namespace wm

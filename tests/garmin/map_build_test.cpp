#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>

#include "build_tools.h"
#include "child_process.h"
#include "garmin_test_support.h"
#include "map_build.h"
#include "process.h"
#include "sha256.h"
#include "test_app.h"
#include "unique_fd.h"

namespace wm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(SafeMapName, KeepsLettersDigitsAndDashes) {
    // Each case pairs an input name with the expected safe name: letters, digits and dashes of any
    // script stay; every other character, and each invalid byte, becomes one "_"; an empty name
    // becomes "region".
    struct Case {
        std::string name, safe;
    } cases[] = {
        {"My Region", "My_Region"},
        {"", "region"},
        {"Café-Δέλτα", "Café-Δέλτα"},
        {"٣४৫", "٣४৫"},           // Arabic-Indic, Devanagari and Bengali digits (Nd)
        {"Ⅻ½²", "Ⅻ½²"},          // Nl and No
        {"a.b/c", "a_b_c"},
        {"trip😀", "trip_"},     // one character, one "_"
        {"  ", "__"},
        {"x_y", "x_y"},
        {std::string("ab\xff"), "ab_"},
        // Bound to 240 bytes, whole characters, so folder and file fit a 255-byte name.
        {std::string(300, 'a'), std::string(240, 'a')},
        {std::string(239, 'b') + "\u00e9", std::string(239, 'b')},
        {std::string(238, 'c') + "\u00e9\u00e9", std::string(238, 'c') + "\u00e9"},
        {std::string(241, ' '), std::string(240, '_')},
    };
    // Bound cases: 239 'b' plus "é" (2 bytes) would make 241 bytes, so the "é" is dropped whole.
    // 238 'c' plus "éé" keeps one "é" for exactly 240 bytes. 241 spaces become 240 underscores.
    for (const auto& c : cases) EXPECT_EQ(safe_map_name(c.name), c.safe) << c.name;
}

TEST(OverpassMapUrl, ShortestPlainNumbers) {
    EXPECT_EQ(overpass_map_url("https://o.test", {-84.5, 30, -84, 30.75}),
              "https://o.test/api/map?bbox=-84.5,30,-84,30.75");
    // The numbers are never written with an exponent: 1e-7 prints as 0.0000001 and -0.0 keeps its
    // sign as "-0". The order is west,south,east,north.
    EXPECT_EQ(overpass_map_url("http://h", {0.1, 1e-7, 123456789012, -0.0}),
              "http://h/api/map?bbox=0.1,0.0000001,123456789012,-0");
}

TEST(MkgmapArguments, OneArgumentPerRowWithTheOutputFolderJoined) {
    auto args = mkgmap_arguments("/t/mkgmap-r4924/mkgmap.jar", "My Region", "/d/builds/My_Region-5", 17654321);
    // The map number becomes --mapname, and the input region.osm sits inside the output folder.
    EXPECT_EQ(args, (std::vector<std::string>{
                        "-Xmx4g", "-jar", "/t/mkgmap-r4924/mkgmap.jar", "--gmapsupp", "--description=My Region",
                        "--route", "--add-pois-to-areas", "--mapname=17654321", "--family-name=WayfarrowMaps",
                        "--series-name=Wayfarrow Maps Custom", "--output-dir=/d/builds/My_Region-5",
                        "/d/builds/My_Region-5/region.osm"}));
}

TEST(LastLines, LastFiveInFileOrder) {
    EXPECT_EQ(last_lines("1\n2\n3\n4\n5\n6\n7\n8\n", 5), "4\n5\n6\n7\n8");
    EXPECT_EQ(last_lines("1\n2\n3\n4\n5\n6\n7\n8", 5), "4\n5\n6\n7\n8");
    // CRLF endings come out as "\n", while a lone "\r" stays as it is. A final newline adds no
    // empty line, so "\n" alone gives "".
    EXPECT_EQ(last_lines("1\r\n2\r\n3\r\n", 5), "1\n2\n3");
    EXPECT_EQ(last_lines("a\rb\n\nc", 5), "a\rb\n\nc");
    EXPECT_EQ(last_lines("x\r", 5), "x\r");
    EXPECT_EQ(last_lines("", 5), "");
    EXPECT_EQ(last_lines("\n", 5), "");
}

// An OpenStreetMap document of exactly `size` bytes (padded inside with white space).
std::string osm_of_size(std::size_t size) {
    const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">", tail = "</osm>\n";
    // size must be at least the length of head plus tail, or the padding count wraps around.
    return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

// Answers of an extract service that are not OpenStreetMap data.
const std::string kRateLimited =
    "{\"error\": \"rate_limited\", \"remark\": \"runtime error: too many requests " + std::string(2000, '.') + "\"}";
// Both fixed answers are padded with 2000 characters, past the 1024 bytes that the /exact route
// shows to be enough, so only the content check can refuse them.
const std::string kHtmlPage = "<!DOCTYPE html>\n<html><head><title>504 Gateway Timeout</title></head><body>" +
                              std::string(2000, ' ') + "</body></html>\n";

// Our extract, cut off inside an element, as a service that broke off might send it.
std::string broken_osm() {
    const std::string whole = read_file(fs::path(WM_GARMIN_TESTDATA_DIR) / "region.osm");
    // 700 bytes of the real extract, an unfinished node, 400 spaces and a wrong closing tag. That
    // is 700 + 19 + 400 + 9 = 1128 bytes, past the 1024-byte minimum, so only mkgmap finds the
    // fault.
    return whole.substr(0, 700) + "<node id=\"77\" lat=\n" + std::string(400, ' ') + "</wrong>\n";
}

// 2.25 is the area of a 1.5 × 1.5 degree box, checked in the first test.
constexpr const char* kMaxMessage =
    "Region too large (2.25 deg²; max 2). Select a smaller area — county-sized regions build best.";
constexpr const char* kJavaMessage = "Java not found. Install it with: apt install default-jre";

// A build against a loopback Overpass with its own answers per path prefix.
class MapBuild : public ::testing::Test {
protected:
    void SetUp() override {
        extract_ = read_file(fs::path(WM_GARMIN_TESTDATA_DIR) / "region.osm");
        ASSERT_GT(extract_.size(), 1024u);
        auto& r = server_.routes();
        // The first segment picks the answer, so one server can play several services: the tests
        // switch overpass_url between prefixes. Each request records its bbox parameter.
        r.Get(R"(/(\w+)/api/map)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string kind = req.matches[1];
            {
                std::lock_guard lock(mutex_);
                queries_.push_back(req.get_param_value("bbox"));
            }
            if (kind == "ok") res.set_content(extract_, "application/xml");
            else if (kind == "short") res.set_content(std::string(1023, ' '), "application/xml");
            else if (kind == "exact") res.set_content(osm_of_size(1024), "application/xml");
            else if (kind == "json") res.set_content(kRateLimited, "application/json");
            else if (kind == "html") res.set_content(kHtmlPage, "text/html");
            else if (kind == "broken") res.set_content(broken_osm(), "application/xml");
            else if (kind == "big") res.set_content(osm_of_size(3'000'000), "application/xml");
            else if (kind == "endless") serve_endless(res);
            else if (kind == "busy") res.status = 503;
            else res.status = 404;
        });
        server_.start();
        // By default builds fetch the real extract.
        app_.settings_.overpass_url = server_.base_url() + "/ok";
    }

    // A stand-in java first on the search path: "-version" succeeds, the run does `body`.
    void fake_java(const std::string& body) {
        // A "-version" probe exits 0 before anything is recorded. A real run writes its working
        // folder, then each argument on a line of its own, to java.record next to the script, and
        // then runs body.
        test::write_script(bin_.path() / "java",
                           "if [ \"$1\" = \"-version\" ]; then exit 0; fi\n"
                           "pwd > \"$0.record\"\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.record\"; done\n" +
                               body);
        path_.emplace(bin_.path().string() + ":" + std::getenv("PATH"));
    }
    // A stand-in mkgmap that writes gmapsupp.img and the map of its --mapname
    // (each when asked) as Garmin images, and exits with 0.
    void fake_mkgmap(bool gmapsupp, bool tile) {
        // The image bytes are written beside the script, and the script locates them through
        // dirname "$0".
        write_file(bin_.path() / "gmapsupp.bytes", test::garmin_img(2048, 'g'));
        write_file(bin_.path() / "tile.bytes", test::garmin_img(1024, 't'));
        // Takes the output folder and the map number from the arguments so the copies land where
        // the build looks for them.
        std::string body =
            "for a in \"$@\"; do case \"$a\" in --output-dir=*) out=\"${a#--output-dir=}\";; "
            "--mapname=*) number=\"${a#--mapname=}\";; esac; done\n"
            "dir=$(dirname \"$0\")\n";
        if (gmapsupp) body += "cp \"$dir/gmapsupp.bytes\" \"$out/gmapsupp.img\"\n";
        if (tile) body += "cp \"$dir/tile.bytes\" \"$out/$number.img\"\n";
        fake_java(body + "exit 0\n");
    }
    std::vector<std::string> fake_java_record() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(bin_.path() / "java.record"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    void install_jar() {
        fs::create_directories(tools() / "mkgmap-r4924");
        write_file(tools() / "mkgmap-r4924" / "mkgmap.jar", "stand-in");
    }
    fs::path tools() const { return *app_.data_dir() / "tools"; }
    fs::path builds() const { return *app_.data_dir() / "builds"; }
    // Expects exactly one work folder; with none it returns an empty path after recording the
    // failure.
    fs::path only_work_folder() const {
        auto names = test::listing_order(builds());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? fs::path() : builds() / names.front();
    }

    Result<std::string> build(const Bbox& bbox = {-84.5, 30.0, -84.49, 30.01}, const std::string& name = "My Region") {
        return build_img(app_, bbox, name);
    }
    std::vector<std::string> logs() const { return app_.payloads("build-log"); }

    // An answer without end: an OSM head, then white space as long as it is read.
    void serve_endless(httplib::Response& res) {
        // The first call sends the OSM head and every later call sends 64 KiB of spaces. The
        // provider stops once a write fails, that is, when the client has gone, and served_ counts
        // every byte that was written.
        res.set_chunked_content_provider("application/xml", [this](size_t offset, httplib::DataSink& sink) {
            static const std::string head = "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n";
            static const std::string piece(64 * 1024, ' ');
            const std::string& chunk = offset == 0 ? head : piece;
            if (!sink.write(chunk.data(), chunk.size())) return false;
            served_ += chunk.size();
            return true;
        });
    }

    // The real mkgmap of the system in the tools folder.
    void install_real_jar() {
        fs::create_directories(tools());
        // Placed at the top of the tools folder rather than in a release folder; builds using it
        // still succeed, so both places are searched.
        fs::copy_file("/usr/share/mkgmap/mkgmap.jar", tools() / "mkgmap.jar", fs::copy_options::overwrite_existing);
    }

    test::LocalServer server_;
    test::TestApp app_;
    test::TempDir bin_;
    std::atomic<std::uint64_t> served_{0};
    std::optional<test::PathOverride> path_;
    std::string extract_;
    std::mutex mutex_;
    std::vector<std::string> queries_;
};

TEST_F(MapBuild, RegionChecksComeFirstEvenWithoutJava) {
    test::TempDir empty;
    // PATH points at an empty folder, so any step that looked for java would fail with
    // kJavaMessage.
    test::PathOverride no_java(empty.path().string());
    struct Case {
        Bbox bbox;
        std::string message;
    } cases[] = {
        {{1, 0, 1, 1}, "Invalid region: select a rectangle on the map first"},
        {{0, 1, 1, 0.5}, "Invalid region: select a rectangle on the map first"},
        {{2, 0, 1, 1}, "Invalid region: select a rectangle on the map first"},
        {{0, 0, 1.5, 1.5}, kMaxMessage},
        {{0, 0, 2, 1}, kJavaMessage},                // exactly 2.0 goes on
        {{500, -300, 501, -299}, kJavaMessage},      // no range check on coordinates
    };
    // The first three cases are degenerate rectangles: zero width, south above north, and west
    // past east. 1.5 × 1.5 = 2.25 goes over the maximum, while 2 × 1 = 2.0 reaches the java check.
    for (const auto& c : cases) {
        auto r = build(c.bbox);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message) << c.bbox.west << "," << c.bbox.south << "," << c.bbox.east;
    }
    // No log lines and no builds folder: every check ran before anything was written.
    EXPECT_TRUE(logs().empty());
    EXPECT_FALSE(fs::exists(builds()));
}

TEST_F(MapBuild, MissingMkgmap) {
    fake_java("exit 0\n");
    auto r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkgmap not installed — use the Get mkgmap button");
    EXPECT_TRUE(logs().empty());
}

TEST_F(MapBuild, DownloadFailures) {
    fake_java("exit 0\n");
    install_jar();
    const std::string busy_prefix = "OSM download failed (Overpass may be busy — retry in a minute): ";
    struct Case {
        std::string prefix, message;
        bool exact;
    } cases[] = {
        {"/busy", busy_prefix, false},
        {"/missing", busy_prefix, false},
        {"/short", "OSM download returned almost no data — region may be empty or Overpass rejected the request", true},
    };
    for (const auto& c : cases) {
        app_.settings_.overpass_url = server_.base_url() + c.prefix;
        auto r = build({-84.5, 30, -84, 30.75}, "q");
        ASSERT_FALSE(r) << c.prefix;
        if (c.exact)
            EXPECT_EQ(r.error(), c.message);
        else
            EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
    }
    std::lock_guard lock(mutex_);
    // One request per case, three in all, including the one whose answer was too short.
    ASSERT_EQ(queries_.size(), 3u);
    EXPECT_EQ(queries_[0], "-84.5,30,-84,30.75");
    // The log shows three decimals, while the query uses the shortest plain numbers.
    EXPECT_EQ(logs().front(), "\"Downloading OSM data for -84.500,30.000 → -84.000,30.750 …\"");
}

TEST_F(MapBuild, ExtractOf1024BytesGoesOnAndMissingImgIsReported) {
    fake_java("exit 0\n");
    install_jar();
    app_.settings_.overpass_url = server_.base_url() + "/exact";
    auto r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkgmap finished but produced no gmapsupp.img");
    const fs::path work = only_work_folder();
    EXPECT_EQ(read_file(work / "region.osm"), osm_of_size(1024));
    EXPECT_EQ(logs().size(), 2u);
    EXPECT_EQ(logs()[1], "\"OSM data: 0.0 MB. Compiling with mkgmap…\"");

    // java ran in the jar's folder with the argument table.
    auto record = fake_java_record();
    // The working folder plus 12 arguments. Index 3 is the jar, 5 the description, 11 the output
    // folder and 12 the extract.
    ASSERT_EQ(record.size(), 13u);
    EXPECT_EQ(record[0], (tools() / "mkgmap-r4924").string());
    EXPECT_EQ(record[3], (tools() / "mkgmap-r4924" / "mkgmap.jar").string());
    EXPECT_EQ(record[5], "--description=My Region");
    EXPECT_EQ(record[11], "--output-dir=" + work.string());
    EXPECT_EQ(record[12], (work / "region.osm").string());
    EXPECT_EQ(work.filename().string().rfind("My_Region-", 0), 0u);
}

TEST_F(MapBuild, FailingMkgmapQuotesTheLastFiveLogLinesOfBothStreams) {
    fake_java(
        "for i in 1 2 3 4; do echo \"out $i\"; done\n"
        "for i in 5 6 7 8; do echo \"err $i\" >&2; done\n"
        "exit 1\n");
    install_jar();
    auto r = build();
    ASSERT_FALSE(r);
    // Both streams go to one log in the order they were written, so the last five are "out 4" and
    // "err 5" to "err 8".
    EXPECT_EQ(r.error(), "mkgmap failed:\nout 4\nerr 5\nerr 6\nerr 7\nerr 8");
    EXPECT_EQ(read_file(only_work_folder() / "mkgmap.log"),
              "out 1\nout 2\nout 3\nout 4\nerr 5\nerr 6\nerr 7\nerr 8\n");
}

TEST_F(MapBuild, MkgmapKilledBySignalCountsAsFailure) {
    // The shell kills itself with SIGKILL, so there is no exit status, only a signal.
    fake_java("echo dying\nkill -9 $$\n");
    install_jar();
    auto r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkgmap failed:\ndying");
}

TEST_F(MapBuild, MkgmapPastTheLimitIsKilled) {
    // With exec, sleep takes over the shell's pid, so java.pid names the process that must be
    // killed.
    fake_java("echo $$ > \"$0.pid\"\nexec sleep 30\n");
    install_jar();
    // A 2 s limit keeps the test short; the message text does not change with it.
    app_.settings_.compile_limit = std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();
    auto r = build();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Map compile timed out after 10 minutes. Try a smaller region.");
    EXPECT_LT(took, std::chrono::seconds(20)) << "the child must be killed, not waited for";
    const pid_t pid = std::stoi(read_file(bin_.path() / "java.pid"));
    // ESRCH means the pid no longer exists at all; a zombie that was never reaped would still be
    // found.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the killed child is reaped";
}

// Alive: listed and not a zombie (an orphan's zombie may wait for a reaper
// that never comes in a container).
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The state letter follows ") " after the command name. Searching from the end copes with a
    // ')' inside the name.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// SIGKILL reaches an orphan soon, not at once.
bool gone_within(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Checks every 20 ms until the process is gone or the limit passes.
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A stand-in mkgmap with a program of its own running beside it, as a
// wrapper script or a helper of the real one could have.
constexpr const char* kJavaWithAHelper =
    "sleep 300 &\n"
    "echo $! > \"$0.helper\"\n"
    "echo $$ > \"$0.pid\"\n"
    "wait\n";

TEST_F(MapBuild, TimeOutKillReachesTheWholeGroup) {
    fake_java(kJavaWithAHelper);
    install_jar();
    app_.settings_.compile_limit = std::chrono::seconds(2);
    auto r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Map compile timed out after 10 minutes. Try a smaller region.");
    const pid_t java = std::stoi(read_file(bin_.path() / "java.pid"));
    const pid_t helper = std::stoi(read_file(bin_.path() / "java.helper"));
    // Both must end: killing only the direct child would leave the helper sleeping for 300 s.
    EXPECT_TRUE(gone_within(java, std::chrono::seconds(5)));
    EXPECT_TRUE(gone_within(helper, std::chrono::seconds(5))) << "the helper must not outlive the build";
}

// What the shell does when the application quits: every running program
// and its group ends, and no new one starts.
TEST_F(MapBuild, QuittingEndsTheRunningCompileAndItsGroup) {
    fake_java(kJavaWithAHelper);
    install_jar();
    std::optional<Result<std::string>> result;
    // The build blocks until mkgmap ends, so it runs on a thread while this thread ends it.
    std::thread command([&] { result = build(); });

    const fs::path helper_file = bin_.path() / "java.helper", pid_file = bin_.path() / "java.pid";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until both pid files exist and have content, for at most 20 s, because the shell
    // creates each file before it writes the pid.
    while (!(fs::exists(pid_file) && fs::file_size(pid_file) > 0 && fs::exists(helper_file) &&
             fs::file_size(helper_file) > 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(pid_file)) << "the stand-in never started";
    const pid_t java = std::stoi(read_file(pid_file));
    const pid_t helper = std::stoi(read_file(helper_file));
    ASSERT_TRUE(process_alive(java));
    ASSERT_TRUE(process_alive(helper));

    // end_all ends every child registered with the app.
    app_.running_children().end_all();
    EXPECT_TRUE(gone_within(java, std::chrono::seconds(5)));
    EXPECT_TRUE(gone_within(helper, std::chrono::seconds(5)));
    command.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().rfind("mkgmap failed:", 0), 0u) << result->error();

    // A build that reaches its start after the quit runs nothing.
    fs::remove(pid_file);
    auto late = build();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().rfind("Failed to run java: ", 0), 0u) << late.error();
    EXPECT_FALSE(fs::exists(pid_file));
}

TEST_F(MapBuild, JavaThatCannotBeStarted) {
    // The probe succeeds, then the stand-in loses its execute bits: the start fails.
    test::write_script(bin_.path() / "java", "/bin/chmod a-x \"$0\"\nexit 0\n");
    test::PathOverride only_stand_in(bin_.path().string());
    install_jar();
    auto r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to run java: Permission denied");
    // Two log lines: the download and the compile start.
    EXPECT_EQ(logs().size(), 2u) << "the download came before";
}

// The real thing: mkgmap downloaded from the loopback server, then a build
// of a tiny extract with the real java, both through the command table.
TEST_F(MapBuild, RealDownloadAndBuildMakeAGarminImg) {
    const std::string release = test::mkgmap_release_zip();
    server_.routes().Get("/download/mkgmap-r4924.zip", [&release](const httplib::Request&, httplib::Response& res) {
        res.set_content(release, "application/zip");
    });
    // Routes may be added after start: httplib looks them up per request.
    app_.settings_.mkgmap_site_url = server_.base_url();
    // The hash of the served zip itself, so the download's check passes.
    app_.settings_.mkgmap_sha256 = sha256_hex(release);

    auto jar = test::run_garmin_command("download_mkgmap", "{}", app_);
    ASSERT_TRUE(jar) << jar.error();
    // Commands answer with JSON, so the path comes back as a quoted string.
    EXPECT_EQ(*jar, "\"" + (tools() / "mkgmap-r4924" / "mkgmap.jar").string() + "\"");

    auto img = test::run_garmin_command(
        "build_img", R"({"bbox":{"west":-84.5,"south":30,"east":-84.49,"north":30.01},"name":"My Region"})", app_);
    ASSERT_TRUE(img) << img.error();
    const fs::path work = only_work_folder();
    const fs::path result = work / "My_Region.img";
    EXPECT_EQ(*img, "\"" + result.string() + "\"");
    // gmapsupp.img was renamed to the safe name rather than copied.
    EXPECT_FALSE(fs::exists(work / "gmapsupp.img"));

    const std::string bytes = read_file(result);
    ASSERT_GT(bytes.size(), 0x50u);
    EXPECT_EQ(bytes.substr(0x10, 6), "DSKIMG");
    EXPECT_EQ(bytes.substr(0x41, 6), "GARMIN");
    EXPECT_NE(bytes.find("My Region"), std::string::npos) << "mkgmap got the description unchanged";
    EXPECT_EQ(read_file(work / "region.osm"), extract_);
    EXPECT_NE(read_file(work / "mkgmap.log").find("Mkgmap version"), std::string::npos);

    EXPECT_EQ(logs(), (std::vector<std::string>{
                          "\"Downloading mkgmap…\"", "\"Extracting mkgmap…\"", "\"mkgmap installed\"",
                          "\"Downloading OSM data for -84.500,30.000 → -84.490,30.010 …\"",
                          "\"OSM data: 0.0 MB. Compiling with mkgmap…\"",
                          "\"Build complete: My_Region.img (0.0 MB)\""}));
}

TEST(MkgmapDescription, AtMostFiftyBytesOfWholeCharacters) {
    // mkgmap takes at most 50 characters as Java counts them after decoding
    // the argument by the locale: 50 bytes fit in every locale.
    const std::string e = "\u00e9", smile = "\U0001F600";
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string name, description;
    } cases[] = {
        {"My Region", "My Region"},
        {"", ""},
        {std::string(50, 'a'), std::string(50, 'a')},
        {std::string(51, 'a'), std::string(50, 'a')},
        {std::string(200, 'b'), std::string(50, 'b')},
        {times(e, 25), times(e, 25)},
        {times(e, 40), times(e, 25)},
        {"a" + times(e, 40), "a" + times(e, 24)},   // no half character at the end
        {times(smile, 20), times(smile, 12)},
        {std::string(49, 'c') + smile, std::string(49, 'c')},
        {std::string(49, 'c') + "\xff\xff", std::string(49, 'c') + "\xff"},
    };
    // "é" takes 2 bytes, so 25 fit in 50 bytes. "a" plus 24 "é" is 49 bytes, and one more would
    // make 51. The emoji takes 4 bytes, so 12 fit in 48 bytes. 49 'c' plus an emoji would be 53
    // bytes, so the emoji goes. An invalid byte counts as one, giving 49 + 1 = 50.
    for (const auto& c : cases) EXPECT_EQ(mkgmap_description(c.name), c.description) << c.name;
    // Argument 4 is the description: -Xmx4g, -jar, the jar and --gmapsupp come before it.
    EXPECT_EQ(mkgmap_arguments("/j.jar", std::string(60, 'd'), "/w", 10000000)[4],
              "--description=" + std::string(50, 'd'));
}

// Long names with the real mkgmap: it refuses a longer description, so the
// build passes it a shortened one and keeps the whole name for the file.
TEST_F(MapBuild, LongNamesBuildWithTheRealMkgmap) {
    // Each MapBuild test has its own app and data folder, so the copy finds no existing file.
    fs::create_directories(tools());
    fs::copy_file("/usr/share/mkgmap/mkgmap.jar", tools() / "mkgmap.jar");
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string name;
        const char* locale;       // java decodes its arguments by it: by bytes in C
        std::string description;  // expected inside the map, when plain ASCII
    } cases[] = {
        {"Long trip " + std::string(50, 'x'), "C.UTF-8", "Long trip " + std::string(40, 'x')},
        {times("\u00e9", 60), "C.UTF-8", ""},
        {times("\U0001F600", 30), "C.UTF-8", ""},  // two UTF-16 units each
        // The work folder's name stays ASCII here: java in a C locale cannot
        // read a path with other bytes.
        {"Trip " + times("\u00b7", 40), "C", ""},
    };
    for (const auto& c : cases) {
        // LC_ALL is put back right after the build, before any assertion can leave the test early.
        const char* old = std::getenv("LC_ALL");
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("LC_ALL", c.locale, 1);
        auto r = build({-84.5, 30.0, -84.49, 30.01}, c.name);
        if (saved) ::setenv("LC_ALL", saved->c_str(), 1);
        else ::unsetenv("LC_ALL");
        ASSERT_TRUE(r) << c.locale << ": " << r.error();
        EXPECT_EQ(fs::path(*r).filename().string(), safe_map_name(c.name) + ".img");
        const std::string bytes = read_file(*r);
        EXPECT_EQ(bytes.substr(0x10, 6), "DSKIMG");
        if (!c.description.empty()) {
            EXPECT_NE(bytes.find(c.description), std::string::npos);
            EXPECT_EQ(bytes.find(c.description + "x"), std::string::npos);
        }
        // The next case starts again with no builds folder.
        fs::remove_all(builds());
    }
}

TEST_F(MapBuild, EmptyNameBuildsRegionImg) {
    fake_mkgmap(true, true);
    install_jar();
    // An empty name builds region.img and passes an empty --description=.
    auto r = build({-84.5, 30.0, -84.49, 30.01}, "");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::path(*r).filename(), "region.img");
    EXPECT_EQ(read_file(*r), test::garmin_img(2048, 'g'));
    EXPECT_EQ(logs().back(), "\"Build complete: region.img (0.0 MB)\"");
    EXPECT_EQ(fake_java_record()[5], "--description=");
}

TEST_F(MapBuild, BuildCommandRejectsABadBboxBeforeRunning) {
    // An array bbox is refused, and the message names the field. Leaving out the name is refused
    // the same way.
    auto r = test::run_garmin_command("build_img", R"({"bbox":[1,2,3],"name":"x"})", app_);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("bbox"), std::string::npos) << r.error();
    auto missing = test::run_garmin_command("build_img", R"({"bbox":{"west":0,"south":0,"east":1,"north":1}})", app_);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("name"), std::string::npos) << missing.error();
    EXPECT_FALSE(fs::exists(builds()));
}

TEST(LooksLikeOsmXml, WantsAnOsmRootAfterThePrologue) {
    struct Case {
        std::string head;
        bool osm;
    } cases[] = {
        {"<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"Overpass API\">", true},
        {"<osm version=\"0.6\">", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- made by hand -->\n  <osm>", true},
        {"<?xml version=\"1.0\"?><!DOCTYPE osm><osm\tversion=\"0.6\">", true},
        {"<osm/>", true},
        {"", false},
        {"{\"error\": \"rate_limited\"}", false},
        {"<!DOCTYPE html>\n<html><head>", false},
        {"<?xml version=\"1.0\"?>\n<html>", false},
        {"<?xml version=\"1.0\"?>\n<osmChange version=\"0.6\">", false},
        {"<?xml version=\"1.0\"?>\n<osm", false},      // cut before the tag ends
        {"<?xml version=\"1.0\" <osm>", false},         // declaration never closed
        {"<!-- never closed <osm>", false},
        {"runtime error: Query timed out <osm>", false},
        {"   \n", false},
    };
    // A byte-order mark, a declaration, comments, a DOCTYPE and white space may come before the
    // root. The root tag must be exactly "osm" and must close, so osmChange and cut-off heads
    // fail.
    for (const auto& c : cases) EXPECT_EQ(looks_like_osm_xml(c.head), c.osm) << c.head;
}

TEST(BuildMapNumber, EightDigitsFromTheSecondsMovedPastNumbersInUse) {
    test::TempDir builds;
    EXPECT_EQ(build_map_number(0, builds.path()), 10000000u);
    // The number is 10000000 + seconds % 90000000, always eight digits. Here 1765432100 % 90000000
    // = 55432100, which gives 65432100. Negative seconds give 10000000.
    EXPECT_EQ(build_map_number(1'765'432'100, builds.path()), 10000000u + 1'765'432'100u % 90'000'000u);
    EXPECT_EQ(build_map_number(89'999'999, builds.path()), 99999999u);
    EXPECT_EQ(build_map_number(90'000'000, builds.path()), 10000000u);
    EXPECT_EQ(build_map_number(-5, builds.path()), 10000000u);

    // Numbers that earlier builds hold are passed over, wrapping after 99999999.
    fs::create_directories(builds.path() / "A-1");
    fs::create_directories(builds.path() / "B-2");
    write_file(builds.path() / "A-1" / "10000042.img", "tile");
    write_file(builds.path() / "B-2" / "10000043.img", "tile");
    write_file(builds.path() / "B-2" / "99999999.img", "tile");
    write_file(builds.path() / "10000044.img", "not in a build folder");
    // 10000042 and 10000043 are taken, so the result is 10000044, because the top-level
    // 10000044.img does not count. For 41 the number is free. 99999999 is taken, so the count
    // wraps to 10000000.
    EXPECT_EQ(build_map_number(42, builds.path()), 10000044u);
    EXPECT_EQ(build_map_number(41, builds.path()), 10000041u);
    EXPECT_EQ(build_map_number(89'999'999, builds.path()), 10000000u);
}

TEST_F(MapBuild, AnswersThatAreNotOsmAreRefusedBeforeCompiling) {
    install_real_jar();
    struct Case {
        const char* prefix;
        std::string begins;
    } cases[] = {
        {"/json", "{\"error\": \"rate_limited\", \"remark\": \"runtime error: too many"},
        {"/html", "<!DOCTYPE html> <html><head><title>504 Gateway Timeout</titl"},
    };
    for (const auto& c : cases) {
        app_.settings_.overpass_url = server_.base_url() + c.prefix;
        auto r = build();
        ASSERT_FALSE(r) << c.prefix;
        // The message quotes the first 60 characters of the answer, with the newline shown as a
        // space, as the HTML case shows.
        EXPECT_EQ(r.error(), "OSM download returned no OpenStreetMap data (the answer begins \"" + c.begins +
                                 "\") — Overpass may be busy; retry in a minute");
        const fs::path work = only_work_folder();
        EXPECT_TRUE(test::listing_order(work).empty()) << c.prefix << ": neither the answer nor a compile stays";
        fs::remove_all(builds());
    }
    // One log line per case, the "Downloading" line only.
    EXPECT_EQ(logs().size(), 2u) << "no build went past the download";
}

// The real mkgmap reads a broken extract, logs SEVERE, writes a gmapsupp.img
// without a map in it and exits with 0.
TEST_F(MapBuild, RealMkgmapThatLogsSevereIsAFailure) {
    install_real_jar();
    app_.settings_.overpass_url = server_.base_url() + "/broken";
    auto r = build();
    ASSERT_FALSE(r);
    // mkgmap exits 0 here, so the failure comes from the SEVERE lines in its log, which the error
    // quotes.
    EXPECT_TRUE(std::regex_match(r.error(), std::regex("mkgmap failed:\nSEVERE \\(global\\): Error at line \\d+, col \\d+\n"
                                                       "SEVERE \\(global\\): Bad file format: .*region\\.osm")))
        << r.error();
    const fs::path work = only_work_folder();
    // mkgmap's own image is left in place for inspection; it is never renamed to the result.
    EXPECT_TRUE(fs::exists(work / "gmapsupp.img")) << "mkgmap wrote its empty image";
    EXPECT_FALSE(fs::exists(work / "My_Region.img"));
    for (const auto& line : logs()) EXPECT_EQ(line.find("Build complete"), std::string::npos) << line;
}

TEST_F(MapBuild, MkgmapThatWritesNoMapIsAFailure) {
    install_jar();
    fake_mkgmap(true, false);
    auto r = build();
    ASSERT_FALSE(r);
    // Index 8 is --mapname, so this is the number that the build expected as a tile.
    const std::string number = fake_java_record()[8].substr(std::string("--mapname=").size());
    EXPECT_EQ(r.error(), "mkgmap finished but compiled no map (" + number + ".img is missing)");
    fs::remove_all(builds());

    fake_java(
        "for a in \"$@\"; do case \"$a\" in --output-dir=*) out=\"${a#--output-dir=}\";; esac; done\n"
        "printf 'img' > \"$out/gmapsupp.img\"\nexit 0\n");
    r = build();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "mkgmap finished but gmapsupp.img is not a Garmin IMG map");
    for (const auto& line : logs()) EXPECT_EQ(line.find("Build complete"), std::string::npos) << line;
}

// mkgmap inherits the file-size limit; the JVM ignores SIGXFSZ, and mkgmap
// exits with 0 leaving its map cut at the limit. The build says so instead of
// handing that map on.
TEST_F(MapBuild, RealMkgmapPastTheFileSizeLimitIsAFailure) {
    // Ignoring SIGXFSZ turns writes past the limit into EFBIG errors instead of killing the child.
    ignore_file_size_signal();  // as the program does
    install_real_jar();
    Result<std::string> r = fail("not run");
    {
        // The limit is scoped, so later file reads in the test are not cut by it.
        test::FileSizeLimit limit(6144);  // mkgmap's maps of this region take more
        r = build();
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::regex_match(
        r.error(), std::regex(R"(mkgmap failed: \w+\.img was cut at the file-size limit of 6144 bytes \(File too large\))")))
        << r.error();
    const fs::path work = only_work_folder();
    EXPECT_FALSE(fs::exists(work / "My_Region.img"));
    EXPECT_EQ(read_file(work / "region.osm"), extract_);
    for (const auto& line : logs()) EXPECT_EQ(line.find("Build complete"), std::string::npos) << line;
}

// The SigIgn mask in the text of a /proc/<pid>/status.
std::uint64_t ignored_signals(std::string_view status) {
    const auto at = status.find("SigIgn:");
    // A missing line gives all bits set, so every check on the mask fails.
    if (at == std::string_view::npos) return ~0ULL;
    // The mask is hex after the tab, and signal n is bit n - 1.
    return std::stoull(std::string(status.substr(at + 7, status.find('\n', at) - at - 7)), nullptr, 16);
}

// SIGXFSZ and SIGPIPE in a SigIgn mask.
constexpr std::uint64_t kIgnoredByTheProgram = 1ULL << (SIGXFSZ - 1) | 1ULL << (SIGPIPE - 1);

// The program ignores SIGXFSZ for itself, and GLib SIGPIPE; every way it
// starts a program gives that program both at their default action.
TEST(StartedPrograms, GetTheSignalsTheProgramIgnoresAtTheirDefault) {
    ignore_file_size_signal();
    std::signal(SIGPIPE, SIG_IGN);
    // First proves that both signals are ignored in this process, so each check below shows a
    // reset and not just an inherited default.
    ASSERT_EQ(ignored_signals(read_file("/proc/self/status")) & kIgnoredByTheProgram, kIgnoredByTheProgram);
    test::TempDir temp;
    const std::string show = "grep '^SigIgn' /proc/self/status";

    auto captured = run_capture("sh", {"-c", show});
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(ignored_signals(captured->out) & kIgnoredByTheProgram, 0u) << "run_capture: " << captured->out;

    const fs::path detached = temp.path() / "detached";
    // Writes to a temporary file and then renames it, so the file appears only once it is
    // complete. The loop below waits up to 60 s.
    ASSERT_TRUE(spawn_detached("sh", {"-c", show + " > '" + detached.string() + ".tmp' && mv '" + detached.string() +
                                             ".tmp' '" + detached.string() + "'"}));
    for (int i = 0; i < 600 && !fs::exists(detached); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ignored_signals(read_file(detached)) & kIgnoredByTheProgram, 0u) << "spawn_detached: " << read_file(detached);

    RunningChildren children;
    const fs::path out = temp.path() / "child";
    UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    // The same descriptor serves as stdout and stderr, and O_CLOEXEC keeps it from leaking into
    // other children.
    auto child = ChildProcess::start(children, "sh", {"-c", show}, temp.path(), fd.get(), fd.get());
    ASSERT_TRUE(child) << child.error();
    // Polls every 20 ms until the child has ended.
    for (;;) {
        auto polled = child->poll();
        ASSERT_TRUE(polled) << polled.error();
        if (*polled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ignored_signals(read_file(out)) & kIgnoredByTheProgram, 0u) << "ChildProcess: " << read_file(out);
}

// Two maps built with the real mkgmap, at once, carry numbers of their own.
TEST_F(MapBuild, TwoRealBuildsGetTheirOwnMapNumbers) {
    install_real_jar();
    std::vector<std::string> numbers;
    // The second build runs while the first build's tile is still in builds, so its number has to
    // move past it.
    for (const char* name : {"North", "South"}) {
        auto r = build({-84.5, 30.0, -84.49, 30.01}, name);
        ASSERT_TRUE(r) << r.error();
        std::string number;
        for (const auto& entry : fs::directory_iterator(fs::path(*r).parent_path())) {
            const std::string file = entry.path().filename().string();
            // The tile is the file named with eight digits and .img.
            if (std::regex_match(file, std::regex("\\d{8}\\.img"))) number = file.substr(0, 8);
        }
        ASSERT_FALSE(number.empty()) << "no map tile beside " << *r;
        EXPECT_NE(read_file(*r).find(number), std::string::npos) << "the image holds map " << number;
        numbers.push_back(number);
    }
    EXPECT_NE(numbers[0], numbers[1]);
}

TEST_F(MapBuild, LongNamesBuildUnderABoundedFileName) {
    install_jar();
    fake_mkgmap(true, true);
    auto r = build({-84.5, 30.0, -84.49, 30.01}, std::string(300, 'L'));
    ASSERT_TRUE(r) << r.error();
    // A 300-byte name is cut to 240 bytes for the image and for the folder's prefix, and to 50
    // bytes for the description.
    EXPECT_EQ(fs::path(*r).filename().string(), std::string(240, 'L') + ".img");
    EXPECT_EQ(fs::path(*r).parent_path().filename().string().rfind(std::string(240, 'L') + "-", 0), 0u);
    EXPECT_EQ(fake_java_record()[5], "--description=" + std::string(50, 'L'));
    EXPECT_EQ(logs().back(), "\"Build complete: " + std::string(240, 'L') + ".img (0.0 MB)\"");
}

TEST_F(MapBuild, AnExtractPastTheBoundIsStoppedAndRemoved) {
    install_jar();
    fake_mkgmap(true, true);
    // One million bytes, shown as "1 MB" in the message.
    app_.settings_.extract_limit_bytes = 1'000'000;
    const std::string message =
        "OSM download stopped: the extract is larger than 1 MB, the limit of this build (setting "
        "WAYFARROW_EXTRACT_LIMIT_MB). Select a smaller area.";
    // "/endless" never ends and announces no length; "/big" sends 3 MB.
    for (const char* prefix : {"/endless", "/big"}) {
        app_.settings_.overpass_url = server_.base_url() + prefix;
        auto r = build();
        ASSERT_FALSE(r) << prefix;
        EXPECT_EQ(r.error(), message) << prefix;
        EXPECT_TRUE(test::listing_order(only_work_folder()).empty()) << prefix << ": the partial file is removed";
        fs::remove_all(builds());
    }
    // At most a few 64 KiB pieces go past the limit before the download stops.
    EXPECT_LT(served_.load(), 64u * 1024 * 1024) << "the endless answer was read no further";
    EXPECT_FALSE(fs::exists(bin_.path() / "java.record")) << "mkgmap never ran";
}

}  // namespace
}  // namespace wm

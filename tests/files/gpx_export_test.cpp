// Exports onto what is already there: a FIFO, a full disk, a file with its
// own mode, a link.
#include "gpx_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gpx_writer.h"
#include "json_text.h"
#include "library_commands.h"
#include "test_app.h"
#include "unique_fd.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

// The same lookup as in the command tests: runs a named file command with a JSON payload against
// the app.
Result<std::string> run(App& app, std::string_view name, std::string_view payload) {
    for (const CommandSpec& spec : file_commands())
        if (spec.name == name) return spec.run(Args::parse(name, payload), app);
    return fail("no such command");
}

// Payload for export_gpx_to_file with one waypoint; the path goes through json_string so any
// character in it survives.
std::string export_payload(const std::string& path) {
    return R"({"data":{"source":"s","format":"user","waypoints":[{"lat":1,"lon":2,"name":"W"}],"tracks":[],"routes":[]},"path":)" +
           json_string(path) + "}";
}

// Builds count distinct waypoints whose latitudes step by 1e-6 and whose names carry the index, so
// the written GPX grows with count. The full-disk test relies on 2000 of them writing more than
// 128 KiB.
GpsData waypoints(std::size_t count) {
    GpsData d;
    for (std::size_t i = 0; i < count; ++i) {
        Waypoint w;
        w.lat = 45.123456 + static_cast<double>(i) * 1e-6;
        w.lon = -122.654321;
        w.name = "Waypoint number " + std::to_string(i);
        d.waypoints.push_back(w);
    }
    return d;
}

// Keeps the permission bits only; the mask 07777 drops the file type. EXPECT rather than ASSERT
// lets a failed stat report the path and still return.
mode_t mode_of(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorted, so comparisons do not depend on the order the directory lists its entries in.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(GpxExportTarget, AFifoIsRefusedAtOnceAndLaterCommandsRun) {
    test::TestApp app;
    test::TempDir dir;
    const fs::path fifo = dir.path() / "pipe.gpx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Runs on its own thread so that a blocked open or write on the FIFO shows up as a timeout
    // instead of hanging the whole test.
    auto pending = std::async(std::launch::async, [&] { return run(app, "export_gpx_to_file", export_payload(fifo)); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A reader that comes and goes unblocks the writer, so the test ends.
        UniqueFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)).reset();
        pending.wait();
        FAIL() << "exporting onto a FIFO blocked the command";
    }
    Result<std::string> r = pending.get();
    ASSERT_FALSE(r);
    // The FIFO is refused as not a regular file, and the lstat below checks that it is still a
    // FIFO, neither removed nor replaced.
    EXPECT_EQ(r.error(), "Write failed for " + fifo.string() + ": not a regular file");
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is not ours stays";

    // The next command runs as usual.
    Result<std::string> next = run(app, "export_gpx_to_file", export_payload((dir.path() / "next").string()));
    ASSERT_TRUE(next) << next.error();
    // Only next.gpx was added, so the refused export left nothing behind.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"next.gpx", "pipe.gpx"}));
}

TEST(GpxExportTarget, AFolderIsRefused) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "trip.gpx");
    Result<std::string> r = export_gpx_to_file(waypoints(1), (dir.path() / "trip.gpx").string());
    ASSERT_FALSE(r);
    // The message ends with the system's text for the directory error, and the folder stays the
    // only entry.
    EXPECT_EQ(r.error(), "Write failed for " + (dir.path() / "trip.gpx").string() + ": Is a directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"trip.gpx"});
}

TEST(GpxExportTarget, AReplacedFileKeepsItsModeAndANewOneTakesTheMask) {
    test::TempDir dir;
    const fs::path old = dir.path() / "old.gpx";
    test::write_file(old, "old");
    ASSERT_EQ(::chmod(old.c_str(), 0604), 0);
    // umask returns the previous mask, which is restored right after both exports so later tests
    // see it unchanged. The new file's expected mode, 0640, follows from this mask of 027.
    const mode_t mask = ::umask(027);
    Result<std::string> replaced = export_gpx_to_file(waypoints(2), old.string());
    Result<std::string> fresh = export_gpx_to_file(waypoints(2), (dir.path() / "new").string());
    ::umask(mask);
    ASSERT_TRUE(replaced) << replaced.error();
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(test::read_file(old), write_gpx(waypoints(2)));
    // The replaced file keeps 0604, a mode the mask would never give, so its earlier mode carried
    // over to the new content.
    EXPECT_EQ(mode_of(old), 0604u);
    EXPECT_EQ(mode_of(dir.path() / "new.gpx"), 0640u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.gpx", "old.gpx"})) << "no temporary file stays";
}

TEST(GpxExportTarget, ALinkStaysALinkAndItsFileIsReplaced) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "real");
    test::write_file(dir.path() / "real" / "trip.gpx", "old");
    // The link target is relative and resolves from the link's own folder.
    fs::create_symlink("real/trip.gpx", dir.path() / "link.gpx");
    Result<std::string> r = export_gpx_to_file(waypoints(1), (dir.path() / "link.gpx").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (dir.path() / "link.gpx").string());
    // The link itself is not turned into a regular file; only the content of the file it points to
    // changes.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.gpx"));
    EXPECT_EQ(test::read_file(dir.path() / "real" / "trip.gpx"), write_gpx(waypoints(1)));
}

// A real full disk: a tiny tmpfs mounted by the test.
TEST(GpxExportTarget, AFullDiskLeavesTheOldFileWhole) {
    test::TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directories(disk);
    // Mounting needs privileges, so without them the test is skipped instead of failing.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); the full-disk export test needs root in a mount-capable sandbox";
    // Unmounts on every way out of the test, failed ASSERTs included. If the plain unmount fails,
    // a lazy detach is tried.
    struct Unmount {
        fs::path at;
        ~Unmount() {
            if (::umount(at.c_str()) != 0) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{disk};

    const fs::path trip = disk / "trip.gpx";
    const std::string old = write_gpx(waypoints(100));
    test::write_file(trip, old);
    ASSERT_EQ(::chmod(trip.c_str(), 0640), 0);
    const GpsData big = waypoints(2000);
    // Checks the setup itself: the new document must be larger than the 64 KiB tmpfs, or the write
    // would never run out of space.
    ASSERT_GT(write_gpx(big).size(), 128u * 1024);

    Result<std::string> r = export_gpx_to_file(big, trip.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Write failed for " + trip.string() + ": No space left on device");
    // After the failed write the target still holds the exact old bytes and its 0640 mode, and no
    // partial file remains beside it.
    EXPECT_TRUE(test::read_file(trip) == old) << "the file it was to replace is untouched";
    EXPECT_EQ(mode_of(trip), 0640u);
    EXPECT_EQ(names_in(disk), std::vector<std::string>{"trip.gpx"}) << "the partial file is removed";

    // One that fits replaces it and keeps its mode.
    Result<std::string> fits = export_gpx_to_file(waypoints(3), trip.string());
    ASSERT_TRUE(fits) << fits.error();
    // The smaller export succeeds on the same disk, so the space the failed attempt used was freed
    // again.
    EXPECT_EQ(test::read_file(trip), write_gpx(waypoints(3)));
    EXPECT_EQ(mode_of(trip), 0640u);
}

}  // namespace
}  // namespace wm

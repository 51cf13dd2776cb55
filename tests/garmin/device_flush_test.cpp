// The flush before the rename, seen from inside: this program puts its own
// fsync in front of the system's, records what each call flushed and can
// answer with an error before passing the call on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_writer.h"
#include "garmin_test_support.h"
#include "test_app.h"

namespace {

namespace fs = std::filesystem;

struct FlushCall {
    std::string path;        // the file flushed
    bool final_name_exists;  // whether the final name was there at that moment
};

// What the next fsync calls answer (errno values; 0 passes the call on), and
// what they saw. Only this test program has it.
struct FlushScript {
    std::mutex mutex;
    std::deque<int> answers;
    std::vector<FlushCall> calls;
    fs::path final_path;
} flush_script;

}  // namespace

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    int answer = 0;
    {
        std::lock_guard lock(flush_script.mutex);
        std::error_code ec;
        const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        flush_script.calls.push_back({path.string(), fs::exists(flush_script.final_path, ec)});
        if (!flush_script.answers.empty()) {
            answer = flush_script.answers.front();
            flush_script.answers.pop_front();
        }
    }
    if (answer != 0) {
        errno = answer;
        return -1;
    }
    return real(fd);
}

namespace wm {
namespace {

using test::read_file;
using test::write_file;

class DeviceFlush : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(device() / "Garmin");
        settings_.volume_folders = {(temp_.path() / "media").string()};
        write_file(temp_.path() / "m.img", test::garmin_img());
        std::lock_guard lock(flush_script.mutex);
        flush_script.answers.clear();
        flush_script.calls.clear();
    }

    fs::path device() const { return temp_.path() / "media" / "GARMIN"; }

    struct Write {
        const char* what;
        fs::path final_path;
        std::function<Result<std::string>()> run;
    };
    std::vector<Write> writes() {
        const fs::path gpx = device() / "Garmin" / "GPX";
        const fs::path maps = device() / "Garmin";
        return {
            {"deploy", gpx / "trip.gpx",
             [this] { return deploy_to_device(settings_, device().string(), "trip", "<gpx/>"); }},
            {"install", maps / "m.img",
             [this] { return install_map_to_device(settings_, device().string(), (temp_.path() / "m.img").string()); }},
        };
    }

    void script(const fs::path& final_path, std::deque<int> answers) {
        std::lock_guard lock(flush_script.mutex);
        flush_script.final_path = final_path;
        flush_script.answers = std::move(answers);
        flush_script.calls.clear();
    }
    std::vector<FlushCall> calls() {
        std::lock_guard lock(flush_script.mutex);
        return flush_script.calls;
    }
    // The names in the folder of `final_path` that are temporary files.
    static std::vector<std::string> parts_beside(const fs::path& final_path) {
        std::vector<std::string> parts;
        for (const auto& e : fs::directory_iterator(final_path.parent_path()))
            if (e.path().extension() == ".part") parts.push_back(e.path().filename().string());
        return parts;
    }

    test::TempDir temp_;
    Settings settings_;
};

TEST_F(DeviceFlush, EachWriteIsFlushedUnderItsTemporaryNameBeforeTheRename) {
    for (const auto& w : writes()) {
        script(w.final_path, {});
        auto r = w.run();
        ASSERT_TRUE(r) << w.what << ": " << r.error();
        auto seen = calls();
        ASSERT_EQ(seen.size(), 1u) << w.what;
        EXPECT_EQ(fs::path(seen[0].path).parent_path(), w.final_path.parent_path()) << w.what;
        EXPECT_TRUE(test::is_part_name(fs::path(seen[0].path).filename().string())) << seen[0].path;
        EXPECT_FALSE(seen[0].final_name_exists) << w.what;
        EXPECT_TRUE(fs::exists(w.final_path)) << w.what;
    }
}

TEST_F(DeviceFlush, InterruptedFlushIsRepeated) {
    for (const auto& w : writes()) {
        script(w.final_path, {EINTR, EINTR});
        auto r = w.run();
        ASSERT_TRUE(r) << w.what << ": " << r.error();
        EXPECT_EQ(calls().size(), 3u) << w.what;
        EXPECT_TRUE(parts_beside(w.final_path).empty()) << w.what;
    }
}

TEST_F(DeviceFlush, FailedFlushReportsAndLeavesNoTemporaryFile) {
    for (const auto& w : writes()) {
        script(w.final_path, {EIO});
        auto r = w.run();
        ASSERT_FALSE(r) << w.what;
        EXPECT_EQ(r.error(), "Flush failed: Input/output error") << w.what;
        EXPECT_TRUE(parts_beside(w.final_path).empty()) << w.what;
        EXPECT_FALSE(fs::exists(w.final_path)) << w.what;
    }
}

}  // namespace
}  // namespace wm

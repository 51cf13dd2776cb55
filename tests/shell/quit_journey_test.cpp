// Ending the program while a map compile runs: the real program (quit_probe)
// is ended by its Quit key, by closing its window, or by SIGTERM, SIGINT or
// SIGHUP, with a stand-in java that sleeps (and leaves a child of its own).
// Afterwards no process of the program is left: this test process takes in
// whatever the program leaves behind, so it sees every leftover.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "garmin_test_support.h"
#include "test_app.h"

extern char** environ;

namespace wm {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;

bool alive(pid_t pid) {
    // Leftovers come to this process: take in the ended ones first.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(pid, 0) == 0;
}

// The running processes whose parent is this one.
std::vector<pid_t> children_of_this_process() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream stat(read_file(entry.path() / "stat"));
        std::string line = stat.str();
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        pid_t pid = std::stoi(name);
        if (ppid == ::getpid() && state != 'Z') found.push_back(pid);
    }
    return found;
}

class QuitDuringABuild : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        server_.routes().Get("/api/map", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(read_file(fs::path(WM_GARMIN_TESTDATA_DIR) / "region.osm"), "application/xml");
        });
        server_.start();
        fs::create_directories(data_.path() / "com.tarnquist.wayfarrowmaps" / "tools");
        test::write_file(data_.path() / "com.tarnquist.wayfarrowmaps" / "tools" / "mkgmap.jar", "stand-in");
        // A java that answers "-version" and otherwise sleeps with a child of its own.
        test::write_script(bin_.path() / "java",
                           "if [ \"$1\" = \"-version\" ]; then exit 0; fi\n"
                           "sleep 600 &\n"
                           "echo $$ $! > '" + started().string() + ".tmp'\n"
                           "mv '" + started().string() + ".tmp' '" + started().string() + "'\n"
                           "wait\n");
    }
    void TearDown() override {
        // Whatever a failed run left is ended here, not left to the machine.
        for (pid_t pid : {java_, sleeper_})
            if (pid > 0 && alive(pid)) ::kill(pid, SIGKILL);
        if (probe_ > 0 && alive(probe_)) ::kill(probe_, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    fs::path started() const { return work_.path() / "compile-started"; }
    fs::path report() const { return work_.path() / "report"; }

    void spawn_probe(const std::string& how) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            if (kv.rfind("PATH=", 0) == 0 || kv.rfind("XDG_DATA_HOME=", 0) == 0) continue;
            env.push_back(kv);
        }
        env.push_back("PATH=" + bin_.path().string() + ":" + std::getenv("PATH"));
        env.push_back("XDG_DATA_HOME=" + data_.path().string());
        std::vector<std::string> args{WM_QUIT_PROBE, server_.base_url(), report().string(), started().string(), how};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(::posix_spawn(&probe_, WM_QUIT_PROBE, nullptr, nullptr, argv.data(), envp.data()), 0);
    }

    // The probe's wait status once it ended within `limit`.
    std::optional<int> wait_for_probe(std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(probe_, &status, WNOHANG) == probe_) {
                probe_ = -1;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    std::string report_text() const { return fs::exists(report()) ? read_file(report()) : std::string(); }

    test::LocalServer server_;
    test::TempDir data_, bin_, work_;
    pid_t probe_ = -1, java_ = -1, sleeper_ = -1;
};

const std::map<std::string, int> kSignals{{"sigterm", SIGTERM}, {"sigint", SIGINT}, {"sighup", SIGHUP}};

TEST_P(QuitDuringABuild, LeavesNoProcessBehind) {
    const std::string how = GetParam();
    const bool by_signal = kSignals.count(how) > 0;
    spawn_probe(by_signal ? "signal" : how);
    if (by_signal) {
        auto end = std::chrono::steady_clock::now() + 120s;
        while (report_text().find("waiting for a signal") == std::string::npos &&
               report_text().find("FAILED") == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        ASSERT_NE(report_text().find("waiting for a signal"), std::string::npos) << report_text();
        ASSERT_EQ(::kill(probe_, kSignals.at(how)), 0);
    }
    auto status = wait_for_probe(180s);
    ASSERT_TRUE(status) << "the program did not end\n" << report_text();
    ASSERT_EQ(report_text().find("FAILED"), std::string::npos) << report_text();
    ASSERT_NE(report_text().find("compile running"), std::string::npos) << report_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    std::istringstream(read_file(started())) >> java_ >> sleeper_;
    ASSERT_GT(java_, 0);
    ASSERT_GT(sleeper_, 0);
    // The program's own helpers (the web view's processes) may take a moment to notice.
    auto end = std::chrono::steady_clock::now() + 60s;
    while ((alive(java_) || alive(sleeper_) || !children_of_this_process().empty()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(alive(java_)) << "the compile outlived the program";
    EXPECT_FALSE(alive(sleeper_)) << "what the compile started outlived the program";
    EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringABuild, ::testing::Values("quit-key", "close-window", "sigterm", "sigint", "sighup"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace wm

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // What the program leaves running comes to this process instead of the system's first one.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("prctl");
        return 1;
    }
    return RUN_ALL_TESTS();
}

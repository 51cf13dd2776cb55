// Starts of the real program on one data folder, under the test's display:
// a second start brings the running window forward and ends with a message,
// also while other local clients crowd the program's socket; once the first
// has ended, however it ended, a new start runs.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <deque>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "silent_peers.h"
#include "test_app.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A start of the program with its standard error in a file.
struct Start {
    pid_t pid = -1;
    fs::path err;
};

class OneProgramPerDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no display";
        // A window may go between the listing and the look at it: that is no failure.
        XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
        ::chmod(runtime_.path().c_str(), 0700);
    }
    void TearDown() override {
        for (auto& s : starts_)
            if (s.pid > 0 && ::kill(s.pid, 0) == 0) {
                ::kill(s.pid, SIGKILL);
                ::waitpid(s.pid, nullptr, 0);
            }
        if (cover_) XDestroyWindow(display_, cover_);
        if (display_) XCloseDisplay(display_);
    }

    Start& start() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            for (const char* key : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME="})
                if (kv.rfind(key, 0) == 0) kv.clear();
            if (!kv.empty()) env.push_back(kv);
        }
        env.push_back("HOME=" + home_.path().string());
        env.push_back("XDG_DATA_HOME=" + data_.path().string());
        env.push_back("XDG_RUNTIME_DIR=" + runtime_.path().string());
        Start s;
        s.err = logs_.path() / ("start-" + std::to_string(starts_.size()) + ".err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = WM_PROGRAM;
        std::vector<char*> argv{program.data(), nullptr}, envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        starts_.push_back(s);
        return starts_.back();
    }

    // The wait status of `s` once it ended within `limit`.
    static std::optional<int> ended(Start& s, std::chrono::seconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(s.pid, &status, WNOHANG) == s.pid) {
                s.pid = -1;
                return status;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // The top-level windows on screen, bottom to top.
    std::vector<Window> stacking() {
        Window root_back = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_back, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable && a.width > 100)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    std::optional<long> pid_of(Window w) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        std::optional<long> pid;
        if (XGetWindowProperty(display_, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
                Success &&
            data && items == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        return pid;
    }

    // The windows on screen of the process `pid`.
    std::vector<Window> windows_of(pid_t pid) {
        std::vector<Window> out;
        for (Window w : stacking())
            if (pid_of(w) == pid) out.push_back(w);
        return out;
    }

    std::optional<Window> wait_for_window(pid_t pid, std::chrono::seconds limit = 90s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (auto w = windows_of(pid); !w.empty()) return w.front();
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // A plain window of the test's own over the whole screen, on top.
    void cover_the_screen() {
        int screen = DefaultScreen(display_);
        cover_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, DisplayWidth(display_, screen),
                                     DisplayHeight(display_, screen), 0, 0, 0);
        XMapRaised(display_, cover_);
        XSetInputFocus(display_, cover_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    bool above_the_cover(Window w) {
        auto order = stacking();
        auto at = std::find(order.begin(), order.end(), w), cover = std::find(order.begin(), order.end(), cover_);
        return at != order.end() && cover != order.end() && at > cover;
    }

    Window focused() {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(display_, &w, &revert);
        return w;
    }

    fs::path data_dir() const { return data_.path() / "com.tarnquist.wayfarrowmaps"; }
    fs::path socket_dir() const { return runtime_.path() / "com.tarnquist.wayfarrowmaps"; }

    // The sockets the programs left in their folder.
    std::vector<fs::path> sockets() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(socket_dir(), ec))
            if (entry.is_socket()) out.push_back(entry.path());
        return out;
    }

    // Asks `w` whether its loop still turns, as a window manager does
    // (_NET_WM_PING); true once it answered while `still` held, false when
    // `still` stopped holding first or `limit` passed.
    bool answers_ping(Window w, const std::function<bool()>& still, std::chrono::seconds limit = 60s) {
        Atom protocols = XInternAtom(display_, "WM_PROTOCOLS", False);
        Atom ping = XInternAtom(display_, "_NET_WM_PING", False);
        Window root = DefaultRootWindow(display_);
        XSelectInput(display_, root, SubstructureNotifyMask);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = ++ping_stamp_;
        e.xclient.data.l[2] = static_cast<long>(w);
        XSendEvent(display_, w, False, NoEventMask, &e);
        XFlush(display_);
        auto end = std::chrono::steady_clock::now() + limit;
        bool answered = false;
        while (!answered && still() && std::chrono::steady_clock::now() < end) {
            while (XPending(display_)) {
                XEvent back;
                XNextEvent(display_, &back);
                answered = answered || (back.type == ClientMessage && back.xclient.message_type == protocols &&
                                        back.xclient.data.l[0] == static_cast<long>(ping) &&
                                        back.xclient.data.l[1] == ping_stamp_);
            }
            if (!answered) std::this_thread::sleep_for(5ms);
        }
        XSelectInput(display_, root, NoEventMask);
        return answered && still();
    }

    Display* display_ = nullptr;
    Window cover_ = 0;
    long ping_stamp_ = 1000;
    wm::test::TempDir home_, data_, runtime_, logs_;
    std::deque<Start> starts_;  // stays in place as starts are added
};

TEST_F(OneProgramPerDataFolder, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    Start& first = start();
    auto window = wait_for_window(first.pid);
    ASSERT_TRUE(window) << "the first start showed no window: " << wm::test::read_file(first.err);

    cover_the_screen();
    ASSERT_TRUE(!above_the_cover(*window)) << "the test's window should lie over the program's";

    Start& second = start();
    auto status = ended(second, 60s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(wm::test::read_file(second.err), "Wayfarrow Maps is already running with the data folder " +
                                                   data_dir().string() + "; its window was brought forward.\n");

    XSync(display_, False);
    auto forward = [&] { return above_the_cover(*window) && focused() == *window; };
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!forward() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(above_the_cover(*window)) << "the running window was not raised";
    EXPECT_EQ(focused(), *window) << "the running window did not get the keyboard";
    EXPECT_EQ(windows_of(first.pid).size(), 1u);
    EXPECT_EQ(::kill(first.pid, 0), 0) << "the first start must keep running";

    // Once it has quit, a new start is the program again.
    ::kill(first.pid, SIGTERM);
    auto quit = ended(first, 60s);
    ASSERT_TRUE(quit && WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0);
    Start& third = start();
    EXPECT_TRUE(wait_for_window(third.pid)) << wm::test::read_file(third.err);
}

TEST_F(OneProgramPerDataFolder, AKilledProgramLeavesNoLockBehind) {
    Start& first = start();
    ASSERT_TRUE(wait_for_window(first.pid)) << wm::test::read_file(first.err);
    // Killed: nothing of its own runs to clean up, the lock file and socket stay.
    ::kill(first.pid, SIGKILL);
    ASSERT_TRUE(ended(first, 30s));
    ASSERT_TRUE(fs::exists(data_dir() / "instance.lock"));

    Start& next = start();
    auto window = wait_for_window(next.pid);
    ASSERT_TRUE(window) << wm::test::read_file(next.err);
    EXPECT_EQ(wm::test::read_file(next.err).find("already running"), std::string::npos);
    EXPECT_EQ(sockets().size(), 1u) << "the killed program's socket was replaced, not added to";

    // And it is the one a later start finds.
    cover_the_screen();
    Start& later = start();
    auto status = ended(later, 60s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << wm::test::read_file(later.err);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!above_the_cover(*window) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(above_the_cover(*window));
}

// Other programs of the user's that connect to the socket and send nothing
// neither stop the window's loop nor keep a second start from coming forward;
// and the socket goes when the program quits.
TEST_F(OneProgramPerDataFolder, LocalClientsThatSayNothingStopNeitherTheWindowNorASecondStart) {
    Start& first = start();
    auto window = wait_for_window(first.pid);
    ASSERT_TRUE(window) << "the first start showed no window: " << wm::test::read_file(first.err);
    ASSERT_TRUE(answers_ping(*window, [] { return true; })) << "the window does not answer pings at all";
    auto socket = sockets();
    ASSERT_EQ(socket.size(), 1u);

    // 30 that stay connected and silent, 16 that connect again whenever they are let go.
    wm::test::SilentPeers peers(socket.front(), 30, 16, 120s);
    auto end = std::chrono::steady_clock::now() + 60s;
    while ((peers.held_open < 30 || peers.connections < 16) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(peers.held_open, 30);
    // A loop that turns answers at once; one that waited half a second on each
    // silent peer would still be busy with the 30 after 20 s.
    EXPECT_TRUE(answers_ping(*window, [&] { return peers.going(); }, 20s)) << "the window's loop stood still";

    cover_the_screen();
    Start& second = start();
    auto status = ended(second, 60s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << wm::test::read_file(second.err);
    auto forward_by = std::chrono::steady_clock::now() + 10s;
    while (!above_the_cover(*window) && std::chrono::steady_clock::now() < forward_by)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(above_the_cover(*window)) << "the running window was not raised";
    EXPECT_TRUE(peers.going()) << "the peers ran out before the second start was through";
    peers.stop();

    ::kill(first.pid, SIGTERM);
    auto quit = ended(first, 60s);
    ASSERT_TRUE(quit && WIFEXITED(*quit) && WEXITSTATUS(*quit) == 0);
    EXPECT_TRUE(sockets().empty()) << "the socket stayed after the program quit";
}

}  // namespace

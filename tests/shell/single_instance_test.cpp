#include "single_instance.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "silent_peers.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using wm::test::closed_by_holder;
using wm::test::connect_silently;
using wm::test::SilentPeers;

struct Folders {
    wm::test::TempDir root;
    fs::path data() const { return root.path() / "data" / "com.example.maps"; }
    fs::path sockets() const { return root.path() / "run" / "com.example.maps"; }
};

// Runs the default context here while `ask` runs on a thread of its own; its result.
Result<void> ask_while_serving(const std::function<Result<void>()>& ask) {
    std::atomic<bool> done{false};
    Result<void> result = fail("never asked");
    std::thread asker([&] {
        result = ask();
        done = true;
    });
    auto end = std::chrono::steady_clock::now() + 20s;
    while (!done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    asker.join();
    return result;
}

// Runs the default context until `pred` holds or `limit` passes; true when it held.
bool serve_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SingleInstance, OneClaimPerDataFolderUntilItsHolderLetsGo) {
    Folders f;
    auto first = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first) << "the first start holds the folder";
    EXPECT_TRUE((*first)->listening()) << (*first)->listen_error();
    EXPECT_TRUE(fs::is_directory(f.data()));
    EXPECT_EQ(fs::status(f.sockets()).permissions() & fs::perms::all, fs::perms::owner_all);

    auto second = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second) << "a second start on the same folder must not hold it too";

    // Another data folder is another program's.
    auto other = InstanceClaim::take(f.root.path() / "other", f.sockets());
    ASSERT_TRUE(other && *other);

    first->reset();
    auto again = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(*again) << "once the holder has let go, a new start holds the folder";
}

TEST(SingleInstance, ALaterStartAsksTheHolderToPresentItsWindow) {
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    std::vector<std::string> presented;
    (*claim)->serve([&](std::string_view id) { presented.emplace_back(id); });

    // Each case: the startup id a launcher gave, and what the holder is handed.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"launcher-42-host-maps-0_TIME1234", "launcher-42-host-maps-0_TIME1234"},
        {"", ""},
        {"x\npresent injected", ""},  // not an id: it cannot smuggle a second request in
        {std::string(300, 'a'), ""},
    };
    for (const auto& [given, handed] : cases) {
        auto asked = ask_while_serving([&] { return ask_to_present(f.data(), f.sockets(), given, 5s); });
        EXPECT_TRUE(asked) << asked.error();
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.second);
    EXPECT_EQ(presented, expected);
}

TEST(SingleInstance, WhatAnEndedHolderLeftIsNoObstacle) {
    Folders f;
    fs::create_directories(f.data());
    fs::create_directories(f.sockets());
    fs::permissions(f.sockets(), fs::perms::owner_all);
    // The socket of a holder that was killed: bound, never unlinked, nobody listening.
    auto path = instance_socket_path(f.data(), f.sockets());
    ASSERT_TRUE(path) << path.error();
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path->c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    wm::test::write_file(f.data() / "instance.lock", "");

    // Nobody answers there: the asking start says so instead of waiting for ever.
    auto unanswered = ask_to_present(f.data(), f.sockets(), "", 300ms);
    EXPECT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), "it did not answer");

    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    EXPECT_TRUE((*claim)->listening()) << (*claim)->listen_error();
    int presented = 0;
    (*claim)->serve([&](std::string_view) { ++presented; });
    auto asked = ask_while_serving([&] { return ask_to_present(f.data(), f.sockets(), "", 5s); });
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(presented, 1);
}

TEST(SingleInstance, NoSocketInAFolderOthersMayEnter) {
    Folders f;
    fs::create_directories(f.sockets());
    fs::permissions(f.sockets(), fs::perms::all);
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim) << "the lock still holds";
    EXPECT_FALSE((*claim)->listening());
    EXPECT_EQ((*claim)->listen_error(), f.sockets().string() + " is not a folder of this user's own");
    auto asked = ask_to_present(f.data(), f.sockets(), "", 1s);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), f.sockets().string() + " is not a folder of this user's own");
}

// Peers that send nothing, and peers that connect again as soon as they are
// let go, take no turn of the loop from its own work. Waiting half a second on
// each, 30 silent peers held it for 15 s, reconnecting ones for as long as
// they went on.
TEST(SingleInstance, PeersThatSendNothingNeverHoldTheLoop) {
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    int presented = 0;
    (*claim)->serve([&](std::string_view) { ++presented; });
    auto socket = instance_socket_path(f.data(), f.sockets());
    ASSERT_TRUE(socket);

    SilentPeers hammer(*socket, 30, 4, 40s);
    // The loop turns while the peers connect; the call is made once they all are.
    ASSERT_TRUE(serve_until([&] { return hammer.held_open == 30 && hammer.connections >= 12; }, 60s))
        << hammer.held_open << " held, " << hammer.connections << " connections";
    bool answered = false, while_hammering = false;
    g_timeout_add_once(0, [](gpointer data) { *static_cast<bool*>(data) = true; }, &answered);
    ASSERT_TRUE(serve_until([&] { return answered || !hammer.going(); }, 60s));
    while_hammering = answered && hammer.going();
    hammer.stop();
    EXPECT_TRUE(while_hammering) << "the loop answered only once the peers had stopped";
    EXPECT_EQ(presented, 0);
}

// A start asking meanwhile is still answered, however many peers connect.
TEST(SingleInstance, ALaterStartIsAnsweredWhilePeersHammer) {
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    std::vector<std::string> presented;
    (*claim)->serve([&](std::string_view id) { presented.emplace_back(id); });
    auto socket = instance_socket_path(f.data(), f.sockets());
    ASSERT_TRUE(socket);

    SilentPeers hammer(*socket, 30, 8, 60s);
    ASSERT_TRUE(serve_until([&] { return hammer.held_open == 30 && hammer.connections >= 16; }, 60s));
    for (const char* id : {"first-ask", "second-ask"}) {
        auto asked = ask_while_serving([&] { return ask_to_present(f.data(), f.sockets(), id, 5s); });
        EXPECT_TRUE(asked) << id << ": " << asked.error();
    }
    EXPECT_TRUE(hammer.going());
    hammer.stop();
    EXPECT_EQ(presented, (std::vector<std::string>{"first-ask", "second-ask"}));
}

// Of the silent peers waiting at once only the newest stay; a start that asks
// still gets in, at most in the place of the one that waited longest.
TEST(SingleInstance, OfTheSilentPeersOnlyTheNewestWait) {
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    int presented = 0;
    (*claim)->serve([&](std::string_view) { ++presented; }, ServeLimits{4, 60s});
    auto socket = instance_socket_path(f.data(), f.sockets());
    ASSERT_TRUE(socket);

    std::vector<wm::UniqueFd> peers;
    for (int i = 0; i < 12; ++i) {
        peers.push_back(connect_silently(*socket));
        ASSERT_TRUE(peers.back()) << i;
    }
    auto let_go = [&] {
        std::vector<bool> closed;
        for (auto& p : peers) closed.push_back(closed_by_holder(p.get()));
        return closed;
    };
    ASSERT_TRUE(serve_until([&] { auto c = let_go(); return std::count(c.begin(), c.end(), true) >= 8; }));
    for (int turn = 0; turn < 50; ++turn) g_main_context_iteration(nullptr, FALSE);
    std::vector<bool> expected(12, false);
    std::fill(expected.begin(), expected.begin() + 8, true);
    EXPECT_EQ(let_go(), expected) << "the eight that waited longest go, the four newest stay";

    auto asked = ask_while_serving([&] { return ask_to_present(f.data(), f.sockets(), "", 5s); });
    EXPECT_TRUE(asked) << asked.error();
    EXPECT_EQ(presented, 1);
    // Its connection may be taken before its line arrives, and then it waits
    // like any peer: the oldest of the four may give way to it, no other.
    auto after = let_go();
    EXPECT_TRUE(std::all_of(after.begin(), after.begin() + 8, [](bool c) { return c; }));
    EXPECT_TRUE(std::none_of(after.begin() + 9, after.end(), [](bool c) { return c; }))
        << "only the one waiting longest gives way to the start that asked";
}

// A silent peer is let go after a while.
TEST(SingleInstance, ASilentPeerIsLetGoAfterItsTime) {
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    (*claim)->serve([](std::string_view) {}, ServeLimits{16, 200ms});
    auto socket = instance_socket_path(f.data(), f.sockets());
    ASSERT_TRUE(socket);
    auto peer = connect_silently(*socket);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(serve_until([&] { return closed_by_holder(peer.get()); }));
}

// The socket goes with the program; what a killed one left is replaced (above).
TEST(SingleInstance, TheSocketGoesWhenTheHolderStopsListening) {
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    (*claim)->serve([](std::string_view) {});
    auto socket = instance_socket_path(f.data(), f.sockets());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(fs::exists(fs::symlink_status(*socket)));
    auto silent = connect_silently(*socket);  // a peer still connected changes nothing
    (*claim)->stop_listening();
    EXPECT_FALSE(fs::exists(fs::symlink_status(*socket)));
    EXPECT_FALSE((*claim)->listening());
    auto second = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "the folder stays held until the claim goes";
    claim->reset();

    // Going without being told removes it as well.
    auto next = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(next && *next);
    (*next)->serve([](std::string_view) {});
    ASSERT_TRUE(fs::exists(fs::symlink_status(*socket)));
    next->reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(*socket)));
    EXPECT_TRUE(fs::is_empty(f.sockets()));
}

// Another user on the machine cannot reach the running program.
TEST(SingleInstance, AnotherUserCannotAskForTheWindow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Folders f;
    auto claim = InstanceClaim::take(f.data(), f.sockets());
    ASSERT_TRUE(claim && *claim);
    int presented = 0;
    (*claim)->serve([&](std::string_view) { ++presented; });
    // The other user may pass through the folders above the sockets' own.
    for (fs::path p = f.sockets().parent_path(); p != f.root.path().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto path = instance_socket_path(f.data(), f.sockets());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path ? path->c_str() : "");
        bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (connected) {
            const char ask[] = "present\n";
            (void)!::write(fd, ask, sizeof ask - 1);
            char answer[32];
            bool answered = ::read(fd, answer, sizeof answer) > 0;
            ::_exit(answered ? 2 : 1);
        }
        ::_exit(path ? 0 : 4);
    }
    int status = 0;
    auto end = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it connected, 2: it was answered, 3/4: the test could not act";
    EXPECT_EQ(presented, 0);
}

}  // namespace
}  // namespace wm::shell

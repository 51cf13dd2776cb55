#include "single_instance.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

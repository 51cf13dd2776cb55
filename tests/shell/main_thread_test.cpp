#include "main_thread.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace wm::shell {
namespace {

// Runs the default context here until `done` holds (at most a few seconds).
template <class Pred>
bool iterate_until(Pred done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
}

TEST(MainThread, OnTheRecordedThreadATaskRunsAtOnce) {
    MainThread main;
    main.record();
    bool ran = false;
    main.run([&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

// With no loop running, the default context is free for any thread to take; a
// task from another thread must still wait for the main thread.
TEST(MainThread, FromAnotherThreadTasksQueueAndRunOnTheMainThreadInOrder) {
    MainThread main;
    main.record();
    const auto here = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<int> inline_runs{0}, elsewhere{0};
    // Outlives the thread: the queued tasks set their mark after it has ended.
    std::array<std::atomic<bool>, 200> ran{};
    std::thread other([&] {
        for (int i = 0; i < 200; ++i) {
            main.run([&, i] {
                ran[i] = true;
                if (std::this_thread::get_id() != here) ++elsewhere;
                order.push_back(i);
            });
            if (ran[i]) ++inline_runs;
        }
    });
    other.join();
    EXPECT_EQ(inline_runs.load(), 0);
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(iterate_until([&] { return order.size() == 200; }));
    EXPECT_EQ(elsewhere.load(), 0);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainThread, BeforeAThreadIsRecordedEveryTaskQueues) {
    MainThread main;
    bool ran = false;
    main.run([&ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(iterate_until([&] { return ran; }));
}

}  // namespace
}  // namespace wm::shell

#pragma once
// The run-on-main-thread service: the thread that runs the event loop is
// recorded once; a task given on that thread runs at once, a task given on any
// other thread is queued to the loop and runs there later, in the order given.
#include <atomic>
#include <functional>
#include <thread>

namespace wm::shell {

class MainThread {
public:
    // Records the calling thread as the main thread.
    void record() { id_.store(std::this_thread::get_id()); }
    bool is_current() const { return id_.load() == std::this_thread::get_id(); }

    // Runs `task` now when called on the recorded main thread, else queues it
    // to the default main context. Before a thread is recorded every task queues.
    void run(std::function<void()> task) const;

private:
    std::atomic<std::thread::id> id_{};
};

}  // namespace wm::shell

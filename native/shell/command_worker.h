#pragma once
// One thread that serves the page's command requests one at a time, in the
// order they arrived, so the main thread stays free for the window.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace wm::shell {

class CommandWorker {
public:
    CommandWorker();
    ~CommandWorker();  // finishes the job at hand, drops the rest
    CommandWorker(const CommandWorker&) = delete;
    CommandWorker& operator=(const CommandWorker&) = delete;

    void post(std::function<void()> job);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace wm::shell

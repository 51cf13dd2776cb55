#include "running_children.h"

#include <csignal>

namespace wm {

Result<pid_t> RunningChildren::start(const std::function<Result<pid_t>()>& spawn) {
    // Held across the spawn, so end_all() never misses a program that is starting.
    std::lock_guard lock(mutex_);
    if (ended_) return fail("the application is quitting");
    auto pid = spawn();
    if (pid) groups_.insert(*pid);
    return pid;
}

void RunningChildren::end(pid_t pid) {
    std::lock_guard lock(mutex_);
    ::kill(-pid, SIGKILL);
    groups_.erase(pid);
}

void RunningChildren::end_all() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (pid_t group : groups_) ::kill(-group, SIGKILL);
}

}  // namespace wm

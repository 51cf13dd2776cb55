#pragma once
// The programs that commands have started and not yet reaped, each leading a
// process group of its own, so that quitting can end them with everything they
// started. The owner of each program reaps it; this only knows the groups.
#include <functional>
#include <mutex>
#include <set>

#include <sys/types.h>

#include "result.h"

namespace wm {

class RunningChildren {
public:
    RunningChildren() = default;
    RunningChildren(const RunningChildren&) = delete;
    RunningChildren& operator=(const RunningChildren&) = delete;

    // Runs `spawn`, which starts one program as the leader of a new group and
    // returns its pid, and records the group. Once end_all() has run nothing
    // is started and the answer is an error.
    Result<pid_t> start(const std::function<Result<pid_t>()>& spawn);

    // SIGKILL to the group of `pid`, which is forgotten. Call it before
    // reaping `pid`: until then the group's id cannot be reused.
    void end(pid_t pid);

    // SIGKILL to every recorded group; later starts are refused.
    void end_all();

private:
    std::mutex mutex_;
    std::set<pid_t> groups_;
    bool ended_ = false;
};

}  // namespace wm

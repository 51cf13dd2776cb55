#pragma once
// A started program that the caller polls: found through the search path, run
// in a given folder with its output sent to given descriptors, as the leader
// of a process group of its own. Ending it ends the whole group; a program
// still running when the object goes away is ended and reaped.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "result.h"
#include "running_children.h"

namespace wm {

class ChildProcess {
public:
    // Starts `program` with `args` in `folder`, standard output to `out_fd` and
    // standard error to `err_fd`, standard input inherited, and records it in
    // `children` (which must outlive the object). Fails with the system error's
    // text, or when `children` no longer starts programs.
    static Result<ChildProcess> start(RunningChildren& children, const std::string& program,
                                      const std::vector<std::string>& args, const std::filesystem::path& folder,
                                      int out_fd, int err_fd);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The wait status once it has ended, nothing while it runs (never blocks);
    // the system error's text when the question itself fails. What the
    // program left running in its group is ended with it.
    Result<std::optional<int>> poll();

    // SIGKILL to the whole group, then wait for the program; failures ignored.
    void kill_and_reap();

private:
    ChildProcess(RunningChildren& children, pid_t pid) : children_(&children), pid_(pid) {}
    void reap(int* status);
    RunningChildren* children_;
    pid_t pid_ = -1;  // -1 once reaped
};

}  // namespace wm

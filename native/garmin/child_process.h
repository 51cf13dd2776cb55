#pragma once
// A started program that the caller polls: found through the search path, run
// in a given folder with its output sent to given descriptors. A process still
// running when the object goes away is killed and reaped.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "result.h"

namespace wm {

class ChildProcess {
public:
    // Starts `program` with `args` in `folder`, standard output to `out_fd` and
    // standard error to `err_fd`, standard input inherited. Fails with the
    // system error's text.
    static Result<ChildProcess> start(const std::string& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& folder, int out_fd, int err_fd);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The wait status once it has ended, nothing while it runs (never blocks);
    // the system error's text when the question itself fails.
    Result<std::optional<int>> poll();

    // SIGKILL, then wait for it; failures ignored.
    void kill_and_reap();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;  // -1 once reaped
};

}  // namespace wm

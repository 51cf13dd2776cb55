#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/wait.h>

#include "process.h"
#include "spawn_actions.h"

extern char** environ;

namespace wm {

Result<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                         const std::filesystem::path& folder, int out_fd, int err_fd) {
    SpawnActions actions;
    int rc = posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str());
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), out_fd, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err_fd, STDERR_FILENO);
    if (rc != 0) return fail(system_error_text(rc));

    auto argv = spawn_argv(program, args);

    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (rc != 0) return fail(system_error_text(rc));
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) kill_and_reap();
}

Result<std::optional<int>> ChildProcess::poll() {
    if (pid_ <= 0) return fail(system_error_text(ECHILD));
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(system_error_text(errno));
    if (r == 0) return std::optional<int>();
    pid_ = -1;
    return std::optional<int>(status);
}

void ChildProcess::kill_and_reap() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace wm

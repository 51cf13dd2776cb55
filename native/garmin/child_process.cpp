/*
 * Starts a program in a process group of its own, with a chosen working folder and chosen stdout
 * and stderr descriptors. start builds the spawn actions and attributes and spawns inside
 * RunningChildren::start. poll peeks at an exit with WNOWAIT and then reaps through reap, which
 * calls children_->end before waitpid frees the pid. A moved-from object holds pid -1, and the
 * destructor reaps any child still held.
 */
#include "child_process.h"

#include <cerrno>
#include <utility>

#include <sys/wait.h>

#include "process.h"
#include "spawn_actions.h"

extern char** environ;

namespace wm {

Result<ChildProcess> ChildProcess::start(RunningChildren& children, const std::string& program,
                                         const std::vector<std::string>& args, const std::filesystem::path& folder,
                                         int out_fd, int err_fd) {
    SpawnActions actions;
    // Each step runs only after the previous one returned 0. The first non-zero code becomes the
    // error text.
    int rc = posix_spawn_file_actions_addchdir_np(actions.get(), folder.c_str());
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), out_fd, STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), err_fd, STDERR_FILENO);
    if (rc != 0) return fail(system_error_text(rc));

    // A group of its own, so one signal reaches whatever the program starts too.
    SpawnAttributes attributes;
    rc = attributes.add_flags(POSIX_SPAWN_SETPGROUP);
    // Group id 0 makes the child's own pid its group id.
    if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.get(), 0);
    if (rc != 0) return fail(system_error_text(rc));

    auto argv = spawn_argv(program, args);
    // The spawn happens inside children.start, which gets back either the new pid or the spawn
    // error.
    auto pid = children.start([&]() -> Result<pid_t> {
        pid_t started = -1;
        const int spawn_rc =
            ::posix_spawnp(&started, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
        if (spawn_rc != 0) return fail(system_error_text(spawn_rc));
        return started;
    });
    if (!pid) return std::move(pid).take_error();
    return ChildProcess(children, *pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : children_(other.children_), pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) kill_and_reap();
}

Result<std::optional<int>> ChildProcess::poll() {
    if (pid_ <= 0) return fail(system_error_text(ECHILD));
    // Asked without reaping: the group's id stays reserved until end() ran.
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(system_error_text(errno));
    // Under WNOHANG, an si_pid of 0 means the child is still running, which gives an empty
    // optional.
    if (info.si_pid == 0) return std::optional<int>();
    int status = 0;
    reap(&status);
    return std::optional<int>(status);
}

void ChildProcess::kill_and_reap() {
    if (pid_ <= 0) return;
    int status;
    reap(&status);
}

void ChildProcess::reap(int* status) {
    children_->end(pid_);
    // waitpid is retried when a signal interrupts it. `status` receives the raw wait status, not
    // the exit code.
    while (::waitpid(pid_, status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace wm

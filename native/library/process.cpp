/*
 * Starts other programs with posix_spawnp. For run_capture it also collects their standard output
 * and standard error. run_capture gives the child /dev/null as input and the write ends of two
 * pipes as outputs. It drains both pipes with poll until each reaches end of file, and only then
 * waits for the child. spawn_detached starts a program without waiting and reaps it on a
 * background thread.
 */
#include "process.h"

#include "spawn_actions.h"
#include "unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wm {
namespace {

struct Pipe {
    UniqueFd read, write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps these ends out of other spawned programs. The child still gets its two ends
    // through the dup2 actions, because dup2 clears that flag on the copy.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::string system_error_text(int code) { return std::strerror(code); }

// With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the process.
void ignore_file_size_signal() { std::signal(SIGXFSZ, SIG_IGN); }

Result<ProcessOutput> run_capture(const std::string& program, const std::vector<std::string>& args) {
    auto out = make_pipe();
    if (!out) return std::move(out).take_error();
    auto err = make_pipe();
    if (!err) return std::move(err).take_error();

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);

    SpawnAttributes attributes;
    auto argv = spawn_argv(program, args);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (rc != 0) return fail(system_error_text(rc));
    // The parent's write ends must close, or the pipes would never reach end of file while this
    // process holds them.
    out->write.reset();
    err->write.reset();

    ProcessOutput result;
    pollfd fds[2] = {{out->read.get(), POLLIN, 0}, {err->read.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buf[65536];
    // Both pipes are read together, so a child that fills one pipe while writing nothing to the
    // other cannot stall.
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP or POLLERR alone still leads to a read, which returns 0 or an error and
            // closes that stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A negative fd makes poll ignore the entry from then on.
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    // A child ended by a signal reports exited as false and exit_status as -1.
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    return result;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    SpawnAttributes attributes;
    auto argv = spawn_argv(program, args);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
    if (rc != 0) return fail(system_error_text(rc));
    // Nobody looks at the result; reap it so it leaves no zombie.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace wm

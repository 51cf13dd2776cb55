#pragma once
// The pieces of posix_spawn that program starts need.
#include <string>
#include <vector>

#include <csignal>

#include <spawn.h>

namespace wm {

// Owns a posix_spawn file-action list.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Owns a posix_spawn attribute set. A program started with it gets SIGXFSZ
// and SIGPIPE back at their default action: an ignored signal outlives exec,
// and what this process ignores for itself (SIGXFSZ, see
// ignore_file_size_signal; SIGPIPE, which GLib's sockets ignore) is no choice
// of the programs it starts, which then meet the file-size limit and closed
// pipes as they would when started from a shell.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGXFSZ);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

    // Adds `flags` to those set; the error number, 0 on success.
    int add_flags(short flags) {
        short set = 0;
        if (int rc = posix_spawnattr_getflags(&attributes_, &set); rc != 0) return rc;
        return posix_spawnattr_setflags(&attributes_, static_cast<short>(set | flags));
    }

private:
    posix_spawnattr_t attributes_;
};

// argv for `program` and `args`, null-terminated; points into the strings given.
inline std::vector<char*> spawn_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace wm

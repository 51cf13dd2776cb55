#pragma once
// Running external programs: found through the search path, no shell, so
// every argument stays one argument.
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace wm {

struct ProcessOutput {
    bool exited = false;   // ended by exit (else by a signal)
    int exit_status = -1;  // valid when `exited`
    std::string out;
    std::string err;

    bool succeeded() const { return exited && exit_status == 0; }
};

// Runs `program` with `args` (argv[1..]), standard input empty, and collects
// both output streams whole. Fails only when the program cannot be started
// (the system error's text).
Result<ProcessOutput> run_capture(const std::string& program, const std::vector<std::string>& args);

// Starts `program` with the application's own standard streams and does not
// wait for it. The child is reaped in the background.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// A write past the process's file-size limit (RLIMIT_FSIZE) then fails with
// EFBIG ("File too large"), which every writer reports and cleans up after,
// instead of ending the whole program with SIGXFSZ. Programs it starts get
// the default action back (SpawnAttributes).
void ignore_file_size_signal();

// The system error's text for errno `code`.
std::string system_error_text(int code);

}  // namespace wm

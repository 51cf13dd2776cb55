#pragma once
// The program's entry: from process start to the running event loop.
#include <cstddef>
#include <functional>
#include <memory>

#include "app_config.h"
#include "gtk_shell.h"
#include "result.h"
#include "settings.h"

namespace wm::shell {

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

using ContextBuilder = std::function<Result<AppConfig>()>;

// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it.
// Ends the process when the thread cannot run (fatal) or the builder fails
// (one line on standard error, exit status 101).
AppConfig build_context_on_startup_thread(const ContextBuilder& builder);

// The shell builder with the program's services, in order: opener, dialogs,
// set-up hook, dispatcher. `shell_slot` is filled with the shell once it exists.
Result<ShellBuilder> prepare_builder(std::shared_ptr<Shell*> shell_slot);

// Starts the application with `settings` and runs its event loop; the process
// ends when it quits: through its Quit item, the window's closing, or SIGINT,
// SIGTERM or SIGHUP, each ending the programs that commands started.
[[noreturn]] void run(const ContextBuilder& context_builder = generate_context, Settings settings = build_settings());

}  // namespace wm::shell

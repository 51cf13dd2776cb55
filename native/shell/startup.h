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
// Ends the process when the thread cannot run (fatal) or the builder fails or
// throws (one line on standard error, exit status 101).
AppConfig build_context_on_startup_thread(const ContextBuilder& builder);

// What the program gives the shell builder besides its set-up hook.
struct ProgramServices {
    OpenerService opener;
    std::shared_ptr<DialogService> dialogs;
    std::shared_ptr<const Dispatcher> dispatcher;
};

// The program's own: the system's opener, native dialogs over the window
// (`shell_slot` is filled with the shell once it exists) and the command table.
ProgramServices program_services(std::shared_ptr<Shell*> shell_slot);

// The shell builder given, in this order: the opener, the dialogs, the set-up
// hook (build_menu) and the dispatcher.
Result<ShellBuilder> prepare_builder(ProgramServices services);

// Starts the application with `settings` and runs its event loop; the process
// ends when it quits: through its Quit item, the window's closing, or SIGINT,
// SIGTERM or SIGHUP, each ending the programs that commands started.
[[noreturn]] void run(const ContextBuilder& context_builder = generate_context, Settings settings = build_settings());

}  // namespace wm::shell

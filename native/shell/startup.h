#pragma once
// The program's entry: from process start to the running event loop.
#include <cstddef>
#include <functional>

#include "app_config.h"
#include "result.h"

namespace wm::shell {

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

using ContextBuilder = std::function<Result<AppConfig>()>;

// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it.
// Ends the process when the thread cannot run (fatal) or the builder fails
// (one line on standard error, exit status 101).
AppConfig build_context_on_startup_thread(const ContextBuilder& builder);

// Starts the application and runs its event loop until it quits.
int run(const ContextBuilder& context_builder = generate_context);

}  // namespace wm::shell

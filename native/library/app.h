#pragma once
// What a command may ask of the running application. The shell implements it
// over GTK; tests implement it with a temp folder and a recorded event list.
#include <filesystem>
#include <functional>
#include <string_view>

#include "result.h"
#include "running_children.h"
#include "settings.h"

namespace wm {

class App {
public:
    virtual ~App() = default;

    // The per-user application data folder (not created here).
    virtual Result<std::filesystem::path> data_dir() const = 0;

    // Sends `event` to every listener of the page; `json_payload` is JSON text.
    // Never blocks on delivery; a failure is dropped.
    virtual void emit(std::string_view event, std::string_view json_payload) = 0;

    // Runs `task` on the main thread: at once when called there, else queued.
    virtual void run_on_main_thread(std::function<void()> task) = 0;

    // Sets the check mark of the first check item with this id (main thread only).
    virtual void apply_menu_check(std::string_view id, bool checked) = 0;

    virtual const Settings& settings() const = 0;

    // The programs that commands run; the shell ends them when the application quits.
    RunningChildren& running_children() { return running_children_; }

private:
    RunningChildren running_children_;
};

}  // namespace wm

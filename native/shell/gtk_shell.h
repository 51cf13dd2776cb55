#pragma once
// The desktop webview shell: one GTK window with a WebKitGTK view of the
// embedded page, the command bridge, events to the page, and the shell's own
// services under the permission set.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "app_config.h"
#include "dispatcher.h"
#include "result.h"
#include "shell_services.h"

namespace wm::shell {

class Shell;

// The script that hands an event to the page; before the page's start script
// has run it leaves the event in the queue that script takes over. `sent_ms`
// (wall-clock milliseconds) tells the page when the event was sent, which a
// page held up in a long task cannot tell from when it arrives.
std::string page_event_script(std::string_view event, std::string_view json_payload, std::int64_t sent_ms);

using SetupHook = std::function<Result<void>(Shell&)>;

// The program's data folder: the user's data folder with the identifier below it.
Result<std::filesystem::path> program_data_dir(std::string_view identifier);

class ShellBuilder {
public:
    // Takes random bytes from the system for the bridge's listener ids; fails
    // with the system's error text.
    static Result<ShellBuilder> create();

    ShellBuilder& add_opener(OpenerService opener);
    ShellBuilder& add_dialogs(std::shared_ptr<DialogService> dialogs);
    ShellBuilder& setup(SetupHook hook);
    ShellBuilder& invoke_handler(std::shared_ptr<const Dispatcher> dispatcher);

    // What was given, in order ("opener", "dialogs", "setup", "dispatcher").
    const std::vector<std::string>& steps() const { return steps_; }

    // Initialises GTK and makes the application; the window comes when the loop
    // runs. From then on the process ignores SIGXFSZ (ignore_file_size_signal).
    Result<std::unique_ptr<Shell>> build(AppConfig config, Settings settings);

private:
    ShellBuilder() = default;
    std::vector<std::string> steps_;
    unsigned long long seed_ = 0;
    OpenerService opener_;
    std::shared_ptr<DialogService> dialogs_;
    SetupHook setup_;
    std::shared_ptr<const Dispatcher> dispatcher_;
};

class Shell {
public:
    struct Impl;
    explicit Shell(std::unique_ptr<Impl> impl);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Records the calling thread as the main thread and runs the event loop;
    // once the loop is ready it creates the window and runs the set-up hook (an
    // error there is fatal), then calls `started` (tests drive the window from
    // there). Returns when the application quits.
    void run(std::function<void(Shell&)> started = {});
    // What run does once the loop is ready, for tests that start several shells
    // in one loop: records the calling thread as the main thread, creates the
    // window and runs the set-up hook. The caller then runs the loop (the test
    // driver's waits do).
    void start();
    // The one way out of the running application (the Quit item, the window
    // closed): leaves the event loop, so that run returns.
    void quit();

    GtkWindow* window() const;
    WebKitWebView* view() const;
    const AppConfig& config() const;
    const Settings& settings() const;
    App& app();

    // Installs `menu_bar` as the application menu; the previous one is discarded.
    void set_app_menu(GtkWidget* menu_bar);
    GtkWidget* app_menu() const;
    GtkAccelGroup* accel_group() const;
    void set_menu_event_handler(std::function<void(Shell&, std::string_view id)> handler);
    // Called by the menu items when the user chooses one.
    void deliver_menu_event(std::string_view id);

    // Brings the window forward, with the timestamp of `startup_id` when a
    // launcher gave one (main thread).
    void present(std::string_view startup_id);

    // Sends an event to every listener of the page (main thread). The page keeps
    // events that come before its listeners.
    void emit_to_page(std::string_view event, std::string_view json_payload);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace wm::shell

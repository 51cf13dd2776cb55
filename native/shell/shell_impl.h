#pragma once
// What the shell's parts share: the window, the view and its policy
// (shell_window.cpp), the bridge with its replies (shell_bridge.cpp) and the
// scheme with the large answers (shell_scheme.cpp). Internal to the shell.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_worker.h"
#include "gobject_ptr.h"
#include "gtk_shell.h"
#include "input_order.h"
#include "large_answers.h"
#include "main_thread.h"
#include "request_uploads.h"

namespace wm::shell {

struct Shell::Impl {
    AppConfig config;
    Settings settings;
    OpenerService opener;
    std::shared_ptr<DialogService> dialogs;
    SetupHook setup;
    std::shared_ptr<const Dispatcher> dispatcher;
    unsigned long long next_listener_id = 1;

    Shell* owner = nullptr;
    std::unique_ptr<App> app;
    std::shared_ptr<MainThread> main_thread = std::make_shared<MainThread>();
    // Tasks queued to the loop share this flag and do nothing once the shell is
    // gone. Read and cleared on the main thread only.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menu_bar = nullptr;  // held with a reference of our own until installed
    GtkAccelGroup* accel_group = nullptr;
    WebKitWebView* view = nullptr;
    InputOrder input_order;  // keys wait there while a click is on its way to the page
    std::function<void(Shell&, std::string_view)> menu_handler;
    std::unique_ptr<CommandWorker> worker;
    bool started = false;

    // The document the view shows; a new one (reload, crash) starts a new generation.
    std::uint64_t page_generation = 0;
    LargeAnswers large_answers;
    std::string answer_part;  // the reply of the part at hand, its memory kept for the next
    RequestUploads uploads;  // a long request while its pieces arrive
    // A crash's reload until its page has loaded, then when it had: a crash in
    // between, or soon after, is not reloaded again.
    bool crash_reload_loading = false;
    std::chrono::steady_clock::time_point crash_reload_loaded{};

    // Runs `task` on the main thread unless the shell is gone by then.
    void on_main(std::function<void()> task);

    // shell_window.cpp
    void create_window();
    bool shows_own_page() const;
    void page_gone();

    // shell_bridge.cpp
    void connect_bridge(WebKitUserContentManager* content);

    // shell_scheme.cpp
    void register_scheme(WebKitWebContext* context);
};

}  // namespace wm::shell

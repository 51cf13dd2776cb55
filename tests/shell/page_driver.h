#pragma once
// Driving the real window in tests: the main loop, the page's scripts and the menu.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk_shell.h"
#include "shell_services.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wm::shell::driver {

using namespace std::chrono_literals;

// Dialogs that answer at once as if the user cancelled or said no.
class NoDialogs final : public DialogService {
public:
    void open(const OpenRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        done(std::nullopt);
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void message(const MessageRequest&, std::function<void(bool)> done) override { done(false); }
};

// A shell builder with the real menu and `dispatcher`, dialogs that say no
// and an opener that opens nothing.
Result<ShellBuilder> quiet_builder(std::shared_ptr<const Dispatcher> dispatcher);

// Runs the main loop until `pred` holds or `limit` passes; true when it held.
template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit = 10s);
void pump_for(std::chrono::milliseconds span);

// Runs `body` as an async function in the page; its value as JSON text
// ("ERROR: …" when it threw).
std::string page_call(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 60s);

// The check item or plain item of the menu bar with this id.
GtkWidget* find_menu_item(GtkWidget* menu_bar, std::string_view id);
// (id, checked) of every check item, in menu order.
std::vector<std::pair<std::string, bool>> menu_marks(GtkWidget* menu_bar);

// Saves a picture of the window (with the page as the view renders it) as PNG;
// false when it could not.
bool save_screenshot(GtkWidget* window, WebKitWebView* view, const std::filesystem::path& png);

}  // namespace wm::shell::driver

#include <thread>

namespace wm::shell::driver {

template <class Pred>
bool pump_until(Pred pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace wm::shell::driver

#pragma once
// Driving the real window in tests, as a user would, on the program's real
// main loop (the shell's own run, so the run-on-main-thread service, replies
// and events take the shipped path).
//
//   int main(int argc, char** argv) {
//       testing::InitGoogleTest(&argc, argv);
//       driver::TestHome home;                  // temp HOME and data folder, before GLib reads them
//       return driver::run_window([](driver::Window&) { return RUN_ALL_TESTS(); });
//   }
//
// Inside a test (all on the main thread, each wait runs the loop):
//   eval("return document.title;")         an async function body in the page; its value as JSON text
//   wait_for_page("!!window.__wayfarrowMap") / pump_until(pred) / pump_for(500ms)
//   press_keys("<Control>o"), click(widget), click_menu_item("import"), drop_uris(view, {...})
//                                           real input through the X server (XTest)
//   choose("ov:radar")                      activates a menu item as GTK does when it is chosen
//   window().dialogs->open_answer = ...     what the scripted dialogs answer; what they were asked
//   window().dialogs->hold = true           dialogs stay open until answer_held()
//   screenshot("journey-step")              build/artefacts/journey-step.png
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatcher.h"
#include "gtk_shell.h"
#include "shell_services.h"
#include "startup.h"
#include "test_app.h"

namespace wm::shell::driver {

using namespace std::chrono_literals;

// Dialogs that answer what the test set and record what they were asked.
class ScriptedDialogs final : public DialogService {
public:
    void open(const OpenRequest& request, std::function<void(std::optional<std::vector<std::string>>)> done) override;
    void save(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) override;
    void message(const MessageRequest& request, std::function<void(bool)> done) override;

    // Answers the dialogs held so far, in the order they were asked, with the
    // answers set now.
    void answer_held();

    std::optional<std::vector<std::string>> open_answer;  // nothing: cancelled
    std::optional<std::string> save_answer;
    bool answer_yes = false;
    // While set, a dialog stays open (unanswered) until answer_held, as a user
    // who has not chosen yet.
    bool hold = false;
    std::vector<OpenRequest> opened;
    std::vector<SaveRequest> saved;
    std::vector<MessageRequest> messages;

private:
    void answer(std::function<void()> answer);
    std::vector<std::function<void()>> held_;
};

// Points HOME (with a Downloads folder) and XDG_DATA_HOME at fresh temp
// folders for the whole process (make it before anything reads them).
class TestHome {
public:
    TestHome();
    std::filesystem::path home() const { return home_.path(); }
    std::filesystem::path data_home() const { return data_.path(); }
    // The program's data folder under it.
    std::filesystem::path data_dir() const;

private:
    wm::test::TempDir home_, data_;
};

// Dialogs that cancel and say no (the defaults of ScriptedDialogs).
using NoDialogs = ScriptedDialogs;

// A shell builder with the program's own order and menu, `dispatcher`, dialogs
// that say no and an opener that opens nothing.
Result<ShellBuilder> quiet_builder(std::shared_ptr<const Dispatcher> dispatcher);

// The program's own shell (its builder order and menu) from `services`, with
// `config` (the program's own when empty) and `settings`, started on this
// thread; ready once its page has loaded.
Result<std::unique_ptr<Shell>> start_program_shell(ProgramServices services, Settings settings,
                                                   std::optional<AppConfig> config = std::nullopt);
// Runs each (command, arguments) through `dispatcher` on the data folder
// `data_dir`, as a page would have before; the first failure, named.
Result<void> seed_library(const Dispatcher& dispatcher, const std::filesystem::path& data_dir,
                          const std::vector<std::pair<std::string, std::string>>& requests);

// An opener that opens nothing.
OpenerService no_opener();

struct Window {
    Shell& shell;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::vector<std::string> opened_urls;  // what the opener was asked to open
};

struct WindowOptions {
    std::shared_ptr<const Dispatcher> dispatcher;  // the program's command table when empty
    // After the page has loaded, time for its start requests.
    std::chrono::milliseconds settle = 1500ms;
};

// Builds the shell with the program's own builder, configuration and menu
// (scripted dialogs, a recording opener), runs the real main loop, and once
// the page has loaded calls `body` inside it; quits and returns body's value
// (or 2 when the window could not be built or the page did not load).
int run_window(const std::function<int(Window&)>& body, WindowOptions options = {});

// Seeds the library in `home`'s data folder through `dispatcher` (see
// seed_library), then runs the window on it at once (no settling time) and
// `body` in it; 4 when seeding failed.
int run_seeded_window(const TestHome& home, std::shared_ptr<const Dispatcher> dispatcher,
                      const std::vector<std::pair<std::string, std::string>>& seed,
                      const std::function<int(Window&)>& body);

// The window run_window is running.
Window& window();

// Runs the main loop until `pred` holds or `limit` passes; true when it held.
// The limits are wide: they catch what never comes, on a machine that may be busy.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s);
void pump_for(std::chrono::milliseconds span);

// Runs `body` as an async function in the page; its value as JSON text
// ("ERROR: …" when it threw or did not answer in time).
std::string page_call(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 60s);
std::string eval(const std::string& body, std::chrono::milliseconds limit = 60s);
// Waits until the JavaScript expression `condition` is true in the page.
bool wait_for_page(const std::string& condition, std::chrono::milliseconds limit = 60s);
// The same in `view`, the waiting done by the page itself (without a request
// per try); false, and a line on stderr, when `limit` passed first.
bool page_waits(WebKitWebView* view, const std::string& condition, std::chrono::milliseconds limit = 60s);

// Real input through the X server: keys in GTK's notation ("<Control><Shift>p",
// "<Alt>r"), a click in the middle of a widget, a drag of addresses from a
// window of the test's own onto `target`.
bool press_keys(const std::string& accelerator);
// The same for the keyboard focus in `window` (a shell not run by run_window).
bool press_keys(GtkWidget* window, const std::string& accelerator);
bool click(GtkWidget* widget);
bool drop_uris(GtkWidget* target, const std::vector<std::string>& uris);

// The check item or plain item of the menu bar with this id.
GtkWidget* find_menu_item(GtkWidget* menu_bar, std::string_view id);
// (id, checked) of every check item, in menu order.
std::vector<std::pair<std::string, bool>> menu_marks(GtkWidget* menu_bar);
// Chooses the item with this id: activates it as GTK does, or opens its menu
// and clicks it for real. False when there is no such item.
bool choose(std::string_view id);
bool click_menu_item(std::string_view id);
// The same in `shell`'s window, which need not be run_window's.
bool click_menu_item(Shell& shell, std::string_view id);

// Saves a picture of the window (with the page as the view renders it, when
// given) as PNG; false when it could not.
bool save_screenshot(GtkWidget* window, WebKitWebView* view, const std::filesystem::path& png);
// The same for the running window, as build/artefacts/<name>.png; the path, or empty.
std::filesystem::path screenshot(const std::string& name);
// The same for another window of the program (a dialog).
std::filesystem::path screenshot_of(GtkWidget* toplevel, const std::string& name);

}  // namespace wm::shell::driver

// The page going away and coming back: a reload or a crashed web process. Menu
// events that come while the page starts reach it, answers left behind are
// dropped, and a crashed page is reloaded and restores itself.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "json_text.h"
#include "page_driver.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
using driver::eval;
using driver::pump_for;
using driver::pump_until;
using driver::window;

// Every command the page sends, with the arguments that tell them apart.
std::mutex requests_mutex;
std::vector<std::string> requests;

std::vector<CommandSpec> recording_table() {
    auto table = command_table();
    for (auto& spec : table) {
        spec.run = [run = spec.run, name = std::string(spec.name)](const Args& args, App& app) {
            std::string line = name;
            for (const char* key : {"key", "value", "id", "checked"})
                if (const std::string* v = args.find(key)) line += std::string(" ") + key + "=" + *v;
            {
                std::lock_guard lock(requests_mutex);
                requests.push_back(line);
            }
            return run(args, app);
        };
    }
    return table;
}

bool page_sent(const std::string& line) {
    return pump_until([&] {
        std::lock_guard lock(requests_mutex);
        return std::find(requests.begin(), requests.end(), line) != requests.end();
    });
}

void forget_requests() {
    std::lock_guard lock(requests_mutex);
    requests.clear();
}

bool is_checked(std::string_view id) {
    return gtk_check_menu_item_get_active(
        GTK_CHECK_MENU_ITEM(driver::find_menu_item(window().shell.app_menu(), id)));
}

bool page_ready() { return driver::wait_for_page("document.querySelector('.app-shell')", 60s); }

void reload_and_wait() {
    WebKitWebView* view = window().shell.view();
    webkit_web_view_reload(view);
    ASSERT_TRUE(pump_until([&] { return webkit_web_view_is_loading(view); }));
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }, 60s));
    ASSERT_TRUE(page_ready());
}

// A menu event that reaches the document before any of its own scripts ran (as
// one can while the page starts: the shell's event script, run at the document's
// start) is kept until the page listens.
TEST(PageReload, AMenuEventBeforeThePageListensReachesIt) {
    ASSERT_TRUE(page_sent(R"(db_set_pref key="basemap" value="usgs")"));
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window().shell.view());
    std::string early = page_event_script("menu", json_string("basemap:osm"), g_get_real_time() / 1000);
    WebKitUserScript* script = webkit_user_script_new(early.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    forget_requests();
    reload_and_wait();
    webkit_user_content_manager_remove_script(content, script);
    webkit_user_script_unref(script);
    EXPECT_TRUE(page_sent(R"(db_set_pref key="basemap" value="osm")"));
    EXPECT_TRUE(page_sent(R"(set_menu_checked id="basemap:osm" checked=true)"));
}

TEST(PageReload, AnAnswerLeftBehindIsGoneAfterTheReload) {
    std::string id = eval(R"(
        const waypoints = [];
        for (let i = 0; i < 20000; i++) waypoints.push({name: 'Waypoint number ' + i, lat: 45 + i / 1e5, lon: -120});
        const data = {source: 'big', format: 'user', waypoints, tracks: [], routes: []};
        const h = window.webkit.messageHandlers.wayfarrow;
        return JSON.parse(await h.postMessage(JSON.stringify({cmd: 'export_gpx', args: {data}})).catch(e => e.message)).stream;)");
    ASSERT_EQ(id.size(), 34u) << id;
    reload_and_wait();
    EXPECT_EQ(eval("return await window.webkit.messageHandlers.wayfarrow.postMessage(['part', " + id + "]).catch(e => e.message);"),
              R"("{\"err\":\"No answer waits under that id\"}")");
}

// The page's web process: a child of this process (or of its children).
pid_t web_process() {
    std::vector<pid_t> todo{getpid()};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child; children >> child;) {
                std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
                std::string name;
                std::getline(comm, name);
                if (name.rfind("WebKitWebProces", 0) == 0) return child;
                todo.push_back(child);
            }
        }
    }
    return 0;
}

TEST(PageReload, TheMapComesBackAfterItsWebProcessDies) {
    ASSERT_TRUE(driver::choose("basemap:osm"));
    ASSERT_TRUE(page_sent(R"(set_menu_checked id="basemap:osm" checked=true)"));
    // Served after the basemap's preference, which the reload will read back.
    ASSERT_TRUE(pump_until([] { return is_checked("basemap:osm") && !is_checked("basemap:usgs"); }));
    // Marks the page did not set: after the crash the page's restore must set them right again.
    window().shell.app().apply_menu_check("basemap:osm", false);
    window().shell.app().apply_menu_check("basemap:usgs", true);
    auto messages_before = window().dialogs->messages.size();

    pid_t pid = web_process();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return window().dialogs->messages.size() > messages_before; }));
    const MessageRequest& notice = window().dialogs->messages.back();
    EXPECT_EQ(notice.message, "The map stopped unexpectedly and has been reloaded.");
    EXPECT_EQ(notice.kind, MessageKind::Warning);
    EXPECT_FALSE(notice.yes_no);
    ASSERT_TRUE(page_ready());
    EXPECT_TRUE(pump_until([] { return is_checked("basemap:osm") && !is_checked("basemap:usgs"); }, 30s));
    EXPECT_FALSE(driver::screenshot("page_reload_after_crash").empty());

    // A crash well after the reloaded page was there (the program counts ten
    // seconds from then) is reloaded again.
    WebKitWebView* view = window().shell.view();
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    pump_for(11s);
    pid_t second = 0;
    ASSERT_TRUE(pump_until([&] { return (second = web_process()) > 0 && second != pid; }));
    // The next page takes longer than those ten seconds to come back.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* slow = webkit_user_script_new("{ const t = Date.now(); while (Date.now() - t < 11000); }",
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, slow);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return window().dialogs->messages.size() > messages_before + 1; }));
    EXPECT_EQ(window().dialogs->messages.back().message, "The map stopped unexpectedly and has been reloaded.");

    // Dying again right after that slow reload, once its page is there: said,
    // and not reloaded once more.
    pid_t again = 0;
    ASSERT_TRUE(pump_until([&] { return (again = web_process()) > 0 && again != second; }));
    ASSERT_TRUE(page_ready());
    webkit_user_content_manager_remove_script(content, slow);
    webkit_user_script_unref(slow);
    ASSERT_EQ(kill(again, SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return window().dialogs->messages.size() > messages_before + 2; }));
    EXPECT_EQ(window().dialogs->messages.back().message,
              "The map stopped again right after it was reloaded, so it was not reloaded this time.");
    pump_for(1000ms);
    EXPECT_FALSE(webkit_web_view_is_loading(window().shell.view()));
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome home;
    driver::WindowOptions options;
    options.dispatcher = std::make_shared<const Dispatcher>(recording_table());
    return driver::run_window([](driver::Window&) { return RUN_ALL_TESTS(); }, options);
}

// The real window under a display: the shell with the embedded page, the real
// menu and command bridge; dialogs are scripted and the opener records.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gtk_menu.h"
#include "gtk_shell.h"
#include "menu_model.h"
#include "json_text.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
using driver::pump_for;
using driver::pump_until;

class ScriptedDialogs final : public DialogService {
public:
    void open(const OpenRequest& request, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        opened.push_back(request.title);
        done(open_answer);
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override { done(save_answer); }
    void message(const MessageRequest& request, std::function<void(bool)> done) override {
        messages.push_back(request);
        done(answer_yes);
    }

    std::optional<std::vector<std::string>> open_answer;
    std::optional<std::string> save_answer;
    bool answer_yes = true;
    std::vector<std::string> opened;
    std::vector<MessageRequest> messages;
};

struct World {
    std::unique_ptr<Shell> shell;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::vector<std::string> opened_urls;
    wm::test::TempDir home;
};
World* world = nullptr;

std::string test_json_text(const std::string& text);

std::string page_call(const std::string& body) { return driver::page_call(world->shell->view(), body); }

GtkWidget* find_item(std::string_view id) { return driver::find_menu_item(world->shell->app_menu(), id); }

std::vector<std::pair<std::string, bool>> all_marks() { return driver::menu_marks(world->shell->app_menu()); }

// A request straight to the bridge; gives the envelope text's JSON.
std::string bridge_request(const std::string& request_json) {
    return page_call("return await window.webkit.messageHandlers.wayfarrow.postMessage(" +
                     test_json_text(request_json) + ");");
}

// The accelerator bound to the item's "activate", in GTK's notation.
std::string accelerator_of(GtkWidget* item) {
    std::string out;
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* c = closures; c && out.empty(); c = c->next) {
        GtkAccelKey* key = gtk_accel_group_find(
            world->shell->accel_group(),
            [](GtkAccelKey*, GClosure* closure, gpointer data) -> gboolean { return closure == data; }, c->data);
        if (key) {
            gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
            out = name;
            g_free(name);
        }
    }
    g_list_free(closures);
    return out;
}

bool is_checked(std::string_view id) { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(find_item(id))); }

// Records every event that reaches the page's event entry point.
void record_page_events() {
    page_call(R"(
        if (!window.__testEvents) {
            window.__testEvents = [];
            const deliver = window.__wayfarrowEvent;
            window.__wayfarrowEvent = (e, p) => { window.__testEvents.push([e, p]); deliver(e, p); };
        }
        window.__testEvents.length = 0;
        return true;)");
}

std::string page_events() { return page_call("return window.__testEvents;"); }

void set_mark(const std::string& id, bool checked) {
    std::string answer = bridge_request(R"({"cmd":"set_menu_checked","args":{"id":")" + id + R"(","checked":)" +
                                        (checked ? "true" : "false") + "}}");
    EXPECT_EQ(answer, R"("{\"ok\":null}")");
    pump_for(50ms);
}

TEST(Window, TitleSizeAndMinimum) {
    GtkWindow* window = world->shell->window();
    EXPECT_STREQ(gtk_window_get_title(window), "Wayfarrow Maps");
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    EXPECT_EQ(w, 1400);
    EXPECT_EQ(h, 900);
    gtk_window_resize(window, 300, 200);
    pump_for(300ms);
    gtk_window_get_size(window, &w, &h);
    EXPECT_GE(w, 900);
    EXPECT_GE(h, 600);
    gtk_window_resize(window, 1400, 900);
    pump_for(200ms);
}

TEST(Menu, TreeLabelsAcceleratorsAndStartMarks) {
    std::vector<std::string> titles;
    GList* top = gtk_container_get_children(GTK_CONTAINER(world->shell->app_menu()));
    for (GList* t = top; t; t = t->next) titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)));
    g_list_free(top);
    EXPECT_EQ(titles, (std::vector<std::string>{"Wayfarrow Maps", "File", "Edit", "View", "Help"}));

    struct Case {
        const char* id;
        const char* menu;
        const char* label;
        const char* accel;  // GTK notation, "" for none
    };
    const Case cases[] = {
        {"import", "File", "Import\u2026", "<Primary>o"},
        {"drop-pin", "File", "New Waypoint (Drop Pin)", "<Primary><Shift>p"},
        {"install-map", "File", "Install Map to Device\u2026", ""},
        {"zoom-in", "View", "Zoom In", "<Primary>equal"},
        {"zoom-out", "View", "Zoom Out", "<Primary>minus"},
        {"basemap:satellite", "View", "Satellite (USGS)", "<Primary>4"},
        {"ov:sma", "View", "Land Ownership (BLM \u00b7 USFS \u00b7 Private)", "<Alt>l"},
        {"ov:restrict", "View", "Restricted Airspace & TFRs", "<Alt>t"},
        {"shortcuts", "Help", "Keyboard Shortcuts", "<Primary>slash"},
        {"website", "Help", "Wayfarrow Maps Website", ""},
    };
    for (const auto& c : cases) {
        GtkWidget* item = find_item(c.id);
        ASSERT_NE(item, nullptr) << c.id;
        GtkWidget* submenu = gtk_widget_get_parent(item);
        GtkWidget* top = gtk_menu_get_attach_widget(GTK_MENU(submenu));
        EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(top)), c.menu) << c.id;
        EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), c.label);
        EXPECT_EQ(accelerator_of(item), c.accel) << c.id;
    }
    // The page has sent its own marks by now; on a fresh library they equal the start marks.
    for (const auto& [id, checked] : all_marks()) {
        bool start = id == "basemap:usgs" || id == "ov:wpts" || id == "ov:trks" || id == "ov:rtes";
        EXPECT_EQ(checked, start) << id;
    }
}

TEST(Menu, ChoosingACheckItemFlipsItAndTellsThePage) {
    record_page_events();
    ASSERT_FALSE(is_checked("ov:radar"));
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item("ov:radar")));
    EXPECT_TRUE(is_checked("ov:radar"));
    ASSERT_TRUE(pump_until([] { return page_events().find(R"(["menu","ov:radar"])") != std::string::npos; }));
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item("import")));
    ASSERT_TRUE(pump_until([] { return page_events().find(R"(["menu","import"])") != std::string::npos; }));
    set_mark("ov:radar", false);
}

TEST(Menu, WebsiteStartsTheOpenerAndSendsNothing) {
    wm::test::TempDir bin;
    auto record = bin.path() / "opened.txt";
    auto opener = bin.path() / "xdg-open";
    wm::test::write_file(opener, "#!/bin/sh\necho \"$@\" > " + record.string() + "\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    std::string old_path = std::getenv("PATH");
    setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
    record_page_events();
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item("website")));
    bool opened = pump_until([&] { return std::filesystem::exists(record) && std::filesystem::file_size(record) > 0; });
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(wm::test::read_file(record), world->shell->settings().website_url + "\n");
    pump_for(200ms);
    EXPECT_EQ(page_events().find("website"), std::string::npos);
}

// The predefined items, found by the kind the menu gave them.
GtkWidget* find_predefined(int kind) {
    GtkWidget* found = nullptr;
    GList* top = gtk_container_get_children(GTK_CONTAINER(world->shell->app_menu()));
    for (GList* t = top; t && !found; t = t->next) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data))));
        for (GList* i = items; i && !found; i = i->next)
            if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i->data), "wm-predefined")) == kind) found = GTK_WIDGET(i->data);
        g_list_free(items);
    }
    g_list_free(top);
    return found;
}

TEST(Menu, PredefinedItemsActNativelyAndAboutShowsTheMetadata) {
    record_page_events();
    for (Predefined kind : {Predefined::Undo, Predefined::Redo, Predefined::Cut, Predefined::Copy, Predefined::Paste,
                            Predefined::SelectAll}) {
        GtkWidget* item = find_predefined(static_cast<int>(kind));
        ASSERT_NE(item, nullptr);
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    GtkWidget* about_item = find_predefined(static_cast<int>(Predefined::About));
    ASSERT_NE(about_item, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(about_item)), "About Wayfarrow Maps");
    gtk_menu_item_activate(GTK_MENU_ITEM(about_item));
    pump_for(300ms);
    EXPECT_EQ(page_events(), "[]");

    GtkWidget* about = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_ABOUT_DIALOG(w->data)) about = GTK_WIDGET(w->data);
    g_list_free(windows);
    ASSERT_NE(about, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(about)), "Wayfarrow Maps");
    EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)), "0.3.0");
    EXPECT_STREQ(gtk_about_dialog_get_website(GTK_ABOUT_DIALOG(about)), world->shell->settings().website_url.c_str());
    auto* credits = static_cast<const char*>(g_object_get_data(G_OBJECT(about), "wm-credits"));
    ASSERT_NE(credits, nullptr);
    EXPECT_NE(std::string(credits).find("Map data & services:\n\u00a9 OpenStreetMap contributors"), std::string::npos);
    gtk_widget_destroy(about);
}

TEST(Menu, SetMenuCheckedMatchesExactIdsOfCheckItemsOnly) {
    auto before = all_marks();
    for (const char* id : {"no-such-item", "import", "OV:RADAR", "ov:Radar", "ov:radar ", "website"}) set_mark(id, true);
    EXPECT_EQ(all_marks(), before);

    set_mark("basemap:usgs", false);
    for (const char* id : {"basemap:opentopo", "basemap:usgs", "basemap:osm", "basemap:satellite"})
        EXPECT_FALSE(is_checked(id)) << id;
    set_mark("basemap:usgs", true);
    EXPECT_TRUE(is_checked("basemap:usgs"));
    EXPECT_FALSE(is_checked("basemap:osm"));
}

TEST(Bridge, RequestsSentTogetherAreAnsweredInOrder) {
    // Twenty requests without waiting: answers come back in order and the last mark stands.
    std::string order = page_call(R"(
        const h = window.webkit.messageHandlers.wayfarrow;
        const answers = [];
        const all = [];
        for (let i = 0; i < 20; i++) {
            all.push(h.postMessage(JSON.stringify({cmd: 'set_menu_checked',
                args: {id: 'ov:camps', checked: i % 2 === 0}})).then(() => answers.push(i)));
        }
        all.push(h.postMessage(JSON.stringify({cmd: 'no_such_command', args: {}})).then(a => answers.push(a)));
        await Promise.all(all);
        return answers;)");
    std::string expected = "[";
    for (int i = 0; i < 20; ++i) expected += std::to_string(i) + ",";
    expected += R"("{\"err\":\"Command no_such_command not found\"}"])";
    EXPECT_EQ(order, expected);
    pump_for(100ms);
    EXPECT_FALSE(is_checked("ov:camps"));  // i = 19 was false
}

TEST(Bridge, LargeAnswersAreFetchedOnceFromTheShellsOrigin) {
    std::string result = page_call(R"(
        const waypoints = [];
        for (let i = 0; i < 20000; i++) waypoints.push({name: 'Waypoint number ' + i, lat: 45 + i / 1e5, lon: -120});
        const data = {source: 'big', format: 'user', waypoints, tracks: [], routes: []};
        const h = window.webkit.messageHandlers.wayfarrow;
        const envelope = JSON.parse(await h.postMessage(JSON.stringify({cmd: 'export_gpx', args: {data}})));
        if (typeof envelope.stream !== 'string') return ['not streamed', Object.keys(envelope)];
        const answer = await (await fetch(envelope.stream)).json();
        let again = 'fetched twice';
        try { await fetch(envelope.stream); } catch (e) { again = 'gone'; }
        return [envelope.stream.startsWith('wayfarrow://localhost/'), answer.ok.length > (1 << 20),
                answer.ok.startsWith('<?xml'), (answer.ok.match(/<wpt /g) || []).length, again];)");
    EXPECT_EQ(result, R"([true,true,true,20000,"gone"])");
}

TEST(Bridge, PolicyRefusesPlainHttpScriptsAndFetches) {
    httplib::Server server;
    std::atomic<int> hits{0};
    server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("window.__loaded = true;", "text/javascript");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string result = page_call(R"(
        const violations = [];
        document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
        let fetched = 'loaded';
        try { await fetch(')" + base + R"(/data.json'); } catch (e) { fetched = 'refused'; }
        const script = await new Promise(resolve => {
            const s = document.createElement('script');
            s.src = ')" + base + R"(/evil.js';
            s.onload = () => resolve('loaded');
            s.onerror = () => resolve('refused');
            document.head.appendChild(s);
        });
        await new Promise(r => setTimeout(r, 100));
        return [fetched, script, violations.length >= 2, !!window.__loaded];)");
    server.stop();
    serving.join();
    EXPECT_EQ(result, R"(["refused","refused",true,false])");
    EXPECT_EQ(hits.load(), 0);
}

TEST(Bridge, ShellServicesUnderThePermissionSet) {
    auto opened_before = world->opened_urls.size();
    std::string plain = bridge_request(R"({"service":"opener:open_url","args":{"url":"http://example.com/"}})");
    EXPECT_NE(plain.find("err"), std::string::npos);
    std::string file = bridge_request(R"({"service":"opener:open_url","args":{"url":"file:///etc/passwd"}})");
    EXPECT_NE(file.find("err"), std::string::npos);
    EXPECT_EQ(world->opened_urls.size(), opened_before);
    std::string https = bridge_request(R"({"service":"opener:open_url","args":{"url":"https://example.com/c/1"}})");
    EXPECT_EQ(https, R"("{\"ok\":null}")");
    ASSERT_EQ(world->opened_urls.size(), opened_before + 1);
    EXPECT_EQ(world->opened_urls.back(), "https://example.com/c/1");

    for (const char* op : {"window:set_size", "window:close", "fs:read_file", "shell:execute"}) {
        std::string answer = bridge_request(std::string(R"({"service":")") + op + R"(","args":{}})");
        EXPECT_NE(answer.find("not allowed"), std::string::npos) << op << " " << answer;
    }
    EXPECT_EQ(bridge_request(R"({"service":"app:version","args":{}})"), R"("{\"ok\":\"0.3.0\"}")");
}

TEST(Bridge, DialogsAndPageAlerts) {
    world->dialogs->answer_yes = false;
    EXPECT_EQ(bridge_request(R"({"service":"dialog:message","args":{"message":"Remove?","buttons":"YesNo","kind":"warning"}})"),
              R"("{\"ok\":false}")");
    ASSERT_FALSE(world->dialogs->messages.empty());
    EXPECT_EQ(world->dialogs->messages.back().message, "Remove?");
    EXPECT_TRUE(world->dialogs->messages.back().yes_no);
    EXPECT_EQ(world->dialogs->messages.back().kind, MessageKind::Warning);

    world->dialogs->open_answer = std::vector<std::string>{"/tmp/a.gpx", "/tmp/b.kml"};
    EXPECT_EQ(bridge_request(R"({"service":"dialog:open","args":{"title":"Import GPS data","multiple":true}})"),
              R"("{\"ok\":[\"/tmp/a.gpx\",\"/tmp/b.kml\"]}")");
    world->dialogs->save_answer = std::nullopt;
    EXPECT_EQ(bridge_request(R"({"service":"dialog:save","args":{"title":"Export GPX"}})"), R"("{\"ok\":null}")");

    // The page's own confirm() is a native question too.
    world->dialogs->answer_yes = true;
    EXPECT_EQ(page_call("return window.confirm('Really?');"), "true");
    EXPECT_EQ(world->dialogs->messages.back().message, "Really?");
    world->dialogs->answer_yes = false;
    EXPECT_EQ(page_call("return window.confirm('Again?');"), "false");
}

std::string test_json_text(const std::string& text) { return json_string(text); }

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    using driver::pump_for;
    using driver::pump_until;
    static World w;
    world = &w;
    setenv("XDG_DATA_HOME", w.home.path().c_str(), 1);
    w.dialogs = std::make_shared<ScriptedDialogs>();
    auto builder = ShellBuilder::create();
    if (!builder) return 2;
    builder->add_opener(OpenerService{[](const std::string& url) -> wm::Result<void> {
        world->opened_urls.push_back(url);
        return {};
    }});
    builder->add_dialogs(w.dialogs);
    builder->setup(build_menu);
    builder->invoke_handler(std::make_shared<const Dispatcher>(command_table()));
    if (builder->steps() != std::vector<std::string>{"opener", "dialogs", "setup", "dispatcher"}) return 3;
    auto config = generate_context();
    if (!config) return 4;
    auto shell = builder->build(std::move(*config), wm::build_settings());
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        return 5;
    }
    w.shell = std::move(*shell);
    w.shell->start();
    bool loaded = pump_until([] { return !webkit_web_view_is_loading(w.shell->view()); }, 30s);
    if (!loaded) return 6;
    pump_for(1500ms);  // let the page send its start requests
    int rc = RUN_ALL_TESTS();
    w.shell.reset();
    return rc;
}

// The real window under a display, built by the program's own builder with the
// embedded page, the real menu and command bridge on the real main loop;
// dialogs are scripted and the opener records.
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
#include "json_text.h"
#include "menu_model.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
using driver::pump_for;
using driver::pump_until;
using driver::window;

// Runs the body as script in the page through the driver and returns the result as text. The tests
// compare that text with JSON, such as "true" or a quoted envelope.
std::string page_call(const std::string& body) { return driver::eval(body); }

// Looks an item up by its id anywhere in the shell's menu bar, through the driver.
GtkWidget* find_item(std::string_view id) { return driver::find_menu_item(window().shell.app_menu(), id); }

// Takes every check item's mark at once, so that a before-and-after comparison shows that no mark
// changed.
std::vector<std::pair<std::string, bool>> all_marks() { return driver::menu_marks(window().shell.app_menu()); }

// A request straight to the bridge; gives the envelope text's JSON.
std::string bridge_request(const std::string& request_json) {
    // The request goes in as one JSON string, and a rejected promise yields its message. A success
    // and an error therefore both come back as text, for example the quoted envelope
    // "{\"ok\":null}".
    return page_call("return await window.webkit.messageHandlers.wayfarrow.postMessage(" + json_string(request_json) +
                     ").catch(e => e.message);");
}

// The accelerator bound to the item's "activate", in GTK's notation.
std::string accelerator_of(GtkWidget* item) {
    std::string out;
    // Each accelerator closure of the item is matched against the shell's accel group. The loop
    // stops at the first closure that has a key, so one accelerator is reported, and an item
    // without one gives an empty string.
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* c = closures; c && out.empty(); c = c->next) {
        // The accel group calls the lambda for each of its entries and returns the key whose
        // closure is this item's closure, or null.
        GtkAccelKey* key = gtk_accel_group_find(
            window().shell.accel_group(),
            [](GtkAccelKey*, GClosure* closure, gpointer data) -> gboolean { return closure == data; }, c->data);
        if (key) {
            gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
            out = name;
            g_free(name);
        }
    }
    // Only the list is freed here; the closures in it are left alone.
    g_list_free(closures);
    return out;
}

// Reads the current mark of the check item with this id.
bool is_checked(std::string_view id) { return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(find_item(id))); }

// Records every event that reaches the page's event entry point, and how long
// after the shell said it sent it each one arrived.
void record_page_events() {
    // The wrapper is installed once per page document, guarded by __testEvents. Later calls empty
    // the arrays in place, so events are not recorded twice. Each event is still handed on to the
    // page's own entry point, so the page reacts as usual. The lag is Date.now() minus the send
    // time t that the shell passed along.
    page_call(R"(
        if (!window.__testEvents) {
            window.__testEvents = [];
            window.__testLags = [];
            const deliver = window.__wayfarrowEvent;
            window.__wayfarrowEvent = (e, p, t) => {
                window.__testEvents.push([e, p]);
                window.__testLags.push(Date.now() - t);
                deliver(e, p, t);
            };
        }
        window.__testEvents.length = 0;
        window.__testLags.length = 0;
        return true;)");
}

// Returns the recorded pairs as JSON text, for example [["menu","import"]] after Import was
// chosen.
std::string page_events() { return page_call("return window.__testEvents;"); }

// Pumps the main loop until the event's JSON appears among the recorded events. It returns false
// if pump_until gives up first.
bool page_got(const std::string& event_json) {
    return pump_until([&] { return page_events().find(event_json) != std::string::npos; });
}

void set_mark(const std::string& id, bool checked) {
    // The answer is the ok-null envelope even for an id that matches no check item. The exact-id
    // test relies on that, and then checks the marks themselves.
    std::string answer = bridge_request(R"({"cmd":"set_menu_checked","args":{"id":")" + id + R"(","checked":)" +
                                        (checked ? "true" : "false") + "}}");
    EXPECT_EQ(answer, R"("{\"ok\":null}")");
    // The short pump gives the change time to reach the widget before a caller reads the mark.
    pump_for(50ms);
}

// Turns a check item the test turned on off again the same way, so that the
// page's flag and the mark agree afterwards (the page mirrors its flags into
// the marks on its own time, and would set a mark forced off back on).
void choose_again_to_turn_off(const char* id) {
    // The event as it appears in the recorded JSON, for example ["menu","ov:radar"].
    const std::string event = std::string(R"(["menu",")") + id + R"("])";
    auto times_told = [&event] {
        std::string events = page_events();
        std::size_t n = 0;
        // Each search starts one character past the last match, so every occurrence counts once
        // and the count grows each time the item is chosen again.
        for (auto at = events.find(event); at != std::string::npos; at = events.find(event, at + 1)) ++n;
        return n;
    };
    // The count is taken before activating, so waiting for a larger count waits for this choice
    // and not an earlier one.
    const std::size_t before = times_told();
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item(id)));
    EXPECT_TRUE(pump_until([&] { return times_told() > before; })) << page_events();
    // The extra time lets the page mirror its flag into the mark before the mark is expected to be
    // off.
    pump_for(200ms);
    EXPECT_FALSE(is_checked(id));
}

// Every label a widget and its inner widgets show, as the user reads them.
void shown_texts(GtkWidget* widget, std::vector<std::string>& out) {
    // gtk_container_forall also visits internal children. Labels inside buttons and dialog parts
    // are therefore collected too, depth first, in tree order.
    if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { shown_texts(child, *static_cast<std::vector<std::string>*>(data)); },
            &out);
}

// The predefined items, found by the kind the menu gave them.
GtkWidget* find_predefined(Predefined kind) {
    // Each top-level entry's submenu is scanned for an item whose "wm-predefined" data equals the
    // kind's integer. The first match wins, and nullptr comes back when no item has that kind.
    GtkWidget* found = nullptr;
    GList* top = gtk_container_get_children(GTK_CONTAINER(window().shell.app_menu()));
    for (GList* t = top; t && !found; t = t->next) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data))));
        for (GList* i = items; i && !found; i = i->next)
            if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(i->data), "wm-predefined")) == static_cast<int>(kind))
                found = GTK_WIDGET(i->data);
        g_list_free(items);
    }
    g_list_free(top);
    return found;
}

// The button inside `widget` that shows `label`.
GtkWidget* button_labelled(GtkWidget* widget, const std::string& label) {
    // A button matches when any label inside it reads exactly the text. Otherwise its children are
    // searched depth first.
    if (GTK_IS_BUTTON(widget)) {
        std::vector<std::string> texts;
        shown_texts(widget, texts);
        if (std::find(texts.begin(), texts.end(), label) != texts.end()) return widget;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = nullptr;
        // Children are first gathered into a list, so the search can stop at the first match,
        // which a forall callback cannot do.
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* c, gpointer data) { *static_cast<GList**>(data) = g_list_append(*static_cast<GList**>(data), c); },
            &children);
        for (GList* c = children; c && !found; c = c->next) found = button_labelled(GTK_WIDGET(c->data), label);
        g_list_free(children);
    }
    return found;
}

// Returns the last about dialog among the toplevel windows, or nullptr when none is open.
GtkWidget* about_dialog() {
    GtkWidget* about = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_ABOUT_DIALOG(w->data)) about = GTK_WIDGET(w->data);
    g_list_free(windows);
    return about;
}

// The window starts at 1400 by 900. A request for 300 by 200 must leave it at least 900 by 600,
// and the start size is restored for the tests that follow.
TEST(Window, TitleSizeAndMinimum) {
    GtkWindow* w = window().shell.window();
    EXPECT_STREQ(gtk_window_get_title(w), "Wayfarrow Maps");
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    EXPECT_EQ(width, 1400);
    EXPECT_EQ(height, 900);
    gtk_window_resize(w, 300, 200);
    pump_for(300ms);
    gtk_window_get_size(w, &width, &height);
    EXPECT_GE(width, 900);
    EXPECT_GE(height, 600);
    // Puts the start size back, so later tests and screenshots see the same window.
    gtk_window_resize(w, 1400, 900);
    pump_for(200ms);
}

// The menu bar as the user sees it: each submenu's items in order, with kind,
// id, label, key and, for check items, the mark at start.
std::vector<std::string> shown_menu() {
    // Each top item gives a line "menu <label>", and each separator gives "  ---". Every other
    // item gives its kind, its "wm-id" or "-", its label, its accelerator and, for a check item,
    // on or off, joined by " | ". A check item is reported as "check" before "predefined" is
    // considered.
    std::vector<std::string> lines;
    GList* top = gtk_container_get_children(GTK_CONTAINER(window().shell.app_menu()));
    for (GList* t = top; t; t = t->next) {
        lines.push_back(std::string("menu ") + gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)));
        GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data))));
        for (GList* i = items; i; i = i->next) {
            auto* item = GTK_WIDGET(i->data);
            if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
                lines.push_back("  ---");
                continue;
            }
            auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wm-id"));
            bool predefined = g_object_get_data(G_OBJECT(item), "wm-predefined") != nullptr;
            std::string line = GTK_IS_CHECK_MENU_ITEM(item) ? "  check " : predefined ? "  predefined " : "  plain ";
            line += id ? id : "-";
            line += " | ";
            line += gtk_menu_item_get_label(GTK_MENU_ITEM(item));
            line += " | " + accelerator_of(item);
            if (GTK_IS_CHECK_MENU_ITEM(item))
                line += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? " | on" : " | off";
            lines.push_back(line);
        }
        g_list_free(items);
    }
    g_list_free(top);
    return lines;
}

TEST(Menu, EveryItemInOrderWithLabelKeyAndStartMark) {
    // On a fresh library the page's own marks equal the start marks.
    const std::string fed = window().shell.settings().reservation_service_name + " Campgrounds";
    // Labels appear as GTK holds them: with mnemonic underscores on predefined items and the
    // ellipsis character on dialog items. The federal campgrounds label follows whatever
    // reservation service name the settings carry.
    const std::vector<std::string> expected = {
        "menu Wayfarrow Maps",
        "  predefined - | About Wayfarrow Maps | ",
        "  ---",
        "  predefined - | _Hide | <Primary>h",
        "  ---",
        "  predefined - | _Quit | <Primary>q",
        "menu File",
        "  plain import | Import\u2026 | <Primary>o",
        "  plain export | Export GPX\u2026 | <Primary>e",
        "  plain drop-pin | New Waypoint (Drop Pin) | <Primary><Shift>p",
        "  plain new-route | New Route (Draw) | <Primary><Shift>n",
        "  ---",
        "  plain build-img | Build Garmin IMG\u2026 | <Primary>b",
        "  plain install-map | Install Map to Device\u2026 | ",
        "  ---",
        "  plain detect | Detect Devices | <Primary>r",
        "  plain deploy | Deploy Data to Device | <Primary>d",
        "  ---",
        "  plain print | Print Map\u2026 | <Primary>p",
        "  ---",
        "  predefined - | _Close Window | <Primary>w",
        "menu Edit",
        "  predefined - | _Undo | <Primary>z",
        "  predefined - | _Redo | <Primary><Shift>z",
        "  ---",
        "  predefined - | Cu_t | <Primary>x",
        "  predefined - | _Copy | <Primary>c",
        "  predefined - | _Paste | <Primary>v",
        "  predefined - | Select _All | <Primary>a",
        "menu View",
        "  plain zoom-in | Zoom In | <Primary>equal",
        "  plain zoom-out | Zoom Out | <Primary>minus",
        "  plain zoom-data | Zoom to All Data | <Primary>0",
        "  ---",
        "  check basemap:opentopo | Topo (OpenTopoMap) | <Primary>1 | off",
        "  check basemap:usgs | USGS Topo | <Primary>2 | on",
        "  check basemap:osm | Streets (OSM) | <Primary>3 | off",
        "  check basemap:satellite | Satellite (USGS) | <Primary>4 | off",
        "  ---",
        "  check ov:wpts | Waypoints | <Primary><Shift>w | on",
        "  check ov:trks | Tracks | <Primary><Shift>t | on",
        "  check ov:rtes | Routes | <Primary><Shift>r | on",
        "  ---",
        "  check ov:sma | Land Ownership (BLM \u00b7 USFS \u00b7 Private) | <Alt>l | off",
        "  check ov:mvum | USFS MVUM (Motorized Roads & Trails) | <Alt>m | off",
        "  check ov:blm | BLM Roads & Trails | <Alt>b | off",
        "  check ov:usfs_ownership | National Forest Boundaries | <Alt>f | off",
        "  ---",
        "  check ov:camps | Campgrounds | <Alt>c | off",
        "  check ov:fedcamps | " + fed + " | <Alt>g | off",
        "  check ov:radar | Weather Radar | <Alt>r | off",
        "  ---",
        "  check ov:airspace | FAA Airspace (LAANC) | <Alt>a | off",
        "  check ov:restrict | Restricted Airspace & TFRs | <Alt>t | off",
        "menu Help",
        "  plain shortcuts | Keyboard Shortcuts | <Primary>slash",
        "  plain website | Wayfarrow Maps Website | ",
    };
    // Vector equality also fails when an item is moved, not only when a label, key or start mark
    // changes.
    EXPECT_EQ(shown_menu(), expected);
}

TEST(Menu, AcceleratorsPressedOnTheKeyboard) {
    // Earlier events are cleared, so each page_got below sees only events caused by this test's
    // key presses.
    record_page_events();
    ASSERT_TRUE(driver::press_keys("<Control>o"));
    EXPECT_TRUE(page_got(R"(["menu","import"])")) << page_events();
    ASSERT_TRUE(driver::press_keys("<Control><Shift>n"));
    EXPECT_TRUE(page_got(R"(["menu","new-route"])")) << page_events();
    ASSERT_TRUE(driver::press_keys("<Control>equal"));
    EXPECT_TRUE(page_got(R"(["menu","zoom-in"])")) << page_events();
    // A check item flips its own mark first.
    ASSERT_FALSE(is_checked("ov:radar"));
    // Alt+R reaches the radar overlay. Its mark is off before the press and must be on once the
    // page has heard of it.
    ASSERT_TRUE(driver::press_keys("<Alt>r"));
    EXPECT_TRUE(page_got(R"(["menu","ov:radar"])")) << page_events();
    EXPECT_TRUE(is_checked("ov:radar"));
    // Choosing it again through the menu turns the page's radar flag and the mark off together, so
    // the following tests start with both off.
    choose_again_to_turn_off("ov:radar");
    // Each came with when the shell sent it, in the page's own clock: not later than it arrived.
    EXPECT_EQ(page_call("return window.__testLags.length > 0 && "
                        "window.__testLags.every((lag) => Number.isFinite(lag) && lag >= 0 && lag < 60000);"),
              "true")
        << page_call("return window.__testLags;");
}

TEST(Menu, ItemsClickedWithTheMouse) {
    record_page_events();
    // The driver clicks the item with the pointer, unlike the tests that call
    // gtk_menu_item_activate directly.
    ASSERT_TRUE(driver::click_menu_item("zoom-out"));
    EXPECT_TRUE(page_got(R"(["menu","zoom-out"])")) << page_events();
    // A path with a parent shows that a screenshot file path came back.
    EXPECT_TRUE(driver::screenshot("window_after_menu_click").has_parent_path());
}

TEST(Menu, PredefinedItemsActNativelyAndAboutShowsTheMetadata) {
    // Events are cleared so that "[]" below shows that none of the predefined items, About
    // included, sent anything to the page.
    record_page_events();
    for (Predefined kind : {Predefined::Undo, Predefined::Redo, Predefined::Cut, Predefined::Copy, Predefined::Paste,
                            Predefined::SelectAll}) {
        GtkWidget* item = find_predefined(kind);
        ASSERT_NE(item, nullptr);
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    GtkWidget* about_item = find_predefined(Predefined::About);
    ASSERT_NE(about_item, nullptr);
    gtk_menu_item_activate(GTK_MENU_ITEM(about_item));
    // The pump lets the about dialog appear and any event arrive before the events are read.
    pump_for(300ms);
    EXPECT_EQ(page_events(), "[]");

    GtkWidget* about = about_dialog();
    ASSERT_NE(about, nullptr);
    EXPECT_STREQ(gtk_about_dialog_get_program_name(GTK_ABOUT_DIALOG(about)), "Wayfarrow Maps");
    EXPECT_STREQ(gtk_about_dialog_get_version(GTK_ABOUT_DIALOG(about)), "0.3.0");
    EXPECT_STREQ(gtk_about_dialog_get_website(GTK_ABOUT_DIALOG(about)), window().shell.settings().website_url.c_str());
    // The credits as the panel shows them once its Credits button is clicked:
    // every line as text, none as raw markup.
    GtkWidget* credits_button = button_labelled(about, "Credits");
    ASSERT_NE(credits_button, nullptr);
    ASSERT_TRUE(driver::click(credits_button));
    pump_for(300ms);
    driver::screenshot_of(about, "about_credits");
    std::vector<std::string> texts;
    shown_texts(about, texts);
    // The expected credits come from about_metadata for the same settings. Each non-empty line
    // must appear as a whole label, and no label may contain "<span", which would mean markup
    // shown as text.
    AboutMetadata metadata = about_metadata(window().shell.settings());
    std::string_view credits = metadata.credits;
    // A last line without a trailing newline takes nl as the size, so start then passes the end
    // and the loop stops.
    for (std::size_t start = 0, nl; start < credits.size(); start = nl + 1) {
        nl = credits.find('\n', start);
        if (nl == std::string_view::npos) nl = credits.size();
        std::string line(credits.substr(start, nl - start));
        if (line.empty()) continue;
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << "not shown: " << line;
    }
    for (const auto& t : texts) EXPECT_EQ(t.find("<span"), std::string::npos) << t;

    // Destroying the dialog keeps later tests from finding it or counting an extra toplevel.
    gtk_widget_destroy(about);
}

// Tasks handed to the main thread from the command thread, as the commands hand them.
std::atomic<int> tasks_on_main{0}, tasks_elsewhere{0};
// Set by the test before the probe command runs, and read by every queued task.
std::thread::id main_thread_id;

Result<void> probe_main_thread(App& app) {
    // Runs in the test command on the command thread. It queues 200 tasks that each count whether
    // they ran on the main thread, and it returns ok without waiting for them.
    for (int i = 0; i < 200; ++i)
        app.run_on_main_thread([] { (std::this_thread::get_id() == main_thread_id ? tasks_on_main : tasks_elsewhere)++; });
    return {};
}

TEST(MainThread, TasksFromTheCommandThreadRunOnTheMainThreadOnly) {
    main_thread_id = std::this_thread::get_id();
    EXPECT_EQ(bridge_request(R"({"cmd":"test_main_thread_probe","args":{}})"), R"("{\"ok\":null}")");
    // The wait is for the sum to reach 200, so a task that ran on the wrong thread still counts
    // and then shows up as a failure below.
    ASSERT_TRUE(pump_until([] { return tasks_on_main + tasks_elsewhere == 200; }));
    EXPECT_EQ(tasks_on_main.load(), 200);
    EXPECT_EQ(tasks_elsewhere.load(), 0);

    // On the main thread itself a task runs before the service returns.
    bool ran = false;
    // Called from the main thread, the task runs before run_on_main_thread returns, so ran is
    // already true.
    window().shell.app().run_on_main_thread([&ran] { ran = true; });
    EXPECT_TRUE(ran);

    // From another thread while the loop is busy here: queued, then run here.
    std::atomic<bool> ran_inline{false}, ran_here{false};
    // The queued task cannot run while this thread is blocked in join. ran_here is therefore still
    // false when ran_inline copies it, and it turns true only once the loop is pumped here.
    std::thread other([&] {
        window().shell.app().run_on_main_thread([&] { ran_here = std::this_thread::get_id() == main_thread_id; });
        ran_inline = ran_here.load();
    });
    other.join();
    EXPECT_FALSE(ran_inline.load());
    EXPECT_TRUE(pump_until([&] { return ran_here.load(); }));
}

TEST(Menu, ChoosingACheckItemFlipsItAndTellsThePage) {
    record_page_events();
    ASSERT_FALSE(is_checked("ov:radar"));
    // Activating a check item flips its mark at once, before the page is told.
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item("ov:radar")));
    EXPECT_TRUE(is_checked("ov:radar"));
    ASSERT_TRUE(pump_until([] { return page_events().find(R"(["menu","ov:radar"])") != std::string::npos; }));
    // A plain item chosen after the check item also reaches the page.
    gtk_menu_item_activate(GTK_MENU_ITEM(find_item("import")));
    ASSERT_TRUE(pump_until([] { return page_events().find(R"(["menu","import"])") != std::string::npos; }));
    // The radar overlay is turned off again the way it was turned on, so the page and the mark
    // agree afterwards.
    choose_again_to_turn_off("ov:radar");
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
    // echo ends its output with a newline, hence the website URL followed by "\n".
    EXPECT_EQ(wm::test::read_file(record), window().shell.settings().website_url + "\n");
    pump_for(200ms);
    // The website item is handled in the shell, so no event naming it may reach the page.
    EXPECT_EQ(page_events().find("website"), std::string::npos);
}

TEST(Menu, SetMenuCheckedMatchesExactIdsOfCheckItemsOnly) {
    auto before = all_marks();
    // Ids that differ in case or have a trailing space, ids of plain items and unknown ids must
    // change no mark.
    for (const char* id : {"no-such-item", "import", "OV:RADAR", "ov:Radar", "ov:radar ", "website"}) set_mark(id, true);
    EXPECT_EQ(all_marks(), before);

    // Turning the marked basemap off leaves all four basemaps off. Turning usgs back on marks it
    // without marking osm.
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
                args: {id: 'ov:camps', checked: i % 2 === 0}})).catch(e => e.message).then(() => answers.push(i)));
        }
        all.push(h.postMessage(JSON.stringify({cmd: 'no_such_command', args: {}})).catch(e => e.message).then(a => answers.push(a)));
        await Promise.all(all);
        return answers;)");
    // The page pushes each answer when its promise settles, so the expected text is 0 to 19 in
    // order, then the unknown command's error envelope.
    std::string expected = "[";
    for (int i = 0; i < 20; ++i) expected += std::to_string(i) + ",";
    expected += R"("{\"err\":\"Command no_such_command not found\"}"])";
    EXPECT_EQ(order, expected);
    pump_for(100ms);
    // The twenty requests alternate on and off, ending with i = 19 (off). The mark ends off only
    // if the requests were applied in order.
    EXPECT_FALSE(is_checked("ov:camps"));  // i = 19 was false
}

TEST(Bridge, LargeAnswersAreTakenPartByPartOnce) {
    // 20000 waypoints make the export answer large enough to come as a stream id instead of inline
    // text. Parts are read with ['part', id] until a 'root' message arrives. A further read must
    // be refused, and the page's own bridge must assemble the same text.
    std::string result = page_call(R"(
        const waypoints = [];
        for (let i = 0; i < 20000; i++) waypoints.push({name: 'Waypoint number ' + i, lat: 45 + i / 1e5, lon: -120});
        const data = {source: 'big', format: 'user', waypoints, tracks: [], routes: []};
        const h = window.webkit.messageHandlers.wayfarrow;
        const envelope = JSON.parse(await h.postMessage(JSON.stringify({cmd: 'export_gpx', args: {data}})).catch(e => e.message));
        if (typeof envelope.stream !== 'string') return ['not streamed', Object.keys(envelope)];
        // The GPX text comes in chunks, a few parts of at most about a megabyte each.
        let text = '', done = false, parts = 0, largest = 0;
        while (!done) {
            const reply = await h.postMessage(['part', envelope.stream]).catch(e => e.message);
            const part = JSON.parse(reply);
            if (part.err) return ['refused', part.err];
            parts++;
            largest = Math.max(largest, reply.length);
            for (const m of part.ok) { if (m[0] === 'text') text += m[2]; if (m[0] === 'root') done = true; }
        }
        const again = JSON.parse(await h.postMessage(['part', envelope.stream]).catch(e => e.message));
        const viaBridge = await window.__wayfarrowInvoke('export_gpx', {data});
        return [envelope.stream.length, parts > 1, largest <= (1 << 20) + 100, text.startsWith('<?xml'),
                (text.match(/<wpt /g) || []).length, again, viaBridge === text];)");
    // Expected results: a 32-character stream id, more than one part, every reply within about a
    // megabyte, text that begins with an XML declaration, all 20000 wpt elements, an error for the
    // read after the end, and identical text through the page's bridge.
    EXPECT_EQ(result, R"([32,true,true,true,20000,{"err":"No answer waits under that id"},true])");
}

TEST(Bridge, PolicyRefusesPlainHttpScriptsAndFetches) {
    // A local server counts every request it gets. Zero hits below show that the refusals happen
    // before any request leaves the view.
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
        let file = 'read';
        try { await fetch('file:///etc/hostname'); } catch (e) { file = 'refused'; }
        const image = await new Promise(resolve => {
            const i = new Image();
            i.onload = () => resolve('loaded');
            i.onerror = () => resolve('refused');
            i.src = 'file:///usr/share/icons/hicolor/48x48/apps/gvim.png';
        });
        await new Promise(r => setTimeout(r, 100));
        return [fetched, script, violations.length >= 2, !!window.__loaded, file, image];)");
    // Stopping the server first lets listen_after_bind return, so the join cannot block.
    server.stop();
    serving.join();
    // Expected: fetch and script refused, at least two policy violation events, no script ran, and
    // the file fetch and file image refused.
    EXPECT_EQ(result, R"(["refused","refused",true,false,"refused","refused"])");
    EXPECT_EQ(hits.load(), 0);
}

TEST(Bridge, ShellServicesUnderThePermissionSet) {
    // opened_urls is recorded by the test's opener. Plain http and file URLs must be answered with
    // an error and not recorded, while https is recorded exactly as given.
    auto opened_before = window().opened_urls.size();
    std::string plain = bridge_request(R"({"service":"opener:open_url","args":{"url":"http://example.com/"}})");
    EXPECT_NE(plain.find("err"), std::string::npos);
    std::string file = bridge_request(R"({"service":"opener:open_url","args":{"url":"file:///etc/passwd"}})");
    EXPECT_NE(file.find("err"), std::string::npos);
    EXPECT_EQ(window().opened_urls.size(), opened_before);
    std::string https = bridge_request(R"({"service":"opener:open_url","args":{"url":"https://example.com/c/1"}})");
    EXPECT_EQ(https, R"("{\"ok\":null}")");
    ASSERT_EQ(window().opened_urls.size(), opened_before + 1);
    EXPECT_EQ(window().opened_urls.back(), "https://example.com/c/1");

    // Window, file system and execute services are outside the permission set, and each is
    // answered with an error saying "not allowed".
    for (const char* op : {"window:set_size", "window:close", "fs:read_file", "shell:execute"}) {
        std::string answer = bridge_request(std::string(R"({"service":")") + op + R"(","args":{}})");
        EXPECT_NE(answer.find("not allowed"), std::string::npos) << op << " " << answer;
    }
    EXPECT_EQ(bridge_request(R"({"service":"app:version","args":{}})"), R"("{\"ok\":\"0.3.0\"}")");
}

TEST(Bridge, DialogsAndPageAlerts) {
    // The scripted dialogs answer the yes/no question with answer_yes. The question is recorded
    // with its text, button choice and kind, which the next lines check.
    window().dialogs->answer_yes = false;
    EXPECT_EQ(bridge_request(R"({"service":"dialog:message","args":{"message":"Remove?","buttons":"YesNo","kind":"warning"}})"),
              R"("{\"ok\":false}")");
    ASSERT_FALSE(window().dialogs->messages.empty());
    EXPECT_EQ(window().dialogs->messages.back().message, "Remove?");
    EXPECT_TRUE(window().dialogs->messages.back().yes_no);
    EXPECT_EQ(window().dialogs->messages.back().kind, MessageKind::Warning);

    // The scripted open answer comes back as a JSON list. A save answer of nullopt comes back as
    // null, as a cancelled dialog would.
    window().dialogs->open_answer = std::vector<std::string>{"/tmp/a.gpx", "/tmp/b.kml"};
    EXPECT_EQ(bridge_request(R"({"service":"dialog:open","args":{"title":"Import GPS data","multiple":true}})"),
              R"("{\"ok\":[\"/tmp/a.gpx\",\"/tmp/b.kml\"]}")");
    window().dialogs->save_answer = std::nullopt;
    EXPECT_EQ(bridge_request(R"({"service":"dialog:save","args":{"title":"Export GPX"}})"), R"("{\"ok\":null}")");

    // The page's own confirm() is a native question too.
    window().dialogs->answer_yes = true;
    // window.confirm goes through the same scripted dialogs: answer_yes decides its result, and
    // its text is recorded as the last message.
    EXPECT_EQ(page_call("return window.confirm('Really?');"), "true");
    EXPECT_EQ(window().dialogs->messages.back().message, "Really?");
    window().dialogs->answer_yes = false;
    EXPECT_EQ(page_call("return window.confirm('Again?');"), "false");
}

TEST(Bridge, LongRequestsArePostedInPieces) {
    // A request cut as the page's bridge cuts a long one, posted to our scheme
    // under the id the shell gave: text with non-ASCII letters crosses a cut,
    // the pieces' answers come before the request's, which comes with "posted".
    std::string result = page_call(R"(
        const h = window.webkit.messageHandlers.wayfarrow;
        const text = JSON.stringify({cmd: 'db_save_dataset', args: {id: 'pieces', color: '#123456', visible: true,
            data: {source: 'Zürich 🏔.gpx', format: 'gpx', waypoints: [{name: 'Gipfel Zürich 🏔', lat: 47.4, lon: 8.5}],
                   tracks: [], routes: []}}});
        const cut1 = text.indexOf('Zürich') + 2, cut2 = text.indexOf('🏔', cut1 + 10) + 2;
        const id = JSON.parse(await h.postMessage(['upload', '']).catch(e => e.message)).ok;
        const post = async (n, body) => (await fetch(`/__request/${id}/${n}`, {method: 'POST', body})).text();
        const pieces = [await post(0, text.slice(0, cut1)), await post(2, text.slice(cut2)), await post(1, text.slice(cut1, cut2))];
        const answer = JSON.parse(await h.postMessage(['posted', id]).catch(e => e.message));
        const again = JSON.parse(await h.postMessage(['posted', id]).catch(e => e.message));
        const state = JSON.parse(await h.postMessage(JSON.stringify({cmd: 'db_load_state', args: {}})).catch(e => e.message));
        const saved = state.ok.datasets.find(d => d.id === 'pieces');
        await h.postMessage(JSON.stringify({cmd: 'db_remove_dataset', args: {id: 'pieces'}})).catch(e => e.message);
        return [id.length, pieces, answer, again, saved && saved.data.source, saved && saved.data.waypoints[0].name];)");
    // Expected results: a 32-character id, and "null" for each piece even when the pieces arrive
    // as 0, 2, 1. "posted" gives the command's own answer, and a second "posted" finds nothing
    // under the id. The saved texts come back whole although the cuts fall inside non-ASCII words.
    EXPECT_EQ(result, R"([32,["null","null","null"],{"ok":null},{"err":"No request is being sent under that id"},"Zürich 🏔.gpx","Gipfel Zürich 🏔"])");

    // Under no id, under one not given out, or not posted, a piece is refused.
    result = page_call(R"(
        const h = window.webkit.messageHandlers.wayfarrow;
        const tryPost = async (url, init) => { try { const r = await fetch(url, init); return r.ok ? 'taken' : 'refused ' + r.status; } catch (e) { return 'refused'; } };
        const id = JSON.parse(await h.postMessage(['upload', '']).catch(e => e.message)).ok;
        const other = id.replace(/^./, c => c === '0' ? '1' : '0');
        const tries = [await tryPost(`/__request/${other}/0`, {method: 'POST', body: '{}'}),
                       await tryPost(`/__request/${id}/0`, {method: 'GET'}),
                       await tryPost(`/__request/${id}`, {method: 'POST', body: '{}'}),
                       await tryPost(`/__request/${id}/0`, {method: 'POST', body: '{"cmd":"db_load_state"}'}),
                       await tryPost(`/__request/${id}/0`, {method: 'POST', body: '{"cmd":"db_load_state"}'})];
        const twice = JSON.parse(await h.postMessage(['posted', id]).catch(e => e.message));
        const none = JSON.parse(await h.postMessage(['upload', '']).catch(e => e.message));
        const empty = JSON.parse(await h.postMessage(['posted', none.ok]).catch(e => e.message));
        return [tries, twice, empty];)");
    // A changed id, a GET, and a path without a piece number are refused. The first POST of piece
    // 0 is taken and the repeat refused, and "posted" then reports the duplicate. An id given out
    // but never posted to reports a missing piece.
    EXPECT_EQ(result, R"([["refused","refused","refused","taken","refused"],{"err":"A piece of the request came twice"},{"err":"A piece of the request is missing"}])");

    // A request must begin with its name.
    EXPECT_EQ(bridge_request(R"({"args":{},"cmd":"db_load_state"})"),
              R"("{\"err\":\"The bridge expects a command or a service name\"}")");
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    // gtest's flags are removed first. TestHome gives the run a home of its own, and RUN_ALL_TESTS
    // runs inside run_window, so every test uses the live window and main loop.
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome home;
    auto table = command_table();
    // The probe command exists only in this program's dispatcher, added to the real table for the
    // main-thread test.
    table.push_back(command("test_main_thread_probe", probe_main_thread));
    driver::WindowOptions options;
    options.dispatcher = std::make_shared<const Dispatcher>(std::move(table));
    return driver::run_window([](driver::Window&) { return RUN_ALL_TESTS(); }, options);
}

// One dialog at a time and one Escape for one thing, in the real window with
// real keys and clicks (XTest, xdotool). The first tests show the toolkit's
// own dialogs (file choosers, questions, the page's alert and confirm, the
// print dialog, the About panel); the others answer from a script that can
// leave a dialog open, as a user who has not chosen yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatcher.h"
#include "gtk_dialogs.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "menu_model.h"
#include "page_driver.h"
#include "page_pointer.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The real dialogs, or the scripted ones while `scripted` is set.
class EitherDialogs final : public DialogService {
public:
    // The real service is shared, and the script starts empty; with `scripted` false every request
    // goes to the toolkit's dialogs.
    explicit EitherDialogs(std::shared_ptr<DialogService> real) : real_(std::move(real)) {}
    // Which service takes a request is decided when it is made, so flipping `scripted` changes
    // only later requests; one already handed to the real dialogs stays with them.
    void open(const OpenRequest& r, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        now().open(r, std::move(done));
    }
    void save(const SaveRequest& r, std::function<void(std::optional<std::string>)> done) override {
        now().save(r, std::move(done));
    }
    void message(const MessageRequest& r, std::function<void(bool)> done) override { now().message(r, std::move(done)); }

    // Tests read its `opened` and `saved` records and set `hold` on it directly.
    std::shared_ptr<driver::ScriptedDialogs> script = std::make_shared<driver::ScriptedDialogs>();
    // The later tests set this to true and nothing here sets it back, so every test that runs
    // after one of them also gets scripted answers.
    bool scripted = false;

private:
    // Read on each call rather than once, which is what lets a test switch services mid-run.
    DialogService& now() { return scripted ? *script : *real_; }
    std::shared_ptr<DialogService> real_;
};

// The dialogs are built before any shell exists, since the shell is started with them; the lambda
// therefore reads `shell` each time and gives the toolkit no parent window until the shell is set.
struct World {
    driver::TestHome home;
    std::unique_ptr<Shell> shell;
    std::shared_ptr<EitherDialogs> dialogs =
        std::make_shared<EitherDialogs>(std::make_shared<GtkDialogService>([this]() -> GtkWindow* {
            return shell ? shell->window() : nullptr;
        }));
};
// Points at the static World in main; every helper below reaches the window and page through it.
World* world = nullptr;

// Uses page_call's default timeout, unlike the explicit long waits in main.
std::string call(const std::string& body) { return driver::page_call(world->shell->view(), body); }

// The condition is spliced into the script as JavaScript text and polled every 25 ms in the page;
// the answer is JSON, so only the literal text true counts as success, and a timeout gives false.
bool page_waits(const std::string& condition, int ms = 30000) {
    return call("const end = performance.now() + " + std::to_string(ms) + "; while (!(" + condition +
                ")) { if (performance.now() > end) return false; await new Promise(r => setTimeout(r, 25)); } return true;") ==
           "true";
}

// As JSON text.
std::string status_text() { return call("return document.querySelector('.device-bar .status-text').textContent;"); }

// json_string makes the expected text a JavaScript string literal, so quotes or the dash in a
// prompt compare exactly.
bool status_is(const std::string& text) {
    return page_waits("document.querySelector('.device-bar .status-text').textContent === " + json_string(text));
}

// A failed save is a non-fatal expectation, so a test keeps going without its picture.
void screenshot(const std::string& name) {
    fs::path png = fs::path(WM_ARTEFACT_DIR) / ("one_at_a_time_" + name + ".png");
    EXPECT_TRUE(driver::save_screenshot(GTK_WIDGET(world->shell->window()), world->shell->view(), png)) << png;
}

// Keys go to the program's window; false means the press could not be sent, which callers assert
// on.
bool keys(const std::string& accelerator) { return driver::press_keys(GTK_WIDGET(world->shell->window()), accelerator); }

// The window and web view together, as the pointer helpers need both to map page points to the
// screen.
pointer::Target target() { return {GTK_WIDGET(world->shell->window()), world->shell->view()}; }

// ---- The toolkit's dialogs, as they show ---------------------------------------

struct Shown {
    // The GType name of the dialog, compared with names such as GtkMessageDialog.
    std::string type;
    bool over_window = false;  // transient for the program's window
    bool modal = false;
};

// Notes every dialog window of the program as it shows; answers each with
// Cancel at once unless told to leave them open.
class DialogWatch {
public:
    // The check runs as a 25 ms timeout on the default context, so dialogs are seen only while a
    // test pumps the loop; the source holds a raw `this`, which is why copying is deleted.
    DialogWatch(GtkWindow* window, bool cancel) : window_(window), cancel_(cancel) {
        id_ = g_timeout_add(25, [](gpointer self) -> gboolean {
            static_cast<DialogWatch*>(self)->look();
            return G_SOURCE_CONTINUE;
        }, this);
    }
    // Removing the source matters: a later tick would otherwise call look on a destroyed watch.
    ~DialogWatch() { g_source_remove(id_); }
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;

    // One entry per dialog widget, in the order each was first seen mapped.
    std::vector<Shown> shown;

    // Dialogs on screen now.
    int open() const {
        // Counts only dialogs mapped now, so one that has been answered and hidden no longer
        // counts.
        int n = 0;
        each([&n](GtkWidget*) { ++n; });
        return n;
    }
    // Used when the watch was made with cancel false, to close whatever a test left open.
    void cancel_all() {
        each([](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
    }

private:
    template <class F>
    void each(F f) const {
        // The list is new but does not own the windows, so only the list itself is freed
        // afterwards.
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (w->data != window_ && GTK_IS_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) f(GTK_WIDGET(w->data));
        g_list_free(windows);
    }
    void look() {
        each([this](GtkWidget* d) {
            // The mark lives on the widget, so a dialog that stays open across many 25 ms ticks is
            // recorded once, and a dialog object shown again is never recorded a second time.
            if (g_object_get_data(G_OBJECT(d), "wm-test-seen")) return;
            g_object_set_data(G_OBJECT(d), "wm-test-seen", GINT_TO_POINTER(1));
            // over_window is true only when the dialog's transient parent is exactly the program's
            // window.
            shown.push_back({G_OBJECT_TYPE_NAME(d), gtk_window_get_transient_for(GTK_WINDOW(d)) == window_,
                             gtk_window_get_modal(GTK_WINDOW(d)) == TRUE});
            // Cancelling as soon as the dialog is seen lets each case finish without any input
            // from a user.
            if (cancel_) gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
        });
    }

    GtkWindow* window_;
    bool cancel_;
    guint id_ = 0;
};

// Chooses About, the first item of the application menu.
void choose_about() {
    // The menu bar's first item is the application menu; its submenu's first item should be About.
    GList* top = gtk_container_get_children(GTK_CONTAINER(world->shell->app_menu()));
    // ASSERT here returns only from this helper, so the calling test goes on to its own wait and
    // fails there.
    ASSERT_NE(top, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top->data))));
    ASSERT_NE(items, nullptr);
    // The tag checked is the one the menu builder sets, so activating the wrong item fails loudly.
    EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(items->data), "wm-predefined")), static_cast<int>(Predefined::About));
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    g_list_free(items);
    g_list_free(top);
}

TEST(OneDialog, EveryDialogOfTheProgramIsModalToTheWindow) {
    struct Case {
        const char* what;
        std::function<void()> show;
        const char* type;
    };
    const std::vector<Case> cases = {
        {"Ctrl+O", [] { ASSERT_TRUE(keys("<Control>o")); }, "GtkFileChooserDialog"},
        {"Ctrl+E", [] { ASSERT_TRUE(keys("<Control>e")); }, "GtkFileChooserDialog"},
        {"Ctrl+P", [] { ASSERT_TRUE(keys("<Control>p")); }, "GtkPrintUnixDialog"},
        {"a question", [] { call("document.querySelector(\"[title='Remove from library']\").click(); return true;"); },
         "GtkMessageDialog"},
        {"the page's confirm", [] { call("setTimeout(() => window.confirm('Really?'), 0); return true;"); },
         "GtkMessageDialog"},
        {"the page's alert", [] { call("setTimeout(() => window.alert('Note'), 0); return true;"); }, "GtkMessageDialog"},
        {"About", [] { choose_about(); }, "GtkAboutDialog"},
    };
    // Cancel is true: every dialog is answered as soon as it shows, so none can change the
    // library.
    DialogWatch watch(world->shell->window(), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t before = watch.shown.size();
        c.show();
        // Both conditions together mean a new dialog showed and has already gone again after its
        // cancel.
        ASSERT_TRUE(driver::pump_until([&] { return watch.shown.size() > before && watch.open() == 0; }, 30s))
            << "no dialog showed, or it stayed";
        // Exactly one new record per case: a second dialog from the same action would fail here.
        ASSERT_EQ(watch.shown.size(), before + 1);
        const Shown& d = watch.shown.back();
        EXPECT_EQ(d.type, c.type);
        EXPECT_TRUE(d.over_window) << "not over the program's window";
        EXPECT_TRUE(d.modal) << "not modal";
        // Gives each cancelled answer time to settle in the page before the next case starts.
        driver::pump_for(300ms);
    }
    // Every one was answered as cancelled: nothing changed.
    EXPECT_TRUE(page_waits("document.querySelectorAll('.dataset-row').length === 1")) << status_text();
}

// Cancel is false so the chooser stays open, as for a user who has not chosen yet.
TEST(OneDialog, CtrlOTwiceShowsOneChooserAndEscapeClosesIt) {
    DialogWatch watch(world->shell->window(), false);
    const std::string before = status_text();
    ASSERT_TRUE(keys("<Control>o"));
    ASSERT_TRUE(driver::pump_until([&] { return watch.open() == 1; }, 30s));
    // Raised and given half a second to draw before its picture is taken.
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
            gtk_window_present(GTK_WINDOW(w->data));
            driver::pump_for(500ms);
            driver::screenshot_of(GTK_WIDGET(w->data), "one_at_a_time_chooser");
        }
    g_list_free(windows);
    // Pressed while the chooser is still open; the checks after the pause expect no second
    // chooser.
    ASSERT_TRUE(keys("<Control>o"));
    driver::pump_for(1500ms);
    EXPECT_EQ(watch.open(), 1);
    EXPECT_EQ(watch.shown.size(), 1u);
    // Escape is the dialog's: it closes it, and the page is told nothing was chosen.
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(driver::pump_until([&] { return watch.open() == 0; }, 10s)) << "the chooser stayed";
    driver::pump_for(500ms);
    // Escape must leave the page as it was, with no status message from an opened file.
    EXPECT_EQ(status_text(), before);
    // The next Ctrl+O shows the chooser again.
    ASSERT_TRUE(keys("<Control>o"));
    ASSERT_TRUE(driver::pump_until([&] { return watch.open() == 1; }, 30s));
    watch.cancel_all();
    ASSERT_TRUE(driver::pump_until([&] { return watch.open() == 0; }, 10s));
    // Two records need two distinct dialog objects, since the seen mark would hide a reused one.
    EXPECT_EQ(watch.shown.size(), 2u);
}

// With hold set, the script leaves each request open, as a dialog still waiting for a choice.
TEST(OneDialog, ACommandPressedAgainWhileItsDialogIsOpenAsksNothing) {
    world->dialogs->scripted = true;
    auto& script = *world->dialogs->script;
    script.hold = true;
    struct Case {
        const char* first;
        const char* second;
        std::size_t opened, saved;
    };
    // Counts after both presses: Ctrl+O twice gives 1 open and 0 saves, Ctrl+E twice 0 and 1,
    // Ctrl+O then Ctrl+E still 1 and 0, so the second press asks nothing.
    for (const Case& c : {Case{"<Control>o", "<Control>o", 1, 0}, Case{"<Control>e", "<Control>e", 0, 1},
                          Case{"<Control>o", "<Control>e", 1, 0}}) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // Cleared per case so each case's counts start from zero.
        script.opened.clear();
        script.saved.clear();
        ASSERT_TRUE(keys(c.first));
        ASSERT_TRUE(driver::pump_until([&] { return script.opened.size() + script.saved.size() == 1; }, 10s));
        ASSERT_TRUE(keys(c.second));
        // The sheet opened by a later key shows once the page has taken the second press.
        ASSERT_TRUE(keys("<Control>slash"));
        ASSERT_TRUE(page_waits("!!document.querySelector('.shortcuts-scrim')"));
        driver::pump_for(300ms);
        EXPECT_EQ(script.opened.size(), c.opened);
        EXPECT_EQ(script.saved.size(), c.saved);
        ASSERT_TRUE(keys("Escape"));
        ASSERT_TRUE(page_waits("!document.querySelector('.shortcuts-scrim')"));
        // The held dialog is answered so the next case starts with none open.
        script.answer_held();
        driver::pump_for(300ms);
    }
    // Answered, the dialog lets the next one show.
    ASSERT_TRUE(keys("<Control>o"));
    // opened was cleared in the last case and holds its one request, so a size of 2 means this
    // press opened a new dialog.
    EXPECT_TRUE(driver::pump_until([&] { return script.opened.size() == 2; }, 10s));
    script.answer_held();
    // Later tests then get their answers at once.
    script.hold = false;
}

// ---- One Escape, one thing ----------------------------------------------------

int drawn_points() { return std::stoi(call("return document.querySelectorAll('.route-editor .route-point').length;")); }
bool drawing() { return call("return !!document.querySelector('.route-editor');") == "true"; }

// Each Escape should close only the topmost thing, leaving the route drawing until nothing is over
// it.
TEST(OneEscape, TheSheetAndRegionSelectionCloseBeforeTheDrawing) {
    world->dialogs->scripted = true;
    const std::string prompt = "Drawing route — click the map to add points";
    // The map is moved and left to stop so the clicks below land on known map coordinates.
    call("window.__wayfarrowMap.jumpTo({center: [-100, 40], zoom: 9}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    ASSERT_TRUE(keys("<Control><Shift>n"));
    ASSERT_TRUE(status_is(prompt)) << status_text();
    // Away from the saved waypoint at (-100, 40).
    for (auto [lng, lat] : {std::pair{-100.1, 40.1}, {-100.0, 40.15}, {-99.9, 40.1}})
        ASSERT_TRUE(pointer::click(target(), pointer::map_point(lng, lat)));
    // Three clicks give three vertices; the drawn-point checks below compare against this 3.
    ASSERT_TRUE(page_waits("document.querySelectorAll('.route-vertex').length === 3"));

    ASSERT_TRUE(keys("<Control>slash"));
    ASSERT_TRUE(page_waits("!!document.querySelector('.shortcuts-scrim')"));
    screenshot("1_sheet_over_drawing");
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.shortcuts-scrim')"));
    driver::pump_for(300ms);
    EXPECT_EQ(drawn_points(), 3) << "the Escape for the sheet dropped the drawing";
    EXPECT_EQ(status_text(), json_string(prompt));
    screenshot("2_sheet_closed");

    ASSERT_TRUE(keys("<Control>b"));
    ASSERT_TRUE(page_waits("!!document.querySelector('.build-panel')"));
    ASSERT_TRUE(pointer::click(target(), pointer::button_js(".build-panel", "Select region")));
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair' && "
                           "[...document.querySelectorAll('.build-panel button')].some(b => b.textContent === 'Drag a rectangle on the map…')"));
    screenshot("3_selecting_over_drawing");
    ASSERT_TRUE(keys("Escape"));
    // Ending the selection shows Cancelled in the status, yet the drawing underneath must keep its
    // points.
    ASSERT_TRUE(status_is("Cancelled")) << status_text();
    driver::pump_for(300ms);
    EXPECT_EQ(drawn_points(), 3) << "the Escape for the region selection dropped the drawing";
    EXPECT_EQ(call("return [...document.querySelectorAll('.build-panel button')].some(b => b.textContent === 'Select region');"),
              "true");
    screenshot("4_selection_ended");

    // Nothing over the drawing now: Escape closes it, and the prompt goes.
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.route-editor')"));
    EXPECT_FALSE(drawing());
    EXPECT_EQ(call("return document.querySelectorAll('.route-vertex').length;"), "0");
    EXPECT_EQ(status_text(), json_string("Cancelled"));
    screenshot("5_drawing_closed");
}

TEST(OneEscape, ThePinDialogClosesBeforeTheDrawingUnderIt) {
    world->dialogs->scripted = true;
    ASSERT_TRUE(keys("<Control><Shift>p"));
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    // The crosshair cursor means pin placing is active, so this click places the pin and opens its
    // dialog.
    ASSERT_TRUE(pointer::click(target(), pointer::map_point(-100.05, 39.9)));
    ASSERT_TRUE(page_waits("!!document.querySelector('.pin-dialog:not(.wpt-editor)')"));
    ASSERT_TRUE(keys("<Control><Shift>n"));
    // Beside the dialog, which stands over the map's middle, and above the route editor.
    ASSERT_TRUE(pointer::click(target(), pointer::map_point(-100.7, 40.3)));
    ASSERT_TRUE(pointer::click(target(), pointer::map_point(-100.6, 40.35)));
    screenshot("6_pin_dialog_over_drawing");
    ASSERT_TRUE(page_waits("document.querySelectorAll('.route-vertex').length === 2"));
    // The name field has the keys, as when the dialog opened.
    ASSERT_TRUE(pointer::click(target(), pointer::centre_of(".pin-dialog:not(.wpt-editor) input")));
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.pin-dialog:not(.wpt-editor)')"));
    driver::pump_for(300ms);
    // Two points still drawn: Escape closed only the pin dialog.
    EXPECT_EQ(drawn_points(), 2);
    ASSERT_TRUE(keys("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.route-editor')"));
    EXPECT_EQ(status_text(), json_string("Cancelled"));
}

// A pencil pressed again while its editor is open keeps the keyboard focus:
// Escape there still closes the editor.
TEST(OneEscape, ThePencilPressedAgainLetsEscapeCloseTheEditor) {
    world->dialogs->scripted = true;
    ASSERT_TRUE(pointer::click(target(), pointer::centre_js("[...document.querySelectorAll('.tab')].find(t => t.textContent.startsWith('Waypoints'))")));
    ASSERT_TRUE(page_waits("document.querySelector('.tab-active').textContent.startsWith('Waypoints')"));
    ASSERT_TRUE(pointer::click(target(), pointer::centre_of("[title='Edit waypoint']")));
    ASSERT_TRUE(page_waits("!!document.querySelector('.wpt-editor')"));
    // Pressed again where the pointer rests.
    ASSERT_TRUE(pointer::xdotool("click 1"));
    // The focus check shows the second press kept focus on the pencil rather than losing it.
    ASSERT_TRUE(page_waits("document.activeElement === document.querySelector(\"[title='Edit waypoint']\")"));
    ASSERT_TRUE(keys("Escape"));
    EXPECT_TRUE(page_waits("!document.querySelector('.wpt-editor')", 5000)) << "Escape on the pencil left the editor open";
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The file choosers keep their settings in memory, not in a settings service.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    using namespace wm::shell;
    // Static so it lives until the process ends; the shell inside is reset by hand before
    // returning.
    static World w;
    world = &w;
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    // A saved waypoint: something to export, and a collection to clear.
    auto seeded = driver::seed_library(
        *dispatcher, w.home.data_dir(),
        {{"db_add_waypoint", R"({"wpt":{"name":"Camp","lat":40,"lon":-100,"ele":null,"sym":null,"desc":null}})"}});
    // Exit code 4 when seeding fails, 2 when the window or page cannot start, kept apart from a
    // test failure's code.
    if (!seeded) {
        std::fprintf(stderr, "seeding: %s\n", seeded.error().c_str());
        return 4;
    }
    // The print dialog offers printing to a file only: this machine has no print service to look for.
    auto shell = driver::start_program_shell({driver::no_opener(), w.dialogs, dispatcher}, wm::build_settings());
    if (!shell) {
        std::fprintf(stderr, "%s\n", shell.error().c_str());
        return 2;
    }
    // Must be set before any helper reaches world->shell.
    w.shell = std::move(*shell);
    // Set after the shell starts but before any test opens the print dialog.
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
    // Waits up to 120 s in the page for the map's style and a dataset row; the 150 s limit of the
    // call leaves room past that.
    const std::string shown = driver::page_call(
        w.shell->view(),
        "const ready = () => !!(window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded() && "
        "document.querySelector('.dataset-row')); const end = performance.now() + 120000; "
        "while (!ready() && performance.now() < end) await new Promise(r => setTimeout(r, 25)); "
        "return [ready(), !!window.__wayfarrowMap, document.querySelector('.status-text')?.textContent];",
        150s);
    // The first element is ready(), so any other start means the wait timed out; the rest of the
    // array is printed to show why.
    if (!shown.starts_with("[true,")) {
        std::fprintf(stderr, "the page never showed its library: %s\n", shown.c_str());
        return 2;
    }
    driver::pump_for(500ms);
    int rc = RUN_ALL_TESTS();
    // The shell is destroyed here, after the tests and before World's other members go at static
    // destruction.
    w.shell.reset();
    return rc;
}

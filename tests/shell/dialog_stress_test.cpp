// A hundred rounds of the program's dialogs in the real window: an export
// onto a file that is there (the replace question answered Yes), an import of
// a broken file, a remove answered No, and in every 25th the print dialog
// cancelled.
// Every 50th round the dialogs are answered only after a while with the
// page left alone, as a user who reads them; the window lives through it all.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "dispatcher.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers each dialog from the loop after `delay`, as a person would: a
// replace question with Yes, any other question with No.
class SlowDialogs final : public DialogService {
public:
    void open(const OpenRequest&, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        later([done, answer = open_answer] { done(answer); });
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override {
        later([done, answer = save_answer] { done(answer); });
    }
    void message(const MessageRequest& request, std::function<void(bool)> done) override {
        bool replace = request.message.find("Do you want to replace it?") != std::string::npos;
        ++(replace ? replace_questions : other_questions);
        later([done, replace] { done(replace); });
    }

    std::optional<std::vector<std::string>> open_answer;
    std::optional<std::string> save_answer;
    std::chrono::milliseconds delay = 0ms;
    int replace_questions = 0, other_questions = 0;
    int asked = 0, waiting = 0;

private:
    void later(std::function<void()> answer) {
        ++asked;
        ++waiting;
        auto* task = new std::function<void()>([this, answer = std::move(answer)] {
            --waiting;
            answer();
        });
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                           [](gpointer data) -> gboolean {
                               (*static_cast<std::function<void()>*>(data))();
                               return G_SOURCE_REMOVE;
                           },
                           task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

struct World {
    driver::TestHome home;  // HOME and the data folder, fresh for the process
    std::shared_ptr<SlowDialogs> dialogs = std::make_shared<SlowDialogs>();
    std::unique_ptr<Shell> shell;
};
World* world = nullptr;

std::string call(const std::string& body) { return driver::page_call(world->shell->view(), body); }

bool page_waits(const std::string& condition) { return driver::page_waits(world->shell->view(), condition); }

std::string status_text() { return call("return document.querySelector('.status-text').textContent;"); }

bool status_is(const std::string& text) {
    return page_waits("document.querySelector('.status-text').textContent === " + json_string(text));
}

void choose(std::string_view id) {
    GtkWidget* item = driver::find_menu_item(world->shell->app_menu(), id);
    ASSERT_NE(item, nullptr) << id;
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
}

// Waits until `until` dialogs in all were asked and each was answered,
// without asking the page anything meanwhile.
void wait_for_answers(int until) {
    ASSERT_TRUE(driver::pump_until([&] { return world->dialogs->asked >= until && world->dialogs->waiting == 0; }, 60s))
        << "asked " << world->dialogs->asked << ", waiting " << world->dialogs->waiting;
}

// The print dialog is the toolkit's own: cancelled as soon as it shows.
bool print_and_cancel() {
    bool cancelled = false;
    guint watch = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_DIALOG(w->data) && std::string_view(G_OBJECT_TYPE_NAME(w->data)) == "GtkPrintUnixDialog" &&
                    gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
                    gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
                    *static_cast<bool*>(data) = true;
                }
            g_list_free(windows);
            return G_SOURCE_CONTINUE;
        },
        &cancelled);
    call("setTimeout(() => window.print(), 0); return true;");
    bool done = driver::pump_until([&] { return cancelled; }, 30s);
    g_source_remove(watch);
    return done;
}

const fs::path kSmall = wm::test::testdata("gpx/tpo-sample3.gpx");

TEST(DialogStress, AHundredRoundsOfDialogsLeaveTheWindowAlive) {
    auto dispatcher = std::make_shared<const Dispatcher>(command_table());
    auto shell = driver::start_program_shell({driver::no_opener(), world->dialogs, dispatcher}, wm::build_settings());
    ASSERT_TRUE(shell) << shell.error();
    world->shell = std::move(*shell);
    // The print dialog offers printing to a file only: this machine has no print service to look for.
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
    ASSERT_TRUE(page_waits("window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded()"));

    world->dialogs->open_answer = std::vector<std::string>{kSmall.string()};
    choose("import");
    ASSERT_TRUE(status_is("Imported 1 file")) << status_text();
    const fs::path broken = world->home.home() / "broken.gpx";
    wm::test::write_file(broken, "<gpx><wpt lat=");
    const fs::path typed = world->home.home() / "exported";  // the dialog adds .gpx, and asks once it is there
    const fs::path written = typed.string() + ".gpx";
    wm::test::write_file(written, "an older export");
    world->dialogs->save_answer = typed.string();

    for (int round = 1; round <= 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        world->dialogs->delay = round % 50 == 0 ? 12s : 0ms;
        const int replaced = world->dialogs->replace_questions, others = world->dialogs->other_questions;

        int asked = world->dialogs->asked;
        choose("export");
        wait_for_answers(asked + 2);
        ASSERT_TRUE(status_is("Exported → " + written.string())) << status_text();
        EXPECT_EQ(world->dialogs->replace_questions, replaced + 1);

        // A cancelled print holds the page for a while (the view's own doing): every 25th round only.
        if (round % 25 == 0) {
            ASSERT_TRUE(print_and_cancel());
        }

        world->dialogs->open_answer = std::vector<std::string>{broken.string()};
        asked = world->dialogs->asked;
        choose("import");
        wait_for_answers(asked + 1);
        ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Imported 0, failed 1: ')"))
            << status_text();

        asked = world->dialogs->asked;
        call("document.querySelector(\".dataset-row [title='Remove from library']\").click(); return true;");
        wait_for_answers(asked + 1);
        EXPECT_EQ(world->dialogs->other_questions, others + 1);
        ASSERT_EQ(call("return document.querySelectorAll('.dataset-row').length;"), "1") << "answered No: it stays";
    }
    // The window after it all: its page answers and shows what it holds.
    driver::pump_for(15s);
    EXPECT_EQ(call("return [...document.querySelectorAll('.dataset-row .dataset-name')].map(e => e.textContent);"),
              R"(["tpo-sample3.gpx"])");
    EXPECT_TRUE(driver::save_screenshot(GTK_WIDGET(world->shell->window()), world->shell->view(),
                                        fs::path(WM_ARTEFACT_DIR) / "dialog_stress_after.png"));
    world->shell.reset();
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    static wm::shell::World w;
    wm::shell::world = &w;
    return RUN_ALL_TESTS();
}

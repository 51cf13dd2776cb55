/*
 * Builds and runs the GTK webview shell. ShellBuilder gathers the services and a random seed.
 * build initialises GTK, checks the required services, moves everything into a Shell::Impl and
 * makes a default menu bar whose Quit item calls Shell::quit. Shell::run records the main thread,
 * queues start to the first idle moment and runs gtk_main; start creates the window and runs the
 * set-up hook. Commands reach the shell through ShellApp, which routes events and tasks through
 * Impl::on_main so that they run on the main thread and are skipped once the shell has been
 * destroyed.
 */
#include "gtk_shell.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "json_text.h"
#include "process.h"
#include "shell_impl.h"

namespace wm::shell {

namespace {

// The application handle the commands see: data folder, events, main thread, menu.
class ShellApp final : public App {
public:
    // The Impl owns this object, since Shell's constructor stores it in impl->app, so the
    // reference stays valid for this object's whole life.
    explicit ShellApp(Shell::Impl& impl) : impl_(impl) {}
    Result<std::filesystem::path> data_dir() const override;
    void emit(std::string_view event, std::string_view json_payload) override;
    void run_on_main_thread(std::function<void()> task) override;
    void apply_menu_check(std::string_view id, bool checked) override;
    const Settings& settings() const override;

private:
    Shell::Impl& impl_;
};

Result<std::filesystem::path> ShellApp::data_dir() const { return program_data_dir(impl_.config.identifier); }

void ShellApp::emit(std::string_view event, std::string_view json_payload) {
    // The event and payload are copied into owned strings because the task may run later, after
    // the caller's views are gone. The alive check in on_main keeps the captured Impl reference
    // from being used after destruction.
    impl_.on_main([&impl = impl_, event = std::string(event), payload = std::string(json_payload)] {
        impl.owner->emit_to_page(event, payload);
    });
}

void ShellApp::run_on_main_thread(std::function<void()> task) { impl_.on_main(std::move(task)); }

// Searches only two levels: the bar's top-level items, then the direct children of each one's
// submenu. The first check item whose "wm-id" matches is set and the search stops. Lists from
// gtk_container_get_children are freed after each level, and an id with no match changes nothing.
void ShellApp::apply_menu_check(std::string_view id, bool checked) {
    GtkWidget* bar = impl_.menu_bar;
    if (!bar) return;
    GList* top = gtk_container_get_children(GTK_CONTAINER(bar));
    bool done = false;
    for (GList* t = top; t && !done; t = t->next) {
        GtkWidget* submenu = GTK_IS_MENU_ITEM(t->data) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data)) : nullptr;
        if (!submenu) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
        for (GList* i = items; i; i = i->next) {
            if (!GTK_IS_CHECK_MENU_ITEM(i->data)) continue;
            auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(i->data), "wm-id"));
            if (!item_id || std::string_view(item_id) != id) continue;
            // set_active activates the item; keep that from reaching the page as a choice.
            g_object_set_data(G_OBJECT(i->data), "wm-quiet", GINT_TO_POINTER(1));
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(i->data), checked);
            g_object_set_data(G_OBJECT(i->data), "wm-quiet", nullptr);
            // Also ends the outer loop, so at most one item is changed.
            done = true;
            break;
        }
        g_list_free(items);
    }
    g_list_free(top);
}

const Settings& ShellApp::settings() const { return impl_.settings; }

}  // namespace

// The task carries its own copy of alive and runs only while the flag it points to is true. The
// destructor clears that flag, so tasks still queued become no-ops. On the recorded main thread,
// MainThread::run runs the task at once.
void Shell::Impl::on_main(std::function<void()> task) {
    main_thread->run([alive = alive, task = std::move(task)] {
        if (*alive) task();
    });
}

Result<std::filesystem::path> program_data_dir(std::string_view identifier) {
    const char* base = g_get_user_data_dir();
    // A null or empty folder from GLib is an error rather than a relative path.
    if (!base || !*base) return fail("The application data folder is unknown: no user data folder");
    return std::filesystem::path(base) / identifier;
}

// ---- builder ----

Result<ShellBuilder> ShellBuilder::create() {
    ShellBuilder builder;
    // A short read counts as failure here; there is no retry loop.
    if (getrandom(&builder.seed_, sizeof builder.seed_, 0) != static_cast<ssize_t>(sizeof builder.seed_))
        return fail(fmt::format("the system's random source failed: {}", std::strerror(errno)));
    return builder;
}

ShellBuilder& ShellBuilder::add_opener(OpenerService opener) {
    opener_ = std::move(opener);
    steps_.push_back("opener");
    return *this;
}

ShellBuilder& ShellBuilder::add_dialogs(std::shared_ptr<DialogService> dialogs) {
    dialogs_ = std::move(dialogs);
    steps_.push_back("dialogs");
    return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    steps_.push_back("setup");
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(std::shared_ptr<const Dispatcher> dispatcher) {
    dispatcher_ = std::move(dispatcher);
    steps_.push_back("dispatcher");
    return *this;
}

Result<std::unique_ptr<Shell>> ShellBuilder::build(AppConfig config, Settings settings) {
    // Must come before any widget is made; it returns false when no display can be opened.
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    // The application owns the process: a write past its file-size limit
    // (an export, the library, a device write) fails and says so, the window stays.
    ignore_file_size_signal();
    // The dialogs, the URL opener and the dispatcher are required; the set-up hook is optional,
    // and start only calls it when it is set.
    if (!dialogs_ || !opener_.open_url || !dispatcher_) return fail("the shell is missing a service");
    auto impl = std::make_unique<Shell::Impl>();
    impl->config = std::move(config);
    impl->settings = std::move(settings);
    impl->opener = std::move(opener_);
    impl->dialogs = std::move(dialogs_);
    impl->setup = std::move(setup_);
    impl->dispatcher = std::move(dispatcher_);
    // Listener ids start at a random point so a page cannot guess another's.
    impl->next_listener_id = 1 + (seed_ % 1'000'000'000ULL);

    // The default application menu, until the set-up hook installs the real one.
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* app_item = gtk_menu_item_new_with_label(impl->config.product_name.c_str());
    GtkWidget* app_menu = gtk_menu_new();
    GtkWidget* quit = gtk_menu_item_new_with_mnemonic("_Quit");
    gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), quit);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(app_item), app_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_item);
    // ref_sink takes the floating reference, so the bar stays alive even while it is packed in no
    // container. The reference is released by set_app_menu or the destructor.
    impl->menu_bar = GTK_WIDGET(g_object_ref_sink(bar));

    auto shell = std::make_unique<Shell>(std::move(impl));
    // The unary plus turns the captureless lambda into a plain function pointer. The swapped
    // connection passes the Shell pointer as its first argument.
    g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](Shell* s) { s->quit(); }), shell.get());
    return shell;
}

// ---- shell ----

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // The back-pointer lets ShellApp::emit reach emit_to_page.
    impl_->owner = this;
    impl_->app = std::make_unique<ShellApp>(*impl_);
    impl_->worker = std::make_unique<CommandWorker>();
}

Shell::~Shell() {
    // The worker goes first so that no command can queue new work while the flag below is cleared.
    // Widgets are released last.
    impl_->worker.reset();  // joins: no command runs past this point
    *impl_->alive = false;  // tasks still queued to the loop do nothing now
    if (impl_->window) gtk_widget_destroy(impl_->window);
    if (impl_->menu_bar) g_object_unref(impl_->menu_bar);
}

GtkWindow* Shell::window() const { return GTK_WINDOW(impl_->window); }
WebKitWebView* Shell::view() const { return impl_->view; }
const AppConfig& Shell::config() const { return impl_->config; }
const Settings& Shell::settings() const { return impl_->settings; }
App& Shell::app() { return *impl_->app; }
GtkWidget* Shell::app_menu() const { return impl_->menu_bar; }
GtkAccelGroup* Shell::accel_group() const { return impl_->accel_group; }

void Shell::set_menu_event_handler(std::function<void(Shell&, std::string_view id)> handler) {
    impl_->menu_handler = std::move(handler);
}

void Shell::deliver_menu_event(std::string_view id) {
    if (impl_->menu_handler) impl_->menu_handler(*this, id);
}

void Shell::set_app_menu(GtkWidget* menu_bar) {
    GtkWidget* old = impl_->menu_bar;
    // The new bar is sunk before the old one is touched. Its reference is held whether or not a
    // window exists yet.
    impl_->menu_bar = GTK_WIDGET(g_object_ref_sink(menu_bar));
    if (impl_->box) {
        // Before the window is built the old bar has no parent, so it is only unreferenced.
        if (old && gtk_widget_get_parent(old)) gtk_container_remove(GTK_CONTAINER(impl_->box), old);
        gtk_box_pack_start(GTK_BOX(impl_->box), impl_->menu_bar, FALSE, FALSE, 0);
        // Moves the bar to position 0 so it sits above the view.
        gtk_box_reorder_child(GTK_BOX(impl_->box), impl_->menu_bar, 0);
        gtk_widget_show_all(impl_->menu_bar);
    }
    if (old) g_object_unref(old);
}

// The doubled braces are fmt escapes for literal braces. The event name is quoted by json_string,
// but the payload is inserted as-is and must already be JSON. For example, event "x", payload
// {"a":1} and 5 ms produce a call with ("x", {"a":1}, 5).
std::string page_event_script(std::string_view event, std::string_view json_payload, std::int64_t sent_ms) {
    return fmt::format(
        "(window.__wayfarrowEvent || function (e, p, t) {{ (window.__wayfarrowPending = window.__wayfarrowPending || "
        "[]).push([e, p, t]); }})({}, {}, {});",
        json_string(event), json_payload, sent_ms);
}

void Shell::emit_to_page(std::string_view event, std::string_view json_payload) {
    // Events go only to the shell's own page, never to another document loaded in the view.
    if (!impl_->view || !impl_->shows_own_page()) return;
    // g_get_real_time is in microseconds, so dividing by 1000 gives wall-clock milliseconds.
    std::string script = page_event_script(event, json_payload, g_get_real_time() / 1000);
    // The script's result is not waited for: no cancellable and no callback are passed.
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Shell::present(std::string_view startup_id) {
    if (!impl_->window) return;
    // The id carries the launch's time, which a window manager weighs before it lets a window forward.
    if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(impl_->window), std::string(startup_id).c_str());
    gtk_window_present(GTK_WINDOW(impl_->window));
}

void Shell::quit() {
    // Outside a running loop gtk_main_quit has nothing to leave, so the call does nothing there.
    if (gtk_main_level() > 0) gtk_main_quit();
}

void Shell::start() {
    // The main thread is recorded on every call, but the started flag lets the window and hook be
    // created only once.
    impl_->main_thread->record();
    if (impl_->started) return;
    impl_->started = true;
    impl_->create_window();
    if (impl_->setup) {
        auto result = impl_->setup(*this);
        if (!result) {
            std::fprintf(stderr, "Failed to set up the application: %s\n", result.error().c_str());
            // A failed set-up hook ends the process with status 1 after printing its error.
            std::exit(1);
        }
    }
}

void Shell::run(std::function<void(Shell&)> started) {
    impl_->main_thread->record();
    struct Start {
        Shell* shell;
        std::function<void(Shell&)> started;
    };
    g_idle_add_once(
        [](gpointer data) {
            // The unique_ptr frees the heap-allocated Start after this single idle run.
            std::unique_ptr<Start> start(static_cast<Start*>(data));
            start->shell->start();
            if (start->started) start->started(*start->shell);
        },
        new Start{this, std::move(started)});
    gtk_main();
}

// ---- services ----

OpenerService system_opener() {
    // The URL is passed as xdg-open's only argument, and the child is left to run on its own.
    return OpenerService{[](const std::string& url) { return spawn_detached("xdg-open", {url}); }};
}

}  // namespace wm::shell

/*
 * Drives the program's real GTK and WebKit window from tests. It waits by running nested GLib main
 * loops until a predicate holds, calls async JavaScript in the page, and injects real keyboard,
 * pointer and drag input through XTest on the X server. ScriptedDialogs answers dialog requests
 * with values the test sets and records each request. run_window builds and runs the shell and
 * publishes its Window through g_current for the duration of the body. window(), eval(),
 * screenshot() and the one-argument press_keys and click_menu_item read that pointer, so they only
 * work inside run_window.
 */
#include "page_driver.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "startup.h"

namespace wm::shell::driver {

namespace {

// Set by run_window only while its shell runs and reset before the shell is destroyed. The
// recording opener and window() read it.
Window* g_current = nullptr;

// Null when there is no default display or it is not an X11 display (for example Wayland). Every
// XTest helper then returns false.
Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// The middle of `widget` in root-window coordinates.
bool centre_of(GtkWidget* widget, int& x, int& y) {
    // An unmapped widget has no meaningful allocation on screen, so it reports failure instead of
    // a stale point.
    if (!widget || !gtk_widget_get_mapped(widget)) return false;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GdkWindow* gdk = gtk_widget_get_window(top);
    if (!gdk) return false;
    int ox = 0, oy = 0;
    // The toplevel's origin on the root window is added to the widget's centre in toplevel
    // coordinates. Example: origin (100,50) and a 40x20 widget at (10,30) in the toplevel give
    // (30,40), then root point (130,90).
    gdk_window_get_origin(gdk, &ox, &oy);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(widget, top, a.width / 2, a.height / 2, &wx, &wy)) return false;
    x = ox + wx;
    y = oy + wy;
    return true;
}

void move_pointer(Display* dpy, int x, int y) {
    // Screen -1 means the current screen in XTest. The flush sends the request at once instead of
    // when Xlib's buffer fills.
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

void button(Display* dpy, bool down) {
    // Always button 1, the primary button.
    XTestFakeButtonEvent(dpy, 1, down ? True : False, CurrentTime);
    XFlush(dpy);
}

// Gives the toplevel of `widget` the keyboard focus (there may be no window manager).
bool focus(GtkWidget* widget) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    Display* dpy = x_display();
    GdkWindow* gdk = gtk_widget_get_window(top);
    if (!dpy || !gdk) return false;
    // Presenting alone is not enough without a window manager, so the X input focus is also set
    // directly on the toplevel's X window.
    gtk_window_present(GTK_WINDOW(top));
    XSetInputFocus(dpy, GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    XFlush(dpy);
    // XSetInputFocus is asynchronous: this waits until GTK reports toplevel focus, so later key
    // events reach this window.
    return pump_until([top] { return gtk_window_has_toplevel_focus(GTK_WINDOW(top)); }, 30s);
}

}  // namespace

void ScriptedDialogs::open(const OpenRequest& request,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
    opened.push_back(request);
    // The lambda reads open_answer when it runs, not when the dialog is asked. A held dialog
    // therefore gets the answer set before answer_held is called.
    answer([this, done] { done(open_answer); });
}

void ScriptedDialogs::save(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) {
    saved.push_back(request);
    answer([this, done] { done(save_answer); });
}

void ScriptedDialogs::message(const MessageRequest& request, std::function<void(bool)> done) {
    messages.push_back(request);
    answer([this, done] { done(answer_yes); });
}

void ScriptedDialogs::answer(std::function<void()> answer) {
    // While hold is set, the answer is queued unrun. Otherwise the callback runs synchronously,
    // inside the caller's own call to open, save or message.
    if (hold) held_.push_back(std::move(answer));
    else answer();
}

void ScriptedDialogs::answer_held() {
    // The queue is moved out first, so an answer that opens another dialog queues it in the fresh
    // held_ instead of altering the vector being iterated. The clear makes the moved-from vector
    // surely empty.
    auto held = std::move(held_);
    held_.clear();
    for (auto& answer : held) answer();
}

TestHome::TestHome() {
    // The last argument 1 overwrites values inherited from the real environment.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / ".cache").c_str(), 1);
    // A Downloads folder as a desktop has one, where the view would save a download.
    std::filesystem::create_directories(home_.path() / "Downloads");
    // The user-dirs file makes the XDG download directory resolve to the Downloads folder created
    // above.
    wm::test::write_file(home_.path() / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
}

std::filesystem::path TestHome::data_dir() const {
    auto config = generate_context();
    // Uses the program's configured identifier. When generate_context fails, it falls back to a
    // fixed folder name.
    return data_.path() / (config ? config->identifier : std::string("wayfarrow-maps"));
}

Result<void> seed_library(const Dispatcher& dispatcher, const std::filesystem::path& data_dir,
                          const std::vector<std::pair<std::string, std::string>>& requests) {
    wm::test::TestApp seeder(data_dir);
    for (const auto& [name, arguments] : requests) {
        // An empty answer means the dispatcher has no handler of that name. A present answer that
        // is not ok carries the handler's error. Seeding stops at the first failure either way.
        auto answer = dispatcher.invoke_handler(name, arguments, seeder);
        if (!answer) return fail("no command " + name);
        if (!answer->ok()) return fail(name + " failed: " + answer->error());
    }
    return {};
}

OpenerService no_opener() {
    return OpenerService{[](const std::string&) -> Result<void> { return {}; }};
}

Result<ShellBuilder> quiet_builder(std::shared_ptr<const Dispatcher> dispatcher) {
    // A default ScriptedDialogs cancels open and save dialogs and answers no to messages.
    return prepare_builder(ProgramServices{no_opener(), std::make_shared<ScriptedDialogs>(), std::move(dispatcher)});
}

Result<std::unique_ptr<Shell>> start_program_shell(ProgramServices services, Settings settings,
                                                   std::optional<AppConfig> config) {
    auto builder = prepare_builder(std::move(services));
    if (!builder) return std::move(builder).take_error();
    if (!config) {
        auto own = generate_context();
        if (!own) return std::move(own).take_error();
        config = std::move(*own);
    }
    auto shell = builder->build(std::move(*config), std::move(settings));
    if (!shell) return std::move(shell).take_error();
    (*shell)->start();
    WebKitWebView* view = (*shell)->view();
    // Returns the started shell only after the view stops loading, up to 60 s. Otherwise it fails
    // and the shell is dropped.
    if (!pump_until([view] { return !webkit_web_view_is_loading(view); }, 60s)) return fail("the page did not load");
    return shell;
}

int run_window(const std::function<int(Window&)>& body, WindowOptions options) {
    auto dialogs = std::make_shared<ScriptedDialogs>();
    // An empty dispatcher in the options means the program's own command table.
    auto dispatcher = options.dispatcher ? options.dispatcher : std::make_shared<const Dispatcher>(command_table());
    auto builder = prepare_builder(ProgramServices{OpenerService{[](const std::string& url) -> Result<void> {
                                                       // Records each opened URL into the running Window,
                                                       // and does nothing when no window is current.
                                                       if (g_current) g_current->opened_urls.push_back(url);
                                                       return {};
                                                   }},
                                                   dialogs, std::move(dispatcher)});
    if (!builder) return 2;
    auto config = generate_context();
    if (!config) return 2;
    auto built = builder->build(std::move(*config), build_settings());
    if (!built) {
        std::fprintf(stderr, "the window could not be built: %s\n", built.error().c_str());
        return 2;
    }
    // The Window refers to the built shell, so it must not outlive the shell.
    Window window{**built, dialogs, {}};
    // Published before run so the opener and window() see it from the first event.
    g_current = &window;
    // Stays 2 when the page never finishes loading, matching the build failures above.
    int rc = 2;
    (*built)->run([&](Shell& shell) {
        if (pump_until([&] { return !webkit_web_view_is_loading(shell.view()); }, 60s)) {
            pump_for(options.settle);
            rc = body(window);
        } else {
            std::fprintf(stderr, "the page did not load\n");
        }
        shell.quit();
    });
    // Cleared before the shell is destroyed, so nothing records into a Window that is gone.
    g_current = nullptr;
    built->reset();
    return rc;
}

int run_seeded_window(const TestHome& home, std::shared_ptr<const Dispatcher> dispatcher,
                      const std::vector<std::pair<std::string, std::string>>& seed,
                      const std::function<int(Window&)>& body) {
    // Seeding happens before the window is built, so the shell starts on the seeded data folder.
    // Exit code 4 tells seeding failures apart from run_window's 2.
    if (auto seeded = seed_library(*dispatcher, home.data_dir(), seed); !seeded) {
        std::fprintf(stderr, "seeding: %s\n", seeded.error().c_str());
        return 4;
    }
    WindowOptions options;
    options.dispatcher = std::move(dispatcher);
    options.settle = 0ms;
    return run_window(body, options);
}

Window& window() {
    // Aborts instead of returning a dangling reference when called outside run_window.
    if (!g_current) {
        std::fprintf(stderr, "driver::window() outside run_window\n");
        std::abort();
    }
    return *g_current;
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    // A predicate that already holds returns without running any loop.
    if (pred()) return true;
    struct Wait {
        const std::function<bool()>* pred;
        std::chrono::steady_clock::time_point deadline;
        GMainLoop* loop;
        bool held = false;
    } wait{&pred, std::chrono::steady_clock::now() + limit, g_main_loop_new(nullptr, FALSE)};
    // Polls every 5 ms in a nested loop on the default context, so other sources such as WebKit
    // replies and input keep being dispatched meanwhile.
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            w->held = (*w->pred)();
            // The predicate is tested before the deadline, so one last test happens after the
            // limit. With a 0 ms limit, the predicate still runs once at about 5 ms.
            if (!w->held && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
            g_main_loop_quit(w->loop);
            return G_SOURCE_REMOVE;
        },
        &wait);
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    return wait.held;
}

void pump_for(std::chrono::milliseconds span) {
    // A predicate that never holds makes this run the loop for the whole span and then return
    // false.
    pump_until([] { return false; }, span);
}

std::string page_call(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit) {
    struct Wait {
        bool done = false;
        std::string json;
    };
    // The callback gets its own heap copy of the shared_ptr. If the limit passes and this function
    // returns, a late answer still writes into a live Wait.
    auto wait = std::make_shared<Wait>();
    // The answer may come after the limit: the callback owns its share of the state.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking ownership of the heap copy frees it on every path out of the callback.
            std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                (*w)->json = std::string("ERROR: ") + error->message;
                g_error_free(error);
            } else {
                gchar* json = jsc_value_to_json(value, 0);
                (*w)->json = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            (*w)->done = true;
        },
        new std::shared_ptr<Wait>(wait));
    // Timeout and page errors both come back as text starting with "ERROR: ". Callers compare
    // answers as strings.
    if (!pump_until([&] { return wait->done; }, limit)) return "ERROR: the page did not answer";
    return wait->json;
}

std::string eval(const std::string& body, std::chrono::milliseconds limit) {
    return page_call(window().shell.view(), body, limit);
}

bool wait_for_page(const std::string& condition, std::chrono::milliseconds limit) {
    // The condition is wrapped in !!( ) so each try yields the JSON text "true" or "false". Each
    // try is a separate page request of up to 30 s.
    return pump_until([&] { return eval("return !!(" + condition + ");", 30s) == "true"; }, limit);
}

bool page_waits(WebKitWebView* view, const std::string& condition, std::chrono::milliseconds limit) {
    const std::string answer =
        page_call(view,
                  "const end = performance.now() + " + std::to_string(limit.count()) + "; while (!(" + condition +
                      ")) { if (performance.now() > end) return false; await new Promise(r => setTimeout(r, 25)); } return true;",
                  limit + 60s);
    if (answer != "true") std::fprintf(stderr, "page_waits(%s): %s\n", condition.c_str(), answer.c_str());
    return answer == "true";
}

bool press_keys(const std::string& accelerator) {
    // False outside run_window instead of aborting as window() would.
    return g_current && press_keys(GTK_WIDGET(g_current->shell.window()), accelerator);
}

bool press_keys(GtkWidget* window, const std::string& accelerator) {
    Display* dpy = x_display();
    // Focus comes first: XTest key events go to whichever window holds the X input focus.
    if (!dpy || !focus(window)) return false;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
    // An accelerator that gtk_accelerator_parse cannot read yields no key.
    if (!key) return false;
    std::vector<KeyCode> held;
    // Only Control, Shift and Alt (Mod1) are pressed. Any other modifier in the accelerator is
    // ignored.
    if (mods & GDK_CONTROL_MASK) held.push_back(XKeysymToKeycode(dpy, XK_Control_L));
    if (mods & GDK_SHIFT_MASK) held.push_back(XKeysymToKeycode(dpy, XK_Shift_L));
    if (mods & GDK_MOD1_MASK) held.push_back(XKeysymToKeycode(dpy, XK_Alt_L));
    KeyCode code = XKeysymToKeycode(dpy, key);
    // A keysym with no keycode in the current keyboard mapping cannot be typed.
    if (!code) return false;
    for (KeyCode k : held) XTestFakeKeyEvent(dpy, k, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    // Modifiers are released in reverse order of pressing, like a person letting go of a chord.
    // Example: "<Control><Shift>p" presses Control, Shift, p, then releases p, Shift, Control.
    for (auto k = held.rbegin(); k != held.rend(); ++k) XTestFakeKeyEvent(dpy, *k, False, CurrentTime);
    XFlush(dpy);
    // Gives GTK time to receive and dispatch the events before the caller checks their effect.
    pump_for(100ms);
    return true;
}

bool click(GtkWidget* widget) {
    Display* dpy = x_display();
    int x = 0, y = 0;
    if (!dpy || !centre_of(widget, x, y)) return false;
    move_pointer(dpy, x, y);
    // The pauses let the widget see the pointer enter, then a press and a release as separate
    // events, as from a real click.
    pump_for(50ms);
    button(dpy, true);
    pump_for(50ms);
    button(dpy, false);
    pump_for(100ms);
    return true;
}

bool drop_uris(GtkWidget* target, const std::vector<std::string>& uris) {
    Display* dpy = x_display();
    int tx = 0, ty = 0;
    // The target's window on top, so that the drop lands on it.
    if (!dpy || !focus(target) || !centre_of(target, tx, ty)) return false;
    // A small window of our own to drag from, beside the target's window.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source), 80, 80);
    // Fallback geometry used when GDK reports no monitor 0.
    GdkRectangle screen{0, 0, 1600, 1000};
    if (GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0))
        gdk_monitor_get_geometry(monitor, &screen);
    // Places the source window 100 px in from the monitor's right edge and 20 px down. On a
    // 1920x1080 monitor at the origin, it goes to (1820,20).
    gtk_window_move(GTK_WINDOW(source), screen.x + screen.width - 100, screen.y + 20);
    GtkWidget* handle = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), handle);
    GtkTargetEntry entry{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &entry, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    // Heap copy of the addresses, kept until the handler is disconnected. The destroy notify below
    // deletes it.
    auto* list = new std::vector<std::string>(uris);
    g_signal_connect_data(
        handle, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
            auto* l = static_cast<std::vector<std::string>*>(user);
            std::vector<gchar*> c;
            for (auto& u : *l) c.push_back(u.data());
            // gtk_selection_data_set_uris takes a null-terminated array of C strings, so the list
            // ends in nullptr.
            c.push_back(nullptr);
            gtk_selection_data_set_uris(data, c.data());
        }),
        list, [](gpointer user, GClosure*) { delete static_cast<std::vector<std::string>*>(user); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(source);
    int sx = 0, sy = 0;
    // The handle's centre only exists once the new window is mapped.
    bool ready = pump_until([&] { return centre_of(handle, sx, sy); }, 30s);
    if (ready) {
        pump_for(200ms);
        move_pointer(dpy, sx, sy);
        pump_for(50ms);
        button(dpy, true);
        pump_for(50ms);
        const int steps = 30;
        for (int i = 1; i <= steps; ++i) {
            // Moves in 30 interpolated steps so GTK recognises a drag and tracks it across
            // windows. Example: from x 1860 to x 400, step 15 is at 1860 + (400 − 1860) · 15 / 30
            // = 1130.
            move_pointer(dpy, sx + (tx - sx) * i / steps, sy + (ty - sy) * i / steps);
            pump_for(20ms);
        }
        for (int i = 0; i < 5; ++i) {
            // A few one-pixel moves over the target deliver drag-motion events there before the
            // drop.
            move_pointer(dpy, tx + i, ty + i);
            pump_for(50ms);
        }
        button(dpy, false);
        // A full second lets the drop and the data transfer finish before the source window is
        // destroyed.
        pump_for(1000ms);
    }
    gtk_widget_destroy(source);
    pump_for(100ms);
    // True only says the drag was performed, not that the target accepted the drop.
    return ready;
}

namespace {

template <class Visit>
void each_item(GtkWidget* menu_bar, Visit visit) {
    GList* top = gtk_container_get_children(GTK_CONTAINER(menu_bar));
    // Visits only the direct children of each top-level item's submenu. Items in deeper nested
    // submenus are not reached.
    for (GList* t = top; t; t = t->next) {
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
        if (!sub) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(sub));
        for (GList* i = items; i; i = i->next) visit(GTK_WIDGET(i->data));
        g_list_free(items);
    }
    g_list_free(top);
}

}  // namespace

GtkWidget* find_menu_item(GtkWidget* menu_bar, std::string_view id) {
    GtkWidget* found = nullptr;
    each_item(menu_bar, [&](GtkWidget* item) {
        auto* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wm-id"));
        // The first item whose "wm-id" object data equals `id` wins. Later matches are ignored,
        // though iteration goes on.
        if (!found && item_id && id == item_id) found = item;
    });
    return found;
}

std::vector<std::pair<std::string, bool>> menu_marks(GtkWidget* menu_bar) {
    std::vector<std::pair<std::string, bool>> marks;
    each_item(menu_bar, [&](GtkWidget* item) {
        // Only check menu items are reported, each with its "wm-id" data and current active state.
        if (GTK_IS_CHECK_MENU_ITEM(item))
            marks.emplace_back(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wm-id")),
                               gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    });
    return marks;
}

bool choose(std::string_view id) {
    GtkWidget* item = find_menu_item(window().shell.app_menu(), id);
    if (!item) return false;
    // Emits activate directly, with no menu opening and no X input.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    return true;
}

bool click_menu_item(std::string_view id) { return click_menu_item(window().shell, id); }

bool click_menu_item(Shell& shell, std::string_view id) {
    GtkWidget* item = find_menu_item(shell.app_menu(), id);
    if (!item) return false;
    GtkWidget* submenu = gtk_widget_get_parent(item);
    // The item's parent is its GtkMenu. The widget the menu is attached to is the title item on
    // the bar that opens it.
    GtkWidget* title = gtk_menu_get_attach_widget(GTK_MENU(submenu));
    // A click that lands while the bar is still settling may not open the menu: try again.
    bool opened = false;
    // Up to three tries. A try fails when the item is not mapped within 10 s of clicking the
    // title.
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        if (!focus(GTK_WIDGET(shell.window())) || !click(title)) return false;
        opened = pump_until([&] { return gtk_widget_get_mapped(item); }, 10s);
        if (!opened) {
            // Cancelling closes a half-open menu, so the next click on the title opens it rather
            // than toggling it shut.
            gtk_menu_shell_cancel(GTK_MENU_SHELL(shell.app_menu()));
            pump_for(200ms);
        }
    }
    if (!opened) {
        std::fprintf(stderr, "click_menu_item: the menu holding %s did not open\n", std::string(id).c_str());
        return false;
    }
    // Gives the opened menu time to settle in its place before its item's centre is taken.
    pump_for(200ms);
    return click(item);
}

bool save_screenshot(GtkWidget* window, WebKitWebView* view, const std::filesystem::path& png) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return false;
    int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    GdkPixbuf* opaque = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    if (!opaque) return false;
    // The window grab gets an alpha channel, like the page image converted below.
    GdkPixbuf* shot = gdk_pixbuf_add_alpha(opaque, FALSE, 0, 0, 0);
    g_object_unref(opaque);
    // The page's GL content comes from the view's own snapshot, laid over the view's place.
    struct Wait {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    };
    auto wait = std::make_shared<Wait>();
    // Without a view there is nothing to wait for, so the wait below returns at once.
    wait->done = view == nullptr;
    if (view)
        webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(data));
            (*w)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            (*w)->done = true;
        },
        new std::shared_ptr<Wait>(wait));
    // The result of the wait is not checked. A snapshot that never arrives just leaves the surface
    // null, and the window grab alone is saved.
    pump_until([&] { return wait->done; }, 60s);
    if (wait->surface) {
        int x = 0, y = 0;
        // The view's top-left corner in window coordinates is where the page image is laid.
        gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &x, &y);
        int sw = cairo_image_surface_get_width(wait->surface), sh = cairo_image_surface_get_height(wait->surface);
        GdkPixbuf* with_alpha = gdk_pixbuf_get_from_surface(wait->surface, 0, 0, sw, sh);
        GdkPixbuf* page = with_alpha ? gdk_pixbuf_add_alpha(with_alpha, FALSE, 0, 0, 0) : nullptr;
        if (with_alpha) g_object_unref(with_alpha);
        if (page) {
            // Clips the page image to the window. Example: a window 800x600 with the view at
            // (0,40) and an 800x600 snapshot copies 800x560.
            int cw = std::min(sw, w - x), ch = std::min(sh, h - y);
            if (cw > 0 && ch > 0) gdk_pixbuf_copy_area(page, 0, 0, cw, ch, shot, x, y);
            g_object_unref(page);
        }
        cairo_surface_destroy(wait->surface);
        wait->surface = nullptr;
    }
    // Creates the artefact folder on demand, so a first screenshot does not fail for a missing
    // directory.
    std::filesystem::create_directories(png.parent_path());
    bool ok = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return ok;
}

std::filesystem::path screenshot_of(GtkWidget* toplevel, const std::string& name) {
    std::filesystem::path png = std::filesystem::path(WM_ARTEFACT_DIR) / (name + ".png");
    // Only the window grab is saved, with no page snapshot. An empty path means saving failed.
    return save_screenshot(toplevel, nullptr, png) ? png : std::filesystem::path();
}

std::filesystem::path screenshot(const std::string& name) {
    std::filesystem::path png = std::filesystem::path(WM_ARTEFACT_DIR) / (name + ".png");
    Window& w = window();
    // Uses the running window and overlays its view's snapshot. It aborts through window() outside
    // run_window.
    return save_screenshot(GTK_WIDGET(w.shell.window()), w.shell.view(), png) ? png : std::filesystem::path();
}

}  // namespace wm::shell::driver

// The window and the view, and the view's policy: the view shows the
// program's own page and nothing else, starts no download and no other window,
// and comes back when its web process dies.
#include <fmt/format.h>

#include "gobject_ptr.h"
#include "page_origin.h"
#include "shell_impl.h"

namespace wm::shell {

namespace {

using namespace std::chrono_literals;

constexpr auto kCrashesTooClose = 10s;

std::string page_url(const AppConfig& config) { return fmt::format("{}/{}", kShellOrigin, config.window.url); }

// The view goes only to our page: a navigation elsewhere (a dropped file or
// link, a script's location, even another address of our own origin, which
// would replace the map) is refused before it starts, as is every new window.
// A response the view cannot show would become a download and is refused too.
// Only the main frame gets a document: a frame's navigation cannot be told
// from the main frame's here, so its response is refused (a copy of our page
// in a frame would reach the bridge, which cannot tell frames apart either).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    bool allowed = false;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            allowed = uri && is_shell_page(uri, impl.config.window.url);
            break;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: allowed = false; break;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            allowed = uri && webkit_response_policy_decision_is_main_frame_main_resource(response) &&
                      is_shell_page(uri, impl.config.window.url) &&
                      webkit_response_policy_decision_is_mime_type_supported(response);
            break;
        }
        default: allowed = false; break;
    }
    if (allowed) webkit_policy_decision_use(decision);
    else webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The page never needs a download; whatever starts one (a script's link with a
// download attribute) gets nothing written.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) impl.page_gone();
    if (event == WEBKIT_LOAD_FINISHED && impl.crash_reload_loading) {
        impl.crash_reload_loading = false;
        impl.crash_reload_loaded = std::chrono::steady_clock::now();
    }
}

// The page comes back: its start requests restore the library and the marks.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    impl.page_gone();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Counted from when the reloaded page was there, not from the reload's
    // start: on a busy machine its return alone can take longer than that.
    auto now = std::chrono::steady_clock::now();
    bool again = impl.crash_reload_loading || (impl.crash_reload_loaded != std::chrono::steady_clock::time_point{} &&
                                               now - impl.crash_reload_loaded < kCrashesTooClose);
    MessageRequest notice;
    notice.title = impl.config.product_name;
    notice.kind = MessageKind::Warning;
    if (again) {
        notice.message = "The map stopped again right after it was reloaded, so it was not reloaded this time.";
    } else {
        impl.crash_reload_loading = true;
        webkit_web_view_load_uri(view, page_url(impl.config).c_str());
        notice.message = "The map stopped unexpectedly and has been reloaded.";
    }
    impl.dialogs->message(notice, [](bool) {});
}

// Finished from the loop, never inside the signal that opened it: the view
// must get the signal's answer first.
void on_script_dialog_done(WebKitScriptDialog* dialog, bool confirmed) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
    g_idle_add_once(
        [](gpointer data) {
            auto* d = static_cast<WebKitScriptDialog*>(data);
            webkit_script_dialog_close(d);
            webkit_script_dialog_unref(d);
        },
        dialog);
}

// The page's alert and confirm become native message dialogs.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    MessageRequest request;
    request.message = webkit_script_dialog_get_message(dialog);
    request.title = impl->config.product_name;
    request.yes_no = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    webkit_script_dialog_ref(dialog);
    impl->dialogs->message(request, [dialog](bool yes) { on_script_dialog_done(dialog, yes); });
    return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    webkit_print_operation_run_dialog(operation, GTK_WINDOW(impl->window));
    return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    impl->box = nullptr;
    impl->owner->quit();
}

}  // namespace

bool Shell::Impl::shows_own_page() const {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && is_shell_page(uri, config.window.url);
}

void Shell::Impl::page_gone() {
    ++page_generation;
    input_order.page_gone();
    large_answers.clear();
    uploads.clear();
}

void Shell::Impl::create_window() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.window.width, config.window.height);
    GdkGeometry hints{};
    hints.min_width = config.window.min_width;
    hints.min_height = config.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (config.window_icon.size() == 32 * 32 * 4) {
        GBytes* pixels = g_bytes_new(config.window_icon.data(), config.window_icon.size());
        auto icon = adopt(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
        g_bytes_unref(pixels);
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    }
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel_group);
    g_object_unref(accel_group);  // the window holds it

    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    if (menu_bar) gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);

    // Page storage (recent files) lives with the application's data.
    auto data = app->data_dir();
    std::string webview_dir = data ? (*data / "webview").string() : std::string();
    auto manager = adopt(webview_dir.empty()
                             ? webkit_website_data_manager_new_ephemeral()
                             : webkit_website_data_manager_new("base-data-directory", webview_dir.c_str(),
                                                               "base-cache-directory",
                                                               (webview_dir + "/cache").c_str(), nullptr));
    auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    register_scheme(context.get());
    g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), this);

    auto content = adopt(webkit_user_content_manager_new());
    connect_bridge(content.get());

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                        content.get(), nullptr));
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(view_settings, TRUE);
    // Our scheme is registered local; without this a local page's fetch of its
    // own origin (the large answers) fails. The policy still lets no file: address in.
    webkit_settings_set_allow_file_access_from_file_urls(view_settings, TRUE);
    // The page composites in software: on displays without direct GL (a virtual
    // framebuffer, a remote session) GL-composited content never reaches the screen.
    // WebGL itself still runs for the map.
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "print", G_CALLBACK(on_print), this);
    input_order.attach(view, content.get());
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);

    webkit_web_view_load_uri(view, page_url(config).c_str());
    gtk_widget_show_all(window);
}

}  // namespace wm::shell

#include "page_driver.h"

#include "gtk_menu.h"

#include <algorithm>

namespace wm::shell::driver {

Result<ShellBuilder> quiet_builder(std::shared_ptr<const Dispatcher> dispatcher) {
    auto builder = ShellBuilder::create();
    if (!builder) return builder;
    builder->add_opener(OpenerService{[](const std::string&) -> Result<void> { return {}; }});
    builder->add_dialogs(std::make_shared<NoDialogs>());
    builder->setup(build_menu);
    builder->invoke_handler(std::move(dispatcher));
    return builder;
}

void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
}

std::string page_call(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit) {
    struct Wait {
        bool done = false;
        std::string json;
    } wait;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                w->json = std::string("ERROR: ") + error->message;
                g_error_free(error);
            } else {
                gchar* json = jsc_value_to_json(value, 0);
                w->json = json ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            w->done = true;
        },
        &wait);
    if (!pump_until([&] { return wait.done; }, limit)) return "ERROR: the page did not answer";
    return wait.json;
}

namespace {

template <class Visit>
void each_item(GtkWidget* menu_bar, Visit visit) {
    GList* top = gtk_container_get_children(GTK_CONTAINER(menu_bar));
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
        if (!found && item_id && id == item_id) found = item;
    });
    return found;
}

std::vector<std::pair<std::string, bool>> menu_marks(GtkWidget* menu_bar) {
    std::vector<std::pair<std::string, bool>> marks;
    each_item(menu_bar, [&](GtkWidget* item) {
        if (GTK_IS_CHECK_MENU_ITEM(item))
            marks.emplace_back(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wm-id")),
                               gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
    });
    return marks;
}

bool save_screenshot(GtkWidget* window, WebKitWebView* view, const std::filesystem::path& png) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return false;
    int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    GdkPixbuf* opaque = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    if (!opaque) return false;
    GdkPixbuf* shot = gdk_pixbuf_add_alpha(opaque, FALSE, 0, 0, 0);
    g_object_unref(opaque);
    // The page's GL content comes from the view's own snapshot, laid over the view's place.
    struct Wait {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } wait;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            w->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            w->done = true;
        },
        &wait);
    pump_until([&] { return wait.done; }, 20s);
    if (wait.surface) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &x, &y);
        int sw = cairo_image_surface_get_width(wait.surface), sh = cairo_image_surface_get_height(wait.surface);
        GdkPixbuf* with_alpha = gdk_pixbuf_get_from_surface(wait.surface, 0, 0, sw, sh);
        GdkPixbuf* page = with_alpha ? gdk_pixbuf_add_alpha(with_alpha, FALSE, 0, 0, 0) : nullptr;
        if (with_alpha) g_object_unref(with_alpha);
        if (page) {
            int cw = std::min(sw, w - x), ch = std::min(sh, h - y);
            if (cw > 0 && ch > 0) gdk_pixbuf_copy_area(page, 0, 0, cw, ch, shot, x, y);
            g_object_unref(page);
        }
        cairo_surface_destroy(wait.surface);
    }
    std::filesystem::create_directories(png.parent_path());
    bool ok = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return ok;
}

}  // namespace wm::shell::driver

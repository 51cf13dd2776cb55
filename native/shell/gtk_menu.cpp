/*
 * Builds the GTK menu bar from the menu model and routes item activations. Predefined items act on
 * the window or the web view directly. Items with an id pass through the shell to
 * handle_menu_event, which opens the web site or forwards the id to the page. Each item carries
 * its data under GObject keys ("wm-predefined", "wm-id", "wm-quiet"), which on_item_activate reads
 * back. build_menu needs the shell's accelerator group, since every shortcut is registered on it.
 */
#include "gtk_menu.h"

#include "gobject_ptr.h"
#include "json_text.h"
#include "menu_model.h"
#include "process.h"

namespace wm::shell {
namespace {

struct PredefinedLook {
    const char* label;
    const char* accelerator;
};

// Gives the mnemonic label and shortcut for each predefined kind; kinds without an entry, such as
// About, get an empty label and no shortcut.
PredefinedLook look_of(Predefined kind) {
    switch (kind) {
        case Predefined::Hide: return {"_Hide", "<Control>h"};
        case Predefined::Quit: return {"_Quit", "<Control>q"};
        case Predefined::Undo: return {"_Undo", "<Control>z"};
        case Predefined::Redo: return {"_Redo", "<Control><Shift>z"};
        case Predefined::Cut: return {"Cu_t", "<Control>x"};
        case Predefined::Copy: return {"_Copy", "<Control>c"};
        case Predefined::Paste: return {"_Paste", "<Control>v"};
        case Predefined::SelectAll: return {"Select _All", "<Control>a"};
        case Predefined::CloseWindow: return {"_Close Window", "<Control>w"};
        default: return {"", nullptr};
    }
}

void add_accelerator(Shell& shell, GtkWidget* item, const std::string& gtk_accel) {
    if (gtk_accel.empty()) return;
    guint key = 0;
    GdkModifierType mods{};
    // A text that GTK cannot parse leaves key at 0, and then no shortcut is added.
    gtk_accelerator_parse(gtk_accel.c_str(), &key, &mods);
    if (key) gtk_widget_add_accelerator(item, "activate", shell.accel_group(), key, mods, GTK_ACCEL_VISIBLE);
}

void show_about(Shell& shell) {
    AboutMetadata m = about_metadata(shell.settings());
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, m.name.c_str());
    gtk_about_dialog_set_version(about, m.version.c_str());
    gtk_about_dialog_set_comments(about, m.comments.c_str());
    std::vector<const gchar*> authors;
    for (const auto& a : m.authors) authors.push_back(a.c_str());
    // GTK takes null-terminated arrays, hence the trailing null.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(about, authors.data());
    gtk_about_dialog_set_copyright(about, m.rights.c_str());
    gtk_about_dialog_set_website(about, m.website.c_str());
    gtk_about_dialog_set_website_label(about, m.website_label.c_str());
    gtk_about_dialog_set_logo_icon_name(about, nullptr);
    // The credits keep their line breaks: one entry per line under one heading.
    // The panel reads each entry as markup, so "&" and its kind are escaped.
    std::vector<std::string> lines;
    size_t start = 0;
    std::string_view credits = m.credits;
    auto add_line = [&lines](std::string_view line) {
        GCharPtr escaped(g_markup_escape_text(line.data(), static_cast<gssize>(line.size())));
        lines.emplace_back(escaped.get());
    };
    // Example: "A\n\nB & C" gives the lines "A", "" and "B &amp; C".
    for (size_t nl; (nl = credits.find('\n', start)) != std::string_view::npos; start = nl + 1)
        add_line(credits.substr(start, nl - start));
    add_line(credits.substr(start));
    std::vector<const gchar*> people;
    // An empty line is passed as a single space.
    for (const auto& l : lines) people.push_back(l.empty() ? " " : l.c_str());
    people.push_back(nullptr);
    gtk_about_dialog_add_credit_section(about, "Credits", people.data());
    // A copy of the credits stays on the dialog under "wm-credits" and is freed together with the
    // dialog.
    g_object_set_data_full(G_OBJECT(dialog), "wm-credits", g_strdup(m.credits.c_str()), g_free);
    gtk_window_set_transient_for(GTK_WINDOW(dialog), shell.window());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Any response, including close, destroys the dialog.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void run_predefined(Shell& shell, Predefined kind) {
    WebKitWebView* view = shell.view();
    // Editing commands need the web view; when there is none, they do nothing.
    auto edit = [view](const char* command) {
        if (view) webkit_web_view_execute_editing_command(view, command);
    };
    switch (kind) {
        case Predefined::About: show_about(shell); break;
        case Predefined::Hide: gtk_window_iconify(shell.window()); break;
        case Predefined::Quit: shell.quit(); break;
        case Predefined::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
        case Predefined::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
        case Predefined::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
        case Predefined::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
        case Predefined::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
        case Predefined::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case Predefined::CloseWindow: gtk_window_close(shell.window()); break;
        case Predefined::None: break;
    }
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (g_object_get_data(G_OBJECT(item), "wm-quiet")) return;  // a mark set by the page, not a choice
    // An item stored without a predefined kind reads back as the integer 0 here.
    auto kind = static_cast<Predefined>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "wm-predefined")));
    if (kind != Predefined::None) {
        run_predefined(shell, kind);
        return;
    }
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "wm-id"));
    // Only items with an id reach the shell's menu event handler.
    if (id) shell.deliver_menu_event(id);
}

GtkWidget* make_item(Shell& shell, const MenuItemSpec& spec) {
    GtkWidget* item = nullptr;
    switch (spec.kind) {
        // Separators get no id, no shortcut and no handler.
        case ItemKind::Separator: return gtk_separator_menu_item_new();
        case ItemKind::Plain: item = gtk_menu_item_new_with_label(spec.label.c_str()); break;
        case ItemKind::Check:
            item = gtk_check_menu_item_new_with_label(spec.label.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
            break;
        case ItemKind::Predefined: {
            PredefinedLook look = look_of(spec.predefined);
            // Without a label of its own, the item takes the predefined mnemonic label; a label
            // given in the spec is shown as plain text.
            item = spec.label.empty() ? gtk_menu_item_new_with_mnemonic(look.label)
                                      : gtk_menu_item_new_with_label(spec.label.c_str());
            g_object_set_data(G_OBJECT(item), "wm-predefined", GINT_TO_POINTER(static_cast<int>(spec.predefined)));
            if (look.accelerator) add_accelerator(shell, item, look.accelerator);
            break;
        }
    }
    if (!spec.id.empty()) g_object_set_data_full(G_OBJECT(item), "wm-id", g_strdup(spec.id.c_str()), g_free);
    // The spec's accelerator is converted to GTK syntax and added as well, so a predefined item
    // can carry two shortcuts.
    add_accelerator(shell, item, gtk_accelerator(spec.accelerator));
    // The shell is passed by address, so it must outlive every item.
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &shell);
    return item;
}

}  // namespace

Result<void> build_menu(Shell& shell) {
    // Checked first, because add_accelerator attaches every shortcut to this group.
    if (!shell.accel_group()) return fail("the window has no accelerator group");
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& submenu : menu_model(shell.settings())) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        // Ties the submenu to the window's accelerator group.
        gtk_menu_set_accel_group(GTK_MENU(menu), shell.accel_group());
        for (const auto& spec : submenu.items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(shell, spec));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    shell.set_app_menu(bar);
    // Registered after the bar is installed; from then on, activations of items with an id land in
    // handle_menu_event.
    shell.set_menu_event_handler(handle_menu_event);
    return {};
}

void handle_menu_event(Shell& shell, std::string_view id) {
    if (id == "website") {
        (void)spawn_detached("xdg-open", {shell.settings().website_url});  // a failure to start is ignored
        return;
    }
    // The id is sent as a JSON string, quoted and escaped by json_string.
    shell.emit_to_page("menu", json_string(id));
}

}  // namespace wm::shell

/*
 * Implements the dialog service over GTK: open and save build a native file chooser, message
 * builds a message dialog, and each shows its dialog without waiting for it. The caller's callback
 * is moved to the heap and comes back through the "response" signal. The signal handler frees it,
 * releases the dialog and then calls it with the outcome. All three dialogs are modal to the
 * window that parent_ returns.
 */
#include "gtk_dialogs.h"

#include <memory>

namespace wm::shell {
namespace {

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Match the extension in any letter case.
            std::string pattern = "*.";
            // Example: "fit" becomes "*.[fF][iI][tT]"; digits and other bytes are copied as they
            // are.
            for (char c : ext) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

template <class Done>
struct ChooserState {
    // The chooser from which the response handler reads the chosen files and which it then
    // releases.
    GtkFileChooserNative* chooser;
    // The caller's callback, called once with the outcome.
    Done done;
};

}  // namespace

void GtkDialogService::open(const OpenRequest& request,
                            std::function<void(std::optional<std::vector<std::string>>)> done) {
    auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), parent_(), action, "_Open", "_Cancel");
    // Modal to the window: while it shows, the window takes no keys (a second
    // Ctrl+O) and no clicks.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
    if (!request.default_path.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.default_path.c_str());
    add_filters(GTK_FILE_CHOOSER(chooser), request.filters);
    using State = ChooserState<decltype(done)>;
    // The response handler owns the state from here on and deletes it when the signal fires.
    auto* state = new State{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
                         std::unique_ptr<State> s(static_cast<State*>(data));
                         std::optional<std::vector<std::string>> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             // An accepted dialog yields a vector, which is empty if no files came
                             // back; any other response, such as cancel or closing the dialog,
                             // yields nothing.
                             paths.emplace();
                             // Each returned path string is copied into the result and then freed,
                             // and the list itself is freed afterwards.
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(s->chooser));
                             for (GSList* f = files; f; f = f->next) {
                                 paths->emplace_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                         }
                         // Releases the reference that gtk_file_chooser_native_new returned,
                         // before the callback runs.
                         g_object_unref(s->chooser);
                         s->done(std::move(paths));
                     }),
                     state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogService::save(const SaveRequest& request, std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), parent_(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // GTK asks before replacing an existing file, so the callback sees only confirmed paths.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!request.default_path.empty()) {
        // Only the file name of the default path is suggested; its folder is not set.
        gchar* base = g_path_get_basename(request.default_path.c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), base);
        g_free(base);
    }
    add_filters(GTK_FILE_CHOOSER(chooser), request.filters);
    using State = ChooserState<decltype(done)>;
    auto* state = new State{chooser, std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, gint response, gpointer data) {
                         std::unique_ptr<State> s(static_cast<State*>(data));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(s->chooser));
                             // A null file name on accept also yields nothing.
                             if (name) path = name;
                             g_free(name);
                         }
                         g_object_unref(s->chooser);
                         s->done(std::move(path));
                     }),
                     state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogService::message(const MessageRequest& request, std::function<void(bool)> done) {
    // Warning and error take precedence over yes_no; otherwise a yes/no request becomes a question
    // and any other request plain information.
    GtkMessageType type = request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : request.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                          : request.yes_no                     ? GTK_MESSAGE_QUESTION
                                                               : GTK_MESSAGE_INFO;
    // The "%s" format keeps a percent sign in the message from being read as a format directive.
    GtkWidget* dialog = gtk_message_dialog_new(parent_(), GTK_DIALOG_MODAL, type,
                                               request.yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                               request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    auto* state = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         std::unique_ptr<std::function<void(bool)>> s(static_cast<std::function<void(bool)>*>(data));
                         // The dialog is destroyed before the callback runs; Yes or OK give true,
                         // while No or closing the dialog give false.
                         gtk_widget_destroy(GTK_WIDGET(d));
                         (*s)(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
                     }),
                     state);
    gtk_widget_show(dialog);
}

}  // namespace wm::shell

#include "gtk_shell.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <fmt/format.h>
#include <simdjson.h>

#include "asset_server.h"
#include "command_worker.h"
#include "gobject_ptr.h"
#include "json_text.h"
#include "process.h"

namespace wm::shell {

namespace dom = simdjson::dom;

namespace {

constexpr std::size_t kLargeAnswer = 1 << 20;
constexpr std::string_view kLargeAnswerPath = "/__answer/";

// The application handle the commands see: data folder, events, main thread, menu.
class ShellApp final : public App {
public:
    ShellApp(Shell::Impl& impl, Shell& shell) : impl_(impl), shell_(shell) {}
    Result<std::filesystem::path> data_dir() const override;
    void emit(std::string_view event, std::string_view json_payload) override;
    void run_on_main_thread(std::function<void()> task) override;
    void apply_menu_check(std::string_view id, bool checked) override;
    const Settings& settings() const override;

private:
    Shell::Impl& impl_;
    Shell& shell_;
};

// A request of the page waiting for its answer; answered once, on the main thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(reply_); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void ok(std::string_view json) { send(fmt::format("{{\"ok\":{}}}", json)); }
    // A large answer waits under `url` for the page to fetch it.
    void stream(std::string_view url) { send(fmt::format("{{\"stream\":{}}}", json_string(url))); }
    void err(std::string_view message) { send(fmt::format("{{\"err\":{}}}", json_string(message))); }

private:
    void send(const std::string& envelope) {
        auto value = adopt(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

void invoke_on_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

struct Shell::Impl {
    AppConfig config;
    Settings settings;
    OpenerService opener;
    std::shared_ptr<DialogService> dialogs;
    SetupHook setup;
    std::shared_ptr<const Dispatcher> dispatcher;
    unsigned long long next_listener_id = 1;

    Shell* owner = nullptr;
    std::unique_ptr<ShellApp> app;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menu_bar = nullptr;  // held with a reference of our own until installed
    GtkAccelGroup* accel_group = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void(Shell&, std::string_view)> menu_handler;
    std::unique_ptr<CommandWorker> worker;
    bool started = false;
    // Answers too large to pass through the script reply, kept until fetched once.
    std::map<std::string, std::string> large_answers;
    std::uint64_t next_large_answer = 1;
    std::string answer_token;  // random per shell, so no address is guessed or reused

    void create_window();
    void handle_command(std::string name, std::string args, std::shared_ptr<PendingReply> reply);
    void handle_service(const std::string& name, const std::string& args, std::shared_ptr<PendingReply> reply);
};

// ---- the application handle ----

Result<std::filesystem::path> ShellApp::data_dir() const {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return fail("The application data folder is unknown: no user data folder");
    return std::filesystem::path(base) / impl_.config.identifier;
}

void ShellApp::emit(std::string_view event, std::string_view json_payload) {
    invoke_on_main([this, event = std::string(event), payload = std::string(json_payload)] {
        shell_.emit_to_page(event, payload);
    });
}

void ShellApp::run_on_main_thread(std::function<void()> task) { invoke_on_main(std::move(task)); }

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
            done = true;
            break;
        }
        g_list_free(items);
    }
    g_list_free(top);
}

const Settings& ShellApp::settings() const { return impl_.settings; }

// ---- builder ----

Result<ShellBuilder> ShellBuilder::create() {
    ShellBuilder builder;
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
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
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
    impl->answer_token = fmt::format("{:016x}", seed_);

    // The default application menu, until the set-up hook installs the real one.
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* app_item = gtk_menu_item_new_with_label(impl->config.product_name.c_str());
    GtkWidget* app_menu = gtk_menu_new();
    GtkWidget* quit = gtk_menu_item_new_with_mnemonic("_Quit");
    g_signal_connect(quit, "activate", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(app_menu), quit);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(app_item), app_menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), app_item);
    impl->menu_bar = GTK_WIDGET(g_object_ref_sink(bar));

    auto shell = std::make_unique<Shell>(std::move(impl));
    return shell;
}

// ---- shell ----

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->owner = this;
    impl_->app = std::make_unique<ShellApp>(*impl_, *this);
    impl_->worker = std::make_unique<CommandWorker>();
}

Shell::~Shell() {
    impl_->worker.reset();  // joins: no command runs past this point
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
    impl_->menu_bar = GTK_WIDGET(g_object_ref_sink(menu_bar));
    if (impl_->box) {
        if (old && gtk_widget_get_parent(old)) gtk_container_remove(GTK_CONTAINER(impl_->box), old);
        gtk_box_pack_start(GTK_BOX(impl_->box), impl_->menu_bar, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(impl_->box), impl_->menu_bar, 0);
        gtk_widget_show_all(impl_->menu_bar);
    }
    if (old) g_object_unref(old);
}

void Shell::emit_to_page(std::string_view event, std::string_view json_payload) {
    if (!impl_->view) return;
    std::string script = fmt::format("window.__wayfarrowEvent && window.__wayfarrowEvent({}, {});",
                                     json_string(event), json_payload);
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Shell::quit() {
    if (gtk_main_level() > 0) gtk_main_quit();
}

void Shell::start() {
    if (impl_->started) return;
    impl_->started = true;
    impl_->create_window();
    if (impl_->setup) {
        auto result = impl_->setup(*this);
        if (!result) {
            std::fprintf(stderr, "Failed to set up the application: %s\n", result.error().c_str());
            std::exit(1);
        }
    }
}

void Shell::run() {
    g_idle_add_once([](gpointer self) { static_cast<Shell*>(self)->start(); }, this);
    gtk_main();
}

// ---- window, page and bridge ----

namespace {

// Hands a large answer to the page once, without copying it again.
bool serve_large_answer(Shell::Impl* impl, WebKitURISchemeRequest* request, std::string_view path) {
    if (path.rfind(kLargeAnswerPath, 0) != 0) return false;
    auto found = impl->large_answers.find(std::string(path.substr(kLargeAnswerPath.size())));
    if (found == impl->large_answers.end()) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No answer waits under %s", path.data()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return true;
    }
    auto* body = new std::string(std::move(found->second));
    impl->large_answers.erase(found);
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return true;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && serve_large_answer(impl, request, path)) return;
    auto asset = serve_asset(path ? path : "/");
    if (!asset) {
        GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of the page", path));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    gsize size = asset->body.size();
    GBytes* bytes = g_bytes_new(asset->body.data(), size);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string policy = impl->config.content_security_policy(asset->csp_hash);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kShellOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One request: the JSON text {"cmd": name, "args": {...}} or {"service": name, "args": {...}}.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
        pending->err("The bridge expects a request as JSON text");
        return TRUE;
    }
    GCharPtr text(jsc_value_to_string(message));
    Args request = Args::parse("bridge", text ? text.get() : "");
    const std::string* args = request.find("args");
    std::string args_text = args ? *args : std::string("{}");
    if (const std::string* cmd = request.find("cmd")) {
        auto name = ArgDecoder<std::string>::decode(*cmd);
        if (name) impl->handle_command(std::move(*name), std::move(args_text), std::move(pending));
        else pending->err("The bridge expects a command name as text");
    } else if (const std::string* service = request.find("service")) {
        auto name = ArgDecoder<std::string>::decode(*service);
        if (name) impl->handle_service(*name, args_text, std::move(pending));
        else pending->err("The bridge expects a service name as text");
    } else {
        pending->err("The bridge expects a command or a service name");
    }
    return TRUE;
}

MessageKind message_kind(std::string_view kind) {
    if (kind == "warning") return MessageKind::Warning;
    if (kind == "error") return MessageKind::Error;
    return MessageKind::Info;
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

}  // namespace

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
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* impl = static_cast<Shell::Impl*>(data);
                         impl->window = nullptr;
                         impl->view = nullptr;
                         impl->box = nullptr;
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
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
    webkit_web_context_register_uri_scheme(context.get(), std::string(kSchemeName).c_str(), on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kSchemeName).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kSchemeName).c_str());

    auto content = adopt(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::wayfarrow", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "wayfarrow", nullptr);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                        content.get(), nullptr));
    WebKitSettings* view_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(view_settings, TRUE);
    // The page composites in software: on displays without direct GL (a virtual
    // framebuffer, a remote session) GL-composited content never reaches the screen.
    // WebGL itself still runs for the map.
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    g_signal_connect(view, "print", G_CALLBACK(on_print), this);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);

    std::string url = fmt::format("{}/{}", kShellOrigin, config.window.url);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
}

void Shell::Impl::handle_command(std::string name, std::string args, std::shared_ptr<PendingReply> reply) {
    // Commands run on the worker, one at a time in arrival order; answers go back on the main thread.
    worker->post([this, name = std::move(name), args = std::move(args), reply = std::move(reply)] {
        auto answer = dispatcher->invoke_handler(name, args, *app);
        invoke_on_main([this, reply, name, answer = std::move(answer)]() mutable {
            if (!answer) {
                reply->err(command_not_found_message(name));
            } else if (!answer->ok()) {
                reply->err(answer->error());
            } else if (answer->value().size() > kLargeAnswer) {
                // A script reply copies and converts its text on the main thread; a large
                // one would freeze the window, so the page fetches it from our scheme instead.
                std::string id = fmt::format("{}-{}", answer_token, next_large_answer++);
                std::string body;
                body.reserve(answer->value().size() + 8);
                body += "{\"ok\":";
                body += answer->value();
                body += '}';
                large_answers.emplace(id, std::move(body));
                reply->stream(fmt::format("{}{}{}", kShellOrigin, kLargeAnswerPath, id));
            } else {
                reply->ok(answer->value());
            }
        });
    });
}

namespace {

std::string text_field(dom::element args, std::string_view key) {
    std::string_view s;
    return args[key].get_string().get(s) ? std::string() : std::string(s);
}

bool bool_field(dom::element args, std::string_view key) {
    bool b = false;
    return args[key].get_bool().get(b) ? false : b;
}

std::vector<DialogFilter> filters_field(dom::element args) {
    std::vector<DialogFilter> out;
    dom::array filters;
    if (args["filters"].get_array().get(filters)) return out;
    for (auto f : filters) {
        DialogFilter filter{text_field(f, "name"), {}};
        dom::array exts;
        if (!f["extensions"].get_array().get(exts))
            for (auto e : exts) {
                std::string_view s;
                if (!e.get_string().get(s)) filter.extensions.emplace_back(s);
            }
        out.push_back(std::move(filter));
    }
    return out;
}

std::string paths_json(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, paths[i]);
    }
    return out + "]";
}

}  // namespace

void Shell::Impl::handle_service(const std::string& name, const std::string& args_text,
                                 std::shared_ptr<PendingReply> reply) {
    if (!config.permissions.allows(config.window.label, name)) {
        reply->err(fmt::format("{} is not allowed for the page", name));
        return;
    }
    dom::parser parser;
    dom::element args;
    if (parser.parse(args_text).get(args) || !args.is_object()) {
        reply->err(fmt::format("{}: the arguments must be a JSON object", name));
        return;
    }
    if (name == "event:listen") {
        reply->ok(std::to_string(next_listener_id++));
    } else if (name == "event:unlisten") {
        reply->ok("null");
    } else if (name == "event:emit" || name == "event:emit_to") {
        std::string payload = "null";
        dom::element p;
        if (!args["payload"].get(p)) payload = simdjson::minify(p);
        owner->emit_to_page(text_field(args, "event"), payload);
        reply->ok("null");
    } else if (name == "dialog:open") {
        OpenRequest request{text_field(args, "title"), bool_field(args, "multiple"), bool_field(args, "directory"),
                            text_field(args, "defaultPath"), filters_field(args)};
        bool multiple = request.multiple;
        dialogs->open(request, [reply, multiple](std::optional<std::vector<std::string>> paths) {
            if (!paths || paths->empty()) reply->ok("null");
            else if (multiple) reply->ok(paths_json(*paths));
            else reply->ok(json_string(paths->front()));
        });
    } else if (name == "dialog:save") {
        SaveRequest request{text_field(args, "title"), text_field(args, "defaultPath"), filters_field(args)};
        dialogs->save(request, [reply](std::optional<std::string> path) {
            reply->ok(path ? json_string(*path) : std::string("null"));
        });
    } else if (name == "dialog:message") {
        MessageRequest request{text_field(args, "message"), text_field(args, "title"),
                               message_kind(text_field(args, "kind")), text_field(args, "buttons") == "YesNo"};
        dialogs->message(request, [reply](bool yes) { reply->ok(yes ? "true" : "false"); });
    } else if (name == "opener:open_url") {
        std::string url = text_field(args, "url");
        if (url.empty() || !config.permissions.in_scope(name, url)) {
            reply->err(fmt::format("Not allowed to open \"{}\": only https:// addresses may be opened", url));
            return;
        }
        auto opened = opener.open_url(url);
        if (opened) reply->ok("null");
        else reply->err(opened.error());
    } else if (name == "app:name") {
        reply->ok(json_string(config.product_name));
    } else if (name == "app:version") {
        reply->ok(json_string(config.version_text));
    } else if (name == "app:identifier") {
        reply->ok(json_string(config.identifier));
    } else if (name == "window:title") {
        reply->ok(json_string(window ? gtk_window_get_title(GTK_WINDOW(window)) : ""));
    } else {
        reply->err(fmt::format("{} is not available in this shell", name));
    }
}

// ---- services ----

OpenerService system_opener() {
    return OpenerService{[](const std::string& url) { return spawn_detached("xdg-open", {url}); }};
}

}  // namespace wm::shell

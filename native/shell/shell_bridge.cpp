// The command bridge: the page's requests in, their answers out. Commands go
// to the worker, one at a time in arrival order; the shell's own services are
// answered here on the main thread.
#include <cstring>

#include <fmt/format.h>
#include <simdjson.h>

#include "bridge_request.h"
#include "gobject_ptr.h"
#include "json_text.h"
#include "save_dialog.h"
#include "shell_impl.h"

namespace wm::shell {

namespace dom = simdjson::dom;

namespace {

constexpr std::size_t kLargeAnswer = 1 << 20;

// A request of the page waiting for its answer: answered once, on the main
// thread, and released there whichever thread lets go of it last.
//
// The answer travels as the reply's message text, which the page's bridge reads
// back as the envelope. A reply value would have to be made in the script
// context the view converts it with, and the view replaces that context after
// ten idle seconds: a value made in any other context (the request's own, held
// through a long command or dialog, or one of ours) leaves its text in the
// view's string table after freeing it, and the view's process later fails
// when it drops that context. The message text needs no context at all.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, std::shared_ptr<const MainThread> main)
        : reply_(webkit_script_message_reply_ref(reply)), main_(std::move(main)) {}
    ~PendingReply() {
        auto release = [reply = reply_] { webkit_script_message_reply_unref(reply); };
        if (main_->is_current()) release();
        else main_->run(release);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void ok(std::string_view json) { send(fmt::format("{{\"ok\":{}}}", json)); }
    // A large answer waits under `id` for the page to take it part by part.
    void stream(std::string_view id) { send(fmt::format("{{\"stream\":{}}}", json_string(id))); }
    void err(std::string_view message) { send(fmt::format("{{\"err\":{}}}", json_string(message))); }
    // A whole reply written by the caller, such as {"ok":...}.
    void envelope(const std::string& text) { send(text); }

private:
    void send(const std::string& envelope) {
        g_return_if_fail(main_->is_current());
        webkit_script_message_reply_return_error_message(reply_, envelope.c_str());
    }
    WebKitScriptMessageReply* reply_;
    std::shared_ptr<const MainThread> main_;
};

using Reply = std::shared_ptr<PendingReply>;

// A large answer's messages hold about this much of it each: converted and
// parsed at once, each holds the window's and the page's threads only briefly.
constexpr std::size_t kSliceBytes = 1 << 20;

// What a command's run gives back to the main thread.
struct CommandAnswer {
    enum class Kind { Unknown, Failed, Value, Large } kind = Kind::Unknown;
    std::string text;  // the message or the value's JSON
    SlicedAnswer large;
};

// Arguments whose values the page left with the shell: each argument's name with the value's JSON.
using HeldValues = std::vector<std::pair<std::string, std::shared_ptr<const std::string>>>;

CommandAnswer run_command(const Dispatcher& dispatcher, App& app, const std::string& name,
                          const std::string& request, HeldValues held) {
    if (!dispatcher.find(name)) return {CommandAnswer::Kind::Unknown, {}, {}};
    auto payload = request_arguments(request);
    if (!payload) return {CommandAnswer::Kind::Failed, payload.error(), {}};
    Args args = Args::parse(name, *payload);
    for (auto& [key, value] : held) args.put(std::move(key), std::move(value));
    auto answer = dispatcher.invoke_handler(name, args, app);
    if (!answer) return {CommandAnswer::Kind::Unknown, {}, {}};
    if (!answer->ok()) return {CommandAnswer::Kind::Failed, answer->error(), {}};
    std::string& value = answer->value();
    if (value.size() <= kLargeAnswer) return {CommandAnswer::Kind::Value, std::move(value), {}};
    // Cut here, off the main thread, which then only copies out one message at a time.
    return {CommandAnswer::Kind::Large, {}, SlicedAnswer::cut(std::move(value), kSliceBytes)};
}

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

MessageKind message_kind(std::string_view kind) {
    if (kind == "warning") return MessageKind::Warning;
    if (kind == "error") return MessageKind::Error;
    return MessageKind::Info;
}

using Pieces = std::vector<std::string>;

std::optional<std::string> string_of(JSCValue* value) {
    if (!value || !jsc_value_is_string(value)) return std::nullopt;
    GCharPtr text(jsc_value_to_string(value));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

std::string joined(const Pieces& pieces) {
    std::vector<std::string_view> views(pieces.begin(), pieces.end());
    return join_pieces(views);
}

class Bridge {
public:
    explicit Bridge(Shell::Impl& impl) : impl_(impl) {}

    // One message of the page: a request as JSON text; ["part", id] for the
    // next part of a large answer; or, for a request too long for one message,
    // ["upload", ""] for an id to post its pieces under (to our scheme, see
    // shell_scheme.cpp) and ["posted", id] once they have all gone, answered
    // as the whole request.
    void receive(JSCValue* message, Reply reply) {
        if (!impl_.shows_own_page()) {
            reply->err("Requests are answered only for the program's own page");
            return;
        }
        if (jsc_value_is_array(message)) {
            auto tag = string_of(adopt(jsc_value_object_get_property_at_index(message, 0)).get());
            auto value = string_of(adopt(jsc_value_object_get_property_at_index(message, 1)).get());
            if (tag && value && *tag == "part") {
                take_part(*value, *reply);
            } else if (tag && value && *tag == "upload") {
                auto id = impl_.uploads.begin();
                if (id) reply->ok(json_string(*id));
                else reply->err(fmt::format("The request could not be sent: {}", id.error()));
            } else if (tag && value && *tag == "posted") {
                auto pieces = impl_.uploads.finish(*value);
                if (pieces) serve(std::move(*pieces), std::move(reply));
                else reply->err(pieces.error());
            } else {
                reply->err("The bridge expects a request as JSON text");
            }
            return;
        }
        // A request on its own ends any long one the page left unfinished.
        impl_.uploads.clear();
        auto text = string_of(message);
        if (!text) {
            reply->err("The bridge expects a request as JSON text");
            return;
        }
        Pieces pieces;
        pieces.push_back(std::move(*text));
        serve(std::move(pieces), std::move(reply));
    }

private:
    // The next message of a large answer, asked for as ["part", id].
    // Written into memory kept from one part to the next: fresh memory of this
    // size costs the window's thread more than the copy itself.
    void take_part(std::string_view id, PendingReply& reply) {
        if (impl_.large_answers.next_part(id, kSliceBytes, impl_.answer_part)) reply.envelope(impl_.answer_part);
        else reply.err("No answer waits under that id");
    }

    // Only the head is read here; the arguments are read by whoever serves the request.
    void serve(Pieces pieces, Reply reply) {
        auto head = read_request_head(pieces.front());
        if (!head) {
            reply->err(head.error());
            return;
        }
        if (head->kind == RequestHead::Kind::Command) command(std::move(*head), std::move(pieces), std::move(reply));
        else service(head->name, joined(pieces), std::move(reply));
    }

    void command(RequestHead head, Pieces pieces, Reply reply) {
        std::uint64_t generation = impl_.page_generation;
        // The values the page sends back in place are taken now, in the order of the requests.
        HeldValues values;
        for (const auto& [argument, id] : head.kept) {
            auto value = impl_.large_answers.take_value(id);
            if (!value) {
                reply->err(fmt::format("The value sent back for `{}` is no longer at hand", argument));
                return;
            }
            values.emplace_back(argument, std::move(value));
        }
        // Held through a shared pointer: the worker's jobs must be copyable.
        auto held = std::make_shared<Pieces>(std::move(pieces));
        auto held_values = std::make_shared<HeldValues>(std::move(values));
        impl_.worker->post([&impl = impl_, generation, name = std::move(head.name), keep = head.keep,
                            held = std::move(held), held_values = std::move(held_values),
                            reply = std::move(reply)]() mutable {
            std::string request = joined(*held);
            held.reset();
            CommandAnswer answer = run_command(*impl.dispatcher, *impl.app, name, request, std::move(*held_values));
            held_values.reset();
            request = std::string();
            impl.on_main([&impl, generation, name = std::move(name), keep, answer = std::move(answer),
                          reply = std::move(reply)]() mutable {
                answer_command(impl, generation, name, keep, std::move(answer), *reply);
            });
        });
    }

    static void answer_command(Shell::Impl& impl, std::uint64_t generation, const std::string& name, bool keep,
                               CommandAnswer answer, PendingReply& reply) {
        switch (answer.kind) {
            case CommandAnswer::Kind::Unknown: reply.err(command_not_found_message(name)); return;
            case CommandAnswer::Kind::Failed: reply.err(answer.text); return;
            case CommandAnswer::Kind::Value: reply.ok(answer.text); return;
            case CommandAnswer::Kind::Large: break;
        }
        // The page that asked is gone: nobody would ever take the answer.
        if (generation != impl.page_generation) return;
        // A script reply copies and converts its text on the main thread; a large
        // one would freeze the window, so the page takes it message by message.
        auto id = impl.large_answers.keep(std::move(answer.large), keep);
        if (!id) reply.err(fmt::format("The answer could not be handed to the page: {}", id.error()));
        else reply.stream(*id);
    }

    void service(const std::string& name, const std::string& args_request, Reply reply) {
        const AppConfig& config = impl_.config;
        if (!config.permissions.allows(config.window.label, name)) {
            reply->err(fmt::format("{} is not allowed for the page", name));
            return;
        }
        auto args_text = request_arguments(args_request);
        dom::parser parser;
        dom::element args;
        if (!args_text || parser.parse(args_text->data(), args_text->size()).get(args) || !args.is_object()) {
            reply->err(fmt::format("{}: the arguments must be a JSON object", name));
            return;
        }
        if (name == "event:listen") {
            reply->ok(std::to_string(impl_.next_listener_id++));
        } else if (name == "event:unlisten") {
            reply->ok("null");
        } else if (name == "event:emit" || name == "event:emit_to") {
            std::string payload = "null";
            dom::element p;
            if (!args["payload"].get(p)) payload = simdjson::minify(p);
            impl_.owner->emit_to_page(text_field(args, "event"), payload);
            reply->ok("null");
        } else if (name == "dialog:open") {
            OpenRequest request{text_field(args, "title"), bool_field(args, "multiple"), bool_field(args, "directory"),
                                text_field(args, "defaultPath"), filters_field(args)};
            bool multiple = request.multiple;
            impl_.dialogs->open(request, [reply, multiple](std::optional<std::vector<std::string>> paths) {
                if (!paths || paths->empty()) reply->ok("null");
                else if (multiple) reply->ok(paths_json(*paths));
                else reply->ok(json_string(paths->front()));
            });
        } else if (name == "dialog:save") {
            SaveRequest request{text_field(args, "title"), text_field(args, "defaultPath"), filters_field(args)};
            save_with_extension(impl_.dialogs, request, [reply](std::optional<std::string> path) {
                reply->ok(path ? json_string(*path) : std::string("null"));
            });
        } else if (name == "dialog:message") {
            MessageRequest request{text_field(args, "message"), text_field(args, "title"),
                                   message_kind(text_field(args, "kind")), text_field(args, "buttons") == "YesNo"};
            impl_.dialogs->message(request, [reply](bool yes) { reply->ok(yes ? "true" : "false"); });
        } else if (name == "opener:open_url") {
            std::string url = text_field(args, "url");
            if (url.empty() || !config.permissions.in_scope(name, url)) {
                reply->err(fmt::format("Not allowed to open \"{}\": only https:// addresses may be opened", url));
                return;
            }
            auto opened = impl_.opener.open_url(url);
            if (opened) reply->ok("null");
            else reply->err(opened.error());
        } else if (name == "app:name") {
            reply->ok(json_string(config.product_name));
        } else if (name == "app:version") {
            reply->ok(json_string(config.version_text));
        } else if (name == "app:identifier") {
            reply->ok(json_string(config.identifier));
        } else if (name == "window:title") {
            reply->ok(json_string(impl_.window ? gtk_window_get_title(GTK_WINDOW(impl_.window)) : ""));
        } else {
            reply->err(fmt::format("{} is not available in this shell", name));
        }
    }

    Shell::Impl& impl_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    auto pending = std::make_shared<PendingReply>(reply, impl.main_thread);
    Bridge(impl).receive(message, std::move(pending));
    return TRUE;
}

}  // namespace

void Shell::Impl::connect_bridge(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::wayfarrow", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "wayfarrow", nullptr);
}

}  // namespace wm::shell

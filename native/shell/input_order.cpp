#include "input_order.h"

#include <algorithm>

namespace wm::shell {

namespace {

constexpr char kChannel[] = "wayfarrowInput";

// After this long with something still waiting, the page is asked.
constexpr guint kLongestWaitMs = 3000;

// Answers in a row, each asked once the one before came back, with no word of
// the page between them: then what it was sent before has all gone in. More
// than one, because WebKit hands a mouse event on only once the one before it
// is in, and the events it makes no page event of (moves) come between.
constexpr int kQuietAnswers = 4;

// More than WebKit can have on its way back at once.
constexpr std::size_t kKeysRemembered = 64;

bool multi_press(GdkEventType type) { return type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS; }

}  // namespace

InputOrder::~InputOrder() {
    stop_waiting();
    if (view_) {
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    }
    if (content_) {
        g_signal_handler_disconnect(content_, arrived_handler_);
        g_object_remove_weak_pointer(G_OBJECT(content_), reinterpret_cast<gpointer*>(&content_));
    }
}

void InputOrder::attach(WebKitWebView* view, WebKitUserContentManager* content) {
    view_ = view;
    content_ = content;
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    g_object_add_weak_pointer(G_OBJECT(content_), reinterpret_cast<gpointer*>(&content_));
    // Emitted for every event before the view's own handlers hand it to WebKit.
    g_signal_connect(view, "event", G_CALLBACK(on_event), this);
    arrived_handler_ = g_signal_connect(content, "script-message-received::wayfarrowInput", G_CALLBACK(on_arrived), this);
    webkit_user_content_manager_register_script_message_handler(content, kChannel);
}

void InputOrder::page_gone() { forgive(); }

std::optional<InputOrder::Kind> InputOrder::kind_of(const GdkEvent* event) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE: return Kind::Key;
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            return event->button.button >= 1 && event->button.button <= 3 ? Kind::Button : Kind::Other;
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_MOTION_NOTIFY: return Kind::Other;
        default: return std::nullopt;
    }
}

bool InputOrder::blocked(Kind kind) const {
    if (kind == Kind::Key) return buttons_.on_its_way();
    if (kind == Kind::Button) return keys_.on_its_way();
    return false;
}

void InputOrder::hand_on(GdkEvent* event, Kind kind) {
    if (kind == Kind::Button) ++buttons_.sent;
    if (kind != Kind::Key) return;
    ++keys_.sent;
    handed_.push_back({event->key.type, event->key.time, event->key.hardware_keycode});
    if (handed_.size() > kKeysRemembered) handed_.pop_front();
}

gboolean InputOrder::on_event(GtkWidget*, GdkEvent* event, gpointer data) {
    auto& self = *static_cast<InputOrder*>(data);
    if (self.replaying_) return GDK_EVENT_PROPAGATE;
    auto kind = kind_of(event);
    if (!kind) return GDK_EVENT_PROPAGATE;
    if (*kind == Kind::Key) {
        // Back from WebKit, left unhandled by the page: the page has had it.
        KeySeen key{event->key.type, event->key.time, event->key.hardware_keycode};
        if (std::find(self.handed_.begin(), self.handed_.end(), key) != self.handed_.end()) return GDK_EVENT_PROPAGATE;
    }
    if (self.waiting_.empty() && !self.blocked(*kind)) {
        self.hand_on(event, *kind);
        return GDK_EVENT_PROPAGATE;
    }
    // WebKit drops the press that a double or triple press is made of, when it
    // sees that one coming, and makes its page press of it: so here too.
    if (multi_press(event->type) && !self.waiting_.empty() && self.waiting_.back().event->type == GDK_BUTTON_PRESS) {
        self.waiting_.pop_back();
        kind = Kind::Button;
    }
    self.waiting_.push_back({std::unique_ptr<GdkEvent, EventFree>(gdk_event_copy(event)), *kind});
    if (!self.timer_ && !self.asking_) self.wait_for_page();
    return GDK_EVENT_STOP;
}

void InputOrder::on_arrived(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto& self = *static_cast<InputOrder*>(data);
    GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(message)));
    Flow& flow = text && text.get()[0] == 'k' ? self.keys_ : self.buttons_;
    // More than was sent: one counted before the page was there.
    flow.arrived = std::min(flow.arrived + 1, flow.sent);
    ++self.reports_;
    self.let_go();
}

void InputOrder::wait_for_page() {
    quiet_answers_ = 0;
    timer_ = g_timeout_add(kLongestWaitMs, on_waited_long, this);
}

gboolean InputOrder::on_waited_long(gpointer data) {
    auto& self = *static_cast<InputOrder*>(data);
    self.timer_ = 0;
    self.ask_page();
    return G_SOURCE_REMOVE;
}

// A script of nothing, run behind every event the page has been sent.
void InputOrder::ask_page() {
    if (!view_) return forgive();
    reports_at_ask_ = reports_;
    asking_ = adopt(g_cancellable_new());
    webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, asking_.get(), on_page_answered, this);
}

void InputOrder::on_page_answered(GObject* view, GAsyncResult* result, gpointer data) {
    GError* failed = nullptr;
    GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &failed));
    GErrorPtr error(failed);
    // Cancelled once the order stopped waiting or went: nothing of it is touched.
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
    auto& self = *static_cast<InputOrder*>(data);
    self.asking_.reset();
    if (self.waiting_.empty()) return;
    // A word came meanwhile: the page is working through what it was sent.
    if (self.reports_ != self.reports_at_ask_) return self.wait_for_page();
    if (++self.quiet_answers_ < kQuietAnswers) return self.ask_page();
    // Answering, and telling of nothing more: what is on its way never will be.
    self.forgive();
}

void InputOrder::stop_waiting() {
    if (timer_) g_source_remove(timer_);
    timer_ = 0;
    if (asking_) g_cancellable_cancel(asking_.get());
    asking_.reset();
}

// What waits goes on in order, up to the first that must wait still.
void InputOrder::let_go() {
    replaying_ = true;
    while (!waiting_.empty() && !blocked(waiting_.front().kind)) {
        Held held = std::move(waiting_.front());
        waiting_.pop_front();
        hand_on(held.event.get(), held.kind);
        if (view_) gtk_widget_event(GTK_WIDGET(view_), held.event.get());
    }
    replaying_ = false;
    if (waiting_.empty()) stop_waiting();
}

void InputOrder::forgive() {
    keys_.arrived = keys_.sent;
    buttons_.arrived = buttons_.sent;
    let_go();
}

}  // namespace wm::shell

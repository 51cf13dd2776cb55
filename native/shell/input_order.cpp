#include "input_order.h"

#include <algorithm>

namespace wm::shell {

namespace {

constexpr char kChannel[] = "wayfarrowInput";

// A page that says nothing for this long (a press WebKit made no page event
// of, a page that hangs) holds no key longer: the keys go on as they came.
constexpr guint kLongestWaitMs = 3000;

// More than WebKit can have on its way back at once.
constexpr std::size_t kKeysRemembered = 64;

// The presses and releases WebKit makes page events of: a double or triple
// press comes as an extra event besides its own press, and other buttons are
// no mouse buttons to the page.
bool reaches_page(const GdkEventButton* event) {
    return (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE) && event->button >= 1 &&
           event->button <= 3;
}

}  // namespace

InputOrder::~InputOrder() {
    if (timer_) g_source_remove(timer_);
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
    // Before the view's own handlers, which hand the events to WebKit.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), this);
    g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), this);
    arrived_handler_ = g_signal_connect(content, "script-message-received::wayfarrowInput", G_CALLBACK(on_arrived), this);
    webkit_user_content_manager_register_script_message_handler(content, kChannel);
}

void InputOrder::page_gone() { forgive(); }

gboolean InputOrder::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (reaches_page(event)) ++static_cast<InputOrder*>(data)->sent_;
    return GDK_EVENT_PROPAGATE;
}

gboolean InputOrder::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& self = *static_cast<InputOrder*>(data);
    KeySeen key{event->type, event->time, event->hardware_keycode};
    // Back from WebKit, left unhandled by the page: the page has had it.
    if (std::find(self.handed_.begin(), self.handed_.end(), key) != self.handed_.end()) return GDK_EVENT_PROPAGATE;
    if (!self.replaying_ && (self.arrived_ < self.sent_ || !self.waiting_.empty())) {
        self.waiting_.push_back(
            {std::unique_ptr<GdkEvent, EventFree>(gdk_event_copy(reinterpret_cast<GdkEvent*>(event))), self.sent_});
        if (!self.timer_) self.timer_ = g_timeout_add(kLongestWaitMs, on_waited_too_long, &self);
        return GDK_EVENT_STOP;
    }
    self.handed_.push_back(key);
    if (self.handed_.size() > kKeysRemembered) self.handed_.pop_front();
    return GDK_EVENT_PROPAGATE;
}

void InputOrder::on_arrived(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto& self = *static_cast<InputOrder*>(data);
    // More than was sent: a press counted before the page was there.
    self.arrived_ = std::min(self.arrived_ + 1, self.sent_);
    self.let_keys_go();
}

gboolean InputOrder::on_waited_too_long(gpointer data) {
    auto& self = *static_cast<InputOrder*>(data);
    self.timer_ = 0;
    self.forgive();
    return G_SOURCE_REMOVE;
}

// Every key whose presses are in goes on, in the order typed.
void InputOrder::let_keys_go() {
    replaying_ = true;
    while (!waiting_.empty() && waiting_.front().after <= arrived_) {
        auto event = std::move(waiting_.front().event);
        waiting_.pop_front();
        if (view_) gtk_widget_event(GTK_WIDGET(view_), event.get());
    }
    replaying_ = false;
    if (waiting_.empty() && timer_) {
        g_source_remove(timer_);
        timer_ = 0;
    }
}

void InputOrder::forgive() {
    arrived_ = sent_;
    let_keys_go();
}

}  // namespace wm::shell

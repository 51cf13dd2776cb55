#pragma once
// Keys reach the page after the clicks that came before them. WebKit sends the
// view's key events and its mouse events to the page through queues of their
// own, so while the page is busy a key typed right after a click overtakes it
// and goes to whatever had the focus before the click: the first letters of a
// pin's name are lost on the map, or land in the field the click left. The
// page says when each press and release has reached it (the start script);
// a key that comes after one still on its way waits here until it is in.
// A key the page left unhandled comes back from WebKit for the window's own
// keys: it has reached the page already, and goes on at once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>

namespace wm::shell {

class InputOrder {
public:
    InputOrder() = default;
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;
    ~InputOrder();

    // Follows the presses and keys of `view` and the page's word through `content`.
    void attach(WebKitWebView* view, WebKitUserContentManager* content);
    // A new document: nothing is on its way to it, and waiting keys go on.
    void page_gone();

private:
    struct EventFree {
        void operator()(GdkEvent* event) const { gdk_event_free(event); }
    };
    struct Waiting {
        std::unique_ptr<GdkEvent, EventFree> event;
        std::uint64_t after;  // presses and releases sent before it
    };
    struct KeySeen {
        GdkEventType type;
        guint32 time;
        guint16 keycode;
        bool operator==(const KeySeen&) const = default;
    };

    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_arrived(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean on_waited_too_long(gpointer self);

    void let_keys_go();
    void forgive();

    WebKitWebView* view_ = nullptr;                 // cleared when the view goes
    WebKitUserContentManager* content_ = nullptr;  // likewise
    gulong arrived_handler_ = 0;
    std::uint64_t sent_ = 0;     // presses and releases handed to the view
    std::uint64_t arrived_ = 0;  // those the page has received
    std::deque<Waiting> waiting_;
    std::deque<KeySeen> handed_;  // the last keys handed to the view
    bool replaying_ = false;
    guint timer_ = 0;
};

}  // namespace wm::shell

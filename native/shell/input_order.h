#pragma once
// Keys and clicks reach the page in the order the user gave them. WebKit sends
// the view's key events and its mouse events to the page through queues of
// their own, so while the page is busy one overtakes the other: a key typed
// right after a click goes to whatever had the focus before the click (the
// first letters of a pin's name are lost on the map, or land in the field the
// click left), and a click right after typing (Save) comes before the last
// keys. The page says when each key and each press and release has reached it
// (the start script); an event that comes after one of the other kind still on
// its way waits here, with all that follows it, until that one is in.
// A key the page left unhandled comes back from WebKit for the window's own
// keys: it has reached the page already, and goes on at once.
// An event the page never tells of (one WebKit made no page event of) holds
// nothing for good: after a while the page is asked, in order behind what it
// was sent, whether it is still taking events in; only when it answers again
// and again and nothing more has come in does what waits go on. A page held up
// in one long task answers late, and what it was sent comes in first.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "gobject_ptr.h"

namespace wm::shell {

class InputOrder {
public:
    InputOrder() = default;
    InputOrder(const InputOrder&) = delete;
    InputOrder& operator=(const InputOrder&) = delete;
    ~InputOrder();

    // Follows the keys and the pointer of `view` and the page's word through `content`.
    void attach(WebKitWebView* view, WebKitUserContentManager* content);
    // A new document: nothing is on its way to it, and what waits goes on.
    void page_gone();

private:
    enum class Kind { Key, Button, Other };
    struct EventFree {
        void operator()(GdkEvent* event) const { gdk_event_free(event); }
    };
    struct Held {
        std::unique_ptr<GdkEvent, EventFree> event;
        Kind kind;
    };
    struct KeySeen {
        GdkEventType type;
        guint32 time;
        guint16 keycode;
        bool operator==(const KeySeen&) const = default;
    };
    struct Flow {
        std::uint64_t sent = 0;     // handed to the view
        std::uint64_t arrived = 0;  // of those, received by the page
        bool on_its_way() const { return arrived < sent; }
    };

    // Keys, and the presses and releases WebKit makes page events of, are
    // counted until the page has them; other pointer presses and moves keep
    // their place among them; the rest goes on at once (none).
    static std::optional<Kind> kind_of(const GdkEvent* event);
    static gboolean on_event(GtkWidget*, GdkEvent* event, gpointer self);
    static void on_arrived(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
    static gboolean on_waited_long(gpointer self);
    static void on_page_answered(GObject* view, GAsyncResult* result, gpointer self);

    // Whether an event of `kind` must wait: one of the other kind is on its way.
    bool blocked(Kind kind) const;
    void hand_on(GdkEvent* event, Kind kind);
    void let_go();
    void forgive();
    void wait_for_page();
    void ask_page();
    void stop_waiting();

    WebKitWebView* view_ = nullptr;                 // cleared when the view goes
    WebKitUserContentManager* content_ = nullptr;  // likewise
    gulong arrived_handler_ = 0;
    Flow keys_, buttons_;
    std::deque<Held> waiting_;
    std::deque<KeySeen> handed_;  // the last keys handed to the view
    bool replaying_ = false;
    guint timer_ = 0;
    std::uint64_t reports_ = 0;          // every word of the page
    std::uint64_t reports_at_ask_ = 0;
    int quiet_answers_ = 0;              // answers in a row with no word between
    GObjectPtr<GCancellable> asking_;    // while a question is on its way
};

}  // namespace wm::shell

#pragma once
// Real pointer and keyboard input on the page's elements, through the X server
// (xdotool), for journeys that use the window as a user does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace wm::shell::pointer {

// The page's window and view the input goes to.
struct Target {
    GtkWidget* window;
    WebKitWebView* view;
};

// Runs xdotool with `args`; false when it failed.
bool xdotool(const std::string& args);
// The same while the window's loop runs, so that the window takes each event
// as it comes, spaced as xdotool spaces them (xdotool above holds the loop,
// and the window then takes them all at once).
bool xdotool_live(const std::string& args);

// The screen position of a page point given by a JS expression ([x, y] in page pixels).
std::pair<int, int> screen_of(const Target& t, const std::string& page_point_js);

// JS expressions of page points: the centre of an element (scrolled into view),
// of the first element matching a selector, of the button with this text
// inside `scope`, and of a map coordinate.
std::string centre_js(const std::string& element_js);
std::string centre_of(const std::string& selector);
std::string button_js(const std::string& scope, const std::string& text);
std::string map_point(double lng, double lat);

bool click_at(std::pair<int, int> at);
bool click(const Target& t, const std::string& page_point_js);
// Press at `from`, move there in steps, release at `to`.
bool drag(std::pair<int, int> from, std::pair<int, int> to);
bool type_text(const std::string& text);
bool key(const std::string& keys);

}  // namespace wm::shell::pointer

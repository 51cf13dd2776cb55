#pragma once
// The real window with the loopback page for the live-layer tests and bench:
// service hosts point at a stand-in of the test's own; only this test build's
// policy admits the loopback origin.
#include <memory>
#include <string>
#include <vector>

#include "gtk_shell.h"
#include "live_standin.h"

namespace wm::shell::live {

struct LiveWindow {
    std::unique_ptr<Shell> shell;
    std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
};

// The configuration as shipped, or with `origin` admitted beside "https:" for fetches and images.
AppConfig live_config(bool admit_loopback, const std::string& origin);

// Builds and starts the window on a fresh data folder (XDG_DATA_HOME must be
// set); null on failure. The opener records the addresses it is asked to open.
LiveWindow start_live_window(AppConfig config);

// Runs `body` as an async function in the page; its value as JSON text.
std::string call(LiveWindow& w, const std::string& body);

// Waits for the map, points the page's services at `origin` and moves the
// camera; true when the map is there.
bool prepare_map(LiveWindow& w, const std::string& origin, double lng, double lat, double zoom);

// Chooses a View-menu check item as the user does, when its mark is not `on` already.
void set_layer(LiveWindow& w, const std::string& id, bool on);

// Real pointer button press and release (1 left, 3 right) at a page position.
void click_page(LiveWindow& w, double x, double y, unsigned button);

// Page position of a coordinate on the map, as "[x,y]" numbers.
bool page_position(LiveWindow& w, double lng, double lat, double& x, double& y);

}  // namespace wm::shell::live

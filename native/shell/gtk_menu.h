#pragma once
// The set-up hook's menu bar and the two directions between menu and page.
#include <string_view>

#include "gtk_shell.h"
#include "result.h"

namespace wm::shell {

// Builds the five submenus, installs them as the application menu and
// registers handle_menu_event.
Result<void> build_menu(Shell& shell);

// "website" opens the product's web site with the system's opener; every
// other id goes to the page as the event "menu".
void handle_menu_event(Shell& shell, std::string_view id);

}  // namespace wm::shell

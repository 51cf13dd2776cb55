#pragma once
// Which addresses belong to the program's own page: the rule behind the view's
// navigation policy and behind answering the page's requests.
#include <string_view>

namespace wm::shell {

// True for an address under the shell's own origin (scheme and host, no user or port).
bool in_shell_origin(std::string_view uri);

// True for the address of the page document `page` ("index.html") under the
// shell's origin, or the origin's root; query and fragment are ignored.
bool is_shell_page(std::string_view uri, std::string_view page);

}  // namespace wm::shell

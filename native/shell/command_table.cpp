#include "dispatcher.h"

namespace wm::shell {

std::vector<CommandSpec> command_table() {
    std::vector<CommandSpec> table;
    table.push_back(command("set_menu_checked", set_menu_checked, Arg<std::string>{"id"}, Arg<bool>{"checked"}));
    return table;
}

}  // namespace wm::shell

/*
 * Concatenates the specs from the three provider functions in their listed order, then appends
 * set_menu_checked with its "id" and "checked" arguments.
 */
#include "dispatcher.h"
#include "garmin_commands.h"
#include "library_commands.h"

namespace wm::shell {

std::vector<CommandSpec> command_table() {
    std::vector<CommandSpec> table;
    for (auto* part : {&db_commands, &file_commands, &garmin_commands})
        for (auto& spec : (*part)()) table.push_back(std::move(spec));
    table.push_back(command("set_menu_checked", set_menu_checked, Arg<std::string>{"id"}, Arg<bool>{"checked"}));
    return table;
}

}  // namespace wm::shell

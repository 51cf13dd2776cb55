#pragma once
// The single entry through which the page reaches the program's commands.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace wm::shell {

class Dispatcher {
public:
    explicit Dispatcher(std::vector<CommandSpec> commands);

    // Runs the named command to its end: its JSON answer or its message. Nothing
    // when the name is unknown (compared exactly, byte for byte).
    std::optional<Result<std::string>> invoke_handler(std::string_view name, std::string_view payload,
                                                      App& app) const;
    // The same with the arguments already read (Args::parse and whatever the transport put).
    std::optional<Result<std::string>> invoke_handler(std::string_view name, const Args& args, App& app) const;

    const CommandSpec* find(std::string_view name) const;
    std::size_t size() const { return commands_.size(); }

private:
    std::vector<CommandSpec> commands_;  // sorted by name length
};

// The shell's not-found message for an unknown command.
std::string command_not_found_message(std::string_view name);

// Every command whose body the program has, in one table.
std::vector<CommandSpec> command_table();

// Hands the check mark to the main thread; answers null whatever happens.
Result<void> set_menu_checked(App& app, std::string id, bool checked);

}  // namespace wm::shell

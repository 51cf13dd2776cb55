/*
 * Keeps the command specs sorted by name length, so a lookup jumps straight to the names of the
 * right length and compares only those. Both invoke_handler overloads run the spec they find with
 * the app, and set_menu_checked hands its work to the main thread.
 */
#include "dispatcher.h"

#include <algorithm>

#include <fmt/format.h>

namespace wm::shell {

Dispatcher::Dispatcher(std::vector<CommandSpec> commands) : commands_(std::move(commands)) {
    // The sort is stable, so specs whose names have equal length keep their table order; of two
    // specs with the same name, find returns the earlier one.
    std::stable_sort(commands_.begin(), commands_.end(),
                     [](const CommandSpec& a, const CommandSpec& b) { return a.name.size() < b.name.size(); });
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
    // Select by length first: most names are unknown at once.
    auto first = std::lower_bound(commands_.begin(), commands_.end(), name.size(),
                                  [](const CommandSpec& c, std::size_t n) { return c.name.size() < n; });
    for (auto it = first; it != commands_.end() && it->name.size() == name.size(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

std::optional<Result<std::string>> Dispatcher::invoke_handler(std::string_view name, std::string_view payload,
                                                              App& app) const {
    const CommandSpec* spec = find(name);
    if (!spec) return std::nullopt;
    // The arguments are parsed only after the name is known.
    return spec->run(Args::parse(name, payload), app);
}

std::optional<Result<std::string>> Dispatcher::invoke_handler(std::string_view name, const Args& args,
                                                              App& app) const {
    const CommandSpec* spec = find(name);
    if (!spec) return std::nullopt;
    return spec->run(args, app);
}

std::string command_not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

Result<void> set_menu_checked(App& app, std::string id, bool checked) {
    // The job captures app by reference, so app must outlive it; this function returns before the
    // check mark is applied.
    app.run_on_main_thread([&app, id = std::move(id), checked] { app.apply_menu_check(id, checked); });
    return {};
}

}  // namespace wm::shell

#pragma once
// The save dialog as the page gets it. A name typed without the extension of
// the request's first filter gets that extension, and since the dialog only
// confirmed replacing the name as typed, the user is asked again when the
// completed name is taken: the answer is always the name that will be written.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell_services.h"

namespace wm::shell {

// `path` ending in "." + `extension` (compared after Unicode lower-casing), else with it appended.
std::string with_extension(const std::string& path, const std::string& extension);

void save_with_extension(const std::shared_ptr<DialogService>& dialogs, const SaveRequest& request,
                         std::function<void(std::optional<std::string>)> done);

}  // namespace wm::shell

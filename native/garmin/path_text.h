#pragma once
// Paths handed back to the page or shown in messages: text with invalid UTF-8
// replaced, produced the same way every time.
#include <filesystem>
#include <optional>
#include <string>

#include "unicode.h"

namespace wm {

inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// The last normal component of `path` ("." components and trailing "/" are
// skipped); nothing for a root, for ".." and for an empty path.
std::optional<std::string> last_component(const std::string& path);

// The text after the last "." of `name`, unless that dot is its first character.
std::optional<std::string> name_extension(const std::string& name);

}  // namespace wm

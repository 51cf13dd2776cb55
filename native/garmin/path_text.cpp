/*
 * Splits slash-separated path text to find its last normal component, and takes the extension that
 * follows a file name's last dot.
 */
#include "path_text.h"

namespace wm {

std::optional<std::string> last_component(const std::string& path) {
    std::optional<std::string> last;
    std::size_t pos = 0;
    // The `<=` lets a trailing slash yield one last empty part, which is skipped, so "a/b/" gives
    // "b".
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") last = std::move(part);
        pos = end + 1;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

std::optional<std::string> name_extension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace wm

#pragma once
// Reading one request of the page: {"cmd": name, "args": {...}} or
// {"service": name, "args": {...}}, name first. The main thread reads only the
// head; the arguments are found later, off the main thread.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace wm::shell {

struct RequestHead {
    enum class Kind { Command, Service };
    Kind kind = Kind::Command;
    std::string name;
    // A command's transport, in the members right after its name: "keep": true
    // asks that a large answer be kept for a later request, and "kept":
    // {argument: id} stands for arguments whose values are such kept answers.
    bool keep = false;
    std::vector<std::pair<std::string, std::string>> kept;
};

// The kind and name from the first member of the request text, and the
// transport members right after it; reads no further. Fails when the text
// does not begin with a "cmd" or "service" member holding text, or when a
// transport member is not of its form.
Result<RequestHead> read_request_head(std::string_view text);

// The JSON text of the request's "args" value ("{}" when there is none; of two,
// the later). Fails when the text is not one well-formed JSON object.
Result<std::string_view> request_arguments(const std::string& text);

// One text from the pieces of a long request, with room after it for the JSON
// reader's padding.
std::string join_pieces(const std::vector<std::string_view>& pieces);

}  // namespace wm::shell

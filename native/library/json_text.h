#pragma once
// The primitives of the program's one JSON writer: compact output appended to
// a growing text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "inline_text.h"

namespace wm {

// Quotes and escapes: \" \\ \b \t \n \f \r, other controls as \u00xx (lower-case
// hex); everything else, 0x7F and non-ASCII included, as raw bytes.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// A number by the JSON rule, or null when not finite.
void append_json_double(std::string& out, double value);
void append_json_int(std::string& out, std::int64_t value);

// null when absent.
void append_json_optional(std::string& out, const std::optional<std::string>& text);
void append_json_optional(std::string& out, const std::optional<InlineText>& text);
void append_json_optional(std::string& out, const std::optional<double>& value);

}  // namespace wm

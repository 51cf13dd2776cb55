#pragma once
// Unicode helpers over UTF-8 text: decoding, validation, lossy repair, full
// lower-casing and the character properties the readers and Garmin code test.
#include <cstddef>
#include <string>
#include <string_view>

namespace wm {

// Decodes the character at `pos` and advances `pos` past it. An invalid or
// truncated sequence yields U+FFFD and advances by its maximal valid prefix
// (at least one byte), the same splitting that lossy_utf8 uses.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends `c` (a Unicode scalar value) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8 (no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// Length of the longest well-formed prefix of `text`.
std::size_t valid_utf8_prefix(std::string_view text);
// How many bytes of `text` end on a character boundary: an incomplete
// sequence at the end (at most three bytes) is left out.
std::size_t complete_utf8_prefix(std::string_view text);

// `bytes` unchanged when valid; otherwise a copy with each invalid sequence
// replaced by U+FFFD.
std::string lossy_utf8(std::string bytes);

// At most `max_chars` characters of `text` for quoting in a message: cut
// between characters, "…" added when cut, invalid sequences as U+FFFD.
std::string excerpt(std::string_view text, std::size_t max_chars = 40);

// Full Unicode lower-casing (multi-character mappings included). Invalid
// UTF-8 is first repaired as lossy_utf8 does.
std::string to_lower_unicode(std::string_view text);

// Unicode White_Space property.
bool is_white_space(char32_t c);
// Alphabetic letters (general categories Lu, Ll, Lt, Lm, Lo, Nl).
bool is_alphabetic(char32_t c);
// Numeric characters (general categories Nd, Nl, No).
bool is_numeric(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace wm

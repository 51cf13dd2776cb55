/*
 * Escapes text and formats numbers as compact JSON values, appending them to a string the caller
 * owns. json_string and the optional overloads wrap the appending forms, and they write null for
 * absent or non-finite values.
 */
#include "json_text.h"

#include <charconv>
#include <cmath>

#include "number_text.h"

namespace wm {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t run = 0;  // start of the pending run of bytes that need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Bytes of 0x80 and above pass this test too, so UTF-8 sequences are copied unchanged.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // The unescaped run before this byte is flushed in one append, so plain text is never
        // copied byte by byte.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    // The trailing run is flushed here; for text that needs no escapes, this run is the whole
    // input.
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

void append_json_double(std::string& out, double value) {
    // NaN and the infinities have no JSON number form.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    append_json_number(out, value);
}

void append_json_int(std::string& out, std::int64_t value) {
    // The longest int64, -9223372036854775808, is 20 characters, so this buffer always has room
    // and to_chars cannot run out of space.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_json_optional(std::string& out, const std::optional<std::string>& text) {
    if (text) append_json_string(out, *text);
    else out += "null";
}

void append_json_optional(std::string& out, const std::optional<InlineText>& text) {
    if (text) append_json_string(out, *text);
    else out += "null";
}

void append_json_optional(std::string& out, const std::optional<double>& value) {
    if (value) append_json_double(out, *value);
    else out += "null";
}

}  // namespace wm

/*
 * UTF-8 handling built on one strict decoder, valid_sequence, which accepts only well-formed
 * sequences and reports how far an invalid one reaches. decode_utf8, valid_utf8_prefix, excerpt,
 * lossy_utf8 and trim_white_space all step through text with it, so that invalid bytes split the
 * same way everywhere. Lower-casing and the numeric test use GLib, and the alphabetic test uses
 * ICU's property lookup. ASCII fast paths skip the decoder where every byte is below 0x80.
 */
#include "unicode.h"

#include <unicode/uchar.h>

#include <memory>

#include <glib.h>

namespace wm {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Releases the string that g_utf8_strdown allocates.
struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};

// Length of the valid sequence at `pos`, or 0 when it is invalid; `advance`
// receives how many bytes an invalid sequence spans (its maximal valid prefix).
std::size_t valid_sequence(std::string_view s, std::size_t pos, char32_t& c, std::size_t& advance) {
    // Precondition: pos < s.size(); p[0] is read without a check.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    const std::size_t left = s.size() - pos;
    const unsigned char b0 = p[0];
    advance = 1;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t need;
    // These bounds apply only to the second byte; later bytes are always 0x80–0xBF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, 0x80–0xBF are continuation bytes, and F5–FF start
    // nothing valid; all of them fall to the final else.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        // E0 needs a second byte ≥ 0xA0, or the form is overlong. ED limited to ≤ 0x9F excludes
        // the encodings of D800–DFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        // F0 below 0x90 would be overlong, and F4 above 0x8F would exceed U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them.
    char32_t value = b0 & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < need; ++i) {
        // A truncated sequence reports its accepted bytes: a final "E2 82" gives advance 2, so it
        // becomes one U+FFFD.
        if (i >= left) return 0;
        const unsigned char b = p[i];
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return 0;
        // For example E2 82 AC: 0x2, then (0x2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
        value = (value << 6) | (b & 0x3F);
        advance = i + 1;
    }
    c = value;
    return need;
}

}  // namespace

// A correctly encoded U+FFFD also returns kReplacement; callers cannot tell it from an invalid
// sequence.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    char32_t c = 0;
    std::size_t advance = 1;
    std::size_t n = valid_sequence(text, pos, c, advance);
    if (n == 0) {
        pos += advance;
        return kReplacement;
    }
    pos += n;
    return c;
}

// There is no range check: the caller must pass a scalar value.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// Up to three trailing continuation bytes are counted, and the lead byte before them is judged. "a
// E2 82": back 1, lead E2 needs 3 > 2, so the result is 1. "a E2 82 AC": back 2, 3 > 3 fails, so
// the result is 4. Only completeness is judged, not validity.
std::size_t complete_utf8_prefix(std::string_view text) {
    const char* const p = text.data();
    const std::size_t n = text.size();
    std::size_t back = 0;
    while (back < 3 && back < n && (static_cast<unsigned char>(p[n - 1 - back]) & 0xC0) == 0x80) ++back;
    // The text is empty or consists only of continuation bytes, so there is no lead to judge; the
    // whole text counts.
    if (back == n) return n;
    const unsigned char lead = static_cast<unsigned char>(p[n - 1 - back]);
    // A lead below 0xC0 (ASCII, or a fourth continuation byte) needs nothing more.
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? n - 1 - back : n;
}

std::size_t valid_utf8_prefix(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t c;
        std::size_t advance;
        std::size_t n = valid_sequence(text, pos, c, advance);
        // The start of the first invalid sequence.
        if (n == 0) return pos;
        pos += n;
    }
    return pos;
}

std::string excerpt(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t pos = 0;
    // An invalid run counts as one character, like a valid sequence.
    for (std::size_t chars = 0; pos < text.size(); ++chars) {
        // "…" is added only when text remains, so max_chars 0 on non-empty text gives just "…".
        if (chars == max_chars) {
            out.append("…");
            break;
        }
        const std::size_t start = pos;
        const char32_t c = decode_utf8(text, pos);
        if (c == kReplacement) append_utf8(out, c);  // also repairs an invalid sequence
        else out.append(text.substr(start, pos - start));
    }
    return out;
}

std::string lossy_utf8(std::string bytes) {
    if (is_valid_utf8(bytes)) return bytes;
    std::string out;
    // The slack allows for growth: each one-byte invalid sequence becomes three bytes of U+FFFD.
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, decode_utf8(bytes, pos));
    return out;
}

std::string to_lower_unicode(std::string_view text) {
    bool ascii = true;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    // Pure ASCII changes only A–Z, which is far cheaper than the GLib call.
    if (ascii) {
        std::string out(text);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        return out;
    }
    // The text is repaired first, since g_utf8_strdown expects valid UTF-8.
    std::string valid = lossy_utf8(std::string(text));
    std::unique_ptr<char, GFreeDeleter> lower(
        g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size())));
    // When GLib returns null, the repaired text is returned unchanged.
    return lower ? std::string(lower.get()) : valid;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // U+2000–U+200A is the run of typographic spaces.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphabetic(char32_t c) {
    // Values past U+10FFFF are refused before the cast to a signed UChar32.
    if (c > 0x10FFFF) return false;
    // The Alphabetic property proper: letters, letter numbers and Other_Alphabetic
    // (vowel signs, circled letters), which letter categories alone miss.
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
    if (c > 0x10FFFF) return false;
    switch (g_unichar_type(static_cast<gunichar>(c))) {
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        // An invalid sequence decodes to U+FFFD, which is not white space, so trimming stops
        // there.
        if (!is_white_space(decode_utf8(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        // It steps back over at most three continuation bytes, and never before begin.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        std::size_t probe = start;
        char32_t c = decode_utf8(text, probe);
        // If the bytes from start do not decode as one sequence ending exactly at end, they are
        // kept.
        if (probe != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace wm

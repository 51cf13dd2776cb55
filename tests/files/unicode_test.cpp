/*
 * Tests the Unicode helpers — case folding, UTF-8 validation and repair, character classes,
 * trimming and cutting excerpts — and UTC time handling. Times are checked two ways:
 * parse_xml_time then format_utc_time, and write_xml_time_as_utc, which writes the same
 * 30-character text directly. A fixed table covers named cases, and 100,000 seeded random texts
 * near the field limits require both ways to agree on acceptance and output.
 */
#include "unicode.h"

#include <gtest/gtest.h>

#include <random>

#include "utc_time.h"

namespace wm {
namespace {

// Lower-casing uses full mappings, where one character may become two and sigma depends on its
// position in the word.
TEST(Unicode, LowerCasingIsFull) {
    EXPECT_EQ(to_lower_unicode("Track.GPX"), "track.gpx");
    EXPECT_EQ(to_lower_unicode("ÄÖÜ.KML"), "äöü.kml");
    EXPECT_EQ(to_lower_unicode("\xC4\xB0"), "i\xCC\x87");  // U+0130 lower-cases to two characters
    EXPECT_EQ(to_lower_unicode("ΣΑΣ"), "σας");            // final sigma
}

TEST(Unicode, Validation) {
    EXPECT_TRUE(is_valid_utf8("plain é 😀"));
    // Each bad input breaks a different UTF-8 rule, so every check in the validator is reached.
    for (std::string_view bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"})
        EXPECT_FALSE(is_valid_utf8(bad));
}

// Returns the byte length of the longest valid leading part: é takes 2 bytes and 😀 takes 4, giving
// 6.
TEST(Unicode, ValidPrefix) {
    EXPECT_EQ(valid_utf8_prefix(""), 0u);
    EXPECT_EQ(valid_utf8_prefix("é😀"), 6u);
    EXPECT_EQ(valid_utf8_prefix("ab\xC3"), 2u);
    EXPECT_EQ(valid_utf8_prefix("é\xED\xA0\x80x"), 2u);
}

// The default limit is 40 characters, counted in code points, not bytes. An ellipsis is added only
// when something is cut, and invalid bytes become replacement characters even when nothing is cut.
TEST(Unicode, ExcerptsAreCutBetweenCharacters) {
    EXPECT_EQ(excerpt("short"), "short");
    EXPECT_EQ(excerpt(std::string(40, 'a')), std::string(40, 'a'));
    EXPECT_EQ(excerpt(std::string(41, 'a')), std::string(40, 'a') + "…");
    EXPECT_EQ(excerpt("éééé", 3), "ééé…");
    EXPECT_EQ(excerpt("😀😀", 1), "😀…");
    EXPECT_EQ(excerpt("a\xFF" "b\xC3", 10), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(excerpt("abc", 0), "…");
}

TEST(Unicode, LossyDecodingReplacesEachMaximalPrefix) {
    EXPECT_EQ(lossy_utf8("ok"), "ok");
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // E2 82 is a truncated three-byte sequence: one replacement, then 'x'.
    EXPECT_EQ(lossy_utf8("\xE2\x82x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(lossy_utf8("\xE9t\xE9"), "\xEF\xBF\xBDt\xEF\xBF\xBD");  // Latin-1 été
}

// The first list is the set that must count as white space; the second holds characters that must
// not. Trimming removes such characters from both ends only.
TEST(Unicode, WhiteSpaceAndTrim) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                       0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : {U'\x200B', U'\x180E', U'\xFEFF', U'a', U'\0'})
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\xC2\xA0\n"), "a b");
    EXPECT_EQ(trim_white_space("\xC2\x85"), "");
    EXPECT_EQ(trim_white_space("é"), "é");
}

// Alphabetic covers letter numbers, vowel signs and circled letters. Numeric covers digits of
// other scripts and fractions. A value past the Unicode range is neither.
TEST(Unicode, LettersAndDigits) {
    EXPECT_TRUE(is_alphabetic(U'ß'));
    EXPECT_TRUE(is_alphabetic(U'Ж'));
    EXPECT_TRUE(is_alphabetic(U'Ⅻ'));  // letter number
    EXPECT_TRUE(is_alphabetic(U'\u0BBE'));  // a vowel sign: Other_Alphabetic
    EXPECT_TRUE(is_alphabetic(U'\u24B6'));  // circled A
    EXPECT_FALSE(is_alphabetic(U'\u0301'));  // a combining accent is not
    EXPECT_FALSE(is_alphabetic(U'1'));
    EXPECT_TRUE(is_numeric(U'٣'));
    EXPECT_TRUE(is_numeric(U'½'));
    EXPECT_FALSE(is_alphanumeric(U'-'));
    EXPECT_FALSE(is_alphanumeric(0x110000));
}

TEST(UtcTime, ParsesAndFormats) {
    struct T {
        const char* in;
        const char* out;  // nullptr: no text
    };
    // Offsets are moved to UTC, and a time without a zone is taken as UTC. Fractions keep nine
    // digits, cutting off the rest. A date alone means midnight, and second 60 becomes the last
    // nanosecond of second 59. A year shifted outside 0000–9999, an invalid date, a missing
    // seconds field, a bare dot or a one-digit offset hour are all rejected.
    const T cases[] = {
        {"2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00.000000000Z"},
        {"2024-05-01T13:07:05Z", "2024-05-01T13:07:05.000000000Z"},
        {"2024-05-01T13:07:05.25Z", "2024-05-01T13:07:05.250000000Z"},
        {"2005-07-16T18:15:40.7599561-07:00", "2005-07-17T01:15:40.759956100Z"},
        {"2002-05-25T17:06:21.250000", "2002-05-25T17:06:21.250000000Z"},
        {"2011-07-02T17:47:25.1234567891Z", "2011-07-02T17:47:25.123456789Z"},
        {"2003-06-29", "2003-06-29T00:00:00.000000000Z"},
        {"1234-05-06T00:00:00Z", "1234-05-06T00:00:00.000000000Z"},
        {"0000-01-01T00:30:00+01:00", nullptr},
        {"9999-12-31T23:30:00-01:00", nullptr},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
        {"2024-02-30T00:00:00Z", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T10:00Z", nullptr},
        {"garbage", nullptr},
        {"2024-05-01T10:00:00.Z", nullptr},
        {"2024-05-01T10:00:00+2:00", nullptr},
    };
    for (const T& c : cases) {
        std::optional<UtcInstant> t = parse_xml_time(c.in);
        std::optional<std::string> text = t ? format_utc_time(*t) : std::nullopt;
        // Exactly 30 bytes with no terminator, matching the fixed length of formatted text.
        char direct[30];
        const bool written = write_xml_time_as_utc(c.in, direct);
        if (c.out) {
            ASSERT_TRUE(text) << c.in;
            EXPECT_EQ(*text, c.out) << c.in;
            EXPECT_EQ(text->size(), 30u);
            ASSERT_TRUE(written) << c.in;
            EXPECT_EQ(std::string_view(direct, 30), c.out) << c.in;
        } else {
            EXPECT_FALSE(text) << c.in;
            EXPECT_FALSE(written) << c.in;
        }
    }
}

// The direct writing, which skips the conversion for times already in UTC,
// gives what parsing and formatting give, over texts near the field limits.
TEST(UtcTime, DirectWritingMatchesParsingThenFormatting) {
    // The fixed seed makes any failing text reproducible.
    std::mt19937 random(11);
    auto two = [&](int top) {
        // Gives a two-digit field from 00 to top, so invalid values such as month 13, day 32, hour
        // 25 or minute 61 also occur.
        const int v = static_cast<int>(random() % static_cast<unsigned>(top + 1));
        return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
    };
    const char* zones[] = {"", "Z", "z", "+00:00", "-00:00", "+0000", "+01:30", "-14:00", "+23:59", "+24:00", "Zx"};
    const char* fractions[] = {"", ".5", ".123456789", ".1234567891234", ".", ".00000000000000000000"};
    for (int i = 0; i < 100000; ++i) {
        // One time in three, the year is 0, 4999 or 9999 (k·9999/2 for k = 0, 1, 2), which tests
        // the year limits; otherwise it is 1900–2099.
        std::string t = std::to_string(random() % 3 == 0 ? random() % 3 * 9999 / 2 : 1900 + random() % 200);
        // Left-pads to four digits, so 0 becomes "0000".
        t.insert(0, 4 - std::min<std::size_t>(4, t.size()), '0');
        t += "-" + two(13) + "-" + two(32);
        // One text in eight is a date alone.
        if (random() % 8 != 0) {
            t += "T" + two(25) + ":" + two(61) + ":" + two(61);
            t += fractions[random() % std::size(fractions)];
        }
        t += zones[random() % std::size(zones)];
        std::optional<UtcInstant> parsed = parse_xml_time(t);
        std::optional<std::string> text = parsed ? format_utc_time(*parsed) : std::nullopt;
        char direct[30];
        const bool written = write_xml_time_as_utc(t, direct);
        ASSERT_EQ(written, text.has_value()) << t;
        if (written) {
            ASSERT_EQ(std::string_view(direct, 30), *text) << t;
        }
    }
}

}  // namespace
}  // namespace wm

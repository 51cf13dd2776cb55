/*
 * Checks how numbers and strings are written as JSON and plain text, and how short decimals are
 * read. A JSON number keeps ".0" on whole values and switches to an exponent at 1e16 and below
 * 1e-5, while the plain layout never uses one. Doubles that are not finite are written as null.
 * Control characters are escaped, and the DEL byte and non-ASCII text pass through.
 * `read_short_decimal` must either give bit-for-bit the same double as `std::from_chars` or
 * decline the text.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json_text.h"
#include "number_text.h"

namespace wm {
namespace {

struct NumberCase {
    double value;
    const char* json;
    const char* plain;
};

TEST(NumberText, JsonAndPlainLayouts) {
    const NumberCase cases[] = {
        {45, "45.0", "45"},
        {0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {0.1, "0.1", "0.1"},
        {-120, "-120.0", "-120"},
        {1e16, "1e+16", "10000000000000000"},
        {1.5e16, "1.5e+16", "15000000000000000"},
        {9999999999999998, "9999999999999998.0", "9999999999999998"},
        {0.0000015, "1.5e-6", "0.0000015"},
        {0.00001, "0.00001", "0.00001"},
        {1e-7, "1e-7", "0.0000001"},
        {12.5, "12.5", "12.5"},
        {-122.25, "-122.25", "-122.25"},
        {40.18894976936280727386474609375, "40.18894976936281", "40.18894976936281"},
        {1e300, "1e+300", nullptr},
        {5e-324, "5e-324", nullptr},
    };
    for (const auto& c : cases) {
        std::string json;
        append_json_number(json, c.value);
        EXPECT_EQ(json, c.json) << c.value;
        if (c.plain) {
            EXPECT_EQ(plain_number(c.value), c.plain) << c.value;
        }
    }
}

TEST(JsonText, NonFiniteIsNull) {
    std::string out;
    append_json_double(out, std::numeric_limits<double>::quiet_NaN());
    out += ',';
    append_json_double(out, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "null,null");
}

TEST(JsonText, StringEscapes) {
    EXPECT_EQ(json_string("a\"b\\c\td\x01"), R"("a\"b\\c\td\u0001")");
    EXPECT_EQ(json_string("\b\f\n\r\x1f"), R"("\b\f\n\r\u001f")");
    EXPECT_EQ(json_string("/\x7f Ελλάδα"), "\"/\x7f Ελλάδα\"");
    EXPECT_EQ(json_string(""), "\"\"");
}

TEST(JsonText, Integers) {
    std::string out;
    append_json_int(out, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "-9223372036854775808");
}

// The quick reading gives the very double a full reading gives, or leaves
// the text to it.
TEST(NumberText, ShortDecimalsReadAsTheFullReadingDoes) {
    auto full = [](std::string_view t) {
        double v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        EXPECT_TRUE(ec == std::errc() && end == t.data() + t.size()) << t;
        return v;
    };
    // The bits are compared rather than the values, so that -0 and 0 count as different.
    auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const char* read[] = {"0",    "-0",   "-0.0",  "45.0000000", "-122.0000013", "5.",   ".5",  "-.5",
                          "0.1",  "100.1", "9007199254740992", "0.000000000000000001",
                          "000000000000000001.5", "179.9999999"};
    for (const char* t : read) {
        const std::optional<double> v = read_short_decimal(t);
        ASSERT_TRUE(v) << t;
        EXPECT_TRUE(same_bits(*v, full(t))) << t;
    }
    // Declined: signs other than a leading minus, exponents, spaces, words, hex, and integers
    // above 2^53, whose doubles may differ.
    const char* left[] = {"", "-", ".", "-.", "+1", "1e5", "1.2.3", "1,5", " 1", "1 ", "inf", "nan", "0x10",
                          "9007199254740993", "1234567890123456789", "12345678901234567890", "18446744073709551617", "0.0000000000000000000001", "--1", "1-"};
    for (const char* t : left) EXPECT_FALSE(read_short_decimal(t)) << t;

    // The fixed seed makes a failing case reproducible. Each case has up to nine whole digits and
    // up to sixteen decimals, with a dot whenever decimals follow or nothing precedes it.
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        std::string t = random() % 2 ? "-" : "";
        const int whole = static_cast<int>(random() % 10), part = static_cast<int>(random() % 17);
        for (int d = 0; d < whole; ++d) t += static_cast<char>('0' + random() % 10);
        if (part > 0 || whole == 0) t += '.';
        for (int d = 0; d < part || (whole == 0 && d == 0); ++d) t += static_cast<char>('0' + random() % 10);
        const std::optional<double> v = read_short_decimal(t);
        // Sixteen digits or more may pass 2^53.
        if (!v && t.size() - (t[0] == '-') - 1 >= 16) continue;
        ASSERT_TRUE(v) << t;
        ASSERT_TRUE(same_bits(*v, full(t))) << t;
    }
}

}  // namespace
}  // namespace wm

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

}  // namespace
}  // namespace wm

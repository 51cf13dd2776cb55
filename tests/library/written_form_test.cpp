/*
 * Checks a fast test that recognises a text as exactly what the GPS data writer produces, against
 * the long way of reading the JSON and writing it again. Fixtures are built as GpsData and written
 * with write_gps_data. The result is fed to written_gps_data, which returns the writer's form as a
 * view or nullopt. Hand-made variants, random byte edits and random numbers probe three things:
 * that the fast test accepts every writer text, that it refuses the variants, and that anything it
 * passes reads and writes back to itself. is_written_number is compared with append_json_number
 * one number at a time.
 */
#include "written_form.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "json_forms.h"
#include "number_text.h"

namespace wm {
namespace {

// Wraps the appending writer so each fixture yields a fresh string of its own.
std::string written(const GpsData& d) {
    std::string out;
    write_gps_data(out, d);
    return out;
}

// What the restore made of a stored text before any check: read, then written.
std::optional<std::string> read_and_written(std::string_view text) {
    // A text the reader refuses yields nullopt, so it never compares equal to a fast result.
    auto data = read_gps_data_json(text);
    if (!data) return std::nullopt;
    return written(*data);
}

GpsData full_data() {
    // The source name holds a quote, a backslash, a tab and a control byte, so the writer's
    // escapes all appear in the text.
    GpsData d{"trip \"one\"\\\t\x01.gpx", "gpx", {}, {}, {}};
    // The name and description mix multi-byte text and control characters; 45.0 must come out as
    // 45.0, the snippet the later replacements look for.
    d.waypoints.push_back({7, "Camp \xC3\xA9t\xC3\xA9 \xF0\x9F\x8F\x94 \x7F", 45.0, -120.0, 812.5, "Flag, Blue", "a/b\r\n\b\f\x1f"});
    // All optional fields are empty and the latitude is negative zero; 1e-5 is written 0.00001,
    // the smallest magnitude still written without an exponent.
    d.waypoints.push_back({std::nullopt, std::nullopt, -0.0, 1e-5, std::nullopt, std::nullopt, std::nullopt});
    // The lowest int64 id sits next to 0.1 + 0.2, written with all its digits as
    // 0.30000000000000004. Here 1e16 is written 1e+16 and -9.5e-7 takes an exponent, and the empty
    // strings must stay distinct from null.
    d.waypoints.push_back({std::numeric_limits<std::int64_t>::min(), "", 0.1 + 0.2, 1e16, -9.5e-7, "", ""});
    // Values near the coordinate limits, 1e300, and a description whose first byte is NUL, built
    // with an explicit length so it is not cut short.
    d.waypoints.push_back({0, "z", 89.9999999, -179.9999999, 1e300, std::nullopt, std::string("\0nul", 4)});
    Track t{"Long ride", {}};
    // An empty segment comes first, so empty arrays inside a track are covered.
    t.segments.push_back({});
    // The last point carries 5e-324, the smallest subnormal double, and thirds whose shortest
    // texts have many digits.
    t.segments.push_back({{45.1234567, -120.1234567, 812.3, "2024-05-01T08:00:00.000000000Z"},
                          {45.1234568, -120.1234566, std::nullopt, std::nullopt},
                          {1.0 / 3.0, 2.0 / 3.0, 5e-324, "2024-05-01T08:00:01.000000000Z"}});
    d.tracks.push_back(t);
    // A track and a route with no name and no points cover null names and empty arrays.
    d.tracks.push_back({std::nullopt, {}});
    d.routes.push_back({3, "R", {{8, "a", 1.5, 2.5, std::nullopt, std::nullopt, std::nullopt}}});
    d.routes.push_back({std::nullopt, std::nullopt, {}});
    return d;
}

TEST(WrittenForm, EveryTextTheWriterMakesIsItsOwnForm) {
    // An all-empty dataset and the full one come first.
    std::vector<GpsData> cases{GpsData{"", "", {}, {}, {}}, full_data()};
    // Many points of random coordinates, as an import gives them and as arithmetic does.
    std::mt19937_64 random(18);
    // One track with one segment, filled below.
    GpsData many{"many", "kml", {}, {{std::nullopt, {{}}}}, {}};
    for (int i = 0; i < 20000; ++i) {
        std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180);
        double a = lat(random), b = lon(random);
        // Odd points are rounded to seven decimals, as imported coordinates are, while even points
        // keep full binary precision, as arithmetic leaves them.
        if (i % 2) a = std::round(a * 1e7) / 1e7, b = std::round(b * 1e7) / 1e7;
        // Every third point has no elevation; the others get i * 0.1, whose text is often long,
        // e.g. i = 7 gives 0.7000000000000001.
        many.tracks[0].segments[0].push_back({a, b, i % 3 ? std::optional<double>(i * 0.1) : std::nullopt, std::nullopt});
    }
    cases.push_back(many);
    for (const GpsData& d : cases) {
        std::string text = written(d);
        // The fast test returns a view of the whole text; the first 200 characters identify a
        // failing case.
        EXPECT_EQ(written_gps_data(text), std::optional<std::string_view>(text)) << text.substr(0, 200);
        // Trailing whitespace is accepted but left out of the returned view, while leading
        // whitespace is refused, as the list of other texts shows.
        EXPECT_EQ(written_gps_data(text + " \n\t\r"), std::optional<std::string_view>(text));
    }
}

TEST(WrittenForm, AnyOtherFormIsLeftToTheReader) {
    const std::string good = written(full_data());
    // Swaps the first occurrence of one snippet of the good text; the EXPECT_NE guards that the
    // snippet is really there, so each variant truly differs from the writer's form.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = good;
        size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // A minimal text left open after routes, so appending a member and the closing brace gives an
    // object with an unknown extra member.
    const std::string point = R"({"source":"s","format":"f","waypoints":[],"tracks":[{"name":null,"segments":[[{"lat":1.5,"lon":2.5,"ele":null,"time":null}]]}],"routes":[])";
    // Texts the reader reads (and the restore repairs) or refuses; none is the writer's own.
    const std::vector<std::string> others = {
        replaced("\"lat\":45.0", "\"lat\":45"),
        replaced("\"lat\":45.0", "\"lat\":45.00"),
        replaced("\"lat\":45.0", "\"lat\":4.5e1"),
        replaced("\"lat\":45.0", "\"lat\":45.0 "),
        replaced("\"lon\":0.00001", "\"lon\":1e-5"),
        replaced("\"lon\":1e+16", "\"lon\":10000000000000000.0"),
        replaced("\"lon\":1e+16", "\"lon\":1E+16"),
        replaced("\"lon\":1e+16", "\"lon\":1e16"),
        replaced("\"ele\":-9.5e-7", "\"ele\":-0.00000095"),
        replaced("0.30000000000000004", "0.3000000000000000444"),
        replaced("\"id\":7,", "\"id\":null,"),
        replaced("\"id\":7,", "\"id\":07,"),
        replaced("\"id\":0,", "\"id\":-0,"),
        replaced("\"id\":7,", "\"id\":7.0,"),
        replaced("\"id\":7,", "\"id\":9223372036854775808,"),
        replaced("\"name\":\"Camp", "\"name\" : \"Camp"),
        replaced("\"name\":\"Camp", "\"color\":\"x\",\"name\":\"Camp"),
        replaced("\"name\":\"Camp", "\"name\":\"x\",\"name\":\"Camp"),
        replaced("\\u0001", "\\u0001\\/"),
        replaced("\\u0001", "\\u0041"),
        replaced("\\u001f", "\\u001F"),
        replaced("\\t", "\\u0009"),
        replaced("\\t", "\t"),
        replaced("\xC3\xA9t\xC3\xA9", "\\u00e9t\\u00e9"),
        replaced("\xC3\xA9t\xC3\xA9", "\xC3t\xC3\xA9"),
        replaced("\"routes\":[", "\"routes\":[ "),
        good + "x",
        good + ",",
        " " + good,
        point + ",\"x\":1}",
        R"(["s","f",[],[],[]])",
        R"({"source":"s","format":"f","waypoints":[],"tracks":[["t",[[[1.5,2.5,null,null]]]]],"routes":[]})",
        R"({"format":"f","source":"s","waypoints":[],"tracks":[],"routes":[]})",
        R"({"source":"s","format":"f","waypoints":[],"tracks":[]})",
        R"({"source":"s","format":"f","waypoints":[],"tracks":[],"routes":[],"routes":[]})",
        R"({"source":"s","format":"f","waypoints":[{"name":null,"lat":null,"lon":2.0,"ele":null,"sym":null,"desc":null}],"tracks":[],"routes":[]})",
        R"({"source":"s","format":"f","waypoints":[],"tracks":[{"name":null,"segments":[[{"lat":1.5,"lon":2.5,"ele":1e999,"time":null}]]}],"routes":[]})",
        R"({"source":"s","format":"f","waypoints":[],"tracks":[{"name":null,"segments":[[{"lat":1.5,"lon":2.5,"ele":1e-400,"time":null}]]}],"routes":[]})",
        R"({"source":"s","format":"f","waypoints":[],"tracks":[{"name":null,"segments":[[{"lat":1.5,"lon":2.5,"ele":inf,"time":null}]]}],"routes":[]})",
        "",
        "{",
    };
    for (const std::string& text : others) {
        // Every variant must be refused by the fast test, whether the reader would accept it or
        // not.
        EXPECT_EQ(written_gps_data(text), std::nullopt) << text.substr(0, 300);
        // Whatever it would have said, it may only ever say what the long way writes.
        if (auto fast = written_gps_data(text)) {
            EXPECT_EQ(read_and_written(text), std::string(*fast));
        }
    }
}

// Small random changes to a text of every field: whatever passes as the
// writer's own form reads and writes back to exactly itself.
TEST(WrittenForm, WhatPassesAlwaysWritesBackToItself) {
    const std::string good = written(full_data());
    // Replacement bytes lean toward JSON syntax and digits, so edits often leave a text that
    // parses, plus control and high bytes that must stay escaped or valid.
    const std::string bytes = "0123456789.-+eE\"\\/,:{}[] \tnulltrue\x01\x1f\x7f\xc3\xa9\xff";
    std::mt19937_64 random(7);
    int passed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string t = good;
        // One to three edits per round, each an erase, an insert or an overwrite at a random
        // position.
        for (int change = 0, n = 1 + static_cast<int>(random() % 3); change < n; ++change) {
            size_t at = random() % t.size();
            char c = bytes[random() % bytes.size()];
            switch (random() % 3) {
                case 0: t.erase(at, 1); break;
                case 1: t.insert(at, 1, c); break;
                default: t[at] = c;
            }
        }
        // Only passing texts are checked; ASSERT stops at the first mismatch so the offending text
        // is printed.
        if (auto fast = written_gps_data(t)) {
            ++passed;
            ASSERT_EQ(read_and_written(t), std::string(*fast)) << t;
        }
    }
    // Some changes keep the form (a digit for a digit, a letter in a name).
    EXPECT_GT(passed, 100);
}

// The rule for plain numbers against writing each one out, on texts made to
// lie on every edge of it: digit counts, leading and trailing zeros, 1e-5, 1e16.
TEST(WrittenForm, NumbersAgreeWithTheWriter) {
    std::mt19937_64 random(2);
    // True only when the whole text is a finite double and the writer prints that double as
    // exactly this text; this is the reference the fast rule must match.
    auto exact = [](const std::string& t) {
        double v = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return false;
        std::string out;
        append_json_number(out, v);
        return out == t;
    };
    auto digits = [&](int n, bool lead_zero_ok) {
        std::string s;
        // The first digit is nonzero unless leading zeros are allowed, which happens one time in
        // eight and gives texts like 007.5.
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + (i == 0 && !lead_zero_ok ? 1 + random() % 9 : random() % 10));
        return s;
    };
    int checked = 0;
    for (int round = 0; round < 300000; ++round) {
        std::string t = random() % 4 == 0 ? "-" : "";
        // Up to eighteen digits before the point reach past 1e16, where the writer switches to
        // exponent form.
        int whole = static_cast<int>(random() % 19);
        if (whole == 0) t += "0";
        else t += digits(whole, random() % 8 == 0);
        t += '.';
        int zeros = static_cast<int>(random() % 8);
        // Zeros right after the point appear only when the whole part is 0, so values around 1e-5
        // and smaller are produced.
        if (whole == 0) t += std::string(static_cast<size_t>(zeros), '0');
        t += digits(static_cast<int>(random() % 18), true);
        // The text never ends at the point; appending 00 makes a trailing zero that the writer
        // never writes.
        if (t.back() == '.') t += random() % 2 ? "0" : "00";
        EXPECT_EQ(is_written_number(t), exact(t)) << t;
        ++checked;
    }
    // The writer's own texts of random doubles of every magnitude.
    for (int round = 0; round < 100000; ++round) {
        // A random 64-bit pattern taken as a double covers every exponent, subnormals included;
        // infinities and NaN are skipped, as JSON cannot hold them.
        std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v)) continue;
        std::string out;
        append_json_number(out, v);
        EXPECT_TRUE(is_written_number(out)) << out;
    }
    // The cutoffs: 0.00001 is plain but 1e-6 and 1.5e-6 take an exponent, and 9999999999999998.0
    // is plain while 1e16 is 1e+16.
    for (const char* t : {"0.0", "-0.0", "45.0", "1e+16", "1e-6", "1.5e-6", "0.00001", "9999999999999998.0"})
        EXPECT_TRUE(is_written_number(t)) << t;
    // None of these is the writer's form: bare integers, a missing digit beside the point, a
    // redundant trailing zero, a padded or upper-case exponent, and plain text past the cutoffs.
    for (const char* t : {"0", "-0", "00.0", "0.", ".5", "1.0e5", "+1.0", "0.000001", "10000000000000000.0", "inf", "nan",
                          "1e+016", "1.50", "", "-"})
        EXPECT_FALSE(is_written_number(t)) << t;
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace wm

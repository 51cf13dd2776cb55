/*
 * Turns doubles into their shortest decimal text that reads back to the same value, and reads
 * simple decimals back quickly. shortest_digits takes the digits and the exponent from
 * std::to_chars' scientific form. append_fixed lays these out without an exponent, and
 * append_json_number chooses between that layout and an exponent form by magnitude.
 * read_short_decimal accepts only texts that one exact division can convert, and is_json_number
 * checks JSON's number grammar by hand.
 */
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace wm {
namespace {

// The shortest digits that read back to `value`, with the decimal exponent of
// the first digit: value = 0.d1d2d3... * 10^(point), i.e. `point` digits stand
// before the decimal point.
struct Digits {
    bool negative = false;
    char digits[32] = {};
    int count = 0;
    int point = 0;
};

Digits shortest_digits(double value) {
    Digits d;
    char buf[64];
    // With no precision given, to_chars writes the shortest digits that read back to value, for
    // example 1.25e+02 for 125.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        d.negative = true;
        ++p;
    }
    const char* end = res.ptr;
    int exponent = 0;
    for (; p < end && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') d.digits[d.count++] = *p;
    }
    if (p < end && *p == 'e') {
        ++p;
        if (p < end && *p == '+') ++p;
        std::from_chars(p, end, exponent);
    }
    // Drop trailing zeros (to_chars gives none for shortest, but "0e+00" has one digit).
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    // Scientific form has one digit before its point, so point is exponent + 1: 1.25e+02 gives
    // digits 125 and point 3.
    d.point = exponent + 1;
    return d;
}

void append_fixed(std::string& out, const Digits& d, bool force_fraction) {
    if (d.negative) out += '-';
    // Here every digit lies after the point: digits 5 with point -2 give "0.", two zeros and then
    // 5, which is 0.005.
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-d.point), '0');
        out.append(d.digits, static_cast<size_t>(d.count));
        return;
    }
    // A whole number: digits 12 with point 4 give 1200, or 1200.0 when force_fraction is set.
    if (d.count <= d.point) {
        out.append(d.digits, static_cast<size_t>(d.count));
        out.append(static_cast<size_t>(d.point - d.count), '0');
        if (force_fraction) out += ".0";
        return;
    }
    // Otherwise the point falls inside the digits: 125 with point 1 gives 1.25.
    out.append(d.digits, static_cast<size_t>(d.point));
    out += '.';
    out.append(d.digits + d.point, static_cast<size_t>(d.count - d.point));
}

}  // namespace

std::optional<double> read_short_decimal(std::string_view text) {
    // Every power here is exact in a double.
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const auto digit = [&](unsigned& d) {
        // Subtracting '0' from an unsigned byte makes any non-digit wrap to a large value, so a
        // single comparison with 10 tests for a digit.
        return p < end && (d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') < 10;
    };
    std::uint64_t mantissa = 0;  // wraps past 19 digits, refused below
    const char* const first = p;
    for (unsigned d; digit(d); ++p) mantissa = mantissa * 10 + d;
    std::ptrdiff_t digits = p - first, fraction = 0;
    if (p < end && *p == '.') {
        const char* const after_point = ++p;
        for (unsigned d; digit(d); ++p) mantissa = mantissa * 10 + d;
        fraction = p - after_point;
        digits += fraction;
    }
    // Refuses leftover text, no digits at all (as in "-"), more than 19 digits (where the mantissa
    // could have wrapped), a fraction longer than the table, and a mantissa above 2^53. For
    // example, "-12.5" gives mantissa 125 and fraction 1, then 125 / 10 = 12.5, negated.
    if (p != end || digits == 0 || digits > 19 || fraction > 22 || mantissa > (std::uint64_t{1} << 53))
        return std::nullopt;
    double v = static_cast<double>(mantissa);
    if (fraction > 0) v /= kPowersOfTen[fraction];
    return negative ? -v : v;
}

void append_json_number(std::string& out, double value) {
    double magnitude = std::fabs(value);
    Digits d = shortest_digits(value);
    // Zero takes the fixed form, so -0.0 writes "-0.0". Outside the range, 1e20 writes 1e+20 and
    // 1.5e-7 writes 1.5e-7.
    if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        append_fixed(out, d, true);
        return;
    }
    if (d.negative) out += '-';
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<size_t>(d.count - 1));
    }
    int exponent = d.point - 1;
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(std::abs(exponent));
}

void append_plain_number(std::string& out, double value) {
    append_fixed(out, shortest_digits(value), false);
}

std::string plain_number(double value) {
    std::string out;
    append_plain_number(out, value);
    return out;
}

bool is_json_number(std::string_view s) {
    size_t i = 0, n = s.size();
    // Consumes a run of digits and reports whether it found at least one.
    auto digits = [&] {
        size_t start = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    };
    if (i < n && s[i] == '-') ++i;
    // A leading 0 stands alone: in "012" the 1 is left over, so the final check fails.
    if (i < n && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

}  // namespace wm

#pragma once
// Shortest round-trip decimal text of a double, in the two layouts the program
// writes: JSON (fixed between 1e-5 and 1e16 with a fraction part, else exponent)
// and plain (never an exponent, no fraction for whole numbers; GPX and queries);
// and the quick reading of the short decimals that files are mostly made of.
#include <optional>
#include <string>
#include <string_view>

namespace wm {

// Non-finite values are the caller's business (JSON writes null instead).
void append_json_number(std::string& out, double value);
void append_plain_number(std::string& out, double value);
std::string plain_number(double value);

// The double nearest to `text` when it is [-]digits[.digits] or [-].digits
// with at most 19 digits, at most 22 of them after the point, that make a
// whole number of at most 2^53 once the point is dropped: then one exact division gives the
// nearest double, the one a full reading gives. Nothing for any other text,
// valid or not: the caller reads that the full way.
std::optional<double> read_short_decimal(std::string_view text);

// Whether `text` is exactly a number of JSON's grammar:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text);

}  // namespace wm

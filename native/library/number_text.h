#pragma once
// Shortest round-trip decimal text of a double, in the two layouts the program
// writes: JSON (fixed between 1e-5 and 1e16 with a fraction part, else exponent)
// and plain (never an exponent, no fraction for whole numbers; GPX and queries).
#include <string>

namespace wm {

// Non-finite values are the caller's business (JSON writes null instead).
void append_json_number(std::string& out, double value);
void append_plain_number(std::string& out, double value);
std::string plain_number(double value);

}  // namespace wm

#pragma once
// The program's one GPX 1.1 writer: a fixed template, no options.
#include <string>
#include <string_view>

#include "gps_data.h"

namespace wm {

// The GPX text of `data` (points without a valid coordinate left out; a
// longitude of exactly 180 written as -180, the same meridian, since GPX
// allows only -180 up to but not including 180). Cannot fail.
std::string write_gpx(const GpsData& data);

// `text` without C0 controls other than tab, line feed and carriage return,
// without C1 controls (U+007F..U+009F) and the non-characters U+FFFE and
// U+FFFF, each invalid UTF-8 sequence as U+FFFD, then with & < > " ' escaped:
// only characters that XML 1.0 allows.
std::string escape_xml(std::string_view text);

}  // namespace wm

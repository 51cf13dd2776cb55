#pragma once
// import_file: one GPS file (GPX, KML, KMZ, or Garmin GDB through gpsbabel)
// into a GpsData.
#include <string>
#include <string_view>
#include <vector>

#include "gps_data.h"
#include "result.h"
#include "settings.h"

namespace wm {

// The last component of `path` (trailing "/" and "." ignored); the whole
// path when it has none (empty, "/", or ending in "..").
std::string import_display_name(std::string_view path);

// The lower-cased text after the last "." of that component; empty when there
// is none, when the only "." is the first character, or for "..".
std::string import_extension(std::string_view path);

// The eleven gpsbabel arguments that convert the GDB file at `path` to GPX on
// standard output.
std::vector<std::string> gpsbabel_gdb_args(const std::string& path);

// The message for a missing gpsbabel, naming the three ways to install it.
std::string gpsbabel_not_found_message(const Settings& settings);

// Reads the file by its extension. Fails with one finished message naming
// the display name (see the messages in import_file.cpp and the readers).
Result<GpsData> import_file(const Settings& settings, const std::string& path);

}  // namespace wm

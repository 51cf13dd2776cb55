#pragma once
// Writing a dataset as a GPX file.
#include <string>

#include "gps_data.h"
#include "result.h"

namespace wm {

// `path` with ".gpx" appended unless its Unicode lower-casing already ends in ".gpx".
std::string gpx_export_path(const std::string& path);

// Writes write_gpx(data) as the whole file at gpx_export_path(path) and
// returns that path. The text goes to a new file beside it, flushed and then
// renamed over it: a failed export leaves an existing file as it was, and a
// replaced file keeps its permission bits (a new one gets 0666 before the
// umask). What is there and not a regular file (a FIFO, a device, a folder)
// is refused without being opened. Fails with "Write failed for {path}: {error}".
Result<std::string> export_gpx_to_file(const GpsData& data, const std::string& path);

}  // namespace wm

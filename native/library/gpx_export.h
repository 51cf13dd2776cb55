#pragma once
// Writing a dataset as a GPX file.
#include <string>

#include "gps_data.h"
#include "result.h"

namespace wm {

// `path` with ".gpx" appended unless its Unicode lower-casing already ends in ".gpx".
std::string gpx_export_path(const std::string& path);

// Writes write_gpx(data) as the whole file at gpx_export_path(path) (created
// 0666 before the umask, or truncated) and returns that path; fails with
// "Write failed for {path}: {system error}".
Result<std::string> export_gpx_to_file(const GpsData& data, const std::string& path);

}  // namespace wm

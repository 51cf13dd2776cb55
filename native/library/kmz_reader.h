#pragma once
// KMZ: the KML document inside a ZIP archive, read into records by read_kml.
#include <cstddef>
#include <string>

#include "gps_data.h"
#include "result.h"
#include "unique_fd.h"

namespace wm {

inline constexpr std::size_t kKmzMaxKmlBytes = 104'857'600;  // 100 MiB

// Opens the archive on `file` (owned; closed before returning on every path),
// takes the entry named doc.kml (any case) else the first entry whose name
// ends in .kml, in central-directory order, and reads it with read_kml
// (format "kmz") after lossy UTF-8 decoding. Every entry the scan passes is
// opened. Fails with the archive reader's text, "No .kml document found
// inside KMZ archive", or "KML inside the KMZ is too large (over 100 MB).".
Result<GpsData> read_kmz(UniqueFd file, std::string source);

}  // namespace wm

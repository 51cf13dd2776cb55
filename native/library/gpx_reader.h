#pragma once
// GPX 1.0 and 1.1 into the program's records, in one streaming pass over the
// XML events.
#include <string>

#include "gps_data.h"
#include "result.h"
#include "xml_reader.h"

namespace wm {

// Reads the document from `xml` into a GpsData with the given source and
// format: waypoints, routes and tracks with their segments, in file order.
// A point keeps name, elevation (finite only), symbol and description (else
// its comment); track points keep elevation and time (UTC, nine fraction
// digits; absent when it does not parse or its year is outside 0..9999).
// Fails as a whole ("line N: ...") on malformed XML, a missing <gpx> root, a
// point without lat/lon, a latitude outside -90..90 or a longitude outside
// -180..<180 or either not a number, or input that ends inside <gpx>.
Result<GpsData> read_gpx(XmlReader& xml, std::string source, std::string format);

}  // namespace wm

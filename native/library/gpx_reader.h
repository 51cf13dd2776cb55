#pragma once
// GPX 1.0 and 1.1 into the program's records, in one streaming pass over the
// XML events.
#include <string>

#include "byte_source.h"
#include "gps_data.h"
#include "result.h"
#include "xml_reader.h"

namespace wm {

// Reads the document from `bytes` in the encoding it names (see
// XmlTextSource), 64 KiB at a time, as the overload below does from text;
// bytes not valid in that encoding fail it with the line they are on.
Result<GpsData> read_gpx(ByteSource& bytes, std::string source, std::string format);

// Reads the document from `xml` (UTF-8) into a GpsData with the given source
// and format: waypoints, routes and tracks with their segments, in file order.
// A point keeps name, elevation (finite only), symbol and description (else
// its comment), each text joined from its pieces and trimmed as a whole;
// track points keep elevation and time (UTC, nine fraction digits; absent
// when it does not parse or its year is outside 0..9999). A number too small
// for a double reads as 0. Fails as a whole ("line N: ...") on malformed XML,
// a missing <gpx> root, a point without lat/lon, a latitude outside -90..90 or
// a longitude outside -180..<180 or either not a number, or input that ends
// inside <gpx>.
Result<GpsData> read_gpx(XmlReader& xml, std::string source, std::string format);

}  // namespace wm

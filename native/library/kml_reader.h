#pragma once
// KML into records: placemark names and descriptions, Point coordinates as
// waypoints and LineString coordinates as one track per placemark. One
// forward walk over the XML events; everything else is read past.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gps_data.h"
#include "result.h"
#include "xml_reader.h"

namespace wm {

struct CoordinateTuple {
    double lon = 0;
    double lat = 0;
    std::optional<double> alt;
};

// The GpsData of `text` with the given source and format (routes empty).
// Fails with "KML parse error in {source}: {reader error}" on malformed
// markup, or with the bare unescaping error of a captured text.
Result<GpsData> read_kml(std::string_view text, std::string source, std::string format);
// The same from the events of `xml`, read to their end.
Result<GpsData> read_kml(XmlReader& xml, std::string source, std::string format);

// The tuples of a coordinates text: tokens at runs of White_Space, pieces at
// commas, lon and lat required, altitude when readable. Never fails; an
// unreadable token is skipped. Values are not range-checked.
std::vector<CoordinateTuple> parse_coordinates(std::string_view text);

// One segment per line, holding the tuples that pass is_valid_coordinate.
std::vector<TrackSegment> lines_to_segments(const std::vector<std::vector<CoordinateTuple>>& lines);

// A KML coordinate number: [sign] digits with an optional point [exponent],
// or [sign] inf / infinity / nan in any case. Nothing for any other text.
std::optional<double> parse_kml_number(std::string_view piece);

}  // namespace wm

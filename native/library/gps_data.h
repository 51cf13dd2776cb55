#pragma once
// The GPS records: plain values, copied or moved whole. Field order matters: it
// is the key order of the JSON writer and the element order of the array form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inline_text.h"

namespace wm {

struct Waypoint {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    std::optional<std::string> sym;
    std::optional<std::string> desc;
};

struct TrackPoint {
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    std::optional<InlineText> time;
};
static_assert(sizeof(TrackPoint) == 64, "a track point fills one cache line");

using TrackSegment = std::vector<TrackPoint>;

struct Track {
    std::optional<std::string> name;
    std::vector<TrackSegment> segments;
};

struct Route {
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::vector<Waypoint> points;
};

struct GpsData {
    std::string source;
    std::string format;
    std::vector<Waypoint> waypoints;
    std::vector<Track> tracks;
    std::vector<Route> routes;
};

struct Bbox {
    double west = 0;
    double south = 0;
    double east = 0;
    double north = 0;
};

// Both finite, latitude in [-90, 90], longitude in [-180, 180]; NaN fails.
bool is_valid_coordinate(double lat, double lon);

}  // namespace wm

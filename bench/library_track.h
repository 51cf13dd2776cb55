#pragma once
// The benches' library track: `n` points as an import gives them, coordinates
// with seven decimals, elevations with one, a time on every point, and one
// waypoint. 40 datasets of 100,000 such points make a library of 343 MB.
#include <cmath>
#include <cstdio>
#include <string>

#include "gps_data.h"

namespace wm::bench {

inline GpsData library_track(std::size_t n) {
    GpsData d;
    d.source = "bench.gpx";
    d.format = "gpx";
    Track track;
    track.name = "Long ride";
    TrackSegment segment;
    segment.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double lat = std::round((45.0 + static_cast<double>(i % 900'000) * 1e-5) * 1e7) / 1e7;
        double lon = std::round((-120.0 - static_cast<double>(i % 700'000) * 1.3e-5) * 1e7) / 1e7;
        double ele = std::round((800.0 + static_cast<double>(i % 20'000) * 0.37) * 10) / 10;
        std::size_t s = i % 86'400;
        char time[40];
        std::snprintf(time, sizeof time, "2024-05-01T%02zu:%02zu:%02zu.000000000Z", s / 3600, s / 60 % 60, s % 60);
        segment.push_back(TrackPoint{lat, lon, ele, std::string(time)});
    }
    track.segments.push_back(std::move(segment));
    d.tracks.push_back(std::move(track));
    d.waypoints.push_back(Waypoint{std::nullopt, "Start", 45.0, -120.0, 800.0, "Flag, Blue", std::nullopt});
    return d;
}

}  // namespace wm::bench

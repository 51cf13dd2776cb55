#pragma once
// A recorded track for benches and tests.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "gps_data.h"

namespace wm::test {

// A GPS log at one fix a second: `tracks` tracks of `segments` segments (days and pauses),
// points a few metres apart along a wandering line. The speed follows the
// segment's way of travel (walking, cycling, driving), the heading turns at a
// rate that drifts, the fix stands still with a little jitter at stops, and
// positions hold the 7 decimals a GPX file does.
inline GpsData recorded_track(const std::string& source, std::size_t points, std::size_t tracks = 10,
                              std::size_t segments = 10) {
    GpsData data{source, "gpx", {}, {}, {}};
    std::uint32_t state = 2463534242u;
    auto uniform = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967296.0;
    };
    auto normal = [&uniform] {
        double sum = 0;
        for (int i = 0; i < 6; ++i) sum += uniform();
        return (sum - 3.0) * std::sqrt(2.0);
    };
    constexpr double metres_per_degree = 111320.0, rad = 3.14159265358979323846 / 180.0;
    const double ways[] = {1.4, 5.0, 13.0};  // metres a second
    std::size_t per_segment = std::max<std::size_t>(1, (points + tracks * segments - 1) / (tracks * segments));
    double lat = 30.0, lon = -85.0, heading = 0.7, turn = 0, speed = 4;
    std::size_t made = 0, stopped = 0;
    auto fixed = [](double degrees) { return std::round(degrees * 1e7) / 1e7; };
    for (std::size_t t = 0; t < tracks; ++t) {
        Track track{"Track " + std::to_string(t), {}};
        for (std::size_t s = 0; s < segments; ++s) {
            TrackSegment segment;
            double way = ways[static_cast<int>(uniform() * 3) % 3];
            for (std::size_t i = 0; i < per_segment && made < points; ++i, ++made) {
                double jitter = 0;
                if (stopped > 0) {
                    --stopped;
                    jitter = normal() * 0.05 / metres_per_degree;
                } else {
                    if (uniform() < 0.002) stopped = 20 + static_cast<std::size_t>(uniform() * 100);
                    speed = std::max(0.3, speed + (way - speed) * 0.05 + normal() * 0.02 * way);
                    turn = turn * 0.95 + normal() * 0.03 / std::max(2.0, speed);
                    heading += turn;
                    lat += speed * std::cos(heading) / metres_per_degree;
                    lon += speed * std::sin(heading) / (metres_per_degree * std::cos(lat * rad));
                }
                segment.push_back({fixed(lat + jitter), fixed(lon), 50.0 + static_cast<double>(i % 40), {}});
            }
            track.segments.push_back(std::move(segment));
        }
        data.tracks.push_back(std::move(track));
    }
    return data;
}

}  // namespace wm::test

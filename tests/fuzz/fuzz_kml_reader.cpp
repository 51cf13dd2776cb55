// The KML walk on any text: no crash, and only valid coordinates come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wm::Result<wm::GpsData> d = wm::read_kml(text, "f.kml", "kml");
    if (d) {
        for (const wm::Waypoint& w : d->waypoints)
            if (!wm::is_valid_coordinate(w.lat, w.lon)) std::abort();
        if (!d->routes.empty()) std::abort();
    }
    (void)wm::parse_coordinates(text);
    return 0;
}

// The KML walk on any text: no crash, only valid coordinates come out, and
// a message is valid UTF-8 whatever the text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kml_reader.h"
#include "unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wm::Result<wm::GpsData> d = wm::read_kml(text, "f.kml", "kml");
    if (d) {
        for (const wm::Waypoint& w : d->waypoints)
            if (!wm::is_valid_coordinate(w.lat, w.lon)) std::abort();
        if (!d->routes.empty()) std::abort();
    } else if (!wm::is_valid_utf8(d.error())) {
        std::abort();
    }
    (void)wm::parse_coordinates(text);
    return 0;
}

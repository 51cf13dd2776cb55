// The KML walk on any text: no crash, only valid coordinates come out, a
// message is valid UTF-8 whatever the text holds, and the walk over a
// trickling stream gives what it gives over the text in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <algorithm>

#include "gpx_writer.h"
#include "kml_reader.h"
#include "unicode.h"
#include "trickle_source.h"

namespace {

}  // namespace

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
    wm::test::TrickleSource source(std::string(text), 17);
    wm::XmlReader stream(source, 7, text.size() + 1);
    wm::Result<wm::GpsData> streamed = wm::read_kml(stream, "f.kml", "kml");
    if (d.ok() != streamed.ok()) std::abort();
    if (d.ok() ? wm::write_gpx(*d) != wm::write_gpx(*streamed) : d.error() != streamed.error()) std::abort();
    (void)wm::parse_coordinates(text);
    return 0;
}

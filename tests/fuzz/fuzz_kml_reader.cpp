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

namespace {

class Trickle : public wm::ByteSource {
public:
    explicit Trickle(std::string_view data) : data_(data) {}
    wm::Result<std::size_t> read(char* dst, std::size_t max) override {
        std::size_t n = std::min({max, std::size_t{17}, data_.size() - pos_});
        data_.copy(dst, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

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
    Trickle source(text);
    wm::XmlReader stream(source, 7, text.size() + 1);
    wm::Result<wm::GpsData> streamed = wm::read_kml(stream, "f.kml", "kml");
    if (d.ok() != streamed.ok()) std::abort();
    if (d.ok() ? wm::write_gpx(*d) != wm::write_gpx(*streamed) : d.error() != streamed.error()) std::abort();
    (void)wm::parse_coordinates(text);
    return 0;
}

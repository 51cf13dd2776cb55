// The GPX reader over memory and over a small-chunk stream must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gpx_reader.h"

namespace {

class Trickle : public wm::ByteSource {
public:
    explicit Trickle(std::string_view data) : data_(data) {}
    wm::Result<std::size_t> read(char* dst, std::size_t max) override {
        std::size_t n = std::min({max, std::size_t{13}, data_.size() - pos_});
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
    wm::XmlReader memory(text);
    wm::Result<wm::GpsData> a = wm::read_gpx(memory, "f.gpx", "gpx");
    Trickle source(text);
    wm::XmlReader stream(source, 11);
    wm::Result<wm::GpsData> b = wm::read_gpx(stream, "f.gpx", "gpx");
    if (a.ok() != b.ok()) std::abort();
    if (!a.ok() && a.error() != b.error()) std::abort();
    if (a.ok()) {
        if (a->waypoints.size() != b->waypoints.size() || a->tracks.size() != b->tracks.size() ||
            a->routes.size() != b->routes.size())
            std::abort();
        for (const wm::Waypoint& w : a->waypoints)
            if (!wm::is_valid_coordinate(w.lat, w.lon) || w.lon >= 180) std::abort();
        for (const wm::Track& t : a->tracks)
            for (const wm::TrackSegment& s : t.segments)
                for (const wm::TrackPoint& p : s)
                    if (p.time && p.time->size() != 30) std::abort();
    }
    return 0;
}

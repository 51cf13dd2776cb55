// The GPX reader over memory and over a small-chunk stream must agree, and so
// must its reading of raw bytes (in the encoding they name) whole and in small
// chunks; what it gives and says is valid UTF-8, and the GPX written from it
// holds only characters XML allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gpx_reader.h"
#include "gpx_writer.h"
#include "unicode.h"
#include "trickle_source.h"

namespace {

// The same message, or records that write the very same GPX.
bool same(const wm::Result<wm::GpsData>& a, const wm::Result<wm::GpsData>& b) {
    if (a.ok() != b.ok()) return false;
    if (!a.ok()) return a.error() == b.error();
    return a->waypoints.size() == b->waypoints.size() && a->tracks.size() == b->tracks.size() &&
           a->routes.size() == b->routes.size() && wm::write_gpx(*a) == wm::write_gpx(*b);
}

void check_records(const wm::GpsData& d) {
    for (const wm::Waypoint& w : d.waypoints)
        if (!wm::is_valid_coordinate(w.lat, w.lon) || w.lon >= 180) std::abort();
    for (const wm::Track& t : d.tracks)
        for (const wm::TrackSegment& s : t.segments)
            for (const wm::TrackPoint& p : s)
                if (p.time && p.time->size() != 30) std::abort();
}

void check_text(const wm::GpsData& d) {
    auto valid = [](const std::optional<std::string>& s) { return !s || wm::is_valid_utf8(*s); };
    for (const wm::Waypoint& w : d.waypoints)
        if (!valid(w.name) || !valid(w.desc) || !valid(w.sym)) std::abort();
    for (const wm::Route& r : d.routes) {
        if (!valid(r.name)) std::abort();
        for (const wm::Waypoint& w : r.points)
            if (!valid(w.name) || !valid(w.desc) || !valid(w.sym)) std::abort();
    }
    for (const wm::Track& t : d.tracks)
        if (!valid(t.name)) std::abort();
    const std::string gpx = wm::write_gpx(d);
    if (!wm::is_valid_utf8(gpx) || gpx.find("\xEF\xBF\xBE") != std::string::npos ||
        gpx.find("\xEF\xBF\xBF") != std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wm::XmlReader memory(text);
    wm::Result<wm::GpsData> a = wm::read_gpx(memory, "f.gpx", "gpx");
    wm::test::TrickleSource source(std::string(text), 13);
    wm::XmlReader stream(source, 11);
    wm::Result<wm::GpsData> b = wm::read_gpx(stream, "f.gpx", "gpx");
    if (!same(a, b)) std::abort();
    if (a.ok()) check_records(*a);

    wm::MemorySource whole_bytes(text);
    wm::Result<wm::GpsData> c = wm::read_gpx(whole_bytes, "f.gpx", "gpx");
    wm::test::TrickleSource trickled_bytes(std::string(text), 13);
    wm::Result<wm::GpsData> d = wm::read_gpx(trickled_bytes, "f.gpx", "gpx");
    if (!same(c, d)) std::abort();
    if (c.ok()) {
        check_records(*c);
        check_text(*c);
    } else if (!wm::is_valid_utf8(c.error())) {
        std::abort();
    }
    return 0;
}

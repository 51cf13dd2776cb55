// The one JSON writer of the GPS records: compact, keys in field order, `id`
// left out when absent, every other absent value as null.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json_forms.h"
#include "json_memory.h"
#include "json_text.h"

namespace wm {
namespace {

void write_waypoint(std::string& out, const Waypoint& w) {
    out += '{';
    write_id_field(out, w.id);
    out += "\"name\":";
    append_json_optional(out, w.name);
    out += ",\"lat\":";
    append_json_double(out, w.lat);
    out += ",\"lon\":";
    append_json_double(out, w.lon);
    out += ',';
    write_ele_field(out, w.ele);
    out += ",\"sym\":";
    append_json_optional(out, w.sym);
    out += ",\"desc\":";
    append_json_optional(out, w.desc);
    out += '}';
}

// ---- the fast path of track points, the bulk of a dataset's bytes ----
// A point is put together in a stack buffer and appended once. Whatever the
// fast path does not cover (numbers outside the plain range, non-finite ones,
// long times or times that need escapes) goes the general way below; both give
// the same bytes.

constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;

// True when some byte of `s` is below 0x20, a quotation mark or a backslash.
bool needs_escape(std::string_view s) {
    auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & (kOnes * 0x80); };
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, s.data() + i, 8);
        if (((x - kOnes * 0x20) & ~x & (kOnes * 0x80)) | zero_byte(x ^ (kOnes * '"')) | zero_byte(x ^ (kOnes * '\\')))
            return true;
    }
    for (; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\') return true;
    }
    return false;
}

template <size_t N>
void put(char*& w, const char (&literal)[N]) {
    std::memcpy(w, literal, N - 1);
    w += N - 1;
}

// The JSON number text of `v` when it falls in the plain range (zero included),
// as append_json_double writes it: shortest digits, a fraction part always.
bool put_plain_number(char*& w, char* end, double v) {
    double m = std::fabs(v);
    if (!(m == 0.0 || (m >= 1e-5 && m < 1e16))) return false;  // NaN fails here too
    auto r = std::to_chars(w, end, v, std::chars_format::fixed);
    if (r.ec != std::errc()) return false;
    bool fraction = std::memchr(w, '.', static_cast<size_t>(r.ptr - w)) != nullptr;
    w = r.ptr;
    if (!fraction) put(w, ".0");
    return true;
}

constexpr size_t kMaxFastTime = 96;

bool put_track_point(char*& w, char* end, const TrackPoint& p) {
    put(w, "{\"lat\":");
    if (!put_plain_number(w, end, p.lat)) return false;
    put(w, ",\"lon\":");
    if (!put_plain_number(w, end, p.lon)) return false;
    put(w, ",\"ele\":");
    if (!p.ele) put(w, "null");
    else if (!put_plain_number(w, end, *p.ele)) return false;
    put(w, ",\"time\":");
    if (!p.time) {
        put(w, "null}");
        return true;
    }
    if (p.time->size() > kMaxFastTime || needs_escape(*p.time)) return false;
    *w++ = '"';
    std::memcpy(w, p.time->data(), p.time->size());
    w += p.time->size();
    put(w, "\"}");
    return true;
}

void write_track_point_general(std::string& out, const TrackPoint& p) {
    out += "{\"lat\":";
    append_json_double(out, p.lat);
    out += ",\"lon\":";
    append_json_double(out, p.lon);
    out += ',';
    write_ele_field(out, p.ele);
    out += ",\"time\":";
    append_json_optional(out, p.time);
    out += '}';
}

void write_track_point(std::string& out, const TrackPoint& p) {
    // Keys 30 bytes, three numbers of at most 40, the time and its quotes.
    char buf[30 + 3 * 40 + kMaxFastTime + 8];
    char* w = buf;
    if (put_track_point(w, buf + sizeof buf, p)) out.append(buf, static_cast<size_t>(w - buf));
    else write_track_point_general(out, p);
}

void write_track(std::string& out, const Track& t) {
    out += "{\"name\":";
    append_json_optional(out, t.name);
    out += ",\"segments\":[";
    for (size_t s = 0; s < t.segments.size(); ++s) {
        if (s) out += ',';
        out += '[';
        const TrackSegment& segment = t.segments[s];
        for (size_t i = 0; i < segment.size(); ++i) {
            if (i) out += ',';
            write_track_point(out, segment[i]);
        }
        out += ']';
    }
    out += "]}";
}

void write_route(std::string& out, const Route& r) {
    out += '{';
    write_id_field(out, r.id);
    out += "\"name\":";
    append_json_optional(out, r.name);
    out += ",\"points\":";
    write_waypoint_list(out, r.points);
    out += '}';
}

}  // namespace

size_t estimated_json_size(const GpsData& data) {
    size_t points = data.waypoints.size();
    for (const Track& t : data.tracks)
        for (const TrackSegment& s : t.segments) points += s.size();
    for (const Route& r : data.routes) points += r.points.size();
    return 128 + points * 100;
}

void reserve_more(std::string& out, size_t bytes) {
    size_t wanted = out.size() + bytes;
    if (wanted <= out.capacity()) return;
    // Geometric growth, so that many appends stay linear.
    out.reserve(std::max(wanted, 2 * out.capacity()));
    advise_huge_pages(out.data(), out.capacity());
}

void write_ele_field(std::string& out, const std::optional<double>& ele) {
    out += "\"ele\":";
    append_json_optional(out, ele);
}

void write_id_field(std::string& out, const std::optional<std::int64_t>& id) {
    if (!id) return;
    out += "\"id\":";
    append_json_int(out, *id);
    out += ',';
}

void write_waypoint_list(std::string& out, const std::vector<Waypoint>& waypoints) {
    out += '[';
    for (size_t i = 0; i < waypoints.size(); ++i) {
        if (i) out += ',';
        write_waypoint(out, waypoints[i]);
    }
    out += ']';
}

void write_route_list(std::string& out, std::string_view key, const std::vector<Route>& routes) {
    append_json_string(out, key);
    out += ":[";
    for (size_t i = 0; i < routes.size(); ++i) {
        if (i) out += ',';
        write_route(out, routes[i]);
    }
    out += ']';
}

void write_gps_data(std::string& out, const GpsData& data) {
    reserve_more(out, estimated_json_size(data));
    out += "{\"source\":";
    append_json_string(out, data.source);
    out += ",\"format\":";
    append_json_string(out, data.format);
    out += ",\"waypoints\":";
    write_waypoint_list(out, data.waypoints);
    out += ",\"tracks\":[";
    for (size_t i = 0; i < data.tracks.size(); ++i) {
        if (i) out += ',';
        write_track(out, data.tracks[i]);
    }
    out += "],";
    write_route_list(out, "routes", data.routes);
    out += '}';
}

}  // namespace wm

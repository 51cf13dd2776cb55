// The one JSON writer of the GPS records: compact, keys in field order, `id`
// left out when absent, every other absent value as null.
#include "json_forms.h"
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

void write_track_point(std::string& out, const TrackPoint& p) {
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

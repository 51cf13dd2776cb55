/*
 * Builds the JSON answer of db_load_state, appending straight to `out` after one reservation sized
 * from the state.
 */
#include "library_state.h"

#include <string>

#include "json_forms.h"
#include "json_text.h"

namespace wm {

void write_library_state(std::string& out, const LibraryState& state) {
    // The estimate only has to be close: 100 bytes for each waypoint, pref and route point, plus
    // each dataset's stored text or its estimated size.
    size_t estimate = 256 + (state.my_waypoints.size() + state.prefs.size()) * 100;
    for (const StoredDataset& d : state.datasets)
        estimate += 128 + (d.data_json ? d.data_json->size() : estimated_json_size(d.data));
    for (const Route& r : state.my_routes) estimate += 64 + r.points.size() * 100;
    reserve_more(out, estimate);
    out += "{\"datasets\":[";
    for (size_t i = 0; i < state.datasets.size(); ++i) {
        const StoredDataset& d = state.datasets[i];
        if (i) out += ',';
        out += "{\"id\":";
        append_json_string(out, d.id);
        out += ",\"color\":";
        append_json_string(out, d.color);
        out += d.visible ? ",\"visible\":true,\"data\":" : ",\"visible\":false,\"data\":";
        // Stored text that already matches the writer's output is copied as it is, in place of
        // writing d.data, which is then empty.
        if (d.data_json) out += *d.data_json;
        else write_gps_data(out, d.data);
        out += '}';
    }
    out += "],\"my_waypoints\":";
    write_waypoint_list(out, state.my_waypoints);
    out += ',';
    write_route_list(out, "my_routes", state.my_routes);
    out += ",\"prefs\":{";
    bool first = true;
    for (const auto& [key, value] : state.prefs) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json_string(out, value);
    }
    out += '}';
    // The counts appear only when a row was skipped, so with nothing skipped the answer has just
    // four keys.
    if (state.unreadable.any()) {
        const UnreadableRows& u = state.unreadable;
        out += ",\"unreadable\":{\"datasets\":" + std::to_string(u.datasets) + ",\"my_waypoints\":" +
               std::to_string(u.my_waypoints) + ",\"my_routes\":" + std::to_string(u.my_routes) + '}';
    }
    out += '}';
}

}  // namespace wm

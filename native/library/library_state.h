#pragma once
// The library as db_load_state hands it back to the page.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gps_data.h"

namespace wm {

struct StoredDataset {
    std::string id;
    std::string color;
    bool visible = true;
    GpsData data;
    // Instead of `data`, which then stays empty: its text as the writer would
    // write it, when the stored text already was exactly that.
    std::optional<std::string> data_json;
};

// Rows the restore skipped because they could not be read, by table.
struct UnreadableRows {
    size_t datasets = 0;
    size_t my_waypoints = 0;
    size_t my_routes = 0;
    bool any() const { return datasets + my_waypoints + my_routes > 0; }
};

struct LibraryState {
    std::vector<StoredDataset> datasets;
    std::vector<Waypoint> my_waypoints;
    std::vector<Route> my_routes;
    std::unordered_map<std::string, std::string> prefs;
    UnreadableRows unreadable;
};

// Appends {"datasets":[...],"my_waypoints":[...],"my_routes":[...],"prefs":{...}},
// and "unreadable":{"datasets":n,"my_waypoints":n,"my_routes":n} after prefs
// only when a row was skipped.
void write_library_state(std::string& out, const LibraryState& state);

// The command answer of db_load_state.
inline std::string answer_json(const LibraryState& state) {
    std::string out;
    write_library_state(out, state);
    return out;
}

}  // namespace wm

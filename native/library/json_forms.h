#pragma once
// The JSON forms of the GPS records: one writer for all output and two
// readers, the stored-text reader (a whole database column) and the argument
// reader (one command argument's value).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "gps_data.h"
#include "result.h"

namespace wm {

// ---- writer (cannot fail; appends compact JSON) ----
void write_gps_data(std::string& out, const GpsData& data);
void write_waypoint_list(std::string& out, const std::vector<Waypoint>& waypoints);
// Writes "<key>":[routes...] (serves `routes` of GpsData and `my_routes`).
void write_route_list(std::string& out, std::string_view key, const std::vector<Route>& routes);
// A guess of the size of write_gps_data's text, and room for that much more
// (grown geometrically) in `out`.
size_t estimated_json_size(const GpsData& data);
void reserve_more(std::string& out, size_t bytes);
// Writes "ele":<number or null>.
void write_ele_field(std::string& out, const std::optional<double>& ele);
// Writes "id":<integer>, followed by a comma; nothing when absent (`id` is
// always the first key and never the last).
void write_id_field(std::string& out, const std::optional<std::int64_t>& id);

// ---- stored-text readers: messages end with " at line L column C" ----
Result<GpsData> read_gps_data_json(std::string_view text);
Result<std::vector<Waypoint>> read_waypoint_json(std::string_view text);
Result<std::vector<Track>> read_tracks_json(std::string_view text);
Result<std::vector<TrackSegment>> read_segments_json(std::string_view text);
Result<std::vector<Route>> read_routes_json(std::string_view text);

// The stored-text readers with buffers kept from one reading to the next, for
// callers that read many columns (the restore). Not shared between threads.
class StoredTextReader {
public:
    StoredTextReader();
    ~StoredTextReader();
    StoredTextReader(const StoredTextReader&) = delete;
    StoredTextReader& operator=(const StoredTextReader&) = delete;

    Result<GpsData> gps_data(std::string_view text);
    Result<std::vector<Waypoint>> waypoints(std::string_view text);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// Key-to-field mapping of the readers: the field's place in field order, or -1
// for a key that is ignored (exact comparison, case included).
int visit_gps_data_field(std::string_view key);
int visit_waypoint_field(std::string_view key);

// The simdjson kernels the readers run, as "<on-demand kernel>/<indexing kernel>"
// (the first is fixed when this library is built, the second picked at run time).
std::string json_reader_kernels();

// ---- argument readers: `json` is the JSON text of one argument's value ----
Result<GpsData> read_gps_data_arg(std::string_view json);
Result<Waypoint> read_waypoint_value(std::string_view json);
Result<Route> read_route_value(std::string_view json);
Result<std::vector<Track>> read_tracks_value(std::string_view json);
Result<std::vector<TrackSegment>> read_segments_value(std::string_view json);
Result<Bbox> read_bbox_arg(std::string_view json);

// A GpsData argument that the library only stores as text: the argument's
// own text when it already is exactly what the writer makes of it (then it is
// never read into records), else the records.
struct GpsDataArgument {
    GpsDataArgument(GpsData records) : data(std::move(records)) {}
    static GpsDataArgument written_as(std::string text) {
        GpsDataArgument a(GpsData{});
        a.written = std::move(text);
        return a;
    }
    std::optional<std::string> written;
    GpsData data;
};

// The writer's text of the argument.
std::string written_text(GpsDataArgument&& data);

// Answers of the commands that return records.
inline std::string answer_json(const GpsData& data) {
    std::string out;
    write_gps_data(out, data);
    return out;
}

template <>
struct ArgDecoder<GpsData> {
    static Result<GpsData> decode(std::string_view json) { return read_gps_data_arg(json); }
};
template <>
struct ArgDecoder<GpsDataArgument> {
    static Result<GpsDataArgument> decode(std::string_view json);
};
template <>
struct ArgDecoder<Waypoint> {
    static Result<Waypoint> decode(std::string_view json) { return read_waypoint_value(json); }
};
template <>
struct ArgDecoder<Route> {
    static Result<Route> decode(std::string_view json) { return read_route_value(json); }
};
template <>
struct ArgDecoder<Bbox> {
    static Result<Bbox> decode(std::string_view json) { return read_bbox_arg(json); }
};

}  // namespace wm

#pragma once
// The bodies of the twelve db_ commands. Each opens the library database,
// runs its statement(s) and closes it before returning; failures are the
// messages of open_db, of SQLite, or the two "No ... with id" texts.
#include <cstdint>
#include <string>

#include "app.h"
#include "gps_data.h"
#include "json_forms.h"
#include "library_state.h"
#include "result.h"

namespace wm {

// The whole library; unreadable rows are skipped. Fails only when opening the
// database or preparing a query fails.
Result<LibraryState> db_load_state(App& app);

// `data` is stored as the writer's text; given as that text, it is stored as it is.
Result<void> db_save_dataset(App& app, std::string id, std::string color, bool visible, GpsDataArgument data);
Result<void> db_remove_dataset(App& app, std::string id);
Result<void> db_set_dataset_visibility(App& app, std::string id, bool visible);

// The new row id.
Result<std::int64_t> db_add_waypoint(App& app, Waypoint wpt);
// Fails with "No waypoint with id {id}" when no row has that id.
Result<void> db_update_waypoint(App& app, std::int64_t id, Waypoint wpt);
Result<void> db_delete_waypoint(App& app, std::int64_t id);
Result<void> db_clear_waypoints(App& app);

// The new row id.
Result<std::int64_t> db_add_route(App& app, Route route);
// Fails with "No route with id {id}" when no row has that id.
Result<void> db_update_route(App& app, std::int64_t id, Route route);
Result<void> db_delete_route(App& app, std::int64_t id);

Result<void> db_set_pref(App& app, std::string key, std::string value);

// Whole seconds since 1970 by the system clock; 0 before 1970.
std::int64_t library_timestamp();

}  // namespace wm

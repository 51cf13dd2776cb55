/*
 * Bodies of the db_ commands and their table entries. Each body opens its own connection, prepares
 * one statement, binds parameters by number and steps it; run_once gathers that path for
 * single-statement writes and hands the connection back so changes() and last_insert_rowid() are
 * read on the same connection. db_load_state reads datasets, waypoints, routes and prefs inside
 * one read transaction, skipping rows it cannot read and counting most of them in the state's
 * unreadable tallies. db_commands maps each command name and its payload keys onto these bodies.
 */
#include "db_commands.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "json_forms.h"
#include "json_memory.h"
#include "library_commands.h"
#include "library_db.h"
#include "written_form.h"

namespace wm {
namespace {

// Opens the database for a change, prepares `sql`, lets `bind` bind it and steps it once.
// The connection comes back for the row count or the new row id.
template <class Bind>
Result<Database> run_once(App& app, std::string_view sql, Bind bind) {
    // Writes go through open_db_to_write; db_load_state uses open_db.
    auto db = open_db_to_write(app);
    if (!db) return db;
    auto stmt = db->prepare(sql);
    if (!stmt) return std::move(stmt).take_error();
    // The bind callback has no failure path; only prepare and step can fail.
    bind(*stmt);
    // One step suffices because these statements return no rows.
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return db;
}

// Parameters 1 to 6 follow the column order of both the INSERT and the UPDATE below, leaving ?7
// for the caller: created_at in one, the id in the other.
void bind_waypoint(Statement& stmt, const Waypoint& w) {
    stmt.bind_text(1, w.name);
    stmt.bind_double(2, w.lat);
    stmt.bind_double(3, w.lon);
    stmt.bind_double(4, w.ele);
    stmt.bind_text(5, w.sym);
    stmt.bind_text(6, w.desc);
}

// The route's points as JSON text, the form stored in the points column and read back by
// StoredTextReader::waypoints.
std::string points_json(const Route& route) {
    std::string out;
    write_waypoint_list(out, route.points);
    return out;
}

// Steps `stmt` through its rows; a failing step ends the list quietly.
template <class Row>
void each_row(Statement& stmt, Row row) {
    for (;;) {
        auto more = stmt.step();
        // Both the end of the rows and a failed step stop here; rows after a failure are neither
        // read nor counted.
        if (!more || !*more) return;
        row();
    }
}

// The datasets in import order, ties in row order. The order comes first and
// then each row by its row id: ordering the rows themselves would make SQLite
// copy every data text into its sorter before the first row came back.
Result<void> load_datasets(Database& db, StoredTextReader& reader, std::vector<StoredDataset>& out, size_t& unreadable) {
    // Prepared once and reset for each rowid, so one statement serves the whole loop.
    auto row = db.prepare("SELECT id, color, visible, data FROM datasets WHERE rowid = ?1");
    if (!row) return std::move(row).take_error();
    auto ordered = db.prepare("SELECT rowid FROM datasets ORDER BY imported_at, rowid");
    if (!ordered) return std::move(ordered).take_error();
    std::vector<std::int64_t> order;
    each_row(*ordered, [&] {
        // A rowid that cannot be read as an integer is dropped from the order without being
        // counted.
        if (auto rowid = ordered->int64(0)) order.push_back(*rowid);
    });

    for (size_t at = 0; at < order.size(); ++at) {
        // Reset before rebinding; stepping a finished statement again without it would not restart
        // the query.
        row->reset();
        row->bind_int64(1, order[at]);
        auto found = row->step();
        if (!found) {  // a failing step ends the table; the rows left are not read
            // Example: with five rowids and a failure at index 2, the three rows from there on are
            // counted as unreadable.
            unreadable += order.size() - at;
            return {};
        }
        // A rowid that now matches no row is passed over without counting.
        if (!*found) continue;
        auto id = row->text(0);
        auto color = row->text(1);
        auto visible = row->int64(2);
        auto text = row->text(3);
        // Any of the four columns unreadable counts the row as unreadable.
        if (!id || !color || !visible || !text) {
            ++unreadable;
            continue;
        }
        // A text in the writer's own form is checked, not read: it goes out as it is.
        if (auto written = written_gps_data(*text)) {
            // Parsed data stays empty and the checked text is kept instead; the two fields of
            // StoredDataset are used one or the other.
            out.push_back(StoredDataset{std::string(*id), std::string(*color), *visible != 0, {}, large_copy(*written)});
            continue;
        }
        // Otherwise the text is parsed; a corrupt one is reported on stderr and counted.
        auto data = reader.gps_data(*text);
        if (!data) {
            fmt::print(stderr, "db_load_state: skipping corrupt dataset {}: {}\n", *id, data.error());
            ++unreadable;
            continue;
        }
        out.push_back(StoredDataset{std::string(*id), std::string(*color), *visible != 0, std::move(*data), {}});
    }
    return {};
}

}  // namespace

std::int64_t library_timestamp() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0, so stored timestamps are never negative.
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

Result<LibraryState> db_load_state(App& app) {
    auto db = open_db(app);
    if (!db) return std::move(db).take_error();
    // One read transaction, so that the order and the rows read after it come
    // from the same state of the file; it ends when the connection closes.
    if (auto begun = db->execute("BEGIN"); !begun) return std::move(begun).take_error();
    LibraryState state;
    StoredTextReader reader;

    // Datasets are read first; a failed prepare there fails the whole load.
    if (auto loaded = load_datasets(*db, reader, state.datasets, state.unreadable.datasets); !loaded)
        return std::move(loaded).take_error();

    // "desc" is quoted because DESC is an SQL keyword; rows come in creation order.
    auto waypoints = db->prepare(R"(SELECT id, name, lat, lon, ele, sym, "desc" FROM my_waypoints ORDER BY created_at)");
    if (!waypoints) return std::move(waypoints).take_error();
    each_row(*waypoints, [&] {
        Statement& s = *waypoints;
        Waypoint w;
        auto skip = [&] { ++state.unreadable.my_waypoints; };
        // Latitude and longitude are required; either unreadable skips the row.
        auto lat = s.real(2);
        auto lon = s.real(3);
        if (!lat || !lon) return skip();
        w.lat = *lat;
        w.lon = *lon;
        // Optional columns: NULL is absent, any other unreadable value skips the row.
        if (!s.is_null(0) && !(w.id = s.int64(0))) return skip();
        if (!s.is_null(4) && !(w.ele = s.real(4))) return skip();
        // Pairs each optional text column with its field so one loop applies the NULL-or-readable
        // rule to all three.
        const std::pair<int, std::optional<std::string>*> texts[] = {{1, &w.name}, {5, &w.sym}, {6, &w.desc}};
        for (const auto& [column, field] : texts) {
            if (s.is_null(column)) continue;
            auto t = s.text(column);
            if (!t) return skip();
            field->emplace(*t);
        }
        state.my_waypoints.push_back(std::move(w));
    });

    auto routes = db->prepare("SELECT id, name, points FROM my_routes ORDER BY created_at");
    if (!routes) return std::move(routes).take_error();
    each_row(*routes, [&] {
        Statement& s = *routes;
        auto skip = [&] { ++state.unreadable.my_routes; };
        auto id = s.int64(0);
        auto text = s.text(2);
        // The id and the points text are required; the name may be NULL.
        if (!id || !text) return skip();
        Route r;
        r.id = *id;
        if (!s.is_null(1)) {
            auto name = s.text(1);
            if (!name) return skip();
            r.name.emplace(*name);
        }
        // The points text is parsed back into waypoints; a corrupt one is reported on stderr and
        // counted.
        auto points = reader.waypoints(*text);
        if (!points) {
            fmt::print(stderr, "db_load_state: skipping corrupt route {}: {}\n", *id, points.error());
            return skip();
        }
        r.points = std::move(*points);
        state.my_routes.push_back(std::move(r));
    });

    auto prefs = db->prepare("SELECT key, value FROM prefs");
    if (!prefs) return std::move(prefs).take_error();
    each_row(*prefs, [&] {
        auto key = prefs->text(0);
        auto value = prefs->text(1);
        // A pair with an unreadable key or value is dropped without counting; a later row with the
        // same key replaces the earlier one.
        if (key && value) state.prefs.insert_or_assign(std::string(*key), std::string(*value));
    });
    return state;
}

Result<void> db_save_dataset(App& app, std::string id, std::string color, bool visible, GpsDataArgument data) {
    auto db = open_db_to_write(app);
    if (!db) return std::move(db).take_error();
    // The argument becomes the stored text; text already in the writer's form is kept as given.
    std::string json = written_text(std::move(data));
    // On a conflict with a stored row, SQLite's OR REPLACE deletes that row and inserts this one,
    // so imported_at is renewed and the dataset moves to the end of the load order.
    auto stmt = db->prepare(
        "INSERT OR REPLACE INTO datasets (id, color, visible, data, imported_at)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_text(1, std::string_view(id));
    stmt->bind_text(2, std::string_view(color));
    // Stored as 0 or 1; loading treats any nonzero value as visible.
    stmt->bind_int64(3, visible ? 1 : 0);
    stmt->bind_text(4, std::string_view(json));
    stmt->bind_int64(5, library_timestamp());
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return {};
}

Result<void> db_remove_dataset(App& app, std::string id) {
    // Deleting an id that does not exist is not an error; the row count is not checked.
    auto db = run_once(app, "DELETE FROM datasets WHERE id = ?1", [&](Statement& s) { s.bind_text(1, std::string_view(id)); });
    if (!db) return std::move(db).take_error();
    return {};
}

Result<void> db_set_dataset_visibility(App& app, std::string id, bool visible) {
    // As with removal, an unknown id changes nothing and still succeeds.
    auto db = run_once(app, "UPDATE datasets SET visible = ?1 WHERE id = ?2", [&](Statement& s) {
        s.bind_int64(1, visible ? 1 : 0);
        s.bind_text(2, std::string_view(id));
    });
    if (!db) return std::move(db).take_error();
    return {};
}

Result<std::int64_t> db_add_waypoint(App& app, Waypoint wpt) {
    auto db = run_once(app,
                       "INSERT INTO my_waypoints (name, lat, lon, ele, sym, \"desc\", created_at)\n"
                       "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       [&](Statement& s) {
                           bind_waypoint(s, wpt);
                           // ?7 is created_at, which orders waypoints in db_load_state.
                           s.bind_int64(7, library_timestamp());
                       });
    if (!db) return std::move(db).take_error();
    // Read from the connection run_once returned, so it is this insert's row id.
    return db->last_insert_rowid();
}

Result<void> db_update_waypoint(App& app, std::int64_t id, Waypoint wpt) {
    auto db = run_once(app,
                       "UPDATE my_waypoints\n"
                       "                SET name = ?1, lat = ?2, lon = ?3, ele = ?4, sym = ?5, \"desc\" = ?6\n"
                       "              WHERE id = ?7",
                       [&](Statement& s) {
                           bind_waypoint(s, wpt);
                           s.bind_int64(7, id);
                       });
    if (!db) return std::move(db).take_error();
    // Zero changed rows means no row has this id, since SQLite counts every row the WHERE matched.
    if (db->changes() == 0) return fail(fmt::format("No waypoint with id {}", id));
    return {};
}

Result<void> db_delete_waypoint(App& app, std::int64_t id) {
    auto db = run_once(app, "DELETE FROM my_waypoints WHERE id = ?1", [&](Statement& s) { s.bind_int64(1, id); });
    if (!db) return std::move(db).take_error();
    return {};
}

Result<void> db_clear_waypoints(App& app) {
    // No parameters to bind; every waypoint row is deleted.
    auto db = run_once(app, "DELETE FROM my_waypoints", [](Statement&) {});
    if (!db) return std::move(db).take_error();
    return {};
}

Result<std::int64_t> db_add_route(App& app, Route route) {
    auto db = open_db_to_write(app);
    if (!db) return std::move(db).take_error();
    // The points text is a local so it outlives the bind and step that use it.
    std::string points = points_json(route);
    auto stmt = db->prepare("INSERT INTO my_routes (name, points, created_at) VALUES (?1, ?2, ?3)");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_text(1, route.name);
    stmt->bind_text(2, std::string_view(points));
    stmt->bind_int64(3, library_timestamp());
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    return db->last_insert_rowid();
}

Result<void> db_update_route(App& app, std::int64_t id, Route route) {
    auto db = open_db_to_write(app);
    if (!db) return std::move(db).take_error();
    std::string points = points_json(route);
    auto stmt = db->prepare("UPDATE my_routes SET name = ?1, points = ?2 WHERE id = ?3");
    if (!stmt) return std::move(stmt).take_error();
    stmt->bind_text(1, route.name);
    stmt->bind_text(2, std::string_view(points));
    stmt->bind_int64(3, id);
    auto row = stmt->step();
    if (!row) return std::move(row).take_error();
    // Same zero-changes test as db_update_waypoint, for routes.
    if (db->changes() == 0) return fail(fmt::format("No route with id {}", id));
    return {};
}

Result<void> db_delete_route(App& app, std::int64_t id) {
    auto db = run_once(app, "DELETE FROM my_routes WHERE id = ?1", [&](Statement& s) { s.bind_int64(1, id); });
    if (!db) return std::move(db).take_error();
    return {};
}

Result<void> db_set_pref(App& app, std::string key, std::string value) {
    // A later value for an existing key takes the place of the earlier one, given a uniqueness
    // constraint on key.
    auto db = run_once(app, "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)", [&](Statement& s) {
        s.bind_text(1, std::string_view(key));
        s.bind_text(2, std::string_view(value));
    });
    if (!db) return std::move(db).take_error();
    return {};
}

// The quoted names are the payload keys; their order matches the body's parameters after App&, and
// argument decoding stops at the first key that is missing or invalid.
std::vector<CommandSpec> db_commands() {
    return {
        command("db_load_state", db_load_state),
        command("db_save_dataset", db_save_dataset, Arg<std::string>{"id"}, Arg<std::string>{"color"},
                Arg<bool>{"visible"}, Arg<GpsDataArgument>{"data"}),
        command("db_remove_dataset", db_remove_dataset, Arg<std::string>{"id"}),
        command("db_set_dataset_visibility", db_set_dataset_visibility, Arg<std::string>{"id"},
                Arg<bool>{"visible"}),
        command("db_add_waypoint", db_add_waypoint, Arg<Waypoint>{"wpt"}),
        command("db_update_waypoint", db_update_waypoint, Arg<std::int64_t>{"id"}, Arg<Waypoint>{"wpt"}),
        command("db_delete_waypoint", db_delete_waypoint, Arg<std::int64_t>{"id"}),
        command("db_clear_waypoints", db_clear_waypoints),
        command("db_add_route", db_add_route, Arg<Route>{"route"}),
        command("db_update_route", db_update_route, Arg<std::int64_t>{"id"}, Arg<Route>{"route"}),
        command("db_delete_route", db_delete_route, Arg<std::int64_t>{"id"}),
        command("db_set_pref", db_set_pref, Arg<std::string>{"key"}, Arg<std::string>{"value"}),
    };
}

}  // namespace wm

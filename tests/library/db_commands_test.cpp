/*
 * Runs the database commands through their command specs. The fixture looks up each command by
 * name, parses a JSON payload into Args and runs it against a test app, and db_load_state reads
 * back what the other commands wrote. Rows the commands would never write are made through a
 * second sqlite connection to the same file. Some tests overwrite pages of that file directly to
 * check how a restore skips and counts unreadable rows. Results are compared as exact strings, so
 * key order, number format and separators in the answer all matter.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>

#include "command.h"
#include "db_commands.h"
#include "library_commands.h"
#include "library_db.h"
#include "test_app.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

// Every test works on the database file under app_'s data folder, through the commands and through
// raw connections to that same file.
class DbCommands : public ::testing::Test {
protected:
    // Scans the spec list in order and runs the first spec whose name matches. An unknown name
    // comes back as a failed Result, not an exception, so a misspelt command in a test shows up as
    // an error text.
    Result<std::string> run(std::string_view name, std::string_view payload) {
        for (const CommandSpec& spec : db_commands())
            if (spec.name == name) return spec.run(Args::parse(name, payload), app_);
        return fail("no such command");
    }

    // Records a nonfatal failure with the command, payload and error, then returns an empty string
    // so the test goes on and its following string comparison fails visibly too.
    std::string ok(std::string_view name, std::string_view payload) {
        auto r = run(name, payload);
        EXPECT_TRUE(r.ok()) << name << " " << payload << " -> " << r.error();
        return r.ok() ? *r : std::string();
    }

    // The whole library as db_load_state answers it, which is the reference every test checks its
    // writes against.
    std::string state() { return ok("db_load_state", "{}"); }

    // A plain connection for setting up rows the commands would never write.
    Database raw() {
        // Calls open_db first because the raw open below lacks SQLITE_OPEN_CREATE and needs the
        // file to exist. Its return code is not checked; Database takes the handle either way.
        EXPECT_TRUE(open_db(app_).ok());
        sqlite3* db = nullptr;
        sqlite3_open_v2((*app_.data_dir() / "wayfarrowmaps.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        return Database(db);
    }

    // May hold several statements separated by semicolons. An ASSERT inside this void helper ends
    // only the helper, not the calling test.
    void exec(std::string_view sql) {
        Database db = raw();
        auto r = db.execute(sql);
        ASSERT_TRUE(r.ok()) << r.error();
    }

    test::TestApp app_;
};

// The answer for a library with nothing in it; it has no "unreadable" key, which appears only once
// a restore has skipped a row.
constexpr const char* kEmptyState = R"({"datasets":[],"my_waypoints":[],"my_routes":[],"prefs":{}})";

// The list order is part of the contract: the vector comparison fails on any reordering, addition
// or removal.
TEST_F(DbCommands, TableNamesInOrder) {
    std::vector<std::string> names;
    for (const CommandSpec& spec : db_commands()) names.emplace_back(spec.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "db_load_state", "db_save_dataset", "db_remove_dataset", "db_set_dataset_visibility",
                         "db_add_waypoint", "db_update_waypoint", "db_delete_waypoint", "db_clear_waypoints",
                         "db_add_route", "db_update_route", "db_delete_route", "db_set_pref"}));
}

TEST_F(DbCommands, NewDatabaseRestoresEmpty) { EXPECT_EQ(state(), kEmptyState); }

// The ids inside wpt (99) and route (50) are ignored and the new row ids 1 are returned; a
// waypoint's unknown "color" key is dropped; lat 120 is stored with no range check; a waypoint may
// come as a positional array; a point's own "id":8 is kept inside the points; the second set_pref
// overwrites the first; integers come back with ".0".
TEST_F(DbCommands, SavesAndRestoresTheLibrary) {
    EXPECT_EQ(ok("db_save_dataset",
                 R"({"id":"ds-1","color":"#e6553a","visible":false,"data":{"source":"a.gpx","format":"gpx",)"
                 R"("waypoints":[{"lat":1,"lon":2,"color":"x"}],"tracks":[["t",[[[3,4,5.5,"2024-05-01T08:00:00.000000000Z"]]]]],"routes":[]}})"),
              "null");
    EXPECT_EQ(ok("db_add_waypoint", R"({"wpt":{"id":99,"name":"Camp","lat":120,"lon":-7.25,"ele":3,"sym":"Flag, Blue","desc":"d"}})"),
              "1");
    EXPECT_EQ(ok("db_add_waypoint", R"({"wpt":[null,null,0,0,null,null,null]})"), "2");
    EXPECT_EQ(ok("db_add_route", R"({"route":{"id":50,"name":"R","points":[{"lat":1,"lon":2},{"lat":3,"lon":4,"id":8}]}})"),
              "1");
    EXPECT_EQ(ok("db_set_pref", R"({"key":"basemap","value":"topo"})"), "null");
    EXPECT_EQ(ok("db_set_pref", R"({"key":"basemap","value":"satellite"})"), "null");
    EXPECT_EQ(state(),
              R"({"datasets":[{"id":"ds-1","color":"#e6553a","visible":false,"data":{"source":"a.gpx","format":"gpx",)"
              R"("waypoints":[{"name":null,"lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null}],)"
              R"("tracks":[{"name":"t","segments":[[{"lat":3.0,"lon":4.0,"ele":5.5,"time":"2024-05-01T08:00:00.000000000Z"}]]}],)"
              R"("routes":[]}}],)"
              R"("my_waypoints":[{"id":1,"name":"Camp","lat":120.0,"lon":-7.25,"ele":3.0,"sym":"Flag, Blue","desc":"d"},)"
              R"({"id":2,"name":null,"lat":0.0,"lon":0.0,"ele":null,"sym":null,"desc":null}],)"
              R"("my_routes":[{"id":1,"name":"R","points":[{"name":null,"lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null},)"
              R"({"id":8,"name":null,"lat":3.0,"lon":4.0,"ele":null,"sym":null,"desc":null}]}],)"
              R"("prefs":{"basemap":"satellite"}})");
    // The stored texts are the writer's bytes.
    Database db = raw();
    // Reads the stored row directly, bypassing the load command, to check what the writer actually
    // put on disk.
    auto stmt = db.prepare("SELECT points, created_at FROM my_routes");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->text(0).value_or(""),
              R"([{"name":null,"lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null},)"
              R"({"id":8,"name":null,"lat":3.0,"lon":4.0,"ele":null,"sym":null,"desc":null}])");
    std::int64_t created = stmt->int64(1).value_or(0);
    // created_at is whole seconds from the same clock as library_timestamp; five seconds of slack
    // allows for a slow run.
    EXPECT_LE(std::abs(created - library_timestamp()), 5);
}

// created_at is forced to 1000 and 2000 so that an update rewriting it would show up in the final
// check.
TEST_F(DbCommands, UpdatesKeepCreationTimeAndNeedAnExistingRow) {
    ASSERT_EQ(ok("db_add_waypoint", R"({"wpt":{"name":"a","lat":1,"lon":2}})"), "1");
    ASSERT_EQ(ok("db_add_route", R"({"route":{"name":"r","points":[]}})"), "1");
    exec("UPDATE my_waypoints SET created_at = 1000; UPDATE my_routes SET created_at = 2000;");

    // The same update twice must succeed both times, so an update that changes nothing is not
    // mistaken for a missing row. The id 5 inside wpt is ignored and the row keeps id 1.
    EXPECT_EQ(ok("db_update_waypoint", R"({"id":1,"wpt":{"id":5,"name":"b","lat":3,"lon":4,"ele":9}})"), "null");
    EXPECT_EQ(ok("db_update_waypoint", R"({"id":1,"wpt":{"id":5,"name":"b","lat":3,"lon":4,"ele":9}})"), "null");
    EXPECT_EQ(ok("db_update_route", R"({"id":1,"route":{"id":9,"name":null,"points":[{"lat":1,"lon":1}]}})"), "null");

    // A missing row fails with a message naming the id as given, including a negative one.
    auto missing_wpt = run("db_update_waypoint", R"({"id":99,"wpt":{"lat":3,"lon":4}})");
    ASSERT_FALSE(missing_wpt.ok());
    EXPECT_EQ(missing_wpt.error(), "No waypoint with id 99");
    auto missing_route = run("db_update_route", R"({"id":-42,"route":{"points":[]}})");
    ASSERT_FALSE(missing_route.ok());
    EXPECT_EQ(missing_route.error(), "No route with id -42");

    EXPECT_EQ(state(),
              R"({"datasets":[],"my_waypoints":[{"id":1,"name":"b","lat":3.0,"lon":4.0,"ele":9.0,"sym":null,"desc":null}],)"
              R"("my_routes":[{"id":1,"name":null,"points":[{"name":null,"lat":1.0,"lon":1.0,"ele":null,"sym":null,"desc":null}]}],)"
              R"("prefs":{}})");
    Database db = raw();
    auto stmt = db.prepare("SELECT (SELECT created_at FROM my_waypoints), (SELECT created_at FROM my_routes)");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->int64(0), 1000);
    EXPECT_EQ(stmt->int64(1), 2000);
}

// Deleting, removing or hiding an id that does not exist answers "null" and leaves the state byte
// for byte as it was.
TEST_F(DbCommands, MissingIdsDeleteNothingAndSucceed) {
    ASSERT_EQ(ok("db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})"), "1");
    ASSERT_EQ(ok("db_add_route", R"({"route":{"points":[]}})"), "1");
    ASSERT_EQ(ok("db_save_dataset", R"({"id":"a","color":"c","visible":true,"data":["s","f",[],[],[]]})"), "null");
    std::string before = state();
    EXPECT_EQ(ok("db_delete_waypoint", R"({"id":7})"), "null");
    EXPECT_EQ(ok("db_delete_route", R"({"id":7})"), "null");
    EXPECT_EQ(ok("db_remove_dataset", R"({"id":"b"})"), "null");
    EXPECT_EQ(ok("db_set_dataset_visibility", R"({"id":"b","visible":false})"), "null");
    EXPECT_EQ(state(), before);

    EXPECT_EQ(ok("db_set_dataset_visibility", R"({"id":"a","visible":false})"), "null");
    EXPECT_NE(state().find(R"("visible":false)"), std::string::npos);
    EXPECT_EQ(ok("db_delete_waypoint", R"({"id":1})"), "null");
    EXPECT_EQ(ok("db_delete_route", R"({"id":1})"), "null");
    EXPECT_EQ(ok("db_remove_dataset", R"({"id":"a"})"), "null");
    EXPECT_EQ(state(), kEmptyState);
}

// Ids keep counting after both a clear and a delete: 1 and 2, then 3 after the clear, then 4 after
// deleting 3.
TEST_F(DbCommands, IdsAreNeverReusedAfterClearing) {
    EXPECT_EQ(ok("db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})"), "1");
    EXPECT_EQ(ok("db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})"), "2");
    EXPECT_EQ(ok("db_clear_waypoints", "{}"), "null");
    EXPECT_EQ(state(), kEmptyState);
    EXPECT_EQ(ok("db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})"), "3");
    EXPECT_EQ(ok("db_delete_waypoint", R"({"id":3})"), "null");
    EXPECT_EQ(ok("db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})"), "4");
}

// Import times forced to 100 and 200 mean that "a", saved again, only lands after "b" if the new
// save sets a newer import time.
TEST_F(DbCommands, SavingADatasetAgainMovesItLast) {
    ok("db_save_dataset", R"({"id":"a","color":"red","visible":true,"data":["A","gpx",[],[],[]]})");
    ok("db_save_dataset", R"({"id":"b","color":"blue","visible":true,"data":["B","gpx",[],[],[]]})");
    exec("UPDATE datasets SET imported_at = 100 WHERE id = 'a'; UPDATE datasets SET imported_at = 200 WHERE id = 'b';");
    ok("db_save_dataset", R"({"id":"a","color":"green","visible":false,"data":["A2","kml",[],[],[]]})");
    EXPECT_EQ(state(),
              R"({"datasets":[{"id":"b","color":"blue","visible":true,"data":{"source":"B","format":"gpx","waypoints":[],"tracks":[],"routes":[]}},)"
              R"({"id":"a","color":"green","visible":false,"data":{"source":"A2","format":"kml","waypoints":[],"tracks":[],"routes":[]}}],)"
              R"("my_waypoints":[],"my_routes":[],"prefs":{}})");
}

// Every case must fail, name both the command and the offending argument, and leave the state
// unchanged. The id 1.0 is rejected because an integer is required; a string lat is reported
// against wpt, the argument that holds it.
TEST_F(DbCommands, BadArgumentsChangeNothing) {
    ASSERT_EQ(ok("db_add_waypoint", R"({"wpt":{"name":"keep","lat":1,"lon":2}})"), "1");
    std::string before = state();
    struct Case {
        const char* name;
        const char* payload;
        const char* names;  // the argument the message must name
    };
    const Case cases[] = {
        {"db_update_waypoint", R"({"id":1})", "wpt"},
        {"db_update_waypoint", R"({"id":1,"wpt":null})", "wpt"},
        {"db_update_waypoint", R"({"id":"1","wpt":{"lat":1,"lon":2}})", "id"},
        {"db_update_waypoint", R"({"id":1.0,"wpt":{"lat":1,"lon":2}})", "id"},
        {"db_add_waypoint", R"({"wpt":{"lat":"1","lon":2}})", "wpt"},
        {"db_delete_waypoint", R"({})", "id"},
        {"db_save_dataset", R"({"id":"a","color":"c","visible":"true","data":["s","f",[],[],[]]})", "visible"},
        {"db_save_dataset", R"({"id":"a","color":"c","visible":true,"data":{"source":"s"}})", "data"},
        {"db_set_pref", R"({"key":"basemap"})", "value"},
        {"db_add_route", R"({"route":{"name":"r"}})", "route"},
    };
    for (const auto& c : cases) {
        auto r = run(c.name, c.payload);
        ASSERT_FALSE(r.ok()) << c.name << " " << c.payload;
        EXPECT_NE(r.error().find(c.names), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.name), std::string::npos) << r.error();
    }
    EXPECT_EQ(state(), before);
    auto missing = run("db_update_waypoint", R"({"id":1})");
    EXPECT_EQ(missing.error(), "command db_update_waypoint missing required key wpt");
}

// The looser my_waypoints table is made before exec first calls open_db, so the waypoint inserts
// below go into this definition and can hold NULL and text where numbers are required.
TEST_F(DbCommands, UnreadableRowsAreSkippedAndCounted) {
    // Tables without the NOT NULL constraints, so that NULL can stand where a value is required.
    fs::create_directories(*app_.data_dir());
    {
        sqlite3* handle = nullptr;
        sqlite3_open_v2((*app_.data_dir() / "wayfarrowmaps.db").c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        Database db(handle);
        ASSERT_TRUE(db.execute(R"(CREATE TABLE my_waypoints (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, lat REAL,
                                   lon REAL, ele REAL, sym TEXT, "desc" TEXT, created_at INTEGER))")
                        .ok());
    }
    std::string good_data = R"({"source":"ok","format":"gpx","waypoints":[],"tracks":[],"routes":[]})";
    // Datasets: only good1 and visible2 restore, since 2 reads as visible and whitespace after the
    // text is accepted; the other six count as unreadable. Waypoints 1 and 6 restore and the other
    // five do not. Route 6, with a positional point, restores; the object, the duplicate key and
    // the blob name are the three unreadable routes.
    exec("INSERT INTO datasets VALUES ('good1', 'c', 1, '" + good_data + "', 1);"
         "INSERT INTO datasets VALUES ('notjson', 'c', 1, 'not json', 2);"
         "INSERT INTO datasets VALUES ('noroutes', 'c', 1, '{\"source\":\"s\",\"format\":\"f\",\"waypoints\":[],\"tracks\":[]}', 3);"
         "INSERT INTO datasets VALUES ('trailing', 'c', 1, '" + good_data + " x', 4);"
         "INSERT INTO datasets VALUES ('visible2', 'c', 2, '" + good_data + "  \n', 5);"
         "INSERT INTO datasets VALUES ('visibletext', 'c', 'yes', '" + good_data + "', 6);"
         "INSERT INTO datasets VALUES ('blob', 'c', 1, X'7B7D', 7);"
         "INSERT INTO datasets VALUES ('blobcolor', X'6363', 1, '" + good_data + "', 8);"
         "INSERT INTO my_waypoints VALUES (1, 'good', 45, -120, NULL, NULL, NULL, 1);"
         "INSERT INTO my_waypoints VALUES (2, 'textlat', 'abc', 1, NULL, NULL, NULL, 2);"
         "INSERT INTO my_waypoints VALUES (3, 'nulllat', NULL, 1, NULL, NULL, NULL, 3);"
         "INSERT INTO my_waypoints VALUES (4, X'FF', 1, 1, NULL, NULL, NULL, 4);"
         "INSERT INTO my_waypoints VALUES (5, 'textele', 1, 1, 'high', NULL, NULL, 5);"
         "INSERT INTO my_waypoints VALUES (6, 'good2', 1.5, 2, 7, 's', 'd', 6);"
         "INSERT INTO my_waypoints VALUES (7, CAST(X'C328' AS TEXT), 1, 1, NULL, NULL, NULL, 7);"
         "INSERT INTO my_routes VALUES (5, 'obj', '{}', 1);"
         "INSERT INTO my_routes VALUES (6, 'good', '[[null,null,1,2,null,null,null]]', 2);"
         "INSERT INTO my_routes VALUES (7, 'dup', '[{\"lat\":1,\"lat\":1,\"lon\":2}]', 3);"
         "INSERT INTO my_routes VALUES (8, X'6363', '[]', 4);"
         "INSERT INTO prefs VALUES ('basemap', 'topo');");
    // Only JSON parse failures are logged, with the row id and the parser's position; rows with
    // wrong column types are counted without a message.
    testing::internal::CaptureStderr();
    std::string restored = state();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(restored,
              R"({"datasets":[{"id":"good1","color":"c","visible":true,"data":{"source":"ok","format":"gpx","waypoints":[],"tracks":[],"routes":[]}},)"
              R"({"id":"visible2","color":"c","visible":true,"data":{"source":"ok","format":"gpx","waypoints":[],"tracks":[],"routes":[]}}],)"
              R"("my_waypoints":[{"id":1,"name":"good","lat":45.0,"lon":-120.0,"ele":null,"sym":null,"desc":null},)"
              R"({"id":6,"name":"good2","lat":1.5,"lon":2.0,"ele":7.0,"sym":"s","desc":"d"}],)"
              R"("my_routes":[{"id":6,"name":"good","points":[{"name":null,"lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null}]}],)"
              R"("prefs":{"basemap":"topo"},"unreadable":{"datasets":6,"my_waypoints":5,"my_routes":3}})");
    EXPECT_EQ(err,
              "db_load_state: skipping corrupt dataset notjson: expected value at line 1 column 1\n"
              "db_load_state: skipping corrupt dataset noroutes: missing field `routes` at line 1 column 55\n"
              "db_load_state: skipping corrupt dataset trailing: trailing characters at line 1 column 71\n"
              "db_load_state: skipping corrupt route 5: invalid type: map, expected a sequence at line 1 column 1\n"
              "db_load_state: skipping corrupt route 7: duplicate field `lat` at line 1 column 17\n");
}

// A stored text in the writer's own form goes into the answer as it is, any
// other the way the reader reads it and the writer writes it; a saved argument
// in that form is stored as it came, any other as the writer writes it.
TEST_F(DbCommands, DataTextsGoOutAndInAsTheWriterWritesThem) {
    // The text in the writer's own form: raw non-ASCII bytes, an escaped quote, -0.0, a tab
    // written as an escape, 1e-6 in exponent form and explicit nulls.
    const std::string written =
        R"({"source":"a.gpx","format":"gpx","waypoints":[{"id":4,"name":"Caf)" "\xC3\xA9" R"( \"x\"","lat":1.5,"lon":-0.0,"ele":null,"sym":null,"desc":"\t"}],)"
        R"("tracks":[{"name":null,"segments":[[{"lat":45.1234567,"lon":1e-6,"ele":812.3,"time":"2024-05-01T08:00:00.000000000Z"}]]}],"routes":[]})";
    struct Row {
        const char* id;
        std::string stored;
        std::string restored;
    };
    const Row rows[] = {
        {"written", written, written},
        {"spaces after", written + " \n", written},
        {"plain integer", R"({"source":"s","format":"f","waypoints":[{"lat":45,"lon":2}],"tracks":[],"routes":[]})",
         R"({"source":"s","format":"f","waypoints":[{"name":null,"lat":45.0,"lon":2.0,"ele":null,"sym":null,"desc":null}],"tracks":[],"routes":[]})"},
        {"unknown key", R"({"source":"s","format":"f","color":"#000","waypoints":[],"tracks":[],"routes":[]})",
         R"({"source":"s","format":"f","waypoints":[],"tracks":[],"routes":[]})"},
        {"array form", R"(["s","f",[],[["t",[[[3,4,null,null]]]]],[]])",
         R"({"source":"s","format":"f","waypoints":[],"tracks":[{"name":"t","segments":[[{"lat":3.0,"lon":4.0,"ele":null,"time":null}]]}],"routes":[]})"},
        {"escaped letter", R"({"source":"\u0073","format":"f","waypoints":[],"tracks":[],"routes":[]})",
         R"({"source":"s","format":"f","waypoints":[],"tracks":[],"routes":[]})"},
    };
    // Rising import times 1, 2, 3… make the datasets come back in the order of rows.
    int at = 0;
    for (const Row& r : rows) {
        Database db = raw();
        auto stmt = db.prepare("INSERT INTO datasets VALUES (?1, 'c', 1, ?2, ?3)");
        ASSERT_TRUE(stmt.ok());
        stmt->bind_text(1, std::string_view(r.id));
        stmt->bind_text(2, std::string_view(r.stored));
        stmt->bind_int64(3, ++at);
        ASSERT_TRUE(stmt->step().ok());
    }
    std::string expected = R"({"datasets":[)";
    // &r == rows is true only for the first row, so commas go between entries and not before the
    // first.
    for (const Row& r : rows) expected += std::string(&r == rows ? "" : ",") + R"({"id":")" + r.id + R"(","color":"c","visible":true,"data":)" + r.restored + "}";
    expected += R"(],"my_waypoints":[],"my_routes":[],"prefs":{}})";
    EXPECT_EQ(state(), expected);

    // Saved: the argument's own bytes when they are the writer's, else the writer's.
    for (const Row& r : rows) {
        // Emptying the table each time leaves exactly one row for the SELECT below to read.
        exec("DELETE FROM datasets");
        ASSERT_EQ(ok("db_save_dataset", R"({"id":"d","color":"c","visible":true,"data":)" + r.stored + "}"), "null") << r.id;
        Database db = raw();
        auto stmt = db.prepare("SELECT data FROM datasets");
        ASSERT_TRUE(stmt.ok() && *stmt->step());
        EXPECT_EQ(stmt->text(0).value_or(""), r.restored) << r.id;
    }
}

// A data text of about `bytes` bytes that reads as a dataset.
std::string large_data_sql(int bytes, const std::string& source) {
    return "'{\"source\":\"" + source + "\",\"format\":\"gpx\",\"waypoints\":[{\"lat\":1,\"lon\":2,\"desc\":\"' || "
           "printf('%.*c', " + std::to_string(bytes) + ", 'x') || '\"}],\"tracks\":[],\"routes\":[]}'";
}

// The needle is seven characters long, so start is the first character of the id. Only string ids
// in quotes match, so numeric waypoint ids such as {"id":1 are never collected.
std::vector<std::string> restored_ids(const std::string& state_json) {
    std::vector<std::string> ids;
    for (size_t at = state_json.find("{\"id\":\""); at != std::string::npos; at = state_json.find("{\"id\":\"", at + 1)) {
        const size_t start = at + 7;
        ids.push_back(state_json.substr(start, state_json.find('"', start) - start));
    }
    return ids;
}

// Expected: -5, 100, 150.5, then the three 200s by row id, with tie1 last because it was inserted
// again, then 300, and the text value after all numbers, as SQLite sorts values.
TEST_F(DbCommands, DatasetsComeInImportOrderWithTiesInRowOrder) {
    // Import times of every kind SQLite orders: ties, a real between integers,
    // text after numbers; large rows among small ones.
    struct Row {
        const char* id;
        const char* imported_at;
        int size;
    } rows[] = {
        {"late", "300", 0},     {"tie1", "200", 200000}, {"text", "'later'", 0}, {"early", "100", 0},
        {"tie2", "200", 0},     {"half", "150.5", 90000}, {"tie3", "200", 0},     {"first", "-5", 300000},
    };
    for (const Row& r : rows)
        exec(std::string("INSERT INTO datasets VALUES ('") + r.id + "', 'c', 1, " + large_data_sql(r.size, r.id) + ", " +
             r.imported_at + ");");
    // Removing and saving again changes row ids, not import times.
    exec("DELETE FROM datasets WHERE id = 'tie1';");
    exec("INSERT INTO datasets VALUES ('tie1', 'c', 1, " + large_data_sql(10, "tie1") + ", 200);");

    EXPECT_EQ(restored_ids(state()), (std::vector<std::string>{"first", "early", "half", "tie2", "tie3", "tie1",
                                                                "late", "text"}));
}

// Ten texts of 1 MiB each, with falling import times, so d9 comes first.
TEST_F(DbCommands, RestoreHoldsAboutOneDataTextAtATime) {
    constexpr int kDatasets = 10, kTextBytes = 1 << 20;
    for (int i = 0; i < kDatasets; ++i)
        exec("INSERT INTO datasets VALUES ('d" + std::to_string(i) + "', 'c', 1, " +
             large_data_sql(kTextBytes, "d" + std::to_string(i)) + ", " + std::to_string(kDatasets - i) + ");");
    sqlite3_int64 before = 0, peak = 0;
    // The reset flag 1 sets the peak to the current use, and the second call reads the peak
    // reached during the restore alone.
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &peak, 1);
    std::string restored = state();
    sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &peak, 0);
    EXPECT_EQ(restored_ids(restored).size(), static_cast<size_t>(kDatasets));
    EXPECT_EQ(restored_ids(restored).front(), "d9");
    // Sorting whole rows would hold every text at once (10 MiB and more).
    EXPECT_LT(peak, 4 * kTextBytes) << "SQLite's own memory peaked at " << peak << " bytes";
}

// The state checked at the end shows the datasets list empty with no "unreadable" key, while the
// waypoint and the pref still restore.
TEST_F(DbCommands, DamagedTableEndsItsListQuietly) {
    ok("db_save_dataset", R"({"id":"a","color":"c","visible":true,"data":["s","f",[],[],[]]})");
    ok("db_add_waypoint", R"({"wpt":{"name":"kept","lat":1,"lon":2}})");
    ok("db_set_pref", R"({"key":"basemap","value":"topo"})");
    std::int64_t root = 0, page_size = 0;
    {
        Database db = raw();
        auto stmt = db.prepare("SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = 'datasets'");
        ASSERT_TRUE(stmt.ok()) << stmt.error();
        ASSERT_TRUE(*stmt->step());
        root = stmt->int64(0).value_or(0);
        page_size = stmt->int64(1).value_or(0);
    }
    // Page 1 holds the file header and the schema; the root must be a later page so the schema
    // stays readable after the overwrite.
    ASSERT_GT(root, 1);
    // Overwrite the table's root page: the schema still reads, stepping the query fails.
    fs::path file = *app_.data_dir() / "wayfarrowmaps.db";
    std::string bytes = test::read_file(file);
    ASSERT_GE(bytes.size(), static_cast<size_t>(root * page_size));
    // Pages are numbered from 1, so the root page starts at (root - 1) * page_size.
    std::fill_n(bytes.begin() + (root - 1) * page_size, page_size, '\xff');
    test::write_file(file, bytes);

    EXPECT_EQ(state(),
              R"({"datasets":[],"my_waypoints":[{"id":1,"name":"kept","lat":1.0,"lon":2.0,"ele":null,"sym":null,"desc":null}],)"
              R"("my_routes":[],"prefs":{"basemap":"topo"}})");
    auto save = run("db_save_dataset", R"({"id":"b","color":"c","visible":true,"data":["s","f",[],[],[]]})");
    ASSERT_FALSE(save.ok());
    // SQLite's own message is passed through unchanged.
    EXPECT_EQ(save.error(), "database disk image is malformed");
}

// Stepping through the index fetches each table row by its id. The first row, d0, reads fine, and
// d1 through d3, left after the failure, are the three rows counted as unreadable.
TEST_F(DbCommands, RowsLeftAfterADamagedPageCountAsUnreadable) {
    // Each row fills a page of its own; the order comes from an index, so the
    // damage shows only when the second row itself is read.
    for (int i = 0; i < 4; ++i)
        exec("INSERT INTO datasets VALUES ('d" + std::to_string(i) + "', 'c', 1, " +
             large_data_sql(3000, "MARK-d" + std::to_string(i)) + ", " + std::to_string(i) + ");");
    exec("CREATE INDEX by_time ON datasets (imported_at);");
    std::int64_t page_size = 0;
    {
        Database db = raw();
        auto stmt = db.prepare("SELECT page_size FROM pragma_page_size");
        ASSERT_TRUE(stmt.ok() && *stmt->step());
        page_size = stmt->int64(0).value_or(0);
    }
    ASSERT_GT(page_size, 0);
    fs::path file = *app_.data_dir() / "wayfarrowmaps.db";
    std::string bytes = test::read_file(file);
    const size_t at = bytes.find("MARK-d1");
    ASSERT_NE(at, std::string::npos);
    // Rounds down to the start of the page holding the marker; for example, with 4096-byte pages,
    // offset 9000 becomes 8192.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at / page_size * page_size), page_size, '\xff');
    test::write_file(file, bytes);

    std::string restored = state();
    EXPECT_EQ(restored_ids(restored), std::vector<std::string>{"d0"});
    EXPECT_NE(restored.find(R"(,"unreadable":{"datasets":3,"my_waypoints":0,"my_routes":0}})"), std::string::npos)
        << restored.substr(restored.size() - 200);
}

// The data folder path carries an embedded NUL. Both commands must fail with a message naming the
// part before it, and must create no folder.
TEST_F(DbCommands, DataFolderWithANulByteCreatesNothing) {
    test::TempDir temp;
    test::TestApp app(fs::path(std::string((temp.path() / "a").native()) + std::string("\0b", 2)));
    for (const CommandSpec& spec : db_commands()) {
        if (spec.name != "db_load_state" && spec.name != "db_clear_waypoints") continue;
        auto r = spec.run(Args::parse(spec.name, "{}"), app);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "file name contains a NUL byte: " + (temp.path() / "a").native());
    }
    EXPECT_FALSE(fs::exists(temp.path() / "a"));
}

// library_timestamp counts whole seconds since 1970; the bounds only check that it is neither
// milliseconds nor zero.
TEST_F(DbCommands, TimestampIsWholeSecondsSince1970) {
    std::int64_t now = library_timestamp();
    EXPECT_GT(now, 1'700'000'000);  // after 2023
    EXPECT_LT(now, 4'102'444'800);  // before 2100
}

}  // namespace
}  // namespace wm

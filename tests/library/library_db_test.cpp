/*
 * Tests how the library database is opened and how its commands behave when the folder, file, disk
 * or a lock gets in the way. Commands are run by name through run(), which looks them up in
 * db_commands() and parses the payload, the same path the program takes. raw_open gives a second,
 * plain SQLite connection for setting up or inspecting the file from outside, and query_int and
 * query_texts read one value or one column. Helper classes mount a private tmpfs to make the disk
 * read-only or full, and hold an exclusive lock from another thread to test waiting and timeouts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "command.h"
#include "library_commands.h"
#include "library_db.h"
#include "process.h"
#include "test_app.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

// A second, plain connection to the same file, as another program would hold.
Database raw_open(const fs::path& file) {
    // READWRITE|CREATE creates the file if it is absent but not its folder, which is why a test
    // that opens the file before open_db creates the data folder first.
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return Database(db);
}

// Returns -1 for a failed prepare, a step error, no row or an unreadable first column, so a test
// that expects a real value sees any of these as a mismatch.
std::int64_t query_int(Database& db, std::string_view sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return -1;
    auto row = stmt->step();
    return row.ok() && *row ? stmt->int64(0).value_or(-1) : -1;
}

std::vector<std::string> query_texts(Database& db, std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = db.prepare(sql);
    if (!stmt) return out;
    for (;;) {
        auto row = stmt->step();
        if (!row.ok() || !*row) break;
        // A cell that text() does not return as text appears as "<not text>", so the row count
        // still matches what was selected.
        out.emplace_back(stmt->text(0).value_or("<not text>"));
    }
    return out;
}

// Finds the command by name in db_commands() and runs it with the payload parsed as its arguments;
// an unknown name fails with its own message.
Result<std::string> run(App& app, std::string_view name, std::string_view payload) {
    for (const CommandSpec& spec : db_commands())
        if (spec.name == name) return spec.run(Args::parse(name, payload), app);
    return fail("no such command");
}

// Dereferences data_dir(), so it only suits apps whose data folder is set.
fs::path db_file(const test::TestApp& app) { return *app.data_dir() / "wayfarrowmaps.db"; }

TEST(LibrarySchema, TextLayout) {
    // The length and newline count pin the schema text; the next test also rebuilds that text from
    // what SQLite stored, so any edit must keep both in step.
    EXPECT_EQ(kLibrarySchema.size(), 957u);
    EXPECT_EQ(std::count(kLibrarySchema.begin(), kLibrarySchema.end(), '\n'), 26);
    EXPECT_NE(kLibrarySchema.back(), '\n');
}

TEST(OpenDb, FirstStartCreatesFolderFileTablesAndVersion) {
    test::TempDir temp;
    test::TestApp app(temp.path() / "deep" / "er" / "data");
    // The umask can only be read by setting it, so it is set to 0 and restored at once; the mask
    // is used below to predict the new folders' mode.
    mode_t mask = umask(0);
    umask(mask);
    {
        auto db = open_db(app);
        ASSERT_TRUE(db.ok()) << db.error();
        EXPECT_EQ(query_int(*db, "PRAGMA user_version"), 1);
    }
    struct stat st {};
    ASSERT_EQ(stat((temp.path() / "deep").c_str(), &st), 0);
    // New folders get 0777 minus the umask; for example, a mask of 022 gives 0755.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
    ASSERT_TRUE(fs::is_regular_file(db_file(app)));

    // SQLite keeps each CREATE TABLE as written, minus "IF NOT EXISTS" and the
    // separators: put those back and the stored texts give the batch again.
    Database raw = raw_open(db_file(app));
    auto texts = query_texts(raw, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' ORDER BY rowid");
    // SQLite creates sqlite_sequence itself for AUTOINCREMENT tables, so it is excluded, leaving
    // the schema's four tables in creation order.
    ASSERT_EQ(texts.size(), 4u);
    std::string rebuilt;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string t = texts[i];
        ASSERT_EQ(t.rfind("CREATE TABLE ", 0), 0u) << t;
        // 13 is the length of "CREATE TABLE ", which is swapped for the IF NOT EXISTS form.
        t.replace(0, 13, "CREATE TABLE IF NOT EXISTS ");
        // Statements are joined by a semicolon, a newline and eight spaces, and the last one gets
        // only a semicolon, matching the schema's layout.
        rebuilt += (i ? ";\n        " : "") + t;
    }
    rebuilt += ';';
    EXPECT_EQ(rebuilt, kLibrarySchema);
}

TEST(OpenDb, VersionZeroIsStampedAndHigherVersionsStay) {
    test::TestApp app;
    ASSERT_TRUE(open_db(app).ok());
    {
        Database raw = raw_open(db_file(app));
        // Version 0 makes the file look fresh; the pref row checks that open_db runs the schema
        // again without losing existing data.
        ASSERT_TRUE(raw.execute("INSERT INTO prefs (key, value) VALUES ('basemap', 'topo'); PRAGMA user_version = 0;").ok());
    }
    {
        auto db = open_db(app);
        ASSERT_TRUE(db.ok()) << db.error();
        EXPECT_EQ(query_int(*db, "PRAGMA user_version"), 1);
        EXPECT_EQ(query_texts(*db, "SELECT value FROM prefs"), std::vector<std::string>{"topo"});
    }
    {
        Database raw = raw_open(db_file(app));
        // A version above the one open_db writes is left as it is, not lowered to 1.
        ASSERT_TRUE(raw.execute("PRAGMA user_version = 7;").ok());
    }
    auto db = open_db(app);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(query_int(*db, "PRAGMA user_version"), 7);
}

// A table that already exists with the schema's name but other columns survives, because the
// schema uses IF NOT EXISTS. The mismatch only shows when a command touches that table, and it
// comes back as SQLite's own message.
TEST(OpenDb, ForeignTablesAreLeftAndLaterStatementsFail) {
    test::TestApp app;
    fs::create_directories(*app.data_dir());
    {
        Database raw = raw_open(db_file(app));
        ASSERT_TRUE(raw.execute("CREATE TABLE datasets (name TEXT, size INTEGER)").ok());
    }
    auto db = open_db(app);
    ASSERT_TRUE(db.ok()) << db.error();
    EXPECT_EQ(query_texts(*db, "SELECT sql FROM sqlite_master WHERE name = 'datasets'"),
              std::vector<std::string>{"CREATE TABLE datasets (name TEXT, size INTEGER)"});

    auto save = run(app, "db_save_dataset",
                    R"({"id":"a","color":"red","visible":true,"data":["s","gpx",[],[],[]]})");
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error(), "table datasets has no column named id");

    auto load = run(app, "db_load_state", "{}");
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.error().rfind("no such column: id in SELECT id, color, visible, data FROM datasets", 0), 0u)
        << load.error();
    // The other tables still work.
    EXPECT_TRUE(run(app, "db_set_pref", R"({"key":"basemap","value":"topo"})").ok());
}

struct DbCall {
    const char* name;
    const char* payload;
};

// One valid payload for each command; the failure tests run them all and expect the same error
// from each.
const DbCall kEveryCommand[] = {
    {"db_load_state", "{}"},
    {"db_save_dataset", R"({"id":"a","color":"red","visible":true,"data":["s","gpx",[],[],[]]})"},
    {"db_remove_dataset", R"({"id":"a"})"},
    {"db_set_dataset_visibility", R"({"id":"a","visible":false})"},
    {"db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})"},
    {"db_update_waypoint", R"({"id":1,"wpt":{"lat":1,"lon":2}})"},
    {"db_delete_waypoint", R"({"id":1})"},
    {"db_clear_waypoints", "{}"},
    {"db_add_route", R"({"route":{"points":[]}})"},
    {"db_update_route", R"({"id":1,"route":{"points":[]}})"},
    {"db_delete_route", R"({"id":1})"},
    {"db_set_pref", R"({"key":"k","value":"v"})"},
};

TEST(OpenDb, FolderThatCannotBeMadeFailsEveryCommand) {
    test::TempDir temp;
    test::write_file(temp.path() / "blocker", "a file, not a folder");
    // In both setups the data folder cannot be created because part of the path is a regular file,
    // so every command reports the ENOTDIR text.
    const std::pair<fs::path, std::string> setups[] = {
        {temp.path() / "blocker" / "data", std::strerror(ENOTDIR)},  // a parent is a file
        {temp.path() / "blocker", std::strerror(ENOTDIR)},           // the folder itself is a file
    };
    for (const auto& [dir, expected] : setups) {
        test::TestApp app(dir);
        for (const DbCall& call : kEveryCommand) {
            auto r = run(app, call.name, call.payload);
            ASSERT_FALSE(r.ok()) << call.name;
            EXPECT_EQ(r.error(), expected) << call.name << " in " << dir;
        }
    }
    test::TestApp no_dir;
    // With data_dir_error set, every command fails with that message unchanged.
    no_dir.data_dir_error = "no home folder";
    for (const DbCall& call : kEveryCommand) {
        auto r = run(no_dir, call.name, call.payload);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no home folder") << call.name;
    }
}

// A tmpfs of our own, so that the database can be made read-only for real
// (permission bits do not stop root).
class TmpfsMount {
public:
    // mounted_ records whether the mount worked and error_ keeps errno, which the tests use to
    // skip rather than fail where a tmpfs cannot be mounted.
    explicit TmpfsMount(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir);
        // size=4m caps the filesystem, so a large save fills it quickly.
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m") == 0;
        error_ = errno;
    }
    ~TmpfsMount() {
        // MNT_DETACH unmounts lazily, so this does not fail while something still uses the mount.
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    int error() const { return error_; }
    bool remount(bool read_only) {
        // MS_REMOUNT changes the flags of the existing mount, and the size option is passed again
        // with it.
        return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | (read_only ? MS_RDONLY : 0), "size=4m") == 0;
    }

private:
    fs::path dir_;
    bool mounted_ = false;
    int error_ = 0;
};

// The filesystem is made read-only for real. Loading must still give the same state, every writing
// command must fail with SQLite's read-only message, and after remounting writable the state is
// unchanged.
TEST(OpenDb, ReadOnlyFileRestoresButRefusesWrites) {
    test::TempDir temp;
    TmpfsMount fs_mount(temp.path() / "mnt");
    if (!fs_mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(fs_mount.error());
    test::TestApp app(temp.path() / "mnt" / "data");
    ASSERT_TRUE(run(app, "db_save_dataset",
                    R"({"id":"a","color":"red","visible":true,"data":["s","gpx",[[null,"w",1,2,null,null,null]],[],[]]})")
                    .ok());
    ASSERT_TRUE(run(app, "db_add_waypoint", R"({"wpt":{"lat":1,"lon":2}})").ok());
    ASSERT_TRUE(run(app, "db_set_pref", R"({"key":"basemap","value":"topo"})").ok());
    auto before = run(app, "db_load_state", "{}");
    ASSERT_TRUE(before.ok()) << before.error();

    ASSERT_TRUE(fs_mount.remount(true)) << std::strerror(errno);
    auto restored = run(app, "db_load_state", "{}");
    ASSERT_TRUE(restored.ok()) << restored.error();
    EXPECT_EQ(*restored, *before);
    for (const DbCall& call : kEveryCommand) {
        // db_load_state is skipped because it only reads and is expected to succeed.
        if (std::string_view(call.name) == "db_load_state") continue;
        auto r = run(app, call.name, call.payload);
        ASSERT_FALSE(r.ok()) << call.name;
        EXPECT_EQ(r.error(), "attempt to write a readonly database") << call.name;
    }
    ASSERT_TRUE(fs_mount.remount(false)) << std::strerror(errno);
    auto after = run(app, "db_load_state", "{}");
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(*after, *before);
}

// A dataset of about `bytes` bytes of JSON: one waypoint with a long name.
std::string dataset_payload(std::string_view id, std::size_t bytes) {
    // The name of bytes letters makes up most of the payload, so bytes sets the size apart from
    // the small fixed wrapper.
    return R"({"id":")" + std::string(id) +
           R"(","color":"red","visible":true,"data":{"source":"s","format":"gpx","waypoints":[{"name":")" +
           std::string(bytes, 'n') + R"(","lat":1,"lon":2}],"tracks":[],"routes":[]}})";
}

std::uint64_t free_bytes(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return 0;
    // Free blocks times fragment size; 0 when statvfs fails.
    return static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
}

// A save far larger than the page cache spills pages into the file before it
// fails: on a full disk, and at the process's file-size limit. When the
// command answers, the file has its size again, no journal is left, the free
// space is back and the rows saved before read back.
TEST(OpenDb, AFailedSaveGivesItsSpaceBackBeforeItAnswers) {
    test::TempDir temp;
    TmpfsMount fs_mount(temp.path() / "mnt");
    if (!fs_mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(fs_mount.error());
    // Without this, going past the file-size limit raises SIGXFSZ, whose default action ends the
    // process instead of letting the write fail.
    ignore_file_size_signal();  // as the program does
    struct Case {
        const char* what;
        fs::path data;
        std::size_t bytes;
        rlim_t limit;  // RLIM_INFINITY: none
        const char* error;
    } cases[] = {
        {"full disk", temp.path() / "mnt" / "data", 20'000'000, RLIM_INFINITY, "database or disk is full"},
        {"file-size limit", temp.path() / "plain", 8'000'000, 1'000'000, "disk I/O error: File too large"},
    };
    // The full-disk case writes 20 MB into the 4 MB tmpfs; the limit case writes 8 MB against a 1
    // MB file-size limit in the ordinary temp folder.
    for (const Case& c : cases) {
        test::TestApp app(c.data);
        ASSERT_TRUE(run(app, "db_save_dataset", dataset_payload("early", 1000)).ok()) << c.what;
        ASSERT_TRUE(run(app, "db_add_waypoint", R"({"wpt":{"name":"kept","lat":1,"lon":2}})").ok()) << c.what;
        const auto size = fs::file_size(db_file(app));
        const auto free = free_bytes(c.data);
        const std::string payload = dataset_payload("big", c.bytes);

        Result<std::string> saved = fail("not run");
        {
            // The limit exists only inside this block, so the checks after it and the next case
            // run without it.
            std::optional<test::FileSizeLimit> limit;
            if (c.limit != RLIM_INFINITY) limit.emplace(c.limit);
            saved = run(app, "db_save_dataset", payload);
        }
        ASSERT_FALSE(saved.ok()) << c.what;
        EXPECT_EQ(saved.error(), c.error) << c.what;
        EXPECT_EQ(fs::file_size(db_file(app)), size) << c.what;
        EXPECT_FALSE(fs::exists(db_file(app).string() + "-journal")) << c.what;
        // Free space is only compared on the private tmpfs, whose usage nothing else changes.
        if (c.limit == RLIM_INFINITY) {
            EXPECT_EQ(free_bytes(c.data), free) << c.what << ": the disk is as it was";
        }

        Database db = raw_open(db_file(app));
        EXPECT_EQ(query_texts(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << c.what;
        EXPECT_EQ(query_texts(db, "SELECT id FROM datasets"), std::vector<std::string>{"early"}) << c.what;
        EXPECT_EQ(query_texts(db, "SELECT name FROM my_waypoints"), std::vector<std::string>{"kept"}) << c.what;
    }
}

// A failed write is undone by writing back the old content of every page it
// changed. Past the file-size limit no page can be written, not even back, so
// a library that already reaches beyond the limit (one saved before the limit
// was set) takes no change at all: each write fails with File too large before
// it touches the file, and the library stays whole and readable meanwhile.
TEST(OpenDb, ALibraryLargerThanTheFileSizeLimitRefusesChangesAndStaysReadable) {
    ignore_file_size_signal();  // as the program does
    test::TempDir temp;
    test::TestApp app(temp.path() / "data");
    ASSERT_TRUE(run(app, "db_add_waypoint", R"({"wpt":{"name":"kept","lat":1,"lon":2}})").ok());
    // Saved with no limit in place, so the file ends up well over the 6 MB limit set later.
    ASSERT_TRUE(run(app, "db_save_dataset", dataset_payload("big", 15'000'000)).ok());
    ASSERT_TRUE(run(app, "db_save_dataset", dataset_payload("late", 1'000'000)).ok());
    const auto size = fs::file_size(db_file(app));
    auto before = run(app, "db_load_state", "{}");
    ASSERT_TRUE(before.ok()) << before.error();
    const rlim_t limit = 6'000'000;
    // Every write must fail with this message, which names the file's size and the limit.
    const std::string refused = fmt::format(
        "File too large: the library file holds {} bytes, more than the file-size limit of {} bytes lets this "
        "program write, so no change can be saved in it",
        size, limit);

    struct Call {
        const char* name;
        const char* payload;
    } writes[] = {
        {"db_set_dataset_visibility", R"({"id":"late","visible":false})"},
        {"db_remove_dataset", R"({"id":"big"})"},
        {"db_add_waypoint", R"({"wpt":{"name":"new","lat":1,"lon":2}})"},
        {"db_update_waypoint", R"({"id":1,"wpt":{"name":"renamed","lat":1,"lon":2}})"},
        {"db_add_route", R"({"route":{"points":[]}})"},
        {"db_set_pref", R"({"key":"basemap","value":"topo"})"},
        {"db_save_dataset", R"({"id":"a","color":"red","visible":true,"data":["s","gpx",[],[],[]]})"},
        {"db_clear_waypoints", "{}"},
    };
    {
        test::FileSizeLimit lowered(limit);
        for (const Call& c : writes) {
            auto r = run(app, c.name, c.payload);
            // Mapping success to "saved" lets one comparison report both a wrong success and a
            // wrong message.
            EXPECT_EQ(r.ok() ? "saved" : r.error(), refused) << c.name;
            EXPECT_FALSE(fs::exists(db_file(app).string() + "-journal")) << c.name;
            auto state = run(app, "db_load_state", "{}");
            // After each refused write the loaded state must equal the state from before, so no
            // write has partly landed.
            EXPECT_TRUE(state.ok() && *state == *before) << c.name << ": " << (state.ok() ? "changed" : state.error());
        }
    }
    EXPECT_EQ(fs::file_size(db_file(app)), size);
    Database db = raw_open(db_file(app));
    EXPECT_EQ(query_texts(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // Once the limit is lifted the library takes changes again.
    EXPECT_TRUE(run(app, "db_set_dataset_visibility", R"({"id":"late","visible":false})").ok());
}

// Holds an exclusive lock on the library file from another connection for
// `hold`, then commits.
class LockHolder {
public:
    // The constructor waits until the thread has tried BEGIN EXCLUSIVE, so locked() is settled and
    // the lock is held when the test goes on.
    LockHolder(const fs::path& file, std::chrono::milliseconds hold) {
        thread_ = std::thread([this, file, hold] {
            Database db = raw_open(file);
            bool ok = db.execute("BEGIN EXCLUSIVE").ok();
            {
                std::lock_guard<std::mutex> lock(m_);
                locked_ = ok;
                ready_ = true;
            }
            cv_.notify_all();
            std::this_thread::sleep_for(hold);
            // COMMIT after the hold releases the lock; the destructor joins the thread, so the end
            // of the holder's scope waits until the lock is gone.
            if (ok) (void)db.execute("COMMIT");
        });
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return ready_; });
    }
    ~LockHolder() { thread_.join(); }
    bool locked() const { return locked_; }

private:
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool locked_ = false;
};

TEST(OpenDb, ShortLockIsWaitedOut) {
    test::TestApp app;
    ASSERT_TRUE(open_db(app).ok());
    // A one-second hold is waited out, so the pref write goes through once the holder commits.
    LockHolder holder(db_file(app), std::chrono::milliseconds(1000));
    ASSERT_TRUE(holder.locked());
    auto r = run(app, "db_set_pref", R"({"key":"basemap","value":"topo"})");
    ASSERT_TRUE(r.ok()) << r.error();
    auto state = run(app, "db_load_state", "{}");
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_NE(state->find(R"("prefs":{"basemap":"topo"})"), std::string::npos) << *state;
}

TEST(OpenDb, LockBeyondTheBusyTimeoutFails) {
    test::TestApp app;
    ASSERT_TRUE(open_db(app).ok());
    {
        // A 6.5-second hold outlasts the wait, so the write gives up with SQLite's locked message;
        // leaving the block joins the holder before the state is read.
        LockHolder holder(db_file(app), std::chrono::milliseconds(6500));
        ASSERT_TRUE(holder.locked());
        auto r = run(app, "db_set_pref", R"({"key":"basemap","value":"topo"})");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "database is locked");
    }
    auto state = run(app, "db_load_state", "{}");
    ASSERT_TRUE(state.ok()) << state.error();
    // prefs is still empty, which shows the failed write left nothing behind.
    EXPECT_NE(state->find(R"("prefs":{})"), std::string::npos) << *state;
}

}  // namespace
}  // namespace wm

/*
 * Wraps SQLite for the library. open_db creates the data folder and the library file, runs
 * kLibrarySchema and stamps user_version, then hands back a Database whose prepare and execute
 * produce Statements. A Statement keeps the first bind failure and reports it at the next step, so
 * a caller can bind a whole row without checking each call. A step that fails on a full disk or an
 * I/O error resets the statement, rolls back any open transaction and reads the file again before
 * returning the failure. open_db_to_write adds a check of the file's size against RLIMIT_FSIZE
 * before a changing command writes anything.
 */
#include "library_db.h"

#include <sqlite3.h>
#include <simdjson.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>

#include "process.h"

namespace wm {

// SQLite keeps each CREATE TABLE text as written, so this layout is what a
// database made by this program carries.
const std::string_view kLibrarySchema =
    "CREATE TABLE IF NOT EXISTS datasets (\n"
    "            id          TEXT PRIMARY KEY,\n"
    "            color       TEXT NOT NULL,\n"
    "            visible     INTEGER NOT NULL DEFAULT 1,\n"
    "            data        TEXT NOT NULL,\n"
    "            imported_at INTEGER NOT NULL\n"
    "        );\n"
    "        CREATE TABLE IF NOT EXISTS my_waypoints (\n"
    "            id         INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            name       TEXT,\n"
    "            lat        REAL NOT NULL,\n"
    "            lon        REAL NOT NULL,\n"
    "            ele        REAL,\n"
    "            sym        TEXT,\n"
    "            \"desc\"     TEXT,\n"
    "            created_at INTEGER NOT NULL\n"
    "        );\n"
    "        CREATE TABLE IF NOT EXISTS my_routes (\n"
    "            id         INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            name       TEXT,\n"
    "            points     TEXT NOT NULL,\n"
    "            created_at INTEGER NOT NULL\n"
    "        );\n"
    "        CREATE TABLE IF NOT EXISTS prefs (\n"
    "            key   TEXT PRIMARY KEY,\n"
    "            value TEXT NOT NULL\n"
    "        );";

void SqliteStatementFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

namespace {

// Extended result codes, switched on in open_db, keep the primary code in their low byte, so
// SQLITE_IOERR_WRITE (778) masks to SQLITE_IOERR (10).
bool is_write_failure(int rc) { return (rc & 0xff) == SQLITE_FULL || (rc & 0xff) == SQLITE_IOERR; }

std::string sqlite_message(sqlite3* db, int rc) {
    // With no handle there is no message for the connection, so the code's generic text is used
    // instead.
    if (!db) return sqlite3_errstr(rc);
    std::string message = sqlite3_errmsg(db);
    // "disk I/O error" alone hides what the system refused (past the
    // file-size limit: "File too large").
    if ((rc & 0xff) == SQLITE_IOERR)
        if (const int code = sqlite3_system_errno(db); code != 0) message += ": " + system_error_text(code);
    return message;
}

// A write that failed part-way (a full disk, the file-size limit) leaves the
// file grown by the pages it had spilled, and its journal hot: SQLite rolls
// that back only once the file is next read. Read it now, so the space comes
// back when the command fails rather than at the next one.
void end_failed_write(sqlite3* db, sqlite3_stmt* stmt) {
    // Reset first, so the failed statement is no longer running when the rollback and the read
    // below execute.
    sqlite3_reset(stmt);
    // Autocommit is off only while a transaction is still open; rolling it back means none of its
    // changes are kept.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // Any read of the file starts SQLite's rollback of the hot journal; reading the schema version
    // is a small read, and its result is ignored.
    sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
}

// Whether every page of the library's file lies within the file-size limit
// (open_db_to_write).
Result<void> check_writable_under_file_size_limit(const Database& db) {
    rlimit limit{};
    // When the limit cannot be read, or there is none, nothing is refused.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    const char* file = sqlite3_db_filename(db.get(), "main");
    struct stat st {};
    // With no file name or no size to compare, the check passes.
    if (!file || !*file || ::stat(file, &st) != 0) return {};
    // For example, a 3000-byte file under a 4096-byte limit passes, while a 5000-byte file fails
    // with both sizes in the message.
    if (static_cast<rlim_t>(st.st_size) <= limit.rlim_cur) return {};
    return fail(fmt::format(
        "{}: the library file holds {} bytes, more than the file-size limit of {} bytes lets this program write, so "
        "no change can be saved in it",
        system_error_text(EFBIG), static_cast<long long>(st.st_size), static_cast<unsigned long long>(limit.rlim_cur)));
}

}  // namespace

// ---- Statement ----

void Statement::bind_text(int index, std::string_view text) {
    // A text longer than SQLite accepts makes the bind return an error code, which bound records
    // for step to report.
    bound(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void Statement::bind_text(int index, const std::optional<std::string>& text) {
    if (text) bind_text(index, std::string_view(*text));
    else bound(sqlite3_bind_null(stmt_.get(), index));
}

void Statement::bind_double(int index, double value) { bound(sqlite3_bind_double(stmt_.get(), index, value)); }

void Statement::bind_double(int index, const std::optional<double>& value) {
    if (value) bind_double(index, *value);
    else bound(sqlite3_bind_null(stmt_.get(), index));
}

void Statement::bind_int64(int index, std::int64_t value) { bound(sqlite3_bind_int64(stmt_.get(), index, value)); }

void Statement::bound(int rc) {
    // Only the first failing bind's message is kept. step returns it without running the
    // statement, so a row with a missing parameter is never written.
    if (rc != SQLITE_OK && bind_error_.empty()) bind_error_ = sqlite3_errstr(rc);
}

Result<bool> Statement::step() {
    if (!bind_error_.empty()) return fail(bind_error_);
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite_message(db_, rc);
    // The message is taken before end_failed_write, because its rollback and read would replace
    // the connection's last error text.
    if (is_write_failure(rc)) end_failed_write(db_, stmt_.get());
    return fail(std::move(message));
}

void Statement::reset() {
    // The code sqlite3_reset returns repeats the last step's, which was seen then.
    sqlite3_reset(stmt_.get());
    // Clearing the recorded bind failure lets the statement run again once its parameters are
    // bound afresh.
    bind_error_.clear();
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }

std::optional<std::string_view> Statement::text(int column) const {
    // The type is checked first because sqlite3_column_text would turn an integer or a real into
    // text rather than report it.
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return std::nullopt;
    const unsigned char* p = sqlite3_column_text(stmt_.get(), column);
    if (!p) return std::nullopt;  // out of memory
    auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column));
    std::string_view s(reinterpret_cast<const char*>(p), size);
    // Bytes that are not UTF-8 read as absent, the same as a NULL.
    if (!simdjson::validate_utf8(s.data(), s.size())) return std::nullopt;
    return s;
}

std::optional<std::int64_t> Statement::int64(int column) const {
    if (sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_.get(), column));
}

std::optional<double> Statement::real(int column) const {
    int type = sqlite3_column_type(stmt_.get(), column);
    if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_.get(), column);
    // A whole number stored as an integer, such as 3, reads as 3.0.
    if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_.get(), column));
    return std::nullopt;
}

// ---- Database ----

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement of sql is compiled and the rest is ignored, so a batch of several
    // statements has to go through execute.
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        // sqlite3_error_offset gives the byte offset of the error within sql, or -1 when the error
        // has no position; only then is the bare message used.
        int offset = sqlite3_error_offset(db_.get());
        if (offset >= 0)
            return fail(fmt::format("{} in {} at offset {}", sqlite3_errmsg(db_.get()), sql, offset));
        return fail(sqlite_message(db_.get(), rc));
    }
    return Statement(db_.get(), stmt);
}

Result<void> Database::execute(std::string_view sql) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_.get(), p, static_cast<int>(end - p), &raw, &tail);
        // text covers just the current statement, and the error offset counts from its start. An
        // error in the third CREATE TABLE of kLibrarySchema therefore quotes only that table.
        std::string_view text(p, static_cast<size_t>((tail ? tail : end) - p));
        if (rc != SQLITE_OK) {
            sqlite3_finalize(raw);
            int offset = sqlite3_error_offset(db_.get());
            if (offset >= 0)
                return fail(fmt::format("{} in {} at offset {}", sqlite3_errmsg(db_.get()), text, offset));
            return fail(sqlite_message(db_.get(), rc));
        }
        p = tail ? tail : end;
        if (!raw) continue;  // only white space or a comment was left
        Statement stmt(db_.get(), raw);
        // Each statement is stepped until done and any rows it returns are dropped. Its Statement
        // is finalized at the end of the pass, before the next statement is prepared.
        for (;;) {
            auto row = stmt.step();
            if (!row) return std::move(row).take_error();
            if (!*row) break;
        }
    }
    return {};
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_.get()); }

// ---- open_db ----

Result<Database> open_db(const App& app) {
    auto dir = app.data_dir();
    if (!dir) return std::move(dir).take_error();

    // Checked before anything is created: the system would stop at the NUL and
    // make some other folder.
    const std::string& dir_text = dir->native();
    if (auto nul = dir_text.find('\0'); nul != std::string::npos)
        return fail("file name contains a NUL byte: " + dir_text.substr(0, nul));

    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);  // mkdir with 0777; the umask applies
    if (ec) return fail(ec.message());
    // A path that exists but is not a folder is refused with ENOTDIR's text.
    if (!std::filesystem::is_directory(*dir, ec))
        return fail(std::make_error_code(std::errc::not_a_directory).message());

    std::filesystem::path file = *dir / std::string(kLibraryFileName);
    const std::string& native = file.native();

    sqlite3* raw = nullptr;
    // NOMUTEX leaves out SQLite's per-connection mutex, so a Database must be used by one thread
    // at a time. URI lets a name starting with file: be read as a URI.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_EXRESCODE
    // is_write_failure and sqlite_message depend on extended codes. Where this open flag does not
    // exist, they are switched on just after opening.
    flags |= SQLITE_OPEN_EXRESCODE;
#endif
    int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
    Database db(raw);  // closes the half-open handle on every failure below
    if (rc != SQLITE_OK) return fail(sqlite_message(raw, rc));
#ifndef SQLITE_OPEN_EXRESCODE
    sqlite3_extended_result_codes(raw, 1);
#endif
    // Waits up to 5000 ms for another connection's lock before a step fails with SQLITE_BUSY.
    rc = sqlite3_busy_timeout(raw, 5000);
    if (rc != SQLITE_OK) return fail(sqlite_message(raw, rc));

    // The batch only adds tables that are missing, so an existing library keeps its tables as they
    // are.
    if (auto r = db.execute(kLibrarySchema); !r) return std::move(r).take_error();

    std::int64_t version = 0;
    {
        auto stmt = db.prepare("PRAGMA user_version");
        if (!stmt) return std::move(stmt).take_error();
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        // A user_version that does not read as an integer counts as 0.
        if (*row) version = stmt->int64(0).value_or(0);
    }
    // A new file reads 0 and is stamped 1. A version of 1 or more is left unchanged, so the stamp
    // is written once.
    if (version < 1) {
        if (auto r = db.execute(fmt::format("PRAGMA user_version = {};", 1)); !r) return std::move(r).take_error();
    }
    return db;
}

Result<Database> open_db_to_write(const App& app) {
    auto db = open_db(app);
    if (!db) return db;
    // This runs after opening so that the file exists and its size can be read; a file already
    // over the limit fails here, before any write.
    if (auto room = check_writable_under_file_size_limit(*db); !room) return std::move(room).take_error();
    return db;
}

}  // namespace wm

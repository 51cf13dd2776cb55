#pragma once
// The library database: one SQLite file in the application data folder, opened
// afresh by every db_ command and closed when the command returns.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wm {

// The schema batch, run on every open (CREATE TABLE IF NOT EXISTS only).
extern const std::string_view kLibrarySchema;
inline constexpr std::string_view kLibraryFileName = "wayfarrowmaps.db";

struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const;
};

// One prepared statement. Bound texts are not copied: they must outlive the
// last step.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

    void bind_text(int index, std::string_view text);
    void bind_text(int index, const std::optional<std::string>& text);  // NULL when absent
    void bind_double(int index, double value);
    void bind_double(int index, const std::optional<double>& value);  // NULL when absent
    void bind_int64(int index, std::int64_t value);

    // True for a row, false when done; fails with SQLite's message (also for a
    // value that could not be bound, such as a text beyond SQLite's limit),
    // with the system's error text after an I/O error's. A write that fails
    // on a full disk or at the file-size limit is rolled back, and the file
    // brought back to its size, before the failure is returned.
    Result<bool> step();

    // Back to before the first step; bind every parameter again before the next one.
    void reset();

    // Column readers for the current row; each gives nothing when the column
    // does not hold that type (NULL, a BLOB, text that is not UTF-8...).
    bool is_null(int column) const;
    std::optional<std::string_view> text(int column) const;
    std::optional<std::int64_t> int64(int column) const;
    std::optional<double> real(int column) const;  // an integer is converted

private:
    void bound(int rc);

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer> stmt_;
    std::string bind_error_;
};

struct SqliteCloser {
    void operator()(sqlite3* db) const;
};

// An open connection; closed when dropped.
class Database {
public:
    explicit Database(sqlite3* db) : db_(db) {}

    // Fails with SQLite's message, the statement and the offset of the error.
    Result<Statement> prepare(std::string_view sql);
    // Prepares and steps every statement of `sql` in turn; fails with the first error.
    Result<void> execute(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    sqlite3* get() const { return db_.get(); }

private:
    std::unique_ptr<sqlite3, SqliteCloser> db_;
};

// Opens (creating when needed) the library file in app.data_dir(), runs the
// schema batch and stamps version 1 on a version below 1. Fails with the data
// folder's, the file system's or SQLite's message of the first failing step.
Result<Database> open_db(const App& app);

// open_db for a command that changes the library. A failed write is undone
// by writing back the old content of each page it changed; a page past the
// process's file-size limit (RLIMIT_FSIZE) can be neither changed nor
// restored, which would leave the journal hot and every later read of the
// library failing until the limit goes. So a library file larger than the
// limit takes no change: this fails with File too large and the two sizes
// before anything is written.
Result<Database> open_db_to_write(const App& app);

}  // namespace wm

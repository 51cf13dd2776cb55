#pragma once
// A plain App for tests: a temp data folder, recorded events, main-thread tasks
// run at once, menu checks recorded.
#include <filesystem>
#include <optional>

#include <sys/resource.h>
#include <string>
#include <utility>
#include <vector>

#include "app.h"

namespace wm::test {

// A fresh folder under the system's temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class TestApp : public App {
public:
    TestApp();
    explicit TestApp(std::filesystem::path data_dir);

    Result<std::filesystem::path> data_dir() const override;
    void emit(std::string_view event, std::string_view json_payload) override;
    void run_on_main_thread(std::function<void()> task) override { task(); }
    void apply_menu_check(std::string_view id, bool checked) override;
    const Settings& settings() const override { return settings_; }

    Settings settings_;
    std::optional<std::string> data_dir_error;  // set to make data_dir() fail
    std::vector<std::pair<std::string, std::string>> events;       // (event, payload JSON)
    std::vector<std::pair<std::string, bool>> menu_checks;

    // The payloads of the events of one name, in order.
    std::vector<std::string> payloads(std::string_view event) const;

private:
    TempDir temp_;
    std::filesystem::path data_dir_;
};

// A file of the shared third-party test data (tests/data/...).
std::filesystem::path testdata(std::string_view relative);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// Lowers this process's file-size limit (RLIMIT_FSIZE, the soft one) to
// `bytes` for the object's life. Unless the process ignores SIGXFSZ, as the
// program does (ignore_file_size_signal), the first write past it ends the
// process. Nothing else the test writes (its log, a screenshot) may fall
// inside that life.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
};

}  // namespace wm::test

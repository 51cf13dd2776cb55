/*
 * Test support helpers: a temporary directory deleted with its contents on destruction, a TestApp
 * that records emitted events and menu checks in call order so tests can inspect them, binary file
 * read and write helpers, and a guard that lowers the file-size resource limit for its lifetime.
 * The default TestApp puts its data directory under its own TempDir's path.
 */
#include "test_app.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>

namespace wm::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "wm-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so templ holds the created directory's path
    // afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
}

TestApp::TestApp() : settings_(build_settings()), data_dir_(temp_.path() / "data") {}

TestApp::TestApp(std::filesystem::path data_dir)
    : settings_(build_settings()), data_dir_(std::move(data_dir)) {}

Result<std::filesystem::path> TestApp::data_dir() const {
    // Setting data_dir_error makes data_dir fail with that error instead of returning the path.
    if (data_dir_error) return fail(*data_dir_error);
    return data_dir_;
}

void TestApp::emit(std::string_view event, std::string_view json_payload) {
    events.emplace_back(std::string(event), std::string(json_payload));
}

void TestApp::apply_menu_check(std::string_view id, bool checked) {
    menu_checks.emplace_back(std::string(id), checked);
}

std::vector<std::string> TestApp::payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events)
        if (name == event) out.push_back(payload);
    return out;
}

std::filesystem::path testdata(std::string_view relative) {
    return std::filesystem::path(WM_TESTDATA_DIR) / relative;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit(RLIMIT_FSIZE) failed");
    rlimit lowered = old_;
    // Only the soft limit is lowered; the hard limit stays as it was, which lets the destructor
    // raise the soft limit back.
    lowered.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
}

// Any failure to restore the old limit is ignored here.
FileSizeLimit::~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }

}  // namespace wm::test

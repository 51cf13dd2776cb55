#include "gpx_export.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "gpx_writer.h"
#include "part_file.h"
#include "process.h"
#include "unicode.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The file an export replaces: the path itself, or what a link there leads
// to, so the link stays a link.
struct Target {
    fs::path path;
    std::optional<mode_t> mode;  // of the existing file; nothing when there is none
};

Result<Target> export_target(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Target{path, std::nullopt};
        return fail(system_error_text(errno));
    }
    // Never opened: a FIFO or a device in its place is refused, not written.
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? system_error_text(EISDIR) : "not a regular file");
    std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) return fail(system_error_text(errno));
    return Target{real.get(), static_cast<mode_t>(st.st_mode & 07777)};
}

}  // namespace

std::string gpx_export_path(const std::string& path) {
    if (to_lower_unicode(path).ends_with(".gpx")) return path;
    return path + ".gpx";
}

Result<std::string> export_gpx_to_file(const GpsData& data, const std::string& path) {
    const std::string final_path = gpx_export_path(path);
    auto failed = [&](const std::string& error) { return fail("Write failed for " + final_path + ": " + error); };
    // The system would stop at the NUL and write some other file.
    if (final_path.find('\0') != std::string::npos) return failed("File name contains a NUL byte");

    auto target = export_target(final_path);
    if (!target) return failed(target.error());
    fs::path folder = target->path.parent_path();
    if (folder.empty()) folder = ".";

    auto part = PartFile::create_in(folder, 0666);
    if (!part) return failed(part.error());
    if (auto written = part->write(write_gpx(data)); !written) return failed(written.error());
    if (target->mode)
        if (auto moded = part->set_mode(*target->mode); !moded) return failed(moded.error());
    // On the disk before it replaces the old file, so a crash leaves one of the two whole.
    if (auto flushed = part->flush(); !flushed) return failed(flushed.error());
    if (auto closed = part->close(); !closed) return failed(closed.error());
    if (int code = part->commit(target->path); code != 0) return failed(system_error_text(code));
    return final_path;
}

}  // namespace wm

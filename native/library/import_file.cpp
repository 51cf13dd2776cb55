#include "import_file.h"

#include <cerrno>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_source.h"
#include "gpx_reader.h"
#include "kml_reader.h"
#include "kmz_reader.h"
#include "process.h"
#include "unicode.h"
#include "unique_fd.h"

namespace wm {
namespace {

// The last component, or nothing when the path has none.
std::optional<std::string_view> last_component(std::string_view path) {
    std::size_t end = path.size();
    for (;;) {
        while (end > 0 && path[end - 1] == '/') --end;
        if (end == 0) return std::nullopt;
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view c = path.substr(start, end - start);
        if (c == ".") {
            end = start;
            continue;
        }
        if (c == "..") return std::nullopt;
        return c;
    }
}

// Opens a regular file for reading. The open does not wait, so a FIFO or a
// device is refused before anything blocks on it; the reads then block again.
Result<UniqueFd> open_read(const std::string& path) {
    // The system would stop at the NUL and open some other file.
    if (path.find('\0') != std::string::npos) return fail("File name contains a NUL byte");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(system_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("Not a regular file");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return fail(system_error_text(errno));
    return fd;
}

Result<GpsData> import_gpx(const std::string& path, const std::string& name) {
    Result<UniqueFd> fd = open_read(path);
    if (!fd) return fail("Cannot open " + name + ": " + fd.error());
    FdSource source(fd->get());
    Result<GpsData> data = read_gpx(source, name, "gpx");
    if (!data) return fail("GPX parse error in " + name + ": " + data.error());
    return data;
}

Result<GpsData> import_gdb(const Settings& settings, const std::string& path, const std::string& name) {
    // gpsbabel opens the file itself; it would wait for ever on a FIFO.
    if (Result<UniqueFd> fd = open_read(path); !fd) return fail("Cannot open " + name + ": " + fd.error());
    Result<ProcessOutput> run = run_capture("gpsbabel", gpsbabel_gdb_args(path));
    if (!run) return fail(gpsbabel_not_found_message(settings));
    if (!run->succeeded()) return fail("gpsbabel failed on " + name + ": " + lossy_utf8(std::move(run->err)));
    MemorySource source(run->out);
    Result<GpsData> data = read_gpx(source, name, "gdb");
    if (!data) return fail("GPX parse error in " + name + ": " + data.error());
    return data;
}

// The whole file, when it holds at most `limit` bytes.
Result<std::string> read_whole(const std::string& path, std::size_t limit) {
    Result<UniqueFd> fd = open_read(path);
    if (!fd) return std::move(fd).take_error();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(system_error_text(errno));
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return fail(system_error_text(EFBIG));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    FdSource source(fd->get());
    char chunk[65536];
    for (;;) {
        Result<std::size_t> n = source.read(chunk, sizeof chunk);
        if (!n) return std::move(n).take_error();
        if (*n == 0) break;
        // The file may have grown since.
        if (*n > limit - bytes.size()) return fail(system_error_text(EFBIG));
        bytes.append(chunk, *n);
    }
    return bytes;
}

Result<GpsData> import_kml(const std::string& path, const std::string& name) {
    // Held whole in memory, so bounded as the KML inside a KMZ is.
    Result<std::string> text = read_whole(path, kKmzMaxKmlBytes);
    if (!text) return fail("Cannot read " + name + ": " + text.error());
    if (!is_valid_utf8(*text)) return fail("Cannot read " + name + ": stream did not contain valid UTF-8");
    return read_kml(*text, name, "kml");
}

Result<GpsData> import_kmz(const std::string& path, const std::string& name) {
    Result<UniqueFd> fd = open_read(path);
    if (!fd) return fail("Cannot open " + name + ": " + fd.error());
    return read_kmz(std::move(*fd), name);
}

}  // namespace

std::string import_display_name(std::string_view path) {
    return std::string(last_component(path).value_or(path));
}

std::string import_extension(std::string_view path) {
    const std::optional<std::string_view> c = last_component(path);
    if (!c) return {};
    const std::size_t dot = c->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return to_lower_unicode(c->substr(dot + 1));
}

std::vector<std::string> gpsbabel_gdb_args(const std::string& path) {
    return {"-w", "-t", "-r", "-i", "gdb", "-f", path, "-o", "gpx", "-F", "-"};
}

std::string gpsbabel_not_found_message(const Settings& settings) {
    return "gpsbabel was not found. Install it to import Garmin GDB files (macOS: brew install gpsbabel; "
           "Windows: download it from " +
           settings.gpsbabel_site_url + "; Linux: apt install gpsbabel).";
}

Result<GpsData> import_file(const Settings& settings, const std::string& path) {
    const std::string name = import_display_name(path);
    const std::string ext = import_extension(path);
    if (ext == "gpx") return import_gpx(path, name);
    if (ext == "kml") return import_kml(path, name);
    if (ext == "kmz") return import_kmz(path, name);
    if (ext == "gdb") return import_gdb(settings, path, name);
    return fail("Unsupported format: ." + ext);
}

}  // namespace wm

#include "import_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <simdjson.h>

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
#include "xml_reader.h"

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

// A file of at most `limit` bytes, handed on in whole UTF-8 characters and
// checked as it goes. Its first failure stays: a read error (the file grown
// past the limit included) or text that is not UTF-8.
class CheckedUtf8File : public ByteSource {
public:
    CheckedUtf8File(int fd, std::size_t limit) : file_(fd), limit_(limit) {}

    Result<std::size_t> read(char* dst, std::size_t max) override {
        if (read_error_) return fail(*read_error_);
        if (invalid_) return fail(kInvalid);
        for (;;) {
            std::size_t n = carry_size_;
            std::memcpy(dst, carry_, n);
            carry_size_ = 0;
            Result<std::size_t> got = raw_read(dst + n, max - n);
            if (!got) return got;
            if (*got == 0) {
                if (n == 0) return std::size_t{0};
                invalid_ = true;  // the file ends inside a character
                return fail(kInvalid);
            }
            n += *got;
            const std::size_t complete = complete_utf8_prefix(std::string_view(dst, n));
            carry_size_ = n - complete;
            std::memcpy(carry_, dst + complete, carry_size_);
            if (complete == 0) continue;
            if (!simdjson::validate_utf8(dst, complete)) {
                invalid_ = true;
                return fail(kInvalid);
            }
            return complete;
        }
    }

    // Reads what is left, so that bad text or a read error further on is known too.
    void drain() {
        std::string chunk(65536, '\0');
        for (;;) {
            Result<std::size_t> got = invalid_ ? raw_read(chunk.data(), chunk.size()) : read(chunk.data(), chunk.size());
            if (read_error_ || (got && *got == 0)) return;
        }
    }

    const std::optional<std::string>& read_error() const { return read_error_; }
    bool invalid() const { return invalid_; }

private:
    static constexpr const char* kInvalid = "stream did not contain valid UTF-8";

    Result<std::size_t> raw_read(char* dst, std::size_t max) {
        Result<std::size_t> got = file_.read(dst, max);
        if (!got) {
            read_error_ = got.error();
            return got;
        }
        // The file may have grown since it was measured.
        if (*got > limit_ - total_) {
            read_error_ = system_error_text(EFBIG);
            return fail(*read_error_);
        }
        total_ += *got;
        return got;
    }

    FdSource file_;
    std::size_t limit_;
    std::size_t total_ = 0;
    char carry_[4] = {};
    std::size_t carry_size_ = 0;
    bool invalid_ = false;
    std::optional<std::string> read_error_;
};

Result<GpsData> import_kml(const std::string& path, const std::string& name) {
    // Bounded as the KML inside a KMZ is, and read as it streams: a failing
    // read and then text that is not UTF-8 outrank any markup error, as if
    // the whole file had been read and checked first.
    Result<UniqueFd> fd = open_read(path);
    if (!fd) return fail("Cannot read " + name + ": " + fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail("Cannot read " + name + ": " + system_error_text(errno));
    if (static_cast<std::uintmax_t>(st.st_size) > kKmzMaxKmlBytes)
        return fail("Cannot read " + name + ": " + system_error_text(EFBIG));
    CheckedUtf8File file(fd->get(), kKmzMaxKmlBytes);
    // Any single token fits, as it would in the file read whole.
    XmlReader xml(file, std::size_t{64} << 10, kKmzMaxKmlBytes + 1);
    Result<GpsData> data = read_kml(xml, name, "kml");
    if (data) return data;
    file.drain();
    if (file.read_error()) return fail("Cannot read " + name + ": " + *file.read_error());
    if (file.invalid()) return fail("Cannot read " + name + ": stream did not contain valid UTF-8");
    return data;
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

#include "device_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "garmin_device.h"
#include "path_text.h"
#include "process.h"
#include "unicode.h"
#include "unique_fd.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotConnected =
    "That location isn't a connected Garmin device. Re-detect devices and try again.";

Result<void> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("Cannot create {}: {}", path_text(folder), system_error_text(ec.value())));
    return {};
}

std::string clean_file_name(const std::string& filename) {
    std::string name;
    for (char c : filename)
        if (c != '/' && c != ':' && c != '\\') name += c;
    return name;
}

bool all_white_space(const std::string& text) { return trim_white_space(text).empty(); }

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An embedded NUL would make the kernel see a shorter, different path.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// The temporary file of one write. It is made fresh: a stale plain file of
// that name is removed first; a link (or anything else) in its place is
// neither followed nor removed, so the write fails. Unless committed, the file
// is removed again, so a failed write leaves nothing to fill a small card.
class PartFile {
public:
    // Fails with the system error's text.
    static Result<PartFile> create(const fs::path& path, mode_t mode) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
            if (S_ISREG(st.st_mode) && ::unlink(path.c_str()) != 0) return fail(system_error_text(errno));
        }
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd) return fail(system_error_text(errno));
        return PartFile(std::move(fd), path);
    }

    PartFile(PartFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() {
        if (path_.empty()) return;
        fd_.reset();
        ::unlink(path_.c_str());
    }

    int fd() const { return fd_.get(); }

    // fsync, repeated while a signal interrupts it.
    Result<void> flush() {
        int rc;
        do {
            rc = ::fsync(fd_.get());
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return fail(system_error_text(errno));
        return {};
    }

    // A failing close can still mean lost data (network and FUSE file systems).
    Result<void> close() {
        if (::close(fd_.release()) != 0 && errno != EINTR) return fail(system_error_text(errno));
        return {};
    }

    // Moves the file to its final name; the finalize message when that fails.
    Result<void> commit(const fs::path& final_path) {
        const fs::path temp = std::exchange(path_, {});
        if (::rename(temp.c_str(), final_path.c_str()) != 0) return finalize_error(temp, final_path, errno);
        return {};
    }

private:
    PartFile(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    fs::path path_;  // empty once committed
};

// A map file to copy, opened for reading: only a regular file, so a FIFO
// cannot block the command and an endless device cannot fill the card.
struct MapSource {
    UniqueFd fd;
    mode_t mode;
};

Result<MapSource> open_map_source(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return fail(system_error_text(errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a regular file", path_text(path)));
    return MapSource{std::move(fd), static_cast<mode_t>(st.st_mode & 07777)};
}

// Copies what is left of `in` to `out`. (libstdc++'s copy_file reports a
// short sendfile, a full disk, as EIO.)
Result<void> copy_contents(int in, int out) {
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) return {};
        if (auto written = write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))); !written)
            return written;
    }
}

}  // namespace

Result<fs::path> ensure_connected_device(const Settings& settings, const std::string& root) {
    for (auto& device : detect_devices(settings))
        if (device.root == root) return std::move(device.volume);
    return fail(kNotConnected);
}

Error finalize_error(const fs::path& temp, const fs::path& final_path, int error_code) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(fmt::format("Finalize failed for {}: {}", path_text(final_path), system_error_text(error_code)));
}

Result<std::string> deploy_to_device(const Settings& settings, const std::string& device_root,
                                     const std::string& filename, const std::string& gpx_content) {
    auto volume = ensure_connected_device(settings, device_root);
    if (!volume) return std::move(volume).take_error();

    const fs::path folder = *volume / "Garmin" / "GPX";
    if (auto made = create_folder(folder); !made) return std::move(made).take_error();

    std::string name = clean_file_name(filename);
    if (all_white_space(name)) name = "wayfarrowmaps_export";
    if (!ends_with(to_lower_unicode(name), ".gpx")) name += ".gpx";

    const fs::path final_path = folder / name;
    fs::path temp = final_path;
    temp.replace_extension("gpx.part");

    auto write_failed = [&](const std::string& error) {
        return fail(fmt::format("Write failed for {}: {}", path_text(temp), error));
    };
    if (has_nul(temp)) return write_failed(system_error_text(EINVAL));
    auto part = PartFile::create(temp, 0666);
    if (!part) return write_failed(part.error());
    if (auto written = write_all(part->fd(), gpx_content); !written) return write_failed(written.error());
    if (auto flushed = part->flush(); !flushed) return fail(fmt::format("Flush failed: {}", flushed.error()));
    if (auto closed = part->close(); !closed) return write_failed(closed.error());
    if (auto moved = part->commit(final_path); !moved) return std::move(moved).take_error();
    return path_text(final_path);
}

Result<std::string> install_map_to_device(const Settings& settings, const std::string& device_root,
                                          const std::string& map_path) {
    auto volume = ensure_connected_device(settings, device_root);
    if (!volume) return std::move(volume).take_error();

    auto copy_failed = [](const std::string& error) { return fail(fmt::format("Copy failed: {}", error)); };
    // Before any look at the device: the system would stop at the NUL.
    if (has_nul(map_path)) return copy_failed(system_error_text(EINVAL));
    std::optional<std::string> name = last_component(map_path);
    if (!name || !is_valid_utf8(*name)) return fail("Invalid map file path");
    std::string extension = to_lower_unicode(name_extension(*name).value_or(""));

    fs::path folder = *volume / "Garmin";
    if (extension == "kmz")
        folder /= "CustomMaps";
    else if (extension != "img")
        return fail(fmt::format("Unsupported map format: .{} (expected .img or .kmz)", extension));

    if (auto made = create_folder(folder); !made) return std::move(made).take_error();

    const fs::path final_path = folder / *name;
    struct stat st;
    if (::stat(final_path.c_str(), &st) == 0)
        return fail(fmt::format(
            "{} already exists on the device. Rename the source file or delete it from the device first.",
            path_text(final_path)));

    const fs::path temp = folder / (*name + ".part");
    auto source = open_map_source(map_path);
    if (!source) return copy_failed(source.error());
    // The copy keeps the source's permission bits, whatever the file-creation mask.
    auto part = PartFile::create(temp, source->mode);
    if (!part) return copy_failed(part.error());
    if (auto copied = copy_contents(source->fd.get(), part->fd()); !copied) return copy_failed(copied.error());
    if (::fchmod(part->fd(), source->mode) != 0) return copy_failed(system_error_text(errno));
    // Flushed before the rename, so an unplug after "installed" cannot leave a
    // truncated map under its final name.
    if (auto flushed = part->flush(); !flushed) return fail(fmt::format("Flush failed: {}", flushed.error()));
    if (auto closed = part->close(); !closed) return copy_failed(closed.error());
    if (auto moved = part->commit(final_path); !moved) return std::move(moved).take_error();
    return path_text(final_path);
}

}  // namespace wm

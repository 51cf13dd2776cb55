#include "device_writer.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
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

Result<void> write_all(int fd, const std::string& bytes) {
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

// Copies `from` to `to` (created or emptied) with the source's permission
// bits; the system error's text on failure, what was written staying.
// (libstdc++'s copy_file reports a short sendfile, a full disk, as EIO.)
Result<void> copy_file_contents(const fs::path& from, const fs::path& to) {
    if (has_nul(from) || has_nul(to)) return fail(system_error_text(EINVAL));
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail(system_error_text(errno));
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return fail(system_error_text(errno));
    if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
    const mode_t mode = st.st_mode & 07777;
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!out) return fail(system_error_text(errno));
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        buf.resize(static_cast<std::size_t>(n));
        if (auto written = write_all(out.get(), buf); !written) return written;
        buf.resize(1 << 16);
    }
    if (::fchmod(out.get(), mode) != 0) return fail(system_error_text(errno));
    if (::close(out.release()) != 0 && errno != EINTR) return fail(system_error_text(errno));
    return {};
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

    auto write_failed = [&](int code) {
        return fail(fmt::format("Write failed for {}: {}", path_text(temp), system_error_text(code)));
    };
    if (has_nul(temp)) return write_failed(EINVAL);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return write_failed(errno);
    if (auto written = write_all(fd.get(), gpx_content); !written)
        return fail(fmt::format("Write failed for {}: {}", path_text(temp), written.error()));

    int rc;
    do {
        rc = ::fsync(fd.get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(fmt::format("Flush failed: {}", system_error_text(errno)));

    // A failing close can still mean lost data (network and FUSE file systems).
    if (::close(fd.release()) != 0 && errno != EINTR) return write_failed(errno);

    if (::rename(temp.c_str(), final_path.c_str()) != 0) return finalize_error(temp, final_path, errno);
    return path_text(final_path);
}

Result<std::string> install_map_to_device(const Settings& settings, const std::string& device_root,
                                          const std::string& map_path) {
    auto volume = ensure_connected_device(settings, device_root);
    if (!volume) return std::move(volume).take_error();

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
    if (auto copied = copy_file_contents(map_path, temp); !copied)
        return fail(fmt::format("Copy failed: {}", copied.error()));

    if (::rename(temp.c_str(), final_path.c_str()) != 0) return finalize_error(temp, final_path, errno);
    return path_text(final_path);
}

}  // namespace wm

#include "device_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "garmin_device.h"
#include "garmin_img.h"
#include "part_file.h"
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

// FAT volumes (every Garmin) refuse these in a name: they are dropped.
bool fat_refuses(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool all_white_space(std::string_view text) { return trim_white_space(text).empty(); }

constexpr std::string_view kFallbackName = "wayfarrowmaps_export";

// The device name `cleaned`, whose last `ending` bytes are its extension,
// with a stem that shows: leading dots go (a name that starts with one is
// hidden: "???.img" would be ".img", "?.trip.gpx" ".trip.gpx"), and a stem
// that is then empty, or white space once cleaning took something away, becomes
// the fallback name. White space the user named stays as named.
std::string with_a_stem(std::string cleaned, std::size_t ending, bool cleaning_took_some) {
    if (ending > cleaned.size()) return cleaned;
    const std::string_view name(cleaned);
    std::string_view stem = name.substr(0, name.size() - ending);
    const std::size_t dots = std::min(stem.find_first_not_of('.'), stem.size());
    stem.remove_prefix(dots);
    if (stem.empty() || ((cleaning_took_some || dots > 0) && all_white_space(stem))) stem = kFallbackName;
    return std::string(stem).append(name.substr(name.size() - ending));
}

bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An embedded NUL would make the kernel see a shorter, different path.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// The final name must fit the volume: 255 bytes fit every file system a
// device may carry (FAT counts UTF-16 units, never more than the bytes).
constexpr std::size_t kMaxNameBytes = 255;

Result<void> check_name_length(const std::string& name) {
    if (name.size() <= kMaxNameBytes) return {};
    return fail(fmt::format("The file name is too long for the device ({} bytes; at most {}): {}", name.size(),
                            kMaxNameBytes, name));
}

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

Error finalize_error(const fs::path& final_path, int error_code) {
    return fail(fmt::format("Finalize failed for {}: {}", path_text(final_path), system_error_text(error_code)));
}

std::string device_file_name(std::string_view name) {
    std::string out;
    for (char c : name)
        if (!fat_refuses(static_cast<unsigned char>(c))) out += c;
    return out;
}

Result<std::string> deploy_to_device(const Settings& settings, const std::string& device_root,
                                     const std::string& filename, const std::string& gpx_content) {
    auto volume = ensure_connected_device(settings, device_root);
    if (!volume) return std::move(volume).take_error();

    std::string name = device_file_name(filename);
    const bool cleaning_took_some = name.size() != filename.size();
    if (all_white_space(name)) name = kFallbackName;
    if (!ends_with(to_lower_unicode(name), ".gpx")) name += ".gpx";
    name = with_a_stem(std::move(name), 4, cleaning_took_some);
    if (auto fits = check_name_length(name); !fits) return std::move(fits).take_error();

    const fs::path folder = *volume / "Garmin" / "GPX";
    if (auto made = create_folder(folder); !made) return std::move(made).take_error();
    const fs::path final_path = folder / name;

    auto write_failed = [&](const std::string& error) {
        return fail(fmt::format("Write failed for {}: {}", path_text(final_path), error));
    };
    auto part = PartFile::create_in(folder, 0666);
    if (!part) return write_failed(part.error());
    if (auto written = part->write(gpx_content); !written) return write_failed(written.error());
    if (auto flushed = part->flush(); !flushed) return fail(fmt::format("Flush failed: {}", flushed.error()));
    if (auto closed = part->close(); !closed) return write_failed(closed.error());
    if (int code = part->commit(final_path); code != 0) return finalize_error(final_path, code);
    return path_text(final_path);
}

Result<std::string> install_map_to_device(const Settings& settings, const std::string& device_root,
                                          const std::string& map_path) {
    auto volume = ensure_connected_device(settings, device_root);
    if (!volume) return std::move(volume).take_error();

    auto copy_failed = [](const std::string& error) { return fail(fmt::format("Copy failed: {}", error)); };
    // Before any look at the device: the system would stop at the NUL.
    if (has_nul(map_path)) return copy_failed(system_error_text(EINVAL));
    std::optional<std::string> source_name = last_component(map_path);
    if (!source_name || !is_valid_utf8(*source_name)) return fail("Invalid map file path");
    std::string extension = to_lower_unicode(name_extension(*source_name).value_or(""));

    fs::path folder = *volume / "Garmin";
    if (extension == "kmz")
        folder /= "CustomMaps";
    else if (extension != "img")
        return fail(fmt::format("Unsupported map format: .{} (expected .img or .kmz)", extension));
    // The ending as it stands in the name (its lower-casing may differ in length).
    const std::size_t ending = name_extension(*source_name)->size() + 1;
    std::string cleaned = device_file_name(*source_name);
    const bool cleaning_took_some = cleaned.size() != source_name->size();
    const std::string name = with_a_stem(std::move(cleaned), ending, cleaning_took_some);
    if (auto fits = check_name_length(name); !fits) return std::move(fits).take_error();

    if (auto made = create_folder(folder); !made) return std::move(made).take_error();

    const fs::path final_path = folder / name;
    struct stat st;
    if (::stat(final_path.c_str(), &st) == 0)
        return fail(fmt::format(
            "{} already exists on the device. Rename the source file or delete it from the device first.",
            path_text(final_path)));

    auto source = open_map_source(map_path);
    if (!source) return copy_failed(source.error());
    if (extension == "img") {
        auto garmin = is_garmin_img_file(source->fd.get());
        if (!garmin) return copy_failed(garmin.error());
        if (!*garmin)
            return fail(fmt::format("{} is not a Garmin IMG map (its header lacks the Garmin image signatures)",
                                    *source_name));
    }

    // The copy keeps the source's permission bits, whatever the file-creation mask.
    auto part = PartFile::create_in(folder, source->mode);
    if (!part) return copy_failed(part.error());
    if (auto copied = copy_contents(source->fd.get(), part->fd()); !copied) return copy_failed(copied.error());
    if (auto moded = part->set_mode(source->mode); !moded) return copy_failed(moded.error());
    // Flushed before the rename, so an unplug after "installed" cannot leave a
    // truncated map under its final name.
    if (auto flushed = part->flush(); !flushed) return fail(fmt::format("Flush failed: {}", flushed.error()));
    if (auto closed = part->close(); !closed) return copy_failed(closed.error());
    if (int code = part->commit(final_path); code != 0) return finalize_error(final_path, code);
    return path_text(final_path);
}

}  // namespace wm

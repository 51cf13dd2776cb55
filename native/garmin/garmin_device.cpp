/*
 * Finds Garmin units mounted as disks. Every entry of each volume folder (the settings' list, else
 * the user's /run/media and /media folders) is probed for a Garmin folder. Each device is named
 * from the Description or Model in GarminDevice.xml, else from the volume's name. The device file
 * is read without blocking and only up to a size bound, because detection runs before every write.
 */
#include "garmin_device.h"

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "json_text.h"
#include "path_text.h"
#include "unicode.h"
#include "unique_fd.h"

namespace wm {
namespace {

// Far above any real device file; detection runs before every write, so a
// huge file (or a link to an endless device) must not be read whole.
constexpr std::size_t kMaxDeviceFile = 1 << 20;

// The whole file, or nothing when it cannot be opened or read or holds more
// than `limit` bytes.
std::optional<std::string> read_bounded_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: a FIFO in place of the device file must not hang detection.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    std::string data;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return data;
        // Compared as a remainder so that data.size() + n cannot overflow. A file of exactly 1 MiB
        // passes, and one byte more fails on the read that crosses the limit.
        if (static_cast<std::size_t>(n) > limit - data.size()) return std::nullopt;
        data.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> device_file_name(const std::filesystem::path& xml_path) {
    auto text = read_bounded_file(xml_path, kMaxDeviceFile);
    // A file that is not valid UTF-8 gives no name, so the folder-name fallback applies.
    // Description is preferred over Model.
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    if (auto name = xml_tag_text(*text, "Description")) return name;
    return xml_tag_text(*text, "Model");
}

}  // namespace

std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
    std::string open = "<" + std::string(tag) + ">";
    std::string close = "</" + std::string(tag) + ">";
    std::size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view inner = trim_white_space(text.substr(start, end - start));
    // A '<' in the text means a nested element, so nothing is taken. For example, "<Model> X 10
    // </Model>" gives "X 10".
    if (inner.empty() || inner.find('<') != std::string_view::npos) return std::nullopt;
    return std::string(inner);
}

std::optional<GarminDevice> probe_garmin_volume(const std::filesystem::path& volume) {
    std::error_code ec;
    const std::filesystem::path garmin = volume / "Garmin";
    if (!std::filesystem::is_directory(garmin, ec)) return std::nullopt;

    std::optional<std::string> name = device_file_name(garmin / "GarminDevice.xml");
    if (!name) {
        std::string folder = volume.filename().native();
        // The folder name is used only when it is valid UTF-8. An unnamed volume, or one whose
        // name has other bytes, is called "Garmin device".
        name = !folder.empty() && is_valid_utf8(folder) ? folder : "Garmin device";
    }
    return GarminDevice{std::move(*name), path_text(volume), path_text(garmin / "GPX"), volume};
}

std::vector<GarminDevice> detect_devices_in(const std::vector<std::filesystem::path>& folders) {
    std::vector<GarminDevice> devices;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // An iteration error stops only this folder, and the following folders are still
            // listed.
            if (auto device = probe_garmin_volume(folder / it->path().filename()))
                devices.push_back(std::move(*device));
        }
    }
    return devices;
}

std::vector<std::filesystem::path> default_volume_folders() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may report no limit (-1), and 16384 bytes is then the starting size. The buffer
    // doubles on each ERANGE.
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    // A user with no entry or an empty name gets no default folders, so detection finds nothing.
    if (rc != 0 || !found || !found->pw_name || !*found->pw_name) return {};
    const std::string user = found->pw_name;
    return {std::filesystem::path("/run/media") / user, std::filesystem::path("/media") / user};
}

std::vector<std::filesystem::path> volume_folders(const Settings& settings) {
    // Folders from the settings replace the defaults rather than adding to them.
    if (settings.volume_folders.empty()) return default_volume_folders();
    return {settings.volume_folders.begin(), settings.volume_folders.end()};
}

std::vector<GarminDevice> detect_devices(const Settings& settings) {
    return detect_devices_in(volume_folders(settings));
}

std::string devices_json(const std::vector<GarminDevice>& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        append_json_string(out, devices[i].name);
        out += ",\"root\":";
        append_json_string(out, devices[i].root);
        out += ",\"gpx_dir\":";
        append_json_string(out, devices[i].gpx_dir);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace wm

#pragma once
// Garmin units mounted as disks: finding them and describing each one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace wm {

struct GarminDevice {
    std::string name;     // the device's description, else model, else the volume's name
    std::string root;     // the volume's path as text: the device's identity
    std::string gpx_dir;  // root/Garmin/GPX (not checked, not created)
    // The volume's real path: `root` names it only when the path is valid UTF-8.
    std::filesystem::path volume;
};

// The text of the first <tag>…</tag>, trimmed of White_Space; nothing when a
// tag is missing or the text is empty or holds "<". A text search, not XML.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);

// The record for `volume` when volume/Garmin is a folder (links followed), else nothing.
std::optional<GarminDevice> probe_garmin_volume(const std::filesystem::path& volume);

// Probes every entry of each folder, in listing order; folders that cannot be
// listed contribute nothing. Never fails.
std::vector<GarminDevice> detect_devices_in(const std::vector<std::filesystem::path>& folders);

// /run/media/<user>, /media/<user> for the user running the program (none
// when the user has no name).
std::vector<std::filesystem::path> default_volume_folders();

// settings.volume_folders, or the default folders when that is empty.
std::vector<std::filesystem::path> volume_folders(const Settings& settings);

// Detection over the folders of `settings`.
std::vector<GarminDevice> detect_devices(const Settings& settings);

// Compact JSON array of {"name","root","gpx_dir"} objects; "[]" when empty.
std::string devices_json(const std::vector<GarminDevice>& devices);

}  // namespace wm

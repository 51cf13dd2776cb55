#pragma once
// Writing onto a connected Garmin device: always through a fresh temporary
// file with a short name of its own, flushed and then renamed, so the device
// never shows a half-written file; a write that fails removes its temporary
// file. Final names lose the characters FAT refuses and any leading dot (it
// would hide the file), and must fit in 255 bytes; a name that this leaves
// without a stem ("???.img", ".gpx") is "wayfarrowmaps_export" with its ending.
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"
#include "settings.h"

namespace wm {

// The volume of the device that a fresh detection returns with `root` equal
// byte for byte; the not-connected message otherwise. Writes go to that volume
// path, which differs from `root` when the path is not valid UTF-8.
Result<std::filesystem::path> ensure_connected_device(const Settings& settings, const std::string& root);

// `name` without the characters FAT volumes refuse: control characters
// (U+0000-U+001F, U+007F) and " * / : < > ? \ |.
std::string device_file_name(std::string_view name);

// Writes `gpx_content` into root/Garmin/GPX under the cleaned `filename`
// (".gpx" added unless present in any case), flushed before the rename, which
// replaces an existing file. Returns the final path; fails with one message.
Result<std::string> deploy_to_device(const Settings& settings, const std::string& device_root,
                                     const std::string& filename, const std::string& gpx_content);

// Copies an .img map into root/Garmin or a .kmz map into root/Garmin/CustomMaps
// under its own name, flushed before the rename; refuses to replace an
// existing file, to copy what is not a regular file and an .img file without
// the Garmin IMG header. Returns the final path.
Result<std::string> install_map_to_device(const Settings& settings, const std::string& device_root,
                                          const std::string& map_path);

// "Finalize failed for <final>: <error>" (the temporary file is gone by then).
Error finalize_error(const std::filesystem::path& final_path, int error_code);

}  // namespace wm

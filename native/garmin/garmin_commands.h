#pragma once
// The Garmin entries of the command table.
#include <vector>

#include "command.h"

namespace wm {

// detect_devices, deploy_to_device, install_map_to_device, check_build_tools,
// download_mkgmap, build_img.
std::vector<CommandSpec> garmin_commands();

}  // namespace wm

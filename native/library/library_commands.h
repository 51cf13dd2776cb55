#pragma once
// The library's entries of the command table.
#include <vector>

#include "command.h"

namespace wm {

// The twelve db_ commands.
std::vector<CommandSpec> db_commands();

// import_file, export_gpx, export_gpx_to_file.
std::vector<CommandSpec> file_commands();

}  // namespace wm

// The command table entries of the file half of the library.
#include <string>

#include "gps_data.h"
#include "gpx_export.h"
#include "gpx_writer.h"
#include "import_file.h"
#include "json_forms.h"
#include "library_commands.h"

namespace wm {

// import_file's body takes App& to reach the settings, so command passes the app; both export
// bodies take only their decoded arguments.
std::vector<CommandSpec> file_commands() {
    return {
        command(
            "import_file",
            [](App& app, std::string path) -> Result<GpsData> { return import_file(app.settings(), path); },
            Arg<std::string>{"path"}),
        command(
            "export_gpx", [](GpsData data) -> Result<std::string> { return write_gpx(data); },
            Arg<GpsData>{"data"}),
        command(
            "export_gpx_to_file",
            [](GpsData data, std::string path) -> Result<std::string> {
                // The returned string becomes the command's answer, written as a JSON string by
                // answer_json.
                return export_gpx_to_file(data, path);
            },
            Arg<GpsData>{"data"}, Arg<std::string>{"path"}),
    };
}

}  // namespace wm

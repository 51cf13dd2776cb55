/*
 * Connects the Garmin commands to the command table. Each entry pairs a command name with a small
 * adapter, and the adapter passes the application and the named arguments on to the device,
 * device-writer, build-tool or map-build code. Device commands use the application only for its
 * settings, while build commands take the application itself.
 */
#include "garmin_commands.h"

#include "build_tools.h"
#include "device_writer.h"
#include "garmin_device.h"
#include "json_forms.h"
#include "map_build.h"

namespace wm {
namespace {

// Device commands take the application only for its settings (the volume folders).
Result<JsonText> detect_devices_command(App& app) { return JsonText{devices_json(detect_devices(app.settings()))}; }

// The arguments arrive by value. The result is either the final path text or the single error
// message that deploy_to_device builds.
Result<std::string> deploy_command(App& app, std::string device_root, std::string filename, std::string gpx) {
    return deploy_to_device(app.settings(), device_root, filename, gpx);
}

Result<std::string> install_command(App& app, std::string device_root, std::string map_path) {
    return install_map_to_device(app.settings(), device_root, map_path);
}

Result<JsonText> check_build_tools_command(App& app) { return JsonText{build_tools_json(check_build_tools(app))}; }

Result<std::string> download_mkgmap_command(App& app) { return download_mkgmap(app); }

Result<std::string> build_img_command(App& app, Bbox bbox, std::string name) { return build_img(app, bbox, name); }

}  // namespace

std::vector<CommandSpec> garmin_commands() {
    std::vector<CommandSpec> table;
    table.push_back(command("detect_devices", detect_devices_command));
    // Each Arg gives the name of one argument, listed in the order of the adapter's parameters
    // after the application.
    table.push_back(command("deploy_to_device", deploy_command, Arg<std::string>{"deviceRoot"},
                            Arg<std::string>{"filename"}, Arg<std::string>{"gpxContent"}));
    table.push_back(command("install_map_to_device", install_command, Arg<std::string>{"deviceRoot"},
                            Arg<std::string>{"mapPath"}));
    table.push_back(command("check_build_tools", check_build_tools_command));
    table.push_back(command("download_mkgmap", download_mkgmap_command));
    table.push_back(command("build_img", build_img_command, Arg<Bbox>{"bbox"}, Arg<std::string>{"name"}));
    return table;
}

}  // namespace wm

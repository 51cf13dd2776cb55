#pragma once
// The map compiler's tools: the tools folder with mkgmap, the Java probe, the
// download client and the progress lines of the build panel.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "http_client.h"
#include "result.h"

namespace wm {

struct BuildTools {
    bool java = false;
    bool mkgmap = false;
    std::optional<std::string> mkgmap_path;
};

// {"java":…,"mkgmap":…,"mkgmap_path":"…"|null}
std::string build_tools_json(const BuildTools& tools);

// data folder/tools, created when missing. Fails with the data folder's error
// or the system error's text.
Result<std::filesystem::path> tools_dir(const App& app);

// tools/mkgmap.jar, else <first folder of the listing>/mkgmap.jar; nothing
// when neither exists or the tools folder is unusable.
std::optional<std::filesystem::path> find_mkgmap_jar(const App& app);

// True when `java -version` (found through the search path) exits with 0.
bool java_available();

// The client of both downloads, with the program's user agent.
Result<HttpClient> download_client(const App& app);

// Sends one "build-log" line to the page.
void emit_build_log(App& app, std::string_view line);

// What the build panel shows. Never fails.
BuildTools check_build_tools(App& app);

// Downloads the mkgmap release, checks its digest, unpacks it into the tools
// folder and returns the jar's path; fails with one message.
Result<std::string> download_mkgmap(App& app);

}  // namespace wm

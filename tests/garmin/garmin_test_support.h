#pragma once
// Shared pieces of the Garmin tests: a loopback HTTP server, ZIP archives built
// in memory, stand-in programs on the search path.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command.h"

namespace wm::test {

// An httplib server on 127.0.0.1 at a free port, serving from its own thread
// until destroyed. Routes are added before start().
class LocalServer {
public:
    LocalServer() = default;
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    httplib::Server& routes() { return server_; }
    void start();
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};

struct ZipEntry {
    enum class Kind { file, folder, symlink };
    std::string name;
    std::string data;  // file content, or the link's target
    Kind kind = Kind::file;
};

// A ZIP archive of `entries` in that order (files deflated), as bytes.
std::string make_zip(const std::vector<ZipEntry>& entries);

// The mkgmap release as served: mkgmap-r4924/mkgmap.jar (Debian's jar) and a readme.
std::string mkgmap_release_zip();

// `size` bytes (at least the header's) of `fill` carrying the Garmin IMG
// header's signatures where mkgmap writes them.
std::string garmin_img(std::size_t size = 512, char fill = 'm');

// Whether `name` is a temporary name of a device write ("wm-….part").
bool is_part_name(const std::string& name);

// Sets PATH for the lifetime of the object.
class PathOverride {
public:
    explicit PathOverride(const std::string& path);
    ~PathOverride();
    PathOverride(const PathOverride&) = delete;
    PathOverride& operator=(const PathOverride&) = delete;

private:
    std::optional<std::string> old_;
};

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

// The entry names of `folder` in the order the system lists them.
std::vector<std::string> listing_order(const std::filesystem::path& folder);

// Runs the Garmin command `name` with the JSON `payload`.
Result<std::string> run_garmin_command(std::string_view name, std::string_view payload, App& app);

}  // namespace wm::test

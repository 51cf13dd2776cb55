/*
 * Provides what the map-build and HTTP tests share: a loopback HTTP server on its own thread, ZIP
 * archives assembled in memory with libzip, fake IMG images, a scoped PATH change, executable
 * shell scripts and a way to run a named command from the command table. LocalServer stops and
 * joins its thread when destroyed. PathOverride puts the earlier PATH back when it goes out of
 * scope. The free functions keep no state between calls.
 */
#include "garmin_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <list>
#include <stdexcept>

#include <sys/stat.h>
#include <zip.h>

#include "garmin_commands.h"
#include "test_app.h"

namespace wm::test {

// Stopping first makes listen_after_bind return, so the join can finish.
LocalServer::~LocalServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void LocalServer::start() {
    // The port is chosen and bound here, so base_url() is already valid when start() returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    // The socket already listens; connections wait until the loop accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only reaches a loop that runs; wait for it so teardown never hangs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The archive is written into a growable memory source, and the finished bytes are then copied out
// of that same source.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!out) throw std::runtime_error("zip source");
    zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
    if (!zip) throw std::runtime_error(zip_error_strerror(&error));
    // zip_close would free the source together with the archive; this extra reference keeps it
    // alive for the read-back, and zip_source_free at the end drops it.
    zip_source_keep(out);

    std::list<std::string> keep;  // entry data must live until zip_close
    for (const auto& e : entries) {
        zip_int64_t index;
        if (e.kind == ZipEntry::Kind::folder) {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // A std::list never moves its elements when one is added, so the pointer given to
            // zip_source_buffer stays valid; with freep 0 the list, not libzip, owns the data.
            const std::string& data = keep.emplace_back(e.data);
            zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
            index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // libzip takes the source only when the add succeeds.
            if (index < 0) zip_source_free(src);
        }
        if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(zip));
        // A symlink is stored as a file whose data is the target, marked by the Unix mode
        // S_IFLNK|0777 in the upper 16 bits of the external attributes.
        if (e.kind == ZipEntry::Kind::symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    if (zip_close(zip) != 0) throw std::runtime_error(std::string("zip close: ") + zip_strerror(zip));

    std::string bytes;
    // The source must be reopened for reading; seeking to the end gives the archive size.
    zip_source_open(out);
    zip_source_seek(out, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(out);
    zip_source_seek(out, 0, SEEK_SET);
    bytes.resize(static_cast<std::size_t>(size));
    zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(out);
    zip_source_free(out);
    return bytes;
}

std::string mkgmap_release_zip() {
    return make_zip({
        {"mkgmap-r4924/", "", ZipEntry::Kind::folder},
        {"mkgmap-r4924/README.txt", "mkgmap test release\n"},
        {"mkgmap-r4924/mkgmap.jar", read_file("/usr/share/mkgmap/mkgmap.jar")},
    });
}

std::string garmin_img(std::size_t size, char fill) {
    // At least 0x47 bytes, so the six-byte signature at 0x41 fits (0x41 + 6 = 0x47).
    std::string bytes(std::max<std::size_t>(size, 0x47), fill);
    bytes.replace(0x10, 6, "DSKIMG");
    bytes.replace(0x41, 6, "GARMIN");
    return bytes;
}

// The three-byte prefix and the five-byte suffix leave exactly twelve bytes between them.
bool is_part_name(const std::string& name) {
    return name.size() == 20 && name.starts_with("wm-") && name.ends_with(".part");
}

// PATH is saved only when it is set, so the destructor can tell "unset" from "empty".
PathOverride::PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
}

PathOverride::~PathOverride() {
    if (old_)
        ::setenv("PATH", old_->c_str(), 1);
    else
        ::unsetenv("PATH");
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    // Replaces the whole mode: owner rwx, group r-x, others nothing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

// Not sorted: the names come in the order the directory iterator yields them, and an empty folder
// gives an empty vector.
std::vector<std::string> listing_order(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// The first table entry whose name matches exactly gets the payload, parsed against that name. An
// unknown name fails without touching app.
Result<std::string> run_garmin_command(std::string_view name, std::string_view payload, App& app) {
    for (const auto& spec : garmin_commands())
        if (spec.name == name) return spec.run(Args::parse(name, payload), app);
    return fail("no such command");
}

}  // namespace wm::test

#include "map_build.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_tools.h"
#include "child_process.h"
#include "number_text.h"
#include "path_text.h"
#include "process.h"
#include "unicode.h"
#include "unique_fd.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

constexpr double kMaxArea = 2.0;
constexpr std::size_t kMinExtract = 1024;
constexpr std::size_t kLogLinesQuoted = 5;
// mkgmap refuses a description of more than 50 characters as Java counts them
// once it has decoded the argument by the locale; 50 bytes fit in any locale.
constexpr std::size_t kMaxDescriptionBytes = 50;

std::int64_t unix_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    return s < 0 ? 0 : s;
}

Result<void> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(system_error_text(ec.value()));
    return {};
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(system_error_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0 && errno != EINTR) return fail(system_error_text(errno));
    return {};
}

// The whole file when it can be read and is valid UTF-8, else "".
std::string read_log(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return is_valid_utf8(text) ? text : std::string();
}

// Waits for mkgmap, polling; the message when it fails, times out or the poll fails.
Result<int> wait_for(ChildProcess& child, std::chrono::milliseconds limit, std::chrono::milliseconds interval) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        auto polled = child.poll();
        if (!polled) {
            child.kill_and_reap();
            return std::move(polled).take_error();
        }
        if (*polled) return **polled;
        if (std::chrono::steady_clock::now() - started > limit) {
            child.kill_and_reap();
            return fail("Map compile timed out after 10 minutes. Try a smaller region.");
        }
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace

std::string safe_map_name(std::string_view name) {
    if (name.empty()) return "region";
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t c = decode_utf8(name, pos);
        // Invalid bytes decode to U+FFFD, which is no letter: they become "_" too.
        if (c == '-' || is_alphanumeric(c))
            out.append(name.substr(start, pos - start));
        else
            out += '_';
    }
    return out;
}

std::string overpass_map_url(std::string_view overpass_url, const Bbox& bbox) {
    std::string url(overpass_url);
    url += "/api/map?bbox=";
    append_plain_number(url, bbox.west);
    url += ',';
    append_plain_number(url, bbox.south);
    url += ',';
    append_plain_number(url, bbox.east);
    url += ',';
    append_plain_number(url, bbox.north);
    return url;
}

std::string mkgmap_description(std::string_view name) {
    if (name.size() <= kMaxDescriptionBytes) return std::string(name);
    std::size_t cut = kMaxDescriptionBytes;
    // Back to the start of the character that the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

std::vector<std::string> mkgmap_arguments(const fs::path& jar, std::string_view name, const fs::path& work_dir) {
    return {
        "-Xmx4g",
        "-jar",
        jar.native(),
        "--gmapsupp",
        "--description=" + mkgmap_description(name),
        "--route",
        "--add-pois-to-areas",
        "--mapname=63240001",
        "--family-name=WayfarrowMaps",
        "--series-name=Wayfarrow Maps Custom",
        // mkgmap reads the folder only when it is part of the same argument.
        "--output-dir=" + work_dir.native(),
        (work_dir / "region.osm").native(),
    };
}

std::string last_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text.substr(pos);
            pos = text.size();
        } else {
            line = text.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            pos = end + 1;
        }
        lines.push_back(line);
    }
    std::string out;
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

Result<std::string> build_img(App& app, const Bbox& bbox, const std::string& name) {
    if (!(bbox.east > bbox.west) || !(bbox.north > bbox.south))
        return fail("Invalid region: select a rectangle on the map first");
    const double area = (bbox.east - bbox.west) * (bbox.north - bbox.south);
    if (area > kMaxArea)
        return fail(fmt::format(
            "Region too large ({:.2f} deg²; max {}). Select a smaller area — county-sized regions build best.",
            area, plain_number(kMaxArea)));
    if (!java_available()) return fail("Java not found. Install it with: apt install default-jre");
    std::optional<fs::path> jar = find_mkgmap_jar(app);
    if (!jar) return fail("mkgmap not installed — use the Get mkgmap button");

    const std::string safe = safe_map_name(name);
    const std::int64_t seconds = unix_seconds();

    auto data = app.data_dir();
    if (!data) return std::move(data).take_error();
    const fs::path builds = *data / "builds";
    if (auto made = make_folder(builds); !made) return std::move(made).take_error();
    const fs::path work = builds / fmt::format("{}-{}", safe, seconds);
    if (auto made = make_folder(work); !made) return std::move(made).take_error();

    emit_build_log(app, fmt::format("Downloading OSM data for {:.3f},{:.3f} → {:.3f},{:.3f} …", bbox.west,
                                    bbox.south, bbox.east, bbox.north));
    auto client = download_client(app);
    if (!client) return std::move(client).take_error();
    HttpGetResult got = client->get(overpass_map_url(app.settings().overpass_url, bbox));
    if (got.outcome == HttpGetResult::Outcome::request_failed)
        return fail(fmt::format("OSM download failed (Overpass may be busy — retry in a minute): {}", got.error));
    if (got.outcome == HttpGetResult::Outcome::body_failed) return fail(got.error);
    if (got.body.size() < kMinExtract)
        return fail("OSM download returned almost no data — region may be empty or Overpass rejected the request");

    const fs::path osm = work / "region.osm";
    if (auto written = write_file(osm, got.body); !written) return std::move(written).take_error();
    emit_build_log(app, fmt::format("OSM data: {:.1f} MB. Compiling with mkgmap…",
                                    static_cast<double>(got.body.size()) / 1e6));
    got.body = std::string();

    const fs::path log_path = work / "mkgmap.log";
    UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!log) return fail(system_error_text(errno));
    UniqueFd log_err(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
    if (!log_err) return fail(system_error_text(errno));

    // The child starts in the jar's folder, so every path it gets is absolute.
    std::error_code ec;
    const fs::path jar_abs = fs::absolute(*jar, ec);
    const fs::path work_abs = fs::absolute(work, ec);
    fs::path jar_folder = jar->parent_path();
    if (jar_folder.empty()) jar_folder = ".";

    auto child = ChildProcess::start(
        app.running_children(), "java",
        mkgmap_arguments(jar_abs.empty() ? *jar : jar_abs, name, work_abs.empty() ? work : work_abs), jar_folder,
        log.get(), log_err.get());
    if (!child) return fail(fmt::format("Failed to run java: {}", child.error()));
    log.reset();
    log_err.reset();

    auto status = wait_for(*child, app.settings().compile_limit, app.settings().compile_poll);
    if (!status) return std::move(status).take_error();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return fail(fmt::format("mkgmap failed:\n{}", last_lines(read_log(log_path), kLogLinesQuoted)));

    const fs::path gmapsupp = work / "gmapsupp.img";
    struct stat st;
    if (::stat(gmapsupp.c_str(), &st) != 0) return fail("mkgmap finished but produced no gmapsupp.img");
    const fs::path result = work / (safe + ".img");
    if (::rename(gmapsupp.c_str(), result.c_str()) != 0) return fail(system_error_text(errno));

    const double size_mb = ::stat(result.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
    emit_build_log(app, fmt::format("Build complete: {}.img ({:.1f} MB)", safe, size_mb));
    return path_text(result);
}

}  // namespace wm

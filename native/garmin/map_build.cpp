#include "map_build.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_tools.h"
#include "child_process.h"
#include "garmin_img.h"
#include "part_file.h"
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
// The work folder "<safe name>-<seconds>" and the map "<safe name>.img" must
// fit in a name of 255 bytes, here and on the device.
constexpr std::size_t kMaxSafeNameBytes = 240;
// Enough of the extract's head to find its root element.
constexpr std::size_t kExtractHeadBytes = 4096;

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

// The longest start of `name` of at most `max_bytes` bytes that ends at a character boundary.
std::string utf8_prefix(std::string_view name, std::size_t max_bytes) {
    if (name.size() <= max_bytes) return std::string(name);
    std::size_t cut = max_bytes;
    // Back to the start of the character that the cut would split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return std::string(name.substr(0, cut));
}

// The lines of `text` that begin with "SEVERE", mkgmap's mark of an error
// (it may still exit with 0 after one), at most `count`, in file order.
std::string severe_lines(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t found = 0, pos = 0;
    while (pos < text.size() && found < count) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("SEVERE")) {
            if (found++) out += '\n';
            out.append(line);
        }
        pos = end + 1;
    }
    return out;
}

// Up to `count` bytes of the head of the file open at `fd`.
std::string file_head(int fd, std::size_t count) {
    std::string head(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, head.data() + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

// The start of an answer as it can be shown in a message: printable ASCII,
// runs of white space as one space, at most 60 characters.
std::string answer_excerpt(std::string_view head) {
    std::string out;
    for (char c : head) {
        if (out.size() >= 60) break;
        const auto u = static_cast<unsigned char>(c);
        if (u == ' ' || u == '\t' || u == '\r' || u == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (u > 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += '?';
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Whether `folder` holds a file named `number`.img.
bool holds_tile(const fs::path& folder, std::uint32_t number) {
    struct stat st;
    return ::stat((folder / fmt::format("{}.img", number)).c_str(), &st) == 0;
}

// A file in `folder` that reached the process's file-size limit, which
// mkgmap inherits: the JVM ignores SIGXFSZ, and mkgmap leaves a map cut at the
// limit and exits with 0. Nothing when there is no limit or no such file.
std::optional<std::pair<std::string, std::uint64_t>> file_at_size_limit(const fs::path& folder) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
            return std::pair(it->path().filename().string(), static_cast<std::uint64_t>(limit.rlim_cur));
    }
    return std::nullopt;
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
    out.reserve(std::min(name.size(), kMaxSafeNameBytes));
    std::size_t pos = 0;
    while (pos < name.size()) {
        const std::size_t start = pos;
        const char32_t c = decode_utf8(name, pos);
        // Invalid bytes decode to U+FFFD, which is no letter: they become "_" too.
        if (c == '-' || is_alphanumeric(c))
            out.append(name.substr(start, pos - start));
        else
            out += '_';
        if (out.size() >= kMaxSafeNameBytes) break;
    }
    return utf8_prefix(out, kMaxSafeNameBytes);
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

std::string mkgmap_description(std::string_view name) { return utf8_prefix(name, kMaxDescriptionBytes); }

bool looks_like_osm_xml(std::string_view head) {
    std::size_t pos = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    auto skip_space = [&] {
        while (pos < head.size() && (head[pos] == ' ' || head[pos] == '\t' || head[pos] == '\r' || head[pos] == '\n'))
            ++pos;
    };
    // Skips a construct from `open` to `close`; false when it does not end in the head.
    auto skip = [&](std::string_view open, std::string_view close) {
        if (!head.substr(pos).starts_with(open)) return true;
        const std::size_t end = head.find(close, pos + open.size());
        if (end == std::string_view::npos) return false;
        pos = end + close.size();
        return true;
    };
    skip_space();
    if (!skip("<?xml", "?>")) return false;
    for (;;) {
        skip_space();
        const std::size_t before = pos;
        if (!skip("<!--", "-->") || !skip("<!DOCTYPE", ">")) return false;
        if (pos == before) break;
    }
    if (!head.substr(pos).starts_with("<osm")) return false;
    pos += 4;
    return pos < head.size() && (head[pos] == ' ' || head[pos] == '\t' || head[pos] == '\r' || head[pos] == '\n' ||
                                 head[pos] == '>' || head[pos] == '/');
}

std::uint32_t build_map_number(std::int64_t seconds, const fs::path& builds) {
    constexpr std::uint32_t kFirst = 10'000'000, kCount = 90'000'000;
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(builds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dir_ec;
        if (it->is_directory(dir_ec)) folders.push_back(it->path());
    }
    std::uint32_t number = kFirst + static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds) % kCount);
    for (std::uint32_t tried = 0; tried < kCount; ++tried) {
        bool used = false;
        for (const auto& folder : folders) used = used || holds_tile(folder, number);
        if (!used) break;
        number = number + 1 == kFirst + kCount ? kFirst : number + 1;
    }
    return number;
}

std::vector<std::string> mkgmap_arguments(const fs::path& jar, std::string_view name, const fs::path& work_dir,
                                          std::uint32_t map_number) {
    return {
        "-Xmx4g",
        "-jar",
        jar.native(),
        "--gmapsupp",
        "--description=" + mkgmap_description(name),
        "--route",
        "--add-pois-to-areas",
        fmt::format("--mapname={}", map_number),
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

    // The extract streams into a file of its own beside region.osm, which it
    // becomes once whole and checked; a failed download removes it.
    const fs::path osm = work / "region.osm";
    auto saved = [&](const std::string& error) {
        return fail(fmt::format("Cannot save the OSM data in {}: {}", path_text(work), error));
    };
    auto part = PartFile::create_in(work, 0666);
    if (!part) return saved(part.error());
    const std::uint64_t limit = app.settings().extract_limit_bytes;
    HttpGetResult got = client->get(
        overpass_map_url(app.settings().overpass_url, bbox),
        [&](std::string_view piece) -> Result<void> {
            if (auto written = part->write(piece); !written) return saved(written.error());
            return {};
        },
        limit);
    switch (got.outcome) {
        case HttpGetResult::Outcome::ok: break;
        case HttpGetResult::Outcome::request_failed:
            return fail(fmt::format("OSM download failed (Overpass may be busy — retry in a minute): {}", got.error));
        case HttpGetResult::Outcome::body_failed: return fail(got.error);
        case HttpGetResult::Outcome::too_large:
            return fail(fmt::format(
                "OSM download stopped: the extract is larger than {} MB, the limit of this build (setting "
                "WAYFARROW_EXTRACT_LIMIT_MB). Select a smaller area.",
                plain_number(static_cast<double>(limit) / 1e6)));
    }
    if (got.size < kMinExtract)
        return fail("OSM download returned almost no data — region may be empty or Overpass rejected the request");
    // mkgmap reads anything else as an empty map and still exits with 0.
    if (const std::string head = file_head(part->fd(), kExtractHeadBytes); !looks_like_osm_xml(head))
        return fail(fmt::format(
            "OSM download returned no OpenStreetMap data (the answer begins \"{}\") — Overpass may be busy; retry "
            "in a minute",
            answer_excerpt(head)));
    if (auto closed = part->close(); !closed) return saved(closed.error());
    if (int code = part->commit(osm); code != 0) return saved(system_error_text(code));
    emit_build_log(app, fmt::format("OSM data: {:.1f} MB. Compiling with mkgmap…", static_cast<double>(got.size) / 1e6));

    const std::uint32_t map_number = build_map_number(seconds, builds);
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
        mkgmap_arguments(jar_abs.empty() ? *jar : jar_abs, name, work_abs.empty() ? work : work_abs, map_number),
        jar_folder,
        log.get(), log_err.get());
    if (!child) return fail(fmt::format("Failed to run java: {}", child.error()));
    log.reset();
    log_err.reset();

    auto status = wait_for(*child, app.settings().compile_limit, app.settings().compile_poll);
    if (!status) return std::move(status).take_error();
    if (auto cut = file_at_size_limit(work))
        return fail(fmt::format("mkgmap failed: {} was cut at the file-size limit of {} bytes ({})",
                                lossy_utf8(cut->first), cut->second, system_error_text(EFBIG)));
    const std::string log_text = read_log(log_path);
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return fail(fmt::format("mkgmap failed:\n{}", last_lines(log_text, kLogLinesQuoted)));
    // mkgmap reports bad input as SEVERE and exits with 0 all the same.
    if (std::string severe = severe_lines(log_text, kLogLinesQuoted); !severe.empty())
        return fail(fmt::format("mkgmap failed:\n{}", severe));

    const fs::path gmapsupp = work / "gmapsupp.img";
    UniqueFd img(::open(gmapsupp.c_str(), O_RDONLY | O_CLOEXEC));
    if (!img) return fail("mkgmap finished but produced no gmapsupp.img");
    auto garmin = is_garmin_img_file(img.get());
    if (!garmin || !*garmin) return fail("mkgmap finished but gmapsupp.img is not a Garmin IMG map");
    img.reset();
    if (!holds_tile(work, map_number))
        return fail(fmt::format("mkgmap finished but compiled no map ({}.img is missing)", map_number));
    const fs::path result = work / (safe + ".img");
    if (::rename(gmapsupp.c_str(), result.c_str()) != 0) return fail(system_error_text(errno));

    struct stat st;
    const double size_mb = ::stat(result.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
    emit_build_log(app, fmt::format("Build complete: {}.img ({:.1f} MB)", safe, size_mb));
    return path_text(result);
}

}  // namespace wm

/*
 * Finds, checks and installs the map compiler's tools in a tools folder under the data folder.
 * check_build_tools combines a search for mkgmap.jar with a run of java -version. download_mkgmap
 * refuses to start without an expected digest, then streams the release into a part file while
 * hashing each piece. It checks the outcome, size limit and SHA-256, unpacks the zip into the same
 * folder and finds the jar with the same search. Progress goes to the page as build-log events,
 * and every failure comes back as a single message.
 */
#include "build_tools.h"

#include <fmt/format.h>

#include "json_text.h"
#include "number_text.h"
#include "part_file.h"
#include "path_text.h"
#include "process.h"
#include "sha256.h"
#include "zip_archive.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

// Appended to the configured site URL to form the download address.
constexpr const char* kReleasePath = "/download/mkgmap-r4924.zip";

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

}  // namespace

std::string build_tools_json(const BuildTools& tools) {
    std::string out = "{\"java\":";
    out += tools.java ? "true" : "false";
    out += ",\"mkgmap\":";
    out += tools.mkgmap ? "true" : "false";
    out += ",\"mkgmap_path\":";
    append_json_optional(out, tools.mkgmap_path);
    out += '}';
    return out;
}

Result<fs::path> tools_dir(const App& app) {
    auto data = app.data_dir();
    if (!data) return std::move(data).take_error();
    fs::path tools = *data / "tools";
    std::error_code ec;
    // An existing folder is not an error here; only a failure to create it returns the system
    // error text.
    fs::create_directories(tools, ec);
    if (ec) return fail(system_error_text(ec.value()));
    return tools;
}

std::optional<fs::path> find_mkgmap_jar(const App& app) {
    auto tools = tools_dir(app);
    if (!tools) return std::nullopt;
    // The jar at the top of the folder wins over any jar in a subfolder.
    if (fs::path top = *tools / "mkgmap.jar"; path_exists(top)) return top;

    std::error_code ec;
    fs::directory_iterator it(*tools, ec);
    if (ec) return std::nullopt;
    // A listing error stops the search with nothing found. Only one folder level is searched, in
    // listing order, and the first directory holding a jar wins.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path entry = *tools / it->path().filename();
        std::error_code dir_ec;
        if (!fs::is_directory(entry, dir_ec)) continue;
        if (fs::path jar = entry / "mkgmap.jar"; path_exists(jar)) return jar;
    }
    return std::nullopt;
}

bool java_available() {
    auto run = run_capture("java", {"-version"});
    // A java that cannot be started counts the same as one that exits with a non-zero status.
    return run && run->succeeded();
}

Result<HttpClient> download_client(const App& app) { return HttpClient::create(app.settings()); }

void emit_build_log(App& app, std::string_view line) { app.emit("build-log", json_string(line)); }

BuildTools check_build_tools(App& app) {
    BuildTools tools;
    std::optional<fs::path> jar = find_mkgmap_jar(app);
    tools.java = java_available();
    tools.mkgmap = jar.has_value();
    if (jar) tools.mkgmap_path = path_text(*jar);
    return tools;
}

Result<std::string> download_mkgmap(App& app) {
    auto tools = tools_dir(app);
    if (!tools) return std::move(tools).take_error();
    // Without an expected digest no download could pass the check: say so before fetching it.
    const std::string& expected = app.settings().mkgmap_sha256;
    if (expected.empty())
        return fail(
            "Get mkgmap is not available in this build: the expected digest of mkgmap-r4924.zip (build setting "
            "WAYFARROW_MKGMAP_SHA256) is not set.");
    emit_build_log(app, "Downloading mkgmap…");

    auto client = download_client(app);
    if (!client) return std::move(client).take_error();
    // The archive goes to a file of its own in the tools folder, removed once
    // unpacked or when the download fails.
    auto saved = [&](const std::string& error) {
        return fail(fmt::format("Cannot save the download in {}: {}", path_text(*tools), error));
    };
    // The part file lives in the tools folder, the same place the archive is later unpacked.
    auto part = PartFile::create_in(*tools, 0666);
    if (!part) return saved(part.error());
    Sha256 digest;
    const std::uint64_t limit = app.settings().mkgmap_limit_bytes;
    HttpGetResult got = client->get(
        app.settings().mkgmap_site_url + kReleasePath,
        [&](std::string_view piece) -> Result<void> {
            // The digest is fed the same pieces as the file, so the archive is never read back to
            // hash it.
            digest.update(piece);
            // A failed write returns the save message from the callback, which can reach the
            // caller as body_failed's error.
            if (auto written = part->write(piece); !written) return saved(written.error());
            return {};
        },
        limit);
    switch (got.outcome) {
        case HttpGetResult::Outcome::ok: break;
        case HttpGetResult::Outcome::request_failed: return fail(fmt::format("Download failed: {}", got.error));
        // The error is passed on unchanged, which keeps a save message from the callback intact.
        case HttpGetResult::Outcome::body_failed: return fail(got.error);
        case HttpGetResult::Outcome::too_large:
            return fail(fmt::format(
                "mkgmap download stopped: the archive is larger than {} MB, the limit of this build (setting "
                "WAYFARROW_MKGMAP_LIMIT_MB)",
                plain_number(static_cast<double>(limit) / 1e6)));
    }
    // Closing before the digest check and the unzip ensures the archive on disk is complete.
    if (auto closed = part->close(); !closed) return saved(closed.error());

    const std::string computed = digest.hex();
    // The expected digest must match the computed hex text exactly, character for character.
    if (computed != expected)
        return fail(fmt::format("mkgmap download failed its integrity check (expected {}, got {}). Try again.",
                                expected, computed));

    emit_build_log(app, "Extracting mkgmap…");
    auto archive = ZipArchive::open_file(part->path());
    if (!archive) return fail(fmt::format("Bad zip archive: {}", archive.error()));
    if (auto extracted = archive->extract_into(*tools); !extracted)
        return fail(fmt::format("Extract failed: {}", extracted.error()));

    // The jar is searched for rather than named from the archive, so it is found whether the
    // archive put it at the top or one folder deep.
    std::optional<fs::path> jar = find_mkgmap_jar(app);
    if (!jar) return fail("mkgmap.jar not found after extraction");
    emit_build_log(app, "mkgmap installed");
    return path_text(*jar);
}

}  // namespace wm

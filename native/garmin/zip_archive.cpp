/*
 * Extracts a libzip archive entry by entry below a target folder without letting any entry escape
 * it. extract_into canonicalizes the target once; for each entry it rejects links and unsafe
 * names, creates folders one level at a time, checking each before use, and passes files to
 * write_entry. That function streams the entry into a part file and commits it over its path only
 * once whole. The first failure stops the extraction with a text.
 */
#include "zip_archive.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "part_file.h"
#include "process.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

struct ZipErrorDeleter {
    void operator()(zip_error_t* e) const { zip_error_fini(e); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// Only entries made on Unix carry a file mode, in the upper 16 bits of the external attributes;
// any other system, or a failed read, counts as no link.
bool is_symlink_entry(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return false;
    return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The parts of a relative entry name, or nothing when the name is unsafe.
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The `<=` lets a trailing slash yield one last empty part; empty and "." parts are dropped,
    // so "a//./b/" gives a and b, and "./" gives no parts.
    while (pos <= name.size()) {
        std::size_t end = name.find('/', pos);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(pos, end - pos);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        pos = end + 1;
    }
    return parts;
}

// True when `path`, with every link resolved, lies inside `root` (already canonical).
bool resolves_inside(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists, so a folder link
    // pointing out of root shows up in `real`.
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto r = root.begin();
    auto p = real.begin();
    // Root must match the start of `real` component by component; a plain string prefix test would
    // let /rootx pass for /root.
    for (; r != root.end(); ++r, ++p)
        if (p == real.end() || *p != *r) return false;
    return true;
}

Result<void> make_folder(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    const int code = errno;
    struct stat st;
    // An existing folder counts as made, so repeated folder entries pass; an existing file of that
    // name fails, with the errno saved before stat could change it.
    if (code == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(fmt::format("cannot create {}: {}", path.string(), system_error_text(code)));
}

// The entry goes to a file of its own beside `path` and replaces it only once
// whole: a failed write (a full disk, the file-size limit) leaves what was
// there and no partial file.
Result<void> write_entry(zip_t* zip, zip_uint64_t index, const fs::path& path) {
    std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(zip, index, 0));
    if (!file) return fail(zip_strerror(zip));
    auto part = PartFile::create_in(path.parent_path(), 0666);
    if (!part) return fail(fmt::format("cannot create {}: {}", path.string(), part.error()));
    auto write_failed = [&](const std::string& error) {
        return fail(fmt::format("cannot write {}: {}", path.string(), error));
    };
    std::vector<char> buf(1 << 16);
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf.data(), buf.size());
        if (n < 0) return fail(zip_error_text(zip_file_get_error(file.get())));
        if (n == 0) break;
        if (auto written = part->write(std::string_view(buf.data(), static_cast<std::size_t>(n))); !written)
            return write_failed(written.error());
    }
    // Close is checked before commit, so an error reported only at close still leaves the old file
    // in place.
    if (auto closed = part->close(); !closed) return write_failed(closed.error());
    if (int code = part->commit(path); code != 0) return write_failed(system_error_text(code));
    return {};
}

}  // namespace

Result<ZipArchive> ZipArchive::open_file(const fs::path& path) {
    int code = 0;
    std::unique_ptr<zip_t, ZipDeleter> zip(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!zip) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // The owned pointer finalizes the stack error on return, after its text has been copied
        // into the result.
        std::unique_ptr<zip_error_t, ZipErrorDeleter> owned(&error);
        return fail(zip_error_text(&error));
    }
    return ZipArchive(std::move(zip));
}

Result<void> ZipArchive::extract_into(const fs::path& target) {
    std::error_code ec;
    const fs::path root = fs::canonical(target, ec);
    if (ec) return fail(fmt::format("cannot open {}: {}", target.string(), system_error_text(ec.value())));

    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(zip_.get(), index, ZIP_FL_ENC_RAW);
        if (!raw_name) return fail(zip_strerror(zip_.get()));
        const std::string name = raw_name;

        if (is_symlink_entry(zip_.get(), index))
            return fail(fmt::format("entry {} is a symbolic link", name));
        auto parts = safe_parts(name);
        if (!parts) return fail(fmt::format("entry {} has an unsafe name", name));
        // A name of only "." parts, such as "./", names the target itself and is skipped.
        if (parts->empty()) continue;
        const bool folder_entry = name.back() == '/';

        // Create the folders one level at a time, each checked before use,
        // so that no link inside the target can lead the writes elsewhere.
        fs::path path = root;
        // For "a/b/c.txt" that is two folders, a and b, then the file c.txt; parts is not empty
        // here, so the subtraction cannot wrap.
        const std::size_t folders = folder_entry ? parts->size() : parts->size() - 1;
        for (std::size_t k = 0; k < folders; ++k) {
            path /= (*parts)[k];
            if (!resolves_inside(root, path))
                return fail(fmt::format("entry {} leads outside {}", name, target.string()));
            if (auto made = make_folder(path); !made) return made;
        }
        if (folder_entry) continue;

        path /= parts->back();
        // An existing link at the file's name that resolves outside root stops the extraction
        // here.
        if (!resolves_inside(root, path))
            return fail(fmt::format("entry {} leads outside {}", name, target.string()));
        if (auto written = write_entry(zip_.get(), index, path); !written) return written;
    }
    return {};
}

}  // namespace wm

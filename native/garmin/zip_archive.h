#pragma once
// A ZIP archive read from a file, with an extraction that stays inside its
// target folder.
#include <filesystem>
#include <memory>

#include <zip.h>

#include "result.h"

namespace wm {

class ZipArchive {
public:
    // Opens the archive at `path`. Fails with libzip's text.
    static Result<ZipArchive> open_file(const std::filesystem::path& path);

    // Extracts every entry in central-directory order below `target` (which
    // must exist): folders created (0777), files created or replaced whole
    // (0666), the umask applying; a file that cannot be written whole leaves
    // the one it was to replace. Stops at the first entry that is a symbolic
    // link, has an absolute name, a ".." part or a backslash, or would land
    // outside `target`; what came before stays. Fails with a text naming the cause.
    Result<void> extract_into(const std::filesystem::path& target);

private:
    struct ZipDeleter {
        void operator()(zip_t* zip) const { zip_discard(zip); }
    };
    explicit ZipArchive(std::unique_ptr<zip_t, ZipDeleter> zip) : zip_(std::move(zip)) {}

    std::unique_ptr<zip_t, ZipDeleter> zip_;
};

}  // namespace wm

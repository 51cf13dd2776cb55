#pragma once
// A file written beside its final path under a short name of its own and moved
// over the final path only once complete, so a write that fails part-way
// (a full disk, an unplugged card) never leaves the final name half-written
// and never touches the file it was to replace.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "result.h"
#include "unique_fd.h"

namespace wm {

class PartFile {
public:
    // Creates a fresh file "wm-<12 hex digits>.part" in `folder`, open for
    // reading and writing, with permission bits `mode` (the file-creation
    // mask applies). The name is short, so it fits wherever the final name
    // does, and new (O_EXCL, O_NOFOLLOW), so nothing planted under it is
    // followed. Fails with the system error's text.
    static Result<PartFile> create_in(const std::filesystem::path& folder, mode_t mode);

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    // Removes the file unless it was committed.
    ~PartFile();

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // Each fails with the system error's text.
    Result<void> write(std::string_view bytes);
    Result<void> set_mode(mode_t mode);
    // fsync, repeated while a signal interrupts it.
    Result<void> flush();
    // A failing close can still mean lost data (network and FUSE file systems).
    Result<void> close();
    // Renames the file to `final_path`, replacing what is there. On failure
    // the file is removed and the system error's code returned.
    int commit(const std::filesystem::path& final_path);

private:
    PartFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::filesystem::path path_;  // empty once committed
};

// write(2) until all of `bytes` is written; the system error's text otherwise.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace wm

/*
 * Writes a file under a fresh random name in the target folder and renames it over the final path
 * only when the caller commits. create_in opens the name with O_EXCL. write, set_mode, flush and
 * close act on that descriptor, and commit closes it and renames the file. Until a commit
 * succeeds, the destructor unlinks the file, and a failed commit unlinks it at once.
 */
#include "part_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process.h"

namespace wm {
namespace {

namespace fs = std::filesystem;

std::uint64_t random_bits() {
    std::uint64_t bits = 0;
    // GRND_NONBLOCK makes the call fail instead of waiting while the entropy pool is not ready.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
    // No entropy yet (early boot): the O_EXCL retry below still keeps names apart.
    return static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
}

}  // namespace

Result<void> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A write interrupted by a signal before any byte was written is tried again. A short
            // count is a partial write, and the loop continues from where it stopped.
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<PartFile> PartFile::create_in(const fs::path& folder, mode_t mode) {
    int code = EEXIST;
    // Only a name that already exists (EEXIST) draws a new one, up to 16 tries; any other error
    // stops at once. Adding attempt keeps the names apart even when random_bits falls back to the
    // same pid and time.
    for (int attempt = 0; attempt < 16 && code == EEXIST; ++attempt) {
        const std::uint64_t bits = random_bits() + static_cast<std::uint64_t>(attempt);
        // The low 48 bits are exactly the 12 hex digits of the name.
        fs::path path = folder / fmt::format("wm-{:012x}.part", bits & 0xFFFF'FFFF'FFFFULL);
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd) return PartFile(std::move(fd), std::move(path));
        code = errno;
    }
    return fail(system_error_text(code));
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}

PartFile::~PartFile() {
    // A moved-from or committed PartFile has an empty path and removes nothing.
    if (path_.empty()) return;
    fd_.reset();
    ::unlink(path_.c_str());
}

Result<void> PartFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

Result<void> PartFile::set_mode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) return fail(system_error_text(errno));
    return {};
}

Result<void> PartFile::flush() {
    int rc;
    do {
        rc = ::fsync(fd_.get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail(system_error_text(errno));
    return {};
}

Result<void> PartFile::close() {
    if (::close(fd_.release()) != 0 && errno != EINTR) return fail(system_error_text(errno));
    return {};
}

int PartFile::commit(const fs::path& final_path) {
    // The descriptor is closed first, so no handle stays open on the file once it carries its
    // final name.
    fd_.reset();
    if (::rename(path_.c_str(), final_path.c_str()) != 0) {
        const int code = errno;
        ::unlink(path_.c_str());
        path_.clear();
        return code;
    }
    path_.clear();
    return 0;
}

}  // namespace wm

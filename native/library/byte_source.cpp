/*
 * Two ByteSource readers: FdSource retries read(2) while it is interrupted, and MemorySource hands
 * out its view from the front.
 */
#include "byte_source.h"

#include <cerrno>

#include <unistd.h>

#include "process.h"

namespace wm {

Result<std::size_t> FdSource::read(char* dst, std::size_t max) {
    for (;;) {
        ssize_t n = ::read(fd_, dst, max);
        if (n >= 0) return static_cast<std::size_t>(n);
        // Only EINTR loops; any other error ends the read with its text.
        if (errno != EINTR) return fail(system_error_text(errno));
    }
}

Result<std::size_t> MemorySource::read(char* dst, std::size_t max) {
    const std::size_t n = bytes_.copy(dst, max);
    bytes_.remove_prefix(n);
    return n;
}

}  // namespace wm

/*
 * Tests an open file for the Garmin IMG signatures by reading its first kGarminImgHeadBytes bytes
 * with pread, which leaves the file position alone. A shorter file is never recognised.
 */
#include "garmin_img.h"

#include <cerrno>

#include <unistd.h>

#include "process.h"

namespace wm {

bool is_garmin_img_head(std::string_view head) {
    return head.size() >= kGarminImgHeadBytes && head.substr(0x10, 6) == "DSKIMG" && head.substr(0x41, 6) == "GARMIN";
}

Result<bool> is_garmin_img_file(int fd) {
    char head[kGarminImgHeadBytes];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return is_garmin_img_head(std::string_view(head, got));
}

}  // namespace wm

#include "gpx_export.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "gpx_writer.h"
#include "process.h"
#include "unicode.h"
#include "unique_fd.h"

namespace wm {

std::string gpx_export_path(const std::string& path) {
    if (to_lower_unicode(path).ends_with(".gpx")) return path;
    return path + ".gpx";
}

Result<std::string> export_gpx_to_file(const GpsData& data, const std::string& path) {
    const std::string final_path = gpx_export_path(path);
    const std::string text = write_gpx(data);
    auto failed = [&](int code) {
        return fail("Write failed for " + final_path + ": " + system_error_text(code));
    };
    // The system would stop at the NUL and write some other file.
    if (final_path.find('\0') != std::string::npos)
        return fail("Write failed for " + final_path + ": File name contains a NUL byte");
    UniqueFd fd(::open(final_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return failed(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) return failed(errno);
    return final_path;
}

}  // namespace wm

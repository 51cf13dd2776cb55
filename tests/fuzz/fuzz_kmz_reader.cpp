// The KMZ reader on any bytes, given as a file through a memfd.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kmz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wm::UniqueFd fd(memfd_create("kmz", MFD_CLOEXEC));
    if (!fd) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd.get(), data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    lseek(fd.get(), 0, SEEK_SET);
    (void)wm::read_kmz(std::move(fd), "f.kmz");
    return 0;
}

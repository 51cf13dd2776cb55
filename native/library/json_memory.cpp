/*
 * Trims each buffer range inward to whole pages before calling madvise: 2 MiB pages for huge-page
 * advice and 4 KiB pages for prefaulting. large_copy reserves the full capacity first. It then
 * advises that capacity, prefaults only the bytes about to be copied in, and copies last.
 */
#include "json_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace wm {

void advise_huge_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < 4 * kHuge) return;
    auto start = reinterpret_cast<std::uintptr_t>(data);
    // Example: start 0x1FF000 with 8 MiB gives begin 0x200000 and end 0x800000, so three whole
    // huge pages are advised.
    std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prefault_for_writing(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    if (bytes < 16 * kPage) return;
    auto start = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
    std::uintptr_t end = (start + bytes) & ~(kPage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

std::string large_copy(std::string_view text, std::size_t room_after) {
    std::string out;
    out.reserve(text.size() + room_after);
    advise_huge_pages(out.data(), out.capacity());
    prefault_for_writing(out.data(), text.size());
    out.assign(text);
    return out;
}

}  // namespace wm

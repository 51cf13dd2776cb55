#pragma once
// Memory advice for the large buffers of the JSON readers and writers.
#include <cstddef>

namespace wm {

// Asks for huge pages over [data, data + bytes) when the range holds at least
// a few of them (a no-op elsewhere or when the system declines): filling a
// fresh buffer of hundreds of megabytes otherwise spends much of its time
// faulting in 4 KiB pages.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace wm

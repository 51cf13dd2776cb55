#pragma once
// Memory advice for large buffers: those of the JSON readers and writers, and
// the segments the file readers fill.
#include <cstddef>
#include <string>
#include <string_view>

namespace wm {

// Asks for huge pages over [data, data + bytes) when the range holds at least
// a few of them (a no-op elsewhere or when the system declines): filling a
// fresh buffer of hundreds of megabytes otherwise spends much of its time
// faulting in 4 KiB pages.
void advise_huge_pages(void* data, std::size_t bytes);

// Maps in the whole pages of [data, data + bytes) at once, ahead of writes
// that would each fault one in: far cheaper per page, most of all in a
// virtual machine. Only for memory about to be written; a no-op for less
// than a few pages or where the system has no such call.
void prefault_for_writing(void* data, std::size_t bytes);

// A copy of `text` in memory advised and mapped as above (a text of many
// megabytes otherwise costs more in page faults than in copying), with room
// for `room_after` more bytes.
std::string large_copy(std::string_view text, std::size_t room_after = 0);

}  // namespace wm

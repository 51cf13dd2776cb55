#pragma once
// Recognising a Garmin IMG map by its header, as mkgmap writes it: the
// signature "DSKIMG" at offset 0x10 and "GARMIN" at 0x41.
#include <cstddef>
#include <string_view>

#include "result.h"

namespace wm {

// Bytes of the head that the test needs.
inline constexpr std::size_t kGarminImgHeadBytes = 0x47;

bool is_garmin_img_head(std::string_view head);

// Reads the head of the open file `fd` (from offset 0, the file position
// untouched); fails with the system error's text.
Result<bool> is_garmin_img_file(int fd);

}  // namespace wm

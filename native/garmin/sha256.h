#pragma once
// SHA-256 digests for the integrity check of downloads.
#include <string>
#include <string_view>

namespace wm {

// 64 lower-case hexadecimal digits, two per byte in byte order.
std::string sha256_hex(std::string_view bytes);

}  // namespace wm

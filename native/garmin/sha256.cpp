#include "sha256.h"

#include <algorithm>
#include <memory>

#include <glib.h>

namespace wm {
namespace {

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    // g_checksum_update takes a gssize; feed very large inputs in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - pos);
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data() + pos),
                          static_cast<gssize>(n));
    }
    return g_checksum_get_string(checksum.get());
}

}  // namespace wm

/*
 * Wraps a GLib SHA-256 checksum that is fed in pieces and read out as hex, with a one-call digest
 * of a whole buffer beside it.
 */
#include "sha256.h"

#include <algorithm>

namespace wm {

Sha256::Sha256() : checksum_(g_checksum_new(G_CHECKSUM_SHA256)) {}

void Sha256::update(std::string_view bytes) {
    // g_checksum_update takes a gssize; feed very large inputs in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    // Pieces of at most 2^30 bytes keep each length within gssize; an empty input feeds nothing.
    for (std::size_t pos = 0; pos < bytes.size(); pos += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - pos);
        g_checksum_update(checksum_.get(), reinterpret_cast<const guchar*>(bytes.data() + pos),
                          static_cast<gssize>(n));
    }
}

std::string Sha256::hex() const { return g_checksum_get_string(checksum_.get()); }

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

}  // namespace wm

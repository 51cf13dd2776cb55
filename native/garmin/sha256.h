#pragma once
// SHA-256 digests for the integrity check of downloads.
#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

namespace wm {

// A digest fed piece by piece.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // 64 lower-case hexadecimal digits, two per byte in byte order.
    std::string hex() const;

private:
    struct Deleter {
        void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
    };
    std::unique_ptr<GChecksum, Deleter> checksum_;
};

// The digest of `bytes` as Sha256::hex writes it.
std::string sha256_hex(std::string_view bytes);

}  // namespace wm

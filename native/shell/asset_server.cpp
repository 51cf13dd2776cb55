/*
 * Looks up a request path in the embedded asset table, brotli-decodes the matching entry into a
 * buffer of its recorded original size, and returns it with its MIME type. An entry that carries a
 * CSP hash also gets the init script inlined after its opening head tag.
 */
#include "asset_server.h"

#include <brotli/decode.h>

namespace wm::shell {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected) {
    std::string out(expected, '\0');
    size_t decoded = expected;
    auto rc = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    // Fails when the stream is damaged or when its output does not exactly fill the recorded size.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != expected) return std::nullopt;
    return out;
}

std::string with_start_script(std::string_view html, std::string_view script) {
    std::string tag = "<script>" + std::string(script) + "</script>";
    auto head = html.find("<head>");
    // Without a plain "<head>" tag, the script goes in front of the whole document.
    if (head == std::string_view::npos) return tag + std::string(html);
    std::string out(html.substr(0, head + 6));
    out += tag;
    out += html.substr(head + 6);
    return out;
}

std::optional<ServedAsset> serve_asset(std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& asset : embedded_assets()) {
        if (asset.path != path) continue;
        auto body = brotli_decode(asset.data, asset.size, asset.original_size);
        if (!body) return std::nullopt;
        ServedAsset served{std::string(asset.mime), std::move(*body), std::string(asset.csp_hash)};
        if (!served.csp_hash.empty()) served.body = with_start_script(served.body, embedded_init_script());
        return served;
    }
    return std::nullopt;
}

}  // namespace wm::shell

#pragma once
// Serving the page's files from the asset table: lookup, decompression and
// the document's start script.
#include <optional>
#include <string>
#include <string_view>

#include "embedded.h"

namespace wm::shell {

struct ServedAsset {
    std::string mime;
    std::string body;
    std::string csp_hash;  // empty for all but the document
};

// The decompressed file at `path` ("/" means "/index.html"), or nothing.
std::optional<ServedAsset> serve_asset(std::string_view path);

// `html` with the start script inlined as the first element of its head.
std::string with_start_script(std::string_view html, std::string_view script);

// Decodes one brotli stream; nothing on damaged input.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected);

}  // namespace wm::shell

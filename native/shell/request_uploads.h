#pragma once
// A long request of the page, posted to the shell's scheme in pieces under an
// id the shell gave out (only ever to its own page, by script message), and
// served once the page says it has all gone. One at a time: a new one ends
// any the page left unfinished.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace wm::shell {

inline constexpr std::string_view kUploadPath = "/__request/";

// The upload id and piece number of a path kUploadPath<id>/<number>.
std::optional<std::pair<std::string, std::size_t>> upload_piece_of(std::string_view path);

class RequestUploads {
public:
    static constexpr std::size_t kLongestRequest = std::size_t{1} << 30;
    // The page's pieces are a few megabytes; the body of one is read no further.
    static constexpr std::size_t kLongestPiece = std::size_t{64} << 20;

    explicit RequestUploads(std::size_t longest = kLongestRequest) : longest_(longest) {}

    // A new upload, ending any unfinished one; its id.
    Result<std::string> begin();
    // Piece `number` of the upload `id`. Refused (and the upload with it) when
    // `id` is not the open upload, the number came before, or the request
    // grows past kLongestRequest.
    Result<void> add(std::string_view id, std::size_t number, std::string body);
    // Refuses the upload `id` (a piece past kLongestPiece); its end then fails with `reason`.
    void refuse(std::string_view id, std::string reason);
    // The pieces of the upload `id` in order, once it is over: fails with the
    // reason a piece was refused, or when a piece is missing.
    Result<std::vector<std::string>> finish(std::string_view id);
    // Ends the upload, if any (the page went away, or sent a request on its own).
    void clear() { open_.reset(); }
    bool open() const { return open_.has_value(); }

private:
    struct Upload {
        std::string id;
        std::map<std::size_t, std::string> pieces;
        std::size_t bytes = 0;
        std::string refusal;
    };
    std::size_t longest_;
    std::optional<Upload> open_;
};

}  // namespace wm::shell

/*
 * Reassembles a request that the page posts in numbered pieces. upload_piece_of reads the id and
 * number from a path, and begin opens the single upload. add and refuse collect pieces or refuse
 * the upload, and finish returns the pieces in order and closes it. A refusal sticks, so later
 * adds and the finish report the same reason.
 */
#include "request_uploads.h"

#include <charconv>

#include <fmt/format.h>

#include "large_answers.h"

namespace wm::shell {

std::optional<std::pair<std::string, std::size_t>> upload_piece_of(std::string_view path) {
    if (path.rfind(kUploadPath, 0) != 0) return std::nullopt;
    path.remove_prefix(kUploadPath.size());
    const std::size_t slash = path.find('/');
    // The id must be exactly 32 lowercase hex characters before the slash; "<id>/7" gives piece 7.
    if (slash != 32 || path.find_first_not_of("0123456789abcdef") != slash) return std::nullopt;
    std::string_view number = path.substr(slash + 1);
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // Signs, spaces and trailing text are refused, and at most nine digits are allowed.
    if (number.empty() || number.size() > 9 || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return std::pair{std::string(path.substr(0, slash)), n};
}

Result<std::string> RequestUploads::begin() {
    auto id = random_id();
    if (!id) return id;
    open_ = Upload{*id, {}, 0, {}};
    return id;
}

Result<void> RequestUploads::add(std::string_view id, std::size_t number, std::string body) {
    if (!open_ || open_->id != id) return fail("No request is being sent under that id");
    Upload& u = *open_;
    if (!u.refusal.empty()) return fail(u.refusal);
    // Comparing against longest_ - u.bytes cannot overflow. bytes never exceeds longest_, because
    // a piece is counted only after passing this check.
    if (u.pieces.count(number)) u.refusal = "A piece of the request came twice";
    else if (body.size() > longest_ - u.bytes)
        u.refusal = longest_ % (std::size_t{1} << 30) == 0
                        ? fmt::format("The request is larger than the bridge takes ({} GiB)", longest_ >> 30)
                        : fmt::format("The request is larger than the bridge takes ({} MiB)", longest_ >> 20);
    if (!u.refusal.empty()) {
        // The pieces are freed at once, while the refusal stays for finish.
        u.pieces.clear();
        return fail(u.refusal);
    }
    u.bytes += body.size();
    u.pieces.emplace(number, std::move(body));
    return {};
}

void RequestUploads::refuse(std::string_view id, std::string reason) {
    if (!open_ || open_->id != id || !open_->refusal.empty()) return;
    open_->refusal = std::move(reason);
    open_->pieces.clear();
}

Result<std::vector<std::string>> RequestUploads::finish(std::string_view id) {
    if (!open_ || open_->id != id) return fail("No request is being sent under that id");
    Upload u = std::move(*open_);
    open_.reset();
    if (!u.refusal.empty()) return fail(u.refusal);
    std::vector<std::string> pieces;
    for (auto& [number, body] : u.pieces) {
        // The map iterates in number order, so the pieces must run 0, 1, 2 and so on. With pieces
        // {0, 2} the loop stops at 2, which leaves 1 collected against 2 held, so finish fails.
        if (number != pieces.size()) break;
        pieces.push_back(std::move(body));
    }
    if (pieces.empty() || pieces.size() != u.pieces.size()) return fail("A piece of the request is missing");
    return pieces;
}

}  // namespace wm::shell

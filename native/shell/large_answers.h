#pragma once
// Answers too large for a script reply, each kept under an unguessable
// one-shot address until the page fetches it or the page goes away.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace wm::shell {

inline constexpr std::string_view kLargeAnswerPath = "/__answer/";

class LargeAnswers {
public:
    // Keeps `body` and gives the path to fetch it from (kLargeAnswerPath and 32
    // hex digits from the system's random source); fails when that source does.
    Result<std::string> keep(std::string body);
    // The body kept under `path`, removed from the store; nothing when none is.
    std::optional<std::string> take(std::string_view path);
    // Drops every answer (the page that asked for them is gone).
    void clear() { waiting_.clear(); }
    std::size_t size() const { return waiting_.size(); }

private:
    std::map<std::string, std::string, std::less<>> waiting_;
};

}  // namespace wm::shell

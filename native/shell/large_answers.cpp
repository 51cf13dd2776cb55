#include "large_answers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wm::shell {

Result<std::string> LargeAnswers::keep(std::string body) {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(fmt::format("the system's random source failed: {}", std::strerror(errno)));
        got += static_cast<std::size_t>(n);
    }
    std::string path(kLargeAnswerPath);
    for (unsigned char b : bytes) path += fmt::format("{:02x}", b);
    waiting_.insert_or_assign(path, std::move(body));
    return path;
}

std::optional<std::string> LargeAnswers::take(std::string_view path) {
    auto found = waiting_.find(path);
    if (found == waiting_.end()) return std::nullopt;
    std::string body = std::move(found->second);
    waiting_.erase(found);
    return body;
}

}  // namespace wm::shell

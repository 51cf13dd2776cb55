/*
 * Keeps answers that are too large for one reply under random ids and hands them out in parts of
 * bounded size. keep draws a fresh id, stores the answer with a count of messages sent, and can
 * also hold its value in a short list. next_part appends messages into a JSON envelope until the
 * next one would exceed the budget, dropping the answer with its last message. take_value removes
 * a held value when it is read.
 */
#include "large_answers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace wm::shell {

Result<std::string> random_id() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        // An interrupted call is retried, and partial reads add up until all 16 bytes arrive; 16
        // bytes give 32 hex digits.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(fmt::format("the system's random source failed: {}", std::strerror(errno)));
        got += static_cast<std::size_t>(n);
    }
    std::string id;
    for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
    return id;
}

Result<std::string> LargeAnswers::keep(SlicedAnswer answer, bool for_later) {
    auto id = random_id();
    if (!id) return id;
    if (for_later) {
        // At most four values are held; the oldest is dropped to make room for a new one.
        if (held_.size() >= kHeldValues) held_.erase(held_.begin());
        held_.emplace_back(*id, answer.shared_value());
    }
    waiting_.insert_or_assign(*id, Waiting{std::move(answer), 0});
    return id;
}

std::shared_ptr<const std::string> LargeAnswers::take_value(std::string_view id) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first != id) continue;
        auto value = std::move(it->second);
        held_.erase(it);
        return value;
    }
    return nullptr;
}

bool LargeAnswers::next_part(std::string_view id, std::size_t part_bytes, std::string& envelope) {
    auto found = waiting_.find(id);
    if (found == waiting_.end()) return false;
    Waiting& w = found->second;
    const SlicedAnswer& answer = w.answer;
    envelope.assign("{\"ok\":[");
    std::size_t size = 0;
    do {
        if (size) envelope += ',';
        size += answer.message_size(w.sent);
        answer.append_message(w.sent++, envelope);
    } while (w.sent < answer.count() && size + answer.message_size(w.sent) <= part_bytes);
    envelope += "]}";
    if (w.sent >= answer.count()) waiting_.erase(found);
    return true;
}

}  // namespace wm::shell

#pragma once
// Answers too large for one script reply, each kept under an unguessable id
// while the page takes its messages one by one, until the last has gone or
// the page goes away.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"
#include "sliced_answer.h"

namespace wm::shell {

class LargeAnswers {
public:
    // Keeps `answer` and gives the id to take it by (32 hex digits from the
    // system's random source); fails when that source does. `for_later`: its
    // value is also held under that id for one later request (take_value),
    // even after its last message has gone.
    Result<std::string> keep(SlicedAnswer answer, bool for_later = false);
    // The value held for later under `id`, no longer held; null when none is.
    std::shared_ptr<const std::string> take_value(std::string_view id);
    // The next part of the answer kept under `id`, which is dropped with its
    // last message: its next message, and the ones after it for as long as the
    // part stays within `part_bytes`, as the whole reply {"ok":[messages...]}
    // written over `envelope` (whose memory a caller keeps from one part to
    // the next); false when no answer is kept under `id`.
    bool next_part(std::string_view id, std::size_t part_bytes, std::string& envelope);
    // Drops every answer and value (the page that asked for them is gone).
    void clear() {
        waiting_.clear();
        held_.clear();
    }
    std::size_t size() const { return waiting_.size(); }
    // Values held for later at most: a page that never sends one back holds no more.
    static constexpr std::size_t kHeldValues = 4;

private:
    struct Waiting {
        SlicedAnswer answer;
        std::size_t sent = 0;
    };
    std::map<std::string, Waiting, std::less<>> waiting_;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> held_;  // oldest first
};

// 32 lower-case hex digits from the system's random source.
Result<std::string> random_id();

}  // namespace wm::shell

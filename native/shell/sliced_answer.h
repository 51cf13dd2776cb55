#pragma once
// A large answer cut into messages that the page reads one at a time. Each
// message is a JSON text small enough to convert and parse without holding
// either thread for long:
//   ["slice", id, [elements...]]  elements appended to array `id`
//   ["item", id, value]           one element appended to array `id`; it may
//                                 hold markers
//   ["text", id, "chunk"]         a chunk appended to string `id`
//   ["root", value]               last: the value itself
// A marker {"\u0000slices": id} stands for array `id` and {"\u0000text": id}
// for string `id`; a string's chunks all come before the marker that names it.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wm::shell {

class SlicedAnswer {
public:
    // Cuts `value`, one well-formed JSON value, so that each message holds about
    // `slice_bytes` of it at most (a single value that cannot be cut, such as
    // a long number, stays whole).
    static SlicedAnswer cut(std::string value, std::size_t slice_bytes);

    std::size_t count() const { return messages_.size(); }
    // The JSON text of message `i` (i < count()).
    std::string message(std::size_t i) const;
    void append_message(std::size_t i, std::string& out) const;
    std::size_t message_size(std::size_t i) const;
    // The whole value as it came.
    const std::string& value() const { return *text_; }
    std::shared_ptr<const std::string> shared_value() const { return text_; }

private:
    friend class Slicer;
    // head, then text_[from, to), then tail.
    struct Message {
        std::string head;
        std::size_t from = 0, to = 0;
        std::string_view tail;
    };
    std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>();
    std::vector<Message> messages_;
};

}  // namespace wm::shell

#include "sliced_answer.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace wm::shell {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_container(char c) { return c == '[' || c == '{'; }

enum class Kind : unsigned char { plain, quote, open, close };

constexpr auto kKinds = [] {
    std::array<Kind, 256> kinds{};
    kinds['"'] = Kind::quote;
    kinds['['] = kinds['{'] = Kind::open;
    kinds[']'] = kinds['}'] = Kind::close;
    return kinds;
}();

Kind kind(char c) { return kKinds[static_cast<unsigned char>(c)]; }

}  // namespace

// Walks the value once. Every array, object and string is measured as it is
// walked; one larger than a slice is cut: an array between its elements (an
// element larger than a slice goes as an item of its own), a string between
// characters, an object into its members.
class Slicer {
public:
    Slicer(SlicedAnswer& out, std::size_t slice_bytes)
        : out_(out), s_(out.text_->data()), n_(out.text_->size()), limit_(slice_bytes < 64 ? 64 : slice_bytes) {}

    void run() {
        std::size_t b = skip_space(0);
        std::string replaced;
        std::size_t e = walk(b, replaced);
        std::string root = replaced.empty() ? std::string(s_ + b, e - b) : std::move(replaced);
        out_.messages_.push_back({"[\"root\"," + root, 0, 0, "]"});
    }

private:
    std::size_t skip_space(std::size_t i) const {
        while (i < n_ && is_space(s_[i])) ++i;
        return i;
    }

    // The first byte at or after `i` that may matter, sixteen at a time: one
    // of `"[]{}` outside a string, `"` or a backslash inside one.
    std::size_t next_mark(std::size_t i, bool in_string) const {
        const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
        const __m128i lower = _mm_set1_epi8(0x20), brace_open = _mm_set1_epi8('{'), brace_close = _mm_set1_epi8('}');
        for (; i + 16 <= n_; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_ + i));
            __m128i hits = _mm_cmpeq_epi8(v, quote);
            if (in_string) {
                hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, backslash));
            } else {
                // '[' and ']' are '{' and '}' but for the bit 0x20.
                const __m128i folded = _mm_or_si128(v, lower);
                hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(folded, brace_open), _mm_cmpeq_epi8(folded, brace_close)));
            }
            if (const int mask = _mm_movemask_epi8(hits)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        return i;
    }

    // `i` at the opening quote; the index after the closing one.
    std::size_t skip_string(std::size_t i) const {
        for (++i; i < n_;) {
            i = next_mark(i, true);
            if (i >= n_) break;
            char c = s_[i];
            if (c == '"') return i + 1;
            i += c == '\\' ? 2 : 1;
        }
        return n_;
    }

    // The end of the array or object at `i` when it ends within a slice's
    // length, else npos: most elements are small, and this steps over them
    // quickest; a large one is walked again member by member.
    std::size_t skip_small(std::size_t i) const {
        const std::size_t stop = std::min(n_, i + limit_ + 1);
        int depth = 0;
        while (i < stop) {
            i = next_mark(i, false);
            if (i >= stop) break;
            switch (kind(s_[i])) {
                case Kind::plain: ++i; break;
                case Kind::quote: i = skip_string(i); break;
                case Kind::open: ++depth, ++i; break;
                case Kind::close:
                    ++i;
                    if (--depth == 0) return i;
                    break;
            }
        }
        return std::string::npos;
    }

    std::size_t skip_scalar(std::size_t i) const {
        while (i < n_ && s_[i] != ',' && s_[i] != ']' && s_[i] != '}' && !is_space(s_[i])) ++i;
        return i;
    }

    // Walks the value at `b` and gives its end; `replaced` becomes what stands
    // for it in its parent when it was cut (left empty when it goes as it is).
    std::size_t walk(std::size_t b, std::string& replaced) {
        if (b >= n_) return n_;
        switch (s_[b]) {
            case '[': return walk_array(b, replaced);
            case '{': return walk_object(b, replaced);
            case '"': {
                std::size_t e = skip_string(b);
                if (e - b > limit_) replaced = cut_string(b, e);
                return e;
            }
            default: return skip_scalar(b);
        }
    }

    std::size_t walk_array(std::size_t b, std::string& replaced) {
        int id = -1;
        std::string head;
        auto ensure_id = [&] {
            if (id < 0) {
                id = next_id_++;
                head = fmt::format("[\"slice\",{},[", id);
            }
        };
        std::size_t from = 0, to = 0;
        bool open = false;
        auto flush = [&] {
            if (!open) return;
            ensure_id();
            out_.messages_.push_back({head, from, to, "]]"});
            open = false;
        };
        std::size_t i = skip_space(b + 1);
        while (i < n_ && s_[i] != ']') {
            std::string item;
            std::size_t end = is_container(s_[i]) ? skip_small(i) : std::string::npos;
            if (end == std::string::npos) end = walk(i, item);
            if (!item.empty()) {
                flush();
                ensure_id();
                out_.messages_.push_back({fmt::format("[\"item\",{},{}]", id, item), 0, 0, {}});
            } else {
                if (open && end - from > limit_) flush();
                if (!open) from = i;
                open = true;
                to = end;
            }
            i = skip_space(end);
            if (i < n_ && s_[i] == ',') i = skip_space(i + 1);
        }
        const std::size_t e = i < n_ ? i + 1 : n_;
        // Cut once anything of it has gone as a message of its own.
        if (id >= 0) {
            flush();
            replaced = fmt::format("{{\"\\u0000slices\":{}}}", id);
        }
        return e;
    }

    std::size_t walk_object(std::size_t b, std::string& replaced) {
        std::string skeleton;  // begun at the first member that was cut
        std::size_t copied = b;
        std::size_t i = skip_space(b + 1);
        while (i < n_ && s_[i] == '"') {
            std::size_t value = skip_space(skip_string(i));
            if (value < n_ && s_[value] == ':') value = skip_space(value + 1);
            std::string member;
            std::size_t value_end = walk(value, member);
            if (!member.empty()) {
                skeleton.append(s_ + copied, value - copied);
                skeleton += member;
                copied = value_end;
            }
            i = skip_space(value_end);
            if (i < n_ && s_[i] == ',') i = skip_space(i + 1);
        }
        const std::size_t e = i < n_ ? i + 1 : n_;
        if (copied != b) {
            skeleton.append(s_ + copied, e - copied);
            replaced = std::move(skeleton);
        }
        return e;
    }

    // Chunks end between characters: never inside an escape or between the
    // two escapes of a surrogate pair, never inside a UTF-8 sequence (each
    // message is converted and parsed as a text of its own).
    std::string cut_string(std::size_t b, std::size_t e) {
        const int id = next_id_++;
        const std::string head = fmt::format("[\"text\",{},\"", id);
        const std::size_t last = e - 1;  // the closing quote
        std::size_t from = b + 1, i = from;
        while (i < last) {
            bool high_surrogate = false;
            if (s_[i] == '\\' && s_[i + 1] == 'u') {
                high_surrogate = (s_[i + 2] == 'd' || s_[i + 2] == 'D') && s_[i + 3] != 0 && std::strchr("89abAB", s_[i + 3]) != nullptr;
                i += 6;
            } else if (s_[i] == '\\') {
                i += 2;
            } else {
                ++i;
            }
            if (!high_surrogate && i - from >= limit_ && i < last && (static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
                out_.messages_.push_back({head, from, i, "\"]"});
                from = i;
            }
        }
        out_.messages_.push_back({head, from, last, "\"]"});
        return fmt::format("{{\"\\u0000text\":{}}}", id);
    }

    SlicedAnswer& out_;
    const char* s_;
    std::size_t n_;
    std::size_t limit_;
    int next_id_ = 0;
};

SlicedAnswer SlicedAnswer::cut(std::string value, std::size_t slice_bytes) {
    SlicedAnswer answer;
    answer.text_ = std::make_shared<const std::string>(std::move(value));
    Slicer(answer, slice_bytes).run();
    return answer;
}

std::string SlicedAnswer::message(std::size_t i) const {
    std::string out;
    append_message(i, out);
    return out;
}

std::size_t SlicedAnswer::message_size(std::size_t i) const {
    const Message& m = messages_[i];
    return m.head.size() + (m.to - m.from) + m.tail.size();
}

void SlicedAnswer::append_message(std::size_t i, std::string& out) const {
    const Message& m = messages_[i];
    out.reserve(out.size() + m.head.size() + (m.to - m.from) + m.tail.size());
    out += m.head;
    out.append(*text_, m.from, m.to - m.from);
    out += m.tail;
}

}  // namespace wm::shell

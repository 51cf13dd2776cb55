/*
 * Turns XML text, held whole in memory or pulled from a ByteSource in chunks, into a stream of
 * events: tags, text, space, comments, CDATA, instructions, declaration and document type. next()
 * looks at the byte at pos_ and hands off to one scanner per kind of markup. The scanners get
 * bytes through have, find and find_seq, which call fill; fill drops consumed bytes, slides the
 * rest to the buffer start and reads another chunk. So positions are kept as offsets from pos_,
 * and an event's views show their bytes only until the next call that may fill. Open element names
 * are copied into open_names_ so end tags can be matched.
 */
#include "xml_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode.h"

namespace wm {
namespace {

// Space, tab, line feed or carriage return: one comparison for most bytes.
inline bool is_xml_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bits 9, 10, 13 and 32 of the mask are tab, line feed, carriage return and space; the u <= '
    // ' test keeps the shift below 64.
    return u <= ' ' && ((std::uint64_t{0x100002600} >> u) & 1) != 0;
}

// The first of [p, end) that is '>' or a quote; `end` when there is none.
inline const char* find_tag_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i gt = _mm_set1_epi8('>'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
    // Sixteen bytes per step, with each lane compared against all three stop bytes at once; the
    // byte loop below finishes the tail under 16 bytes.
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, dq)), _mm_cmpeq_epi8(v, sq));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        // Bit k of the mask is set when byte k matched, so the lowest set bit is the first stop
        // byte in the block.
        if (mask != 0) return p + __builtin_ctz(mask);
    }
#endif
    while (p < end && *p != '>' && *p != '"' && *p != '\'') ++p;
    return p;
}

std::string_view trim_xml_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_xml_space(s[b])) ++b;
    while (e > b && is_xml_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The local part comes from xml_local_name, so it follows the same first-colon rule that start_tag
// applies.
XmlEvent make_event(XmlEventKind kind, std::string_view name = {}, std::string_view text = {}) {
    XmlEvent e;
    e.kind = kind;
    e.name = name;
    e.local = xml_local_name(name);
    e.text = text;
    return e;
}

// Line feeds in [p, p + n): sixteen bytes at a time where SSE2 is there
// (byte counters, summed before they can wrap), else eight bytes at a time,
// where a zero byte of w ^ 0x0A.. is a line feed, found exactly by the
// carry-free test below and summed by the multiplication.
std::size_t count_line_feeds(const char* p, std::size_t n) {
    std::size_t count = 0, i = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    while (n - i >= 16) {
        // At most 255 blocks per round, so no byte counter can pass 255 and wrap before it is
        // summed.
        const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
        __m128i counters = _mm_setzero_si128();
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // A match compares as 0xFF, which is -1, so subtracting it adds one to that lane's
            // counter.
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, feed));
        }
        // The sum of absolute differences against zero adds the eight counters of each 64-bit half
        // into that half's low 16 bits; the low dword and word 4 hold the two sums.
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#else
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t x = w ^ kFeeds;
        // Adding 0x7F to the low seven bits sets a byte's top bit unless those bits are all zero,
        // and OR-ing x covers the top bit itself; there is no carry between bytes since 0x7F +
        // 0x7F is 0xFE.
        const std::uint64_t t = ((x & kLow7) + kLow7) | x;
        // Only zero bytes, which were line feeds, lack the top bit in t; shifting leaves a 1 in
        // each such byte, and multiplying by the ones word sums them into the top byte (at most
        // 8).
        count += static_cast<std::size_t>((((~t & ~kLow7) >> 7) * kOnes) >> 56);
    }
#endif
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}

// The messages that quote the input, out of the way of the hot paths.
[[gnu::cold, gnu::noinline]] Error unopened_end_tag_error(std::string_view name) {
    return fail("end tag </" + excerpt(name) + "> with no open element");
}

[[gnu::cold, gnu::noinline]] Error end_tag_error(std::string_view name, std::string_view open) {
    return fail("end tag </" + excerpt(name) + "> does not match <" + excerpt(open) + ">");
}

enum class AttributeFault { Malformed, Unquoted, Unclosed };

[[gnu::cold, gnu::noinline]] Error attribute_error(AttributeFault fault, std::string_view name) {
    switch (fault) {
        case AttributeFault::Malformed: return fail("malformed attribute '" + excerpt(name) + "'");
        case AttributeFault::Unquoted: return fail("attribute '" + excerpt(name) + "' has no quoted value");
        case AttributeFault::Unclosed: break;
    }
    return fail("attribute '" + excerpt(name) + "' has no closing quote");
}

}  // namespace

// Everything after the first colon: "gpx:trkpt" gives "trkpt", and a name with no colon is
// returned whole.
std::string_view xml_local_name(std::string_view name) {
    // Names are short: a plain loop beats a library search.
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == ':') return name.substr(i + 1);
    return name;
}

// The text is read in place and eof_ is set, so fill never reads and buffer_ stays empty.
XmlReader::XmlReader(std::string_view text) : data_(text.data()), size_(text.size()), eof_(true) {}

// A chunk of 0 is raised to 1 so each read can make progress; the buffer starts with room for two
// chunks.
XmlReader::XmlReader(ByteSource& source, std::size_t chunk, std::size_t max_token)
    : source_(&source), chunk_(chunk == 0 ? 1 : chunk), max_token_(max_token) {
    capacity_ = chunk_ * 2;
    buffer_.reset(new char[capacity_]);
    data_ = buffer_.get();
}

std::size_t XmlReader::line() const {
    // Line feeds in bytes already dropped by fill, plus those in the buffer before the current
    // event's start, plus one because lines count from 1.
    return line_base_ + count_line_feeds(data_, event_start_) + 1;
}

Result<bool> XmlReader::fill() {
    if (eof_) return false;
    char* const buffer = buffer_.get();
    // Drop what the events before this one consumed; keep the token in progress.
    if (pos_ > 0) {
        // Line feeds in the dropped bytes go into line_base_ before they are lost, so line() stays
        // right across refills.
        line_base_ += count_line_feeds(buffer, pos_);
        std::memmove(buffer, buffer + pos_, size_ - pos_);
        size_ -= pos_;
        // event_start_ is clamped to 0 when it lay in the dropped part.
        event_start_ = event_start_ >= pos_ ? event_start_ - pos_ : 0;
        pos_ = 0;
    }
    // What is left is the one token in progress.
    if (size_ >= max_token_) {
        eof_ = true;
        // A limit that is a whole number of MiB is given in MiB: 8388608 reads "8 MiB", 1000000
        // reads "1000000 bytes".
        return fail(max_token_ % (1 << 20) == 0
                        ? "text or markup longer than " + std::to_string(max_token_ >> 20) + " MiB"
                        : "text or markup longer than " + std::to_string(max_token_) + " bytes");
    }
    // Grows when less than one chunk of room is left: capacity 128, size 100 and chunk 64 give
    // max(256, 164) = 256.
    if (capacity_ - size_ < chunk_) {
        // Uninitialised room: the bytes are read into it before they are looked at.
        capacity_ = std::max(capacity_ * 2, size_ + chunk_);
        std::unique_ptr<char[]> grown(new char[capacity_]);
        std::memcpy(grown.get(), buffer, size_);
        buffer_ = std::move(grown);
        data_ = buffer_.get();
    }
    Result<std::size_t> got = source_->read(buffer_.get() + size_, chunk_);
    if (!got) {
        eof_ = true;
        event_start_ = size_;  // the fault lies past every byte read
        return std::move(got).take_error();
    }
    size_ += *got;
    // A read of zero bytes is taken as end of input.
    if (*got == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

Result<bool> XmlReader::have(std::size_t n) {
    // Loops because one fill may add fewer bytes than are still missing.
    while (size_ - pos_ < n) {
        Result<bool> more = fill();
        if (!more) return std::move(more).take_error();
        if (!*more) return false;
    }
    return true;
}

// Returns the offset of c from pos_, searching from pos_ + from; offsets rather than pointers,
// since fill moves the bytes down and resets pos_ to 0.
Result<std::optional<std::size_t>> XmlReader::find(char c, std::size_t from) {
    for (;;) {
        if (pos_ + from < size_) {
            const void* hit = std::memchr(data_ + pos_ + from, c, size_ - pos_ - from);
            if (hit) return std::optional<std::size_t>(static_cast<const char*>(hit) - (data_ + pos_));
            // Everything buffered has been searched, so after a fill only the new bytes are
            // scanned.
            from = size_ - pos_;
        }
        Result<bool> more = fill();
        if (!more) return std::move(more).take_error();
        if (!*more) return std::optional<std::size_t>();
    }
}

Result<std::optional<std::size_t>> XmlReader::find_seq(std::string_view seq, std::size_t from) {
    // Finds the last character of `seq`, then checks the ones before it.
    const char last = seq.back();
    // The last character is first searched for where a match starting at from would end.
    std::size_t at = from + seq.size() - 1;
    for (;;) {
        Result<std::optional<std::size_t>> hit = find(last, at);
        if (!hit) return hit;
        if (!*hit) return hit;
        const std::size_t end = **hit;
        // Keeps every match at or after from: for "<!-->" the search for "-->" starts at offset 4,
        // and the '>' at offset 4 lies before offset 6, so the comment's own dashes never close
        // it.
        if (end + 1 >= from + seq.size() &&
            std::memcmp(data_ + pos_ + end + 1 - seq.size(), seq.data(), seq.size()) == 0)
            return std::optional<std::size_t>(end + 1 - seq.size());
        at = end + 1;
    }
}

Result<XmlEvent> XmlReader::next() {
    // Set again by the comment, CDATA and instruction events.
    const bool after_aside = after_aside_;
    after_aside_ = false;
    if (!started_) {
        started_ = true;
        Result<bool> three = have(3);
        if (!three) return std::move(three).take_error();
        // A UTF-8 byte order mark is skipped once, before the first event.
        if (size_ - pos_ >= 3 && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
    }
    for (;;) {
        // Every event records where it began, for line().
        event_start_ = pos_;
        if (pos_ >= size_) {
            Result<bool> more = have(1);
            if (!more) return std::move(more).take_error();
            if (!*more) return make_event(XmlEventKind::EndOfInput);
        }
        if (data_[pos_] == '<') {
            if (size_ - pos_ < 2) {
                Result<bool> two = have(2);
                if (!two) return std::move(two).take_error();
                if (!*two) return fail("unclosed tag at end of input");
            }
            switch (data_[pos_ + 1]) {
                case '/': return end_tag();
                case '?': return instruction();
                case '!': return bang();
                default: return start_tag();
            }
        }
        // White space alone up to the next tag, as between elements, is passed at once.
        std::size_t blank = pos_;
        while (blank < size_ && is_xml_space(data_[blank])) ++blank;
        // This fast skip looks only at buffered bytes; white space running to the buffer end takes
        // the text path below, which refills.
        if (blank < size_ && data_[blank] == '<') {
            const std::string_view run(data_ + pos_, blank - pos_);
            pos_ = blank;
            if (after_aside) return make_event(XmlEventKind::Space, {}, run);
            continue;
        }
        std::size_t len;
        // The byte at pos_ is known not to be '<', so the search starts one byte on.
        if (const void* lt = std::memchr(data_ + pos_ + 1, '<', size_ - pos_ - 1)) {
            len = static_cast<std::size_t>(static_cast<const char*>(lt) - (data_ + pos_));
        } else {
            Result<std::optional<std::size_t>> found = find('<', 1);
            if (!found) return std::move(found).take_error();
            // With no further '<' before end of input, the text runs to the last byte.
            len = *found ? **found : size_ - pos_;
        }
        const std::string_view run(data_ + pos_, len);
        // Text events carry the trimmed run, with entity references still in it; untrimmed_ keeps
        // the run with its white space.
        const std::string_view text = trim_xml_space(run);
        pos_ += len;
        if (!text.empty()) {
            untrimmed_ = run;
            return make_event(XmlEventKind::Text, {}, text);
        }
        // A run of white space only: a Space event after an aside, otherwise the loop goes on to
        // the next tag.
        if (after_aside) return make_event(XmlEventKind::Space, {}, run);
    }
}

std::optional<std::string_view> XmlReader::take_plain_text_and_end() {
    // Never refills: it gives nothing, changing no state, unless the buffered bytes already show
    // the next '<' opening exactly the end tag of the innermost open element, name followed at
    // once by '>'. Otherwise it returns the raw text up to it, not trimmed or unescaped, and
    // consumes that end tag without an End event.
    if (open_.empty() || pos_ >= size_) return std::nullopt;
    const void* lt = std::memchr(data_ + pos_, '<', size_ - pos_);
    if (!lt) return std::nullopt;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lt) - data_);
    const std::string_view open = std::string_view(open_names_).substr(open_.back().name_at);
    if (size_ - at <= 2 + open.size() || data_[at + 1] != '/' || data_[at + 2 + open.size()] != '>' ||
        std::memcmp(data_ + at + 2, open.data(), open.size()) != 0)
        return std::nullopt;
    const std::string_view text(data_ + pos_, at - pos_);
    after_aside_ = false;
    event_start_ = pos_;
    open_names_.resize(open_.back().name_at);
    open_.pop_back();
    pos_ = at + 2 + open.size() + 1;
    return text;
}

Result<XmlEvent> XmlReader::start_tag() {
    // Scan to the closing '>' outside quoted attribute values.
    std::size_t i = 1;
    for (;;) {
        // Recomputed on each pass, because have and find may move or regrow the buffer.
        const char* const begin = data_ + pos_;
        const char* const end = data_ + size_;
        const char* const p = find_tag_stop(begin + i, end);
        i = static_cast<std::size_t>(p - begin);
        if (p == end) {
            Result<bool> more = have(i + 1);
            if (!more) return std::move(more).take_error();
            if (!*more) return fail("unclosed tag at end of input");
            continue;
        }
        if (*p == '>') break;
        // The closing quote, in the bytes at hand or after refills.
        if (const void* q = std::memchr(p + 1, *p, static_cast<std::size_t>(end - (p + 1)))) {
            i = static_cast<std::size_t>(static_cast<const char*>(q) - begin) + 1;
            continue;
        }
        Result<std::optional<std::size_t>> close = find(*p, i + 1);
        if (!close) return std::move(close).take_error();
        if (!*close) return fail("unclosed tag at end of input");
        i = **close + 1;
    }
    const std::string_view tag(data_ + pos_ + 1, i - 1);  // between '<' and '>'
    std::size_t name_end = 0, local_at = 0;  // the local name follows the first colon
    for (; name_end < tag.size(); ++name_end) {
        const char c = tag[name_end];
        if (is_xml_space(c) || c == '/' || c == '>') break;
        if (c == ':' && local_at == 0) local_at = name_end + 1;
    }
    const std::string_view name = tag.substr(0, name_end);
    if (name.empty()) return fail("invalid element name after '<'");
    // "<wpt/>" gives tag "wpt/", so the name is "wpt", the event is Empty and nothing is pushed.
    const bool self_closed = !tag.empty() && tag.back() == '/';
    std::string_view attrs = tag.substr(name_end, tag.size() - name_end - (self_closed ? 1 : 0));
    if (self_closed && name_end == tag.size()) attrs = {};
    pos_ += i + 1;
    XmlEvent e;
    e.kind = self_closed ? XmlEventKind::Empty : XmlEventKind::Start;
    e.name = name;
    e.local = name.substr(local_at);
    e.text = attrs;
    if (!self_closed) {
        // The name is copied into open_names_ since the buffer bytes it came from may be moved
        // before its end tag arrives.
        open_.push_back(OpenElement{static_cast<std::uint32_t>(open_names_.size()), static_cast<std::uint32_t>(local_at)});
        open_names_.append(name);
    }
    return e;
}

Result<XmlEvent> XmlReader::end_tag() {
    // Mostly the tag closes the element just opened, name and '>' alone.
    if (!open_.empty()) {
        const OpenElement last = open_.back();
        const std::string_view open = std::string_view(open_names_).substr(last.name_at);
        // Needs the whole "</name>" already buffered; otherwise the slow path below finds '>' with
        // refills.
        if (size_ - pos_ > 2 + open.size() && data_[pos_ + 2 + open.size()] == '>' &&
            std::memcmp(data_ + pos_ + 2, open.data(), open.size()) == 0) {
            XmlEvent e;
            e.kind = XmlEventKind::End;
            // The event's name points into the buffer, since the copy in open_names_ is cut off
            // just below.
            e.name = std::string_view(data_ + pos_ + 2, open.size());
            e.local = e.name.substr(last.local_at);
            open_names_.resize(last.name_at);
            open_.pop_back();
            pos_ += 2 + open.size() + 1;
            return e;
        }
    }
    Result<std::optional<std::size_t>> gt = find('>', 2);
    if (!gt) return std::move(gt).take_error();
    if (!*gt) return fail("unclosed end tag at end of input");
    std::string_view name(data_ + pos_ + 2, **gt - 2);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (open_.empty()) return unopened_end_tag_error(name);
    const std::string_view open = std::string_view(open_names_).substr(open_.back().name_at);
    if (open != name) return end_tag_error(name, open);
    open_names_.resize(open_.back().name_at);
    open_.pop_back();
    pos_ += **gt + 1;
    return make_event(XmlEventKind::End, name);
}

Result<XmlEvent> XmlReader::instruction() {
    Result<std::optional<std::size_t>> end = find_seq("?>", 2);
    if (!end) return std::move(end).take_error();
    if (!*end) return fail("unclosed processing instruction at end of input");
    // For "<?xml version='1.0'?>" the target is "xml" and the text is " version='1.0'", leading
    // space included.
    const std::string_view body(data_ + pos_ + 2, **end - 2);
    std::size_t target_end = 0;
    while (target_end < body.size() && !is_xml_space(body[target_end])) ++target_end;
    const std::string_view target = body.substr(0, target_end);
    pos_ += **end + 2;
    after_aside_ = target != "xml";
    return make_event(target == "xml" ? XmlEventKind::Declaration : XmlEventKind::Instruction, target,
                      body.substr(target_end));
}

Result<XmlEvent> XmlReader::bang() {
    // Nine bytes cover both "<![CDATA[" and "<!DOCTYPE"; near end of input fewer may be there.
    Result<bool> nine = have(9);
    if (!nine) return std::move(nine).take_error();
    const std::string_view head(data_ + pos_, std::min<std::size_t>(9, size_ - pos_));
    if (head.substr(0, 4) == "<!--") {
        Result<std::optional<std::size_t>> end = find_seq("-->", 4);
        if (!end) return std::move(end).take_error();
        if (!*end) return fail("unclosed comment at end of input");
        const std::string_view body(data_ + pos_ + 4, **end - 4);
        pos_ += **end + 3;
        after_aside_ = true;
        return make_event(XmlEventKind::Comment, {}, body);
    }
    if (head == "<![CDATA[") {
        Result<std::optional<std::size_t>> end = find_seq("]]>", 9);
        if (!end) return std::move(end).take_error();
        if (!*end) return fail("unclosed CDATA section at end of input");
        const std::string_view body(data_ + pos_ + 9, **end - 9);
        pos_ += **end + 3;
        after_aside_ = true;
        return make_event(XmlEventKind::CData, {}, body);
    }
    if (head == "<!DOCTYPE") return doctype();
    // A head that is a proper prefix of either keyword was cut off by end of input.
    if (head.size() < 9 && (std::string_view("<![CDATA[").starts_with(head) ||
                            std::string_view("<!DOCTYPE").starts_with(head)))
        return fail("unclosed markup at end of input");
    return fail("markup starting with '<!' is not a comment, CDATA section or document type");
}

Result<XmlEvent> XmlReader::doctype() {
    // Skips the declaration and its internal subset; entities declared there
    // are never expanded.
    std::size_t i = 9;
    // Quotes and bracket depth are tracked so that a '>' inside a quoted literal or the internal
    // subset does not end the declaration.
    char quote = 0;
    int brackets = 0;
    for (;;) {
        if (pos_ + i >= size_) {
            Result<bool> more = have(i + 1);
            if (!more) return std::move(more).take_error();
            if (!*more) return fail("unclosed document type at end of input");
        }
        const char c = data_[pos_ + i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            if (brackets > 0) --brackets;
        } else if (c == '<' && brackets > 0) {
            Result<bool> four = have(i + 4);
            if (!four) return std::move(four).take_error();
            // Comments in the internal subset are skipped whole, so their quotes, brackets and '>'
            // are ignored.
            if (*four && std::memcmp(data_ + pos_ + i, "<!--", 4) == 0) {
                Result<std::optional<std::size_t>> end = find_seq("-->", i + 4);
                if (!end) return std::move(end).take_error();
                if (!*end) return fail("unclosed comment at end of input");
                i = **end + 3;
                continue;
            }
        } else if (c == '>' && brackets == 0) {
            break;
        }
        ++i;
    }
    // The body is everything between "<!DOCTYPE" and the closing '>'.
    const std::string_view body(data_ + pos_ + 9, i - 9);
    pos_ += i + 1;
    return make_event(XmlEventKind::Doctype, {}, body);
}

// Takes one attribute off the front of a and advances a past its closing quote: a = ` lat="1.5"
// lon='2'` gives {lat, 1.5} and leaves ` lon='2'`. The value stays raw, with its entity references
// still in it.
Result<std::optional<XmlAttribute>> next_xml_attribute(std::string_view& a) {
    std::size_t i = 0;
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (i == a.size()) {
        // Only white space left ends the list and empties a.
        a = {};
        return std::optional<XmlAttribute>();
    }
    const std::size_t name_start = i;
    while (i < a.size() && !is_xml_space(a[i]) && a[i] != '=') ++i;
    const std::string_view name = a.substr(name_start, i - name_start);
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (name.empty() || i == a.size() || a[i] != '=') return attribute_error(AttributeFault::Malformed, name);
    ++i;
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (i == a.size() || (a[i] != '"' && a[i] != '\''))
        return attribute_error(AttributeFault::Unquoted, name);
    const char quote = a[i++];
    // The value ends at the same quote it opened with, so the other quote may appear inside it.
    const std::size_t close = a.find(quote, i);
    if (close == std::string_view::npos) return attribute_error(AttributeFault::Unclosed, name);
    XmlAttribute out{name, a.substr(i, close - i)};
    a.remove_prefix(close + 1);
    return std::optional<XmlAttribute>(out);
}

// Copies raw into out and replaces the five predefined entities and numeric character references;
// on failure out keeps what was appended before the bad reference.
Result<void> append_xml_unescaped(std::string& out, std::string_view raw) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t amp = raw.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(pos));
            return {};
        }
        out.append(raw.substr(pos, amp - pos));
        const std::size_t semi = raw.find(';', amp + 1);
        const std::size_t next_amp = raw.find('&', amp + 1);
        // A reference needs a ';' before any further '&': "a & b;" fails rather than reading " b"
        // as a name.
        if (semi == std::string_view::npos || (next_amp != std::string_view::npos && next_amp < semi))
            return fail("unterminated entity reference in '" + excerpt(raw.substr(amp), 16) + "'");
        const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "apos") out.push_back('\'');
        else if (name == "quot") out.push_back('"');
        else if (!name.empty() && name[0] == '#') {
            // Only a lower-case 'x' marks hex; "&#X41;" fails, because 'X' is not a decimal digit.
            const bool hex = name.size() > 1 && name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else {
                    ok = false;
                    break;
                }
                value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                // Stopping as soon as the value passes 0x10FFFF keeps the uint32 from overflowing
                // on long digit runs.
                if (value > 0x10FFFF) {
                    ok = false;
                    break;
                }
            }
            // Empty digits, code point zero and surrogate halves are rejected; the rest are
            // written as UTF-8.
            if (!ok || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
                return fail("invalid character reference &" + excerpt(name) + ";");
            append_utf8(out, value);
        } else {
            return fail("unknown entity reference &" + excerpt(name) + ";");
        }
        pos = semi + 1;
    }
}

}  // namespace wm

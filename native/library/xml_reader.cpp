#include "xml_reader.h"

#include <algorithm>
#include <cstring>

#include "unicode.h"

namespace wm {
namespace {

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml_space(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_xml_space(s[b])) ++b;
    while (e > b && is_xml_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

XmlEvent make_event(XmlEventKind kind, std::string_view name = {}, std::string_view text = {}) {
    XmlEvent e;
    e.kind = kind;
    e.name = name;
    e.local = xml_local_name(name);
    e.text = text;
    return e;
}

// Line feeds in [p, p + n), eight bytes at a time: a zero byte of w ^ 0x0A..
// is a line feed, found exactly by the carry-free test below.
std::size_t count_line_feeds(const char* p, std::size_t n) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
    std::size_t count = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t x = w ^ kFeeds;
        const std::uint64_t t = ((x & kLow7) + kLow7) | x;
        count += static_cast<std::size_t>(__builtin_popcountll(~t & ~kLow7));
    }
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

std::string_view xml_local_name(std::string_view name) {
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

XmlReader::XmlReader(std::string_view text) : data_(text.data()), size_(text.size()), eof_(true) {}

XmlReader::XmlReader(ByteSource& source, std::size_t chunk, std::size_t max_token)
    : source_(&source), chunk_(chunk == 0 ? 1 : chunk), max_token_(max_token) {
    buffer_.reserve(chunk_ * 2);
}

std::size_t XmlReader::line() const {
    return line_base_ + count_line_feeds(data_, event_start_) + 1;
}

Result<bool> XmlReader::fill() {
    if (eof_) return false;
    // Drop what the events before this one consumed; keep the token in progress.
    if (pos_ > 0) {
        line_base_ += count_line_feeds(buffer_.data(), pos_);
        buffer_.erase(0, pos_);
        event_start_ = event_start_ >= pos_ ? event_start_ - pos_ : 0;
        pos_ = 0;
    }
    // What is left is the one token in progress.
    if (buffer_.size() >= max_token_) {
        eof_ = true;
        return fail(max_token_ % (1 << 20) == 0
                        ? "text or markup longer than " + std::to_string(max_token_ >> 20) + " MiB"
                        : "text or markup longer than " + std::to_string(max_token_) + " bytes");
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + chunk_);
    Result<std::size_t> got = source_->read(buffer_.data() + old, chunk_);
    if (!got) {
        buffer_.resize(old);
        data_ = buffer_.data();
        size_ = buffer_.size();
        eof_ = true;
        event_start_ = size_;  // the fault lies past every byte read
        return std::move(got).take_error();
    }
    buffer_.resize(old + *got);
    data_ = buffer_.data();
    size_ = buffer_.size();
    if (*got == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

Result<bool> XmlReader::have(std::size_t n) {
    while (size_ - pos_ < n) {
        Result<bool> more = fill();
        if (!more) return std::move(more).take_error();
        if (!*more) return false;
    }
    return true;
}

Result<std::optional<std::size_t>> XmlReader::find(char c, std::size_t from) {
    for (;;) {
        if (pos_ + from < size_) {
            const void* hit = std::memchr(data_ + pos_ + from, c, size_ - pos_ - from);
            if (hit) return std::optional<std::size_t>(static_cast<const char*>(hit) - (data_ + pos_));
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
    std::size_t at = from + seq.size() - 1;
    for (;;) {
        Result<std::optional<std::size_t>> hit = find(last, at);
        if (!hit) return hit;
        if (!*hit) return hit;
        const std::size_t end = **hit;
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
        if (size_ - pos_ >= 3 && std::memcmp(data_ + pos_, "\xEF\xBB\xBF", 3) == 0) pos_ += 3;
    }
    for (;;) {
        event_start_ = pos_;
        if (pos_ >= size_) {
            Result<bool> more = have(1);
            if (!more) return std::move(more).take_error();
            if (!*more) return make_event(XmlEventKind::EndOfInput);
        }
        if (data_[pos_] == '<') {
            Result<bool> two = have(2);
            if (!two) return std::move(two).take_error();
            if (!*two) return fail("unclosed tag at end of input");
            switch (data_[pos_ + 1]) {
                case '/': return end_tag();
                case '?': return instruction();
                case '!': return bang();
                default: return start_tag();
            }
        }
        Result<std::optional<std::size_t>> lt = find('<', 1);
        if (!lt) return std::move(lt).take_error();
        const std::size_t len = *lt ? **lt : size_ - pos_;
        const std::string_view run(data_ + pos_, len);
        const std::string_view text = trim_xml_space(run);
        pos_ += len;
        if (!text.empty()) {
            untrimmed_ = run;
            return make_event(XmlEventKind::Text, {}, text);
        }
        if (after_aside) return make_event(XmlEventKind::Space, {}, run);
    }
}

Result<XmlEvent> XmlReader::start_tag() {
    // Scan to the closing '>' outside quoted attribute values.
    std::size_t i = 1;
    char quote = 0;
    for (;;) {
        if (pos_ + i >= size_) {
            Result<bool> more = have(i + 1);
            if (!more) return std::move(more).take_error();
            if (!*more) return fail("unclosed tag at end of input");
        }
        const char c = data_[pos_ + i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
        ++i;
    }
    const std::string_view tag(data_ + pos_ + 1, i - 1);  // between '<' and '>'
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_xml_space(tag[name_end]) && tag[name_end] != '/' &&
           tag[name_end] != '>')
        ++name_end;
    const std::string_view name = tag.substr(0, name_end);
    if (name.empty()) return fail("invalid element name after '<'");
    const bool self_closed = !tag.empty() && tag.back() == '/';
    std::string_view attrs = tag.substr(name_end, tag.size() - name_end - (self_closed ? 1 : 0));
    if (self_closed && name_end == tag.size()) attrs = {};
    pos_ += i + 1;
    if (self_closed) return make_event(XmlEventKind::Empty, name, attrs);
    open_offsets_.push_back(static_cast<std::uint32_t>(open_names_.size()));
    open_names_.append(name);
    return make_event(XmlEventKind::Start, name, attrs);
}

Result<XmlEvent> XmlReader::end_tag() {
    Result<std::optional<std::size_t>> gt = find('>', 2);
    if (!gt) return std::move(gt).take_error();
    if (!*gt) return fail("unclosed end tag at end of input");
    std::string_view name(data_ + pos_ + 2, **gt - 2);
    while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
    if (open_offsets_.empty()) return unopened_end_tag_error(name);
    const std::string_view open = std::string_view(open_names_).substr(open_offsets_.back());
    if (open != name) return end_tag_error(name, open);
    open_names_.resize(open_offsets_.back());
    open_offsets_.pop_back();
    pos_ += **gt + 1;
    return make_event(XmlEventKind::End, name);
}

Result<XmlEvent> XmlReader::instruction() {
    Result<std::optional<std::size_t>> end = find_seq("?>", 2);
    if (!end) return std::move(end).take_error();
    if (!*end) return fail("unclosed processing instruction at end of input");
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
    if (head.size() < 9 && (std::string_view("<![CDATA[").starts_with(head) ||
                            std::string_view("<!DOCTYPE").starts_with(head)))
        return fail("unclosed markup at end of input");
    return fail("markup starting with '<!' is not a comment, CDATA section or document type");
}

Result<XmlEvent> XmlReader::doctype() {
    // Skips the declaration and its internal subset; entities declared there
    // are never expanded.
    std::size_t i = 9;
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
    const std::string_view body(data_ + pos_ + 9, i - 9);
    pos_ += i + 1;
    return make_event(XmlEventKind::Doctype, {}, body);
}

Result<std::optional<XmlAttribute>> next_xml_attribute(std::string_view& a) {
    std::size_t i = 0;
    while (i < a.size() && is_xml_space(a[i])) ++i;
    if (i == a.size()) {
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
    const std::size_t close = a.find(quote, i);
    if (close == std::string_view::npos) return attribute_error(AttributeFault::Unclosed, name);
    XmlAttribute out{name, a.substr(i, close - i)};
    a.remove_prefix(close + 1);
    return std::optional<XmlAttribute>(out);
}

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
        if (semi == std::string_view::npos || (next_amp != std::string_view::npos && next_amp < semi))
            return fail("unterminated entity reference in '" + excerpt(raw.substr(amp), 16) + "'");
        const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "amp") out.push_back('&');
        else if (name == "apos") out.push_back('\'');
        else if (name == "quot") out.push_back('"');
        else if (!name.empty() && name[0] == '#') {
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
                if (value > 0x10FFFF) {
                    ok = false;
                    break;
                }
            }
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

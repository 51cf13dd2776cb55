// The tokenizer over memory and over a trickling stream must give the same
// events, and so must its shortcut for a plain text and end tag; unescaping
// any text must not crash; every message is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "unicode.h"
#include "xml_reader.h"
#include "trickle_source.h"

namespace {

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string record(wm::XmlEventKind kind, std::string_view name, std::string_view text) {
    return std::to_string(static_cast<int>(kind)) + std::string(name) + "|" + std::string(text);
}

// The events, as strings. With `shortcut`, after each start tag the plain
// text and end tag are taken at once where they can be, and written as the
// events next() would have given.
std::vector<std::string> drain(wm::XmlReader& r, bool shortcut = false) {
    std::vector<std::string> out;
    std::vector<std::string> open;
    for (;;) {
        if (shortcut && !open.empty() && !out.empty() && out.back()[0] == '0') {
            if (std::optional<std::string_view> plain = r.take_plain_text_and_end()) {
                if (!trimmed(*plain).empty()) out.push_back(record(wm::XmlEventKind::Text, {}, trimmed(*plain)));
                out.push_back(record(wm::XmlEventKind::End, open.back(), {}));
                open.pop_back();
                continue;
            }
        }
        wm::Result<wm::XmlEvent> ev = r.next();
        if (!ev) {
            if (!wm::is_valid_utf8(ev.error())) std::abort();
            out.push_back("!" + ev.error());
            return out;
        }
        out.push_back(record(ev->kind, ev->name, ev->text));
        if (ev->kind == wm::XmlEventKind::Start) open.emplace_back(ev->name);
        if (ev->kind == wm::XmlEventKind::End && !open.empty()) open.pop_back();
        if (ev->kind == wm::XmlEventKind::Text) {
            std::string unescaped;
            wm::Result<void> r = wm::append_xml_unescaped(unescaped, ev->text);
            if (!r && !wm::is_valid_utf8(r.error())) std::abort();
        }
        if (ev->kind == wm::XmlEventKind::Start) {
            std::string_view attrs = ev->text;
            for (int i = 0; i < 64; ++i) {
                auto a = wm::next_xml_attribute(attrs);
                if (!a || !*a) break;
            }
        }
        if (ev->kind == wm::XmlEventKind::EndOfInput) return out;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wm::XmlReader memory(text);
    const std::vector<std::string> a = drain(memory);
    wm::test::TrickleSource source(std::string(text), 1 + size % 7);
    wm::XmlReader stream(source, 1 + size % 5);
    const std::vector<std::string> b = drain(stream);
    if (a != b) std::abort();
    wm::XmlReader memory_shortcut(text);
    if (drain(memory_shortcut, true) != a) std::abort();
    wm::test::TrickleSource shortcut_source(std::string(text), 1 + size % 11);
    wm::XmlReader stream_shortcut(shortcut_source, 1 + size % 13);
    if (drain(stream_shortcut, true) != a) std::abort();
    return 0;
}

// The tokenizer over memory and over a trickling stream must give the same
// events; unescaping any text must not crash; every message is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "unicode.h"
#include "xml_reader.h"

namespace {

class Trickle : public wm::ByteSource {
public:
    Trickle(std::string_view data, std::size_t step) : data_(data), step_(step) {}
    wm::Result<std::size_t> read(char* dst, std::size_t max) override {
        std::size_t n = std::min({max, step_, data_.size() - pos_});
        data_.copy(dst, n, pos_);
        pos_ += n;
        return n;
    }

private:
    std::string_view data_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

std::vector<std::string> drain(wm::XmlReader& r) {
    std::vector<std::string> out;
    for (;;) {
        wm::Result<wm::XmlEvent> ev = r.next();
        if (!ev) {
            if (!wm::is_valid_utf8(ev.error())) std::abort();
            out.push_back("!" + ev.error());
            return out;
        }
        out.push_back(std::to_string(static_cast<int>(ev->kind)) + std::string(ev->name) + "|" + std::string(ev->text));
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
    Trickle source(text, 1 + size % 7);
    wm::XmlReader stream(source, 1 + size % 5);
    const std::vector<std::string> b = drain(stream);
    if (a != b) std::abort();
    return 0;
}

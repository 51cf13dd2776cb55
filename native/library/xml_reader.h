#pragma once
// A small XML pull tokenizer. It checks what the GPS readers rely on (tags
// closed, end tags matching) and nothing more: no namespaces, no DTD, no entity
// expansion. Texts come raw; the caller unescapes what it keeps.
//
// Event views point into the input (in memory) or into the reader's buffer
// (streaming) and stay valid only until the next call of next().
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "result.h"

namespace wm {

enum class XmlEventKind {
    Start,        // <name ...>
    Empty,        // <name .../> (one event, nothing pushed)
    End,          // </name>
    Text,         // raw text, trimmed of the four XML white-space characters; never empty
    CData,        // content of <![CDATA[...]]>, unchanged
    Comment,      // content of <!--...-->
    Declaration,  // <?xml ...?>
    Instruction,  // other <?target ...?>
    Doctype,      // <!DOCTYPE ...> (skipped, internal subset included)
    EndOfInput,   // also when elements are still open
    Space,        // white space alone (as text) right after a CDATA section, comment or
                  // instruction, where it may stand between two pieces of one text
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::EndOfInput;
    std::string_view name;   // element name with prefix (Start, Empty, End)
    std::string_view local;  // text after the first colon of `name`
    std::string_view text;   // Text, CData, Comment; raw attribute text for Start and Empty
};

// The longest single text or piece of markup a streaming reader buffers.
constexpr std::size_t kXmlMaxTokenBytes = std::size_t{64} << 20;

class XmlReader {
public:
    // Reads `text` in place; events point into it.
    explicit XmlReader(std::string_view text);
    // Pulls `source` in chunks of `chunk` bytes into a buffer that grows only
    // for a single token larger than it, and fails on one of `max_token` bytes.
    explicit XmlReader(ByteSource& source, std::size_t chunk = 8192, std::size_t max_token = kXmlMaxTokenBytes);

    // The next event; an error text (no position) for malformed markup, a token
    // over the limit or a read failure.
    Result<XmlEvent> next();

    // When the element just opened holds nothing but text (or nothing) up to
    // its end tag written plainly, as </name>, and both are in the bytes at
    // hand: takes them and gives the raw text, valid as an event's; line()
    // is then the text's. Otherwise takes nothing. A shortcut for what next()
    // would give: at most one Text event, then the End event.
    std::optional<std::string_view> take_plain_text_and_end();

    // 1-based line where the last event (or the failing one) starts; after a
    // read failure, the line where the bytes read so far end.
    std::size_t line() const;
    // Elements open now.
    std::size_t depth() const { return open_.size(); }
    // The last Text event's text before trimming; valid as long as the event.
    std::string_view untrimmed_text() const { return untrimmed_; }

private:
    Result<bool> fill();  // false at the end of the input
    // Offset (from pos_) of `c` at or after `from`, refilling as needed; nothing at the end.
    Result<std::optional<std::size_t>> find(char c, std::size_t from);
    Result<std::optional<std::size_t>> find_seq(std::string_view seq, std::size_t from);
    Result<bool> have(std::size_t n);  // at least n bytes from pos_
    Result<XmlEvent> start_tag();
    Result<XmlEvent> end_tag();
    Result<XmlEvent> bang();
    Result<XmlEvent> instruction();
    Result<XmlEvent> doctype();

    ByteSource* source_ = nullptr;
    std::size_t chunk_ = 8192;
    std::size_t max_token_ = kXmlMaxTokenBytes;
    std::unique_ptr<char[]> buffer_;  // streaming: size_ bytes read, room for capacity_
    std::size_t capacity_ = 0;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool started_ = false;
    std::string_view untrimmed_;
    bool after_aside_ = false;  // the last event was a CDATA section, comment or instruction
    std::size_t line_base_ = 0;   // line feeds in the bytes dropped from the buffer
    std::size_t event_start_ = 0;  // buffer offset of the last event's first byte
    struct OpenElement {
        std::uint32_t name_at;   // in open_names_
        std::uint32_t local_at;  // in the name
    };
    std::string open_names_;  // names of the open elements, back to back
    std::vector<OpenElement> open_;
};

// The local part of a qualified name: the text after its first colon, or the whole name.
std::string_view xml_local_name(std::string_view name);

struct XmlAttribute {
    std::string_view name;
    std::string_view value;  // raw, still escaped
};

// Takes the next attribute off the front of `attributes` (the raw attribute
// text of a start tag). Nothing when none is left; an error when malformed.
Result<std::optional<XmlAttribute>> next_xml_attribute(std::string_view& attributes);

// Appends `raw` with the five predefined entities and decimal/hex character
// references replaced. Fails on any other entity, an unclosed "&", a signed
// or malformed number, or a reference to 0, a surrogate or past U+10FFFF.
Result<void> append_xml_unescaped(std::string& out, std::string_view raw);

}  // namespace wm

#pragma once
// An XML document's bytes as UTF-8 text, whatever encoding it is stored in.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "byte_source.h"
#include "result.h"

struct UConverter;

namespace wm {

// Reads a document from `raw` and hands it on as UTF-8, in the encoding the
// document names: a UTF-16 byte-order mark (or UTF-16 text without one, told
// by its zero bytes), else the encoding of its XML declaration, else UTF-8.
// A UTF-8 byte-order mark is passed on. Bytes that are not valid in that
// encoding fail the read, but only once the text before them has been handed
// on, so the reader's line count is the line of the fault. An encoding that
// is not known, or one of UTF-16 or UTF-32 declared in a document written
// otherwise, fails the first read.
class XmlTextSource : public ByteSource {
public:
    explicit XmlTextSource(ByteSource& raw);
    ~XmlTextSource() override;
    XmlTextSource(const XmlTextSource&) = delete;
    XmlTextSource& operator=(const XmlTextSource&) = delete;

    Result<std::size_t> read(char* dst, std::size_t max) override;

private:
    struct ConverterCloser {
        void operator()(UConverter* c) const;
    };
    enum class Mode { Start, Utf8, Convert };

    Result<void> start();
    Result<void> use_converter(const std::string& name, std::string shown, bool declared);
    Result<std::size_t> read_raw(char* dst, std::size_t max);
    Result<std::size_t> read_utf8(char* dst, std::size_t max);
    Result<void> convert_more();
    Error invalid();

    ByteSource& raw_;
    Mode mode_ = Mode::Start;
    std::string encoding_ = "UTF-8";  // as the messages name it
    std::string head_;                // the first bytes, read to find the encoding
    std::size_t head_pos_ = 0;
    char carry_[4] = {};  // the start of a UTF-8 sequence that the next read completes
    std::size_t carry_size_ = 0;
    std::unique_ptr<UConverter, ConverterCloser> converter_;
    std::string bytes_;
    std::u16string units_;
    bool held_lead_ = false;  // units_ starts with a lead surrogate from the last batch
    bool raw_ended_ = false;
    std::string staged_;  // text converted (or read for a small request) and not yet handed on
    std::size_t staged_pos_ = 0;
    std::optional<std::string> error_;  // to give once the staged text is gone
};

}  // namespace wm

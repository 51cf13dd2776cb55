/*
 * Turns a document's stored bytes into UTF-8 for the XML reader. The first read pulls up to
 * kHeadBytes into head_ and picks a mode from a byte-order mark, zero bytes or the declaration's
 * encoding; read_raw then replays head_ before asking the raw source for more. In UTF-8 mode bytes
 * are validated in the caller's buffer, and an unfinished character waits in carry_ for the next
 * read. In convert mode ICU turns each batch into UTF-16, then UTF-8 in staged_. A fault is kept
 * in error_ and given only after staged_ has been handed out.
 */
#include "xml_text_source.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <simdjson.h>

#include "unicode.h"
#include "xml_reader.h"

namespace wm {
namespace {

// Enough for any real XML declaration, with room to spare.
constexpr std::size_t kHeadBytes = 1024;
// Raw bytes per conversion batch, UTF-16 units per ICU call, and the staging size for small UTF-8
// reads.
constexpr std::size_t kConvertChunk = 8192;
// Reads smaller than this go through the staging text.
constexpr std::size_t kMinDirectRead = 8;

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The encoding named by the XML declaration at the start of `head`, if any.
std::optional<std::string_view> declared_encoding(std::string_view head) {
    std::size_t i = 0;
    while (i < head.size() && is_xml_space(head[i])) ++i;
    head.remove_prefix(i);
    // White space must follow "<?xml", so an instruction such as <?xml-stylesheet ...?> is not
    // taken for the declaration.
    if (head.size() < 6 || !head.starts_with("<?xml") || !is_xml_space(head[5])) return std::nullopt;
    // The declaration must end within the head; without "?>" there, no encoding is declared and
    // the document is read as UTF-8.
    const std::size_t end = head.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view attributes = head.substr(5, end - 5);
    for (;;) {
        Result<std::optional<XmlAttribute>> a = next_xml_attribute(attributes);
        if (!a || !*a) return std::nullopt;
        if ((*a)->name == "encoding") return (*a)->value;
    }
}

// `lower` must already be lower case, since only A to Z in `a` are folded: "UTF-8" equals "utf-8".
bool equals_ascii_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_utf16_or_32(UConverterType type) {
    switch (type) {
        case UCNV_UTF16:
        case UCNV_UTF16_BigEndian:
        case UCNV_UTF16_LittleEndian:
        case UCNV_UTF32:
        case UCNV_UTF32_BigEndian:
        case UCNV_UTF32_LittleEndian:
            return true;
        default:
            return false;
    }
}

}  // namespace

void XmlTextSource::ConverterCloser::operator()(UConverter* c) const { ucnv_close(c); }

XmlTextSource::XmlTextSource(ByteSource& raw) : raw_(raw) {}

XmlTextSource::~XmlTextSource() = default;

Error XmlTextSource::invalid() { return fail("text is not valid " + encoding_); }

Result<std::size_t> XmlTextSource::read(char* dst, std::size_t max) {
    if (max == 0) return std::size_t{0};
    if (mode_ == Mode::Start) {
        Result<void> started = start();
        if (!started) error_ = started.error();
    }
    for (;;) {
        // Staged text always goes out before a stored error or further reading, so a fault
        // surfaces only after the text ahead of it.
        if (staged_pos_ < staged_.size()) {
            const std::size_t n = std::min(max, staged_.size() - staged_pos_);
            std::memcpy(dst, staged_.data() + staged_pos_, n);
            staged_pos_ += n;
            return n;
        }
        if (error_) return fail(*error_);
        staged_.clear();
        staged_pos_ = 0;
        if (mode_ == Mode::Utf8) {
            // A request of at least kMinDirectRead bytes is filled in place; a smaller one might
            // leave no room after the carried bytes, so a batch is read into staged_ and served
            // from it.
            if (max >= kMinDirectRead) return read_utf8(dst, max);
            staged_.resize(kConvertChunk);
            Result<std::size_t> got = read_utf8(staged_.data(), staged_.size());
            staged_.resize(got ? *got : 0);
            if (!got) return got;
            if (*got == 0) return std::size_t{0};
            continue;
        }
        if (raw_ended_) return std::size_t{0};
        Result<void> more = convert_more();
        if (!more) return std::move(more).take_error();
    }
}

Result<void> XmlTextSource::start() {
    // Set first, so start runs once even when it fails; later reads give the stored error.
    mode_ = Mode::Utf8;
    head_.resize(kHeadBytes);
    std::size_t have = 0;
    while (have < kHeadBytes) {
        Result<std::size_t> got = raw_.read(head_.data() + have, kHeadBytes - have);
        if (!got) return std::move(got).take_error();
        if (*got == 0) break;
        have += *got;
    }
    head_.resize(have);
    // Past the bytes read it yields -1, which equals no byte value, so a short head fails these
    // tests.
    const auto byte = [&](std::size_t i) { return i < have ? static_cast<unsigned char>(head_[i]) : -1; };
    // A UTF-16 mark is skipped by starting head_pos_ after it; a UTF-8 mark is not skipped and
    // reaches the reader.
    if (byte(0) == 0xFF && byte(1) == 0xFE) {
        head_pos_ = 2;
        return use_converter("UTF-16LE", "UTF-16", false);
    }
    if (byte(0) == 0xFE && byte(1) == 0xFF) {
        head_pos_ = 2;
        return use_converter("UTF-16BE", "UTF-16", false);
    }
    // XML starts with '<' or white space: one zero byte beside it is UTF-16.
    if (have >= 2 && byte(0) != 0 && byte(1) == 0) return use_converter("UTF-16LE", "UTF-16", false);
    if (have >= 2 && byte(0) == 0 && byte(1) != 0) return use_converter("UTF-16BE", "UTF-16", false);
    // With a UTF-8 mark the declaration is not consulted: the document is read as UTF-8 whatever
    // it names.
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return {};
    const std::optional<std::string_view> declared = declared_encoding(head_);
    if (!declared) return {};
    const std::string shown = excerpt(*declared);
    // An empty name, or one holding a zero byte, is refused before ICU, which takes the name as a
    // C string.
    if (declared->empty() || declared->find('\0') != std::string_view::npos)
        return fail("encoding '" + shown + "' is not supported");
    // The usual names need no converter, nor the loading of its tables.
    if (equals_ascii_ignoring_case(*declared, "utf-8") || equals_ascii_ignoring_case(*declared, "utf8")) {
        encoding_ = shown;
        return {};
    }
    return use_converter(std::string(*declared), shown, true);
}

Result<void> XmlTextSource::use_converter(const std::string& name, std::string shown, bool declared) {
    UErrorCode status = U_ZERO_ERROR;
    converter_.reset(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter_) {
        converter_.reset();
        return fail("encoding '" + shown + "' is not supported");
    }
    encoding_ = std::move(shown);
    const UConverterType type = ucnv_getType(converter_.get());
    // A name ICU maps to UTF-8 keeps the direct path; the mode stays Utf8 and only the name in
    // messages changes.
    if (type == UCNV_UTF8) {
        converter_.reset();
        return {};
    }
    // Only a byte-order mark or zero bytes (handled before) make a document UTF-16 or UTF-32.
    if (declared && is_utf16_or_32(type))
        return fail("encoding '" + encoding_ + "' is declared, but the document is not written in it");
    status = U_ZERO_ERROR;
    // The stop callback makes ICU report an illegal or unmapped sequence as an error instead of
    // writing a substitute character.
    ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    mode_ = Mode::Convert;
    return {};
}

Result<std::size_t> XmlTextSource::read_raw(char* dst, std::size_t max) {
    if (head_pos_ < head_.size()) {
        const std::size_t n = std::min(max, head_.size() - head_pos_);
        std::memcpy(dst, head_.data() + head_pos_, n);
        head_pos_ += n;
        return n;
    }
    return raw_.read(dst, max);
}

// Straight into the caller's buffer, checked there: the common case costs one
// validation pass over bytes already in cache.
Result<std::size_t> XmlTextSource::read_utf8(char* dst, std::size_t max) {
    for (;;) {
        std::size_t n = carry_size_;
        std::memcpy(dst, carry_, n);
        carry_size_ = 0;
        Result<std::size_t> got = read_raw(dst + n, max - n);
        if (!got) return got;
        // A raw end with nothing carried is a clean end; with carried bytes the document ends
        // inside a character.
        if (*got == 0) {
            if (n == 0) return std::size_t{0};
            error_ = invalid().message;  // the input ends inside a character
            return fail(*error_);
        }
        n += *got;
        const std::size_t complete = complete_utf8_prefix(std::string_view(dst, n));
        carry_size_ = n - complete;
        std::memcpy(carry_, dst + complete, carry_size_);
        // Nothing complete yet, e.g. only a character's first byte arrived: read again, since
        // returning 0 would mean end of input.
        if (complete == 0) continue;
        if (simdjson::validate_utf8(dst, complete)) return complete;
        // On invalid bytes the valid part before them is returned now and the error stored for the
        // next read, so the reader has counted lines up to the fault.
        const std::size_t good = valid_utf8_prefix(std::string_view(dst, complete));
        carry_size_ = 0;
        error_ = invalid().message;
        if (good > 0) return good;
        return fail(*error_);
    }
}

// ICU converts to UTF-16, a batch at a time; a lead surrogate that ends one
// batch waits at the front of the next for its trail.
Result<void> XmlTextSource::convert_more() {
    bytes_.resize(kConvertChunk);
    Result<std::size_t> got = read_raw(bytes_.data(), bytes_.size());
    if (!got) return std::move(got).take_error();
    // A read of zero bytes is the end; flush tells ICU no input follows, so a truncated sequence
    // becomes an error.
    const bool flush = *got == 0;
    raw_ended_ = flush;
    const char* source = bytes_.data();
    const char* const source_end = source + *got;
    units_.resize(kConvertChunk);
    UErrorCode status = U_ZERO_ERROR;
    for (;;) {
        UChar* const begin = units_.data();
        // A held lead surrogate already sits in units_[0]; new units go after it so the pair is
        // converted together.
        UChar* target = begin + (held_lead_ ? 1 : 0);
        ucnv_toUnicode(converter_.get(), &target, begin + units_.size(), &source, source_end, nullptr, flush,
                       &status);
        std::size_t n = static_cast<std::size_t>(target - begin);
        // A lead ending the batch may lack its trail, so it is left out now and moved to the front
        // below.
        held_lead_ = n > 0 && U16_IS_LEAD(begin[n - 1]);
        if (held_lead_) --n;
        const std::size_t old = staged_.size();
        // Each UTF-16 unit gives at most three UTF-8 bytes (a surrogate pair, two units, gives
        // four), so 3 * n is enough; the size is then cut to the length written.
        staged_.resize(old + 3 * n);
        int32_t length = 0;
        UErrorCode to_utf8 = U_ZERO_ERROR;
        u_strToUTF8(staged_.data() + old, static_cast<int32_t>(3 * n), &length, begin, static_cast<int32_t>(n),
                    &to_utf8);
        staged_.resize(old + (U_SUCCESS(to_utf8) ? static_cast<std::size_t>(length) : 0));
        if (U_FAILURE(to_utf8)) {
            status = U_ILLEGAL_CHAR_FOUND;
            break;
        }
        if (held_lead_) begin[0] = begin[n];
        // Overflow means units_ filled before the batch was used up; the status is reset and the
        // rest converted.
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        status = U_ZERO_ERROR;
    }
    // The error is only stored, so the text converted before it stays staged and goes out first; a
    // lead still held after the flush has no trail.
    if (U_FAILURE(status) || (flush && held_lead_)) error_ = invalid().message;
    return {};
}

}  // namespace wm

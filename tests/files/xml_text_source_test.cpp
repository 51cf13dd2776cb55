/*
 * Checks that XmlTextSource turns raw bytes, in the encoding named by a leading byte order mark or
 * XML declaration, into UTF-8. Input comes through a TrickleSource that hands out at most a set
 * number of bytes per read. Each case is drained under many pairs of source step and read size, so
 * the result must not depend on where reads split the input. A failed read ends the drained text
 * with "!" and the message. A second test feeds sampled byte pairs after several starts and
 * requires that everything given before a "not valid" message is valid UTF-8.
 */
#include "xml_text_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "trickle_source.h"
#include "unicode.h"

namespace wm {
namespace {

// Everything the source gives, reading `ask` bytes at a time: the text, then
// "!" and the message if a read fails.
std::string drain(ByteSource& source, std::size_t ask) {
    std::string out;
    // The buffer is sized to `ask`, so each read is offered exactly that much room.
    std::string buffer(ask, '\0');
    for (;;) {
        Result<std::size_t> n = source.read(buffer.data(), ask);
        // The message follows "!", so a case can compare the text given before the failure and the
        // message as one string.
        if (!n) return out + "!" + n.error();
        // A count of zero means the end of input.
        if (*n == 0) return out;
        // Only the first `*n` bytes are new; the rest of the buffer still holds bytes from earlier
        // reads.
        out.append(buffer, 0, *n);
    }
}

// Each ASCII character is followed by a zero byte, low byte first: "<a" becomes '<', 0, 'a', 0.
std::string utf16le(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// The zero byte comes first here (high byte first): "<a" becomes 0, '<', 0, 'a'.
std::string utf16be(std::string_view ascii) {
    std::string out;
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}

TEST(XmlTextSource, GivesUtf8InEveryChunking) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    std::string long_latin1 = decl + "<a>";
    std::string long_utf8 = long_latin1;
    // About 21,000 bytes in all, longer than every step and read size below, so the conversion
    // must carry on across many reads.
    for (int i = 0; i < 3000; ++i) {
        long_latin1 += "Z\xFCrich ";
        long_utf8 += "Zürich ";
    }
    struct C {
        std::string bytes;
        std::string text;
    };
    // Each case pairs the input bytes with the drained text expected. In the failing cases, the
    // text handed on before the bad bytes comes first, then "!" and the message.
    const C cases[] = {
        {"", ""},
        {"<a>é😀</a>", "<a>é😀</a>"},
        {"\xEF\xBB\xBF<a/>", "\xEF\xBB\xBF<a/>"},
        {decl + "<a>Z\xFCrich</a>", decl + "<a>Zürich</a>"},
        {long_latin1, long_utf8},
        {"<?xml version='1.0' encoding='windows-1252'?><a>\x80\x93\x81</a>",
         "<?xml version='1.0' encoding='windows-1252'?><a>€“\xC2\x81</a>"},
        {"\n <?xml version = \"1.0\" encoding = 'utf-8' ?><a>é</a>", "\n <?xml version = \"1.0\" encoding = 'utf-8' ?><a>é</a>"},
        {"<?xml version=\"1.0\"?><a>é</a>", "<?xml version=\"1.0\"?><a>é</a>"},
        {"<?xml encoding=\"ISO-8859-1\"", "<?xml encoding=\"ISO-8859-1\""},  // no end: not a declaration
        {"<?xmlfoo encoding=\"ISO-8859-1\"?>\xFC", "<?xmlfoo encoding=\"ISO-8859-1\"?>!text is not valid UTF-8"},
        {"\xFF\xFE" + utf16le("<a>") + std::string("\xFC\x00\x3D\xD8\x00\xDE", 6) + utf16le("</a>"), "<a>ü😀</a>"},
        {"\xFE\xFF" + utf16be("<a>") + std::string("\x00\xFC\xD8\x3D\xDE\x00", 6) + utf16be("</a>"), "<a>ü😀</a>"},
        {utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"), "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>"},
        {utf16be("\n<a/>"), "\n<a/>"},
        {"<?xml version='1.0' encoding='KOI8-R'?><a>\xF0\xD2\xC9</a>", "<?xml version='1.0' encoding='KOI8-R'?><a>При</a>"},
        // Bad bytes: what comes before them is handed on first.
        {"<a>ok\xC3(</a>", "<a>ok!text is not valid UTF-8"},
        {"<a>\xF0\x9F\x98", "<a>!text is not valid UTF-8"},
        {"\xFF\xFE" + utf16le("<a>") + std::string("\x00\xDC", 2) + utf16le("</a>"), "<a>!text is not valid UTF-16"},
        {"\xFF\xFE" + utf16le("<a>") + "x", "<a>!text is not valid UTF-16"},
        {"<?xml version='1.0' encoding='Shift_JIS'?><a>\x82\xA0\x82\xFF</a>",
         "<?xml version='1.0' encoding='Shift_JIS'?><a>あ!text is not valid Shift_JIS"},
        {"<?xml version='1.0' encoding='no-such-thing'?><a/>", "!encoding 'no-such-thing' is not supported"},
        {"<?xml version='1.0' encoding=''?><a/>", "!encoding '' is not supported"},
        {"<?xml version='1.0' encoding='UTF-32'?><a/>",
         "!encoding 'UTF-32' is declared, but the document is not written in it"},
    };
    for (const C& c : cases) {
        // Step 1 splits every multibyte sequence of the input across reads; step 100000 is longer
        // than every case, so the whole input arrives in one read.
        for (std::size_t step : {1, 2, 3, 5, 13, 4096, 100000}) {
            // Read size 1 makes the source give its UTF-8 one byte at a time, so it must keep the
            // rest of each converted character for later reads.
            for (std::size_t ask : {1, 3, 7, 8, 11, 8192}) {
                // A fresh pair of sources is needed for each combination because draining uses
                // them up.
                test::TrickleSource raw(c.bytes, step);
                XmlTextSource source(raw);
                EXPECT_EQ(drain(source, ask), c.text) << c.bytes << " step " << step << " ask " << ask;
            }
        }
    }
}

// Tries many inputs rather than fixed cases: only validity of the output is checked, not its
// content.
TEST(XmlTextSource, WhatItGivesIsAlwaysValidUtf8) {
    // Every two-byte input after each kind of start.
    for (const std::string start : {"", "\xFF\xFE", "\xFE\xFF", "<?xml version='1.0' encoding='latin1'?>",
                                    "<?xml version='1.0' encoding='GB18030'?>"}) {
        // Steps of 3 and 5 sample 86 × 52 pairs instead of all 65,536.
        for (int a = 0; a < 256; a += 3) {
            for (int b = 0; b < 256; b += 5) {
                // The trailing 'x' puts a plain byte after the pair, so a pair that opens a
                // sequence runs into it.
                const std::string bytes = start + std::string{static_cast<char>(a), static_cast<char>(b), 'x'};
                test::TrickleSource raw(bytes, 2);
                XmlTextSource source(raw);
                std::string text = drain(source, 8);
                // The text is cut at the last "!" only when a "not valid" message is present,
                // leaving what came before the failure. Other messages stay in the text and are
                // checked with it.
                if (const std::size_t bang = text.rfind('!'); bang != std::string::npos && text.find("not valid") != std::string::npos)
                    text.resize(bang);
                EXPECT_TRUE(is_valid_utf8(text)) << a << " " << b;
            }
        }
    }
}

}  // namespace
}  // namespace wm

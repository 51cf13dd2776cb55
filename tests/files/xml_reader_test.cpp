/*
 * Tests XmlReader, a pull parser whose next() returns one XmlEvent at a time. It reads either text
 * in memory or a ByteSource streamed through a bounded buffer. The file also tests
 * append_xml_unescaped, which decodes references, and next_xml_attribute, which splits attributes.
 * events_of flattens the event sequence into one compact string, so each table row checks memory
 * input and streamed input with 1, 2 and 3 bytes per read against the same expectation. Other
 * tests check line counting after errors, the token size limit, read failures, message cutting,
 * and the shortcut for plain text followed by an end tag.
 */
#include "xml_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "trickle_source.h"

namespace wm {
namespace {

// Events as compact text: S:name E:name X:name (self-closed) T:text C:cdata
// M:comment D:decl P:pi Y:doctype W (white space alone); "!msg" for an error (last item).
std::string events_of(XmlReader& r) {
    std::string out;
    for (;;) {
        Result<XmlEvent> ev = r.next();
        if (!out.empty()) out += ' ';
        // An error ends the sequence, so at most one error appears, always last.
        if (!ev) return out + "!" + ev.error();
        switch (ev->kind) {
            case XmlEventKind::Start: out += "S:" + std::string(ev->local); break;
            case XmlEventKind::Empty: out += "X:" + std::string(ev->local); break;
            case XmlEventKind::End: out += "E:" + std::string(ev->local); break;
            case XmlEventKind::Text: out += "T:" + std::string(ev->text); break;
            case XmlEventKind::CData: out += "C:" + std::string(ev->text); break;
            case XmlEventKind::Comment: out += "M:" + std::string(ev->text); break;
            case XmlEventKind::Declaration: out += "D"; break;
            case XmlEventKind::Instruction: out += "P:" + std::string(ev->name); break;
            case XmlEventKind::Doctype: out += "Y"; break;
            case XmlEventKind::Space: out += "W"; break;
            // End of input is reported as an event, not as an error.
            case XmlEventKind::EndOfInput: return out + "$";
        }
    }
}

std::string events_of(std::string_view text) {
    XmlReader r(text);
    return events_of(r);
}

struct Case {
    const char* input;
    const char* events;
};

TEST(XmlReader, EventTable) {
    // Prefixes are stripped up to the first colon only, but an end tag is matched against the full
    // qualified name. Texts are trimmed, and white-space-only text gives no event. CDATA and
    // entities pass through raw. A DOCTYPE subset is skipped even with "]>" inside quotes or
    // comments. Elements left open at end of input are not an error.
    const Case cases[] = {
        {"", "$"},
        {"plain text", "T:plain text $"},
        {"\xEF\xBB\xBF<a/>", "X:a $"},
        {"<?xml version=\"1.0\"?><a>x</a>", "D S:a T:x E:a $"},
        {"<kml:Placemark></kml:Placemark>", "S:Placemark E:Placemark $"},
        {"<a:b:c/>", "X:b:c $"},
        {"<a>  \r\n\t </a>", "S:a E:a $"},
        {"<a> x\ry \n</a>", "S:a T:x\ry E:a $"},
        {"<a><![CDATA[ <b>&amp; ]]></a>", "S:a C: <b>&amp;  E:a $"},
        {"<a>&amp;&bogus;</a>", "S:a T:&amp;&bogus; E:a $"},
        {"<!-- a -- b --><a/>", "M: a -- b  X:a $"},
        {"<?pi data?><a/>", "P:pi X:a $"},
        {"<!DOCTYPE x [ <!ENTITY e \"]>\"> <!-- ]> --> ]><a/>", "Y X:a $"},
        {"<a x=\"1>2\" y='/>'>t</a >", "S:a T:t E:a $"},
        {"<a><b>", "S:a S:b $"},
        {"<a>text", "S:a T:text $"},
        {"<a></b>", "S:a !end tag </b> does not match <a>"},
        {"<p:a></a>", "S:a !end tag </a> does not match <p:a>"},
        {"</a>", "!end tag </a> with no open element"},
        {"<a", "!unclosed tag at end of input"},
        {"<", "!unclosed tag at end of input"},
        {"<!-- x", "!unclosed comment at end of input"},
        {"<![CDATA[x", "!unclosed CDATA section at end of input"},
        {"<?pi", "!unclosed processing instruction at end of input"},
        {"<!DOCTYPE x [", "!unclosed document type at end of input"},
        {"<!ELEMENT x>", "!markup starting with '<!' is not a comment, CDATA section or document type"},
        {"< a>", "!invalid element name after '<'"},
        // White space alone counts where it may join two pieces of one text.
        {"<a><![CDATA[x]]> <!--c-->\n<?p?>\t</a>", "S:a C:x W M:c W P:p W E:a $"},
        {"<a> <!--c--></a> <b/> ", "S:a M:c E:a X:b $"},
        {"<a>x <!--c--> y</a>", "S:a T:x M:c T:y E:a $"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(events_of(c.input), c.events) << c.input;
        // The same events from a stream of 1, 2 and 3 bytes per read.
        for (std::size_t step : {1, 2, 3}) {
            test::TrickleSource src(c.input, step);
            XmlReader r(src, step);
            EXPECT_EQ(events_of(r), c.events) << c.input << " step " << step;
        }
    }
}

TEST(XmlReader, EventsPointIntoTheInput) {
    const std::string text = "<a>hello</a>";
    XmlReader r(text);
    ASSERT_TRUE(r.next());
    Result<XmlEvent> t = r.next();
    ASSERT_TRUE(t);
    // The text view points into the caller's string, so that string must outlive the event.
    EXPECT_EQ(t->text.data(), text.data() + 3);
}

TEST(XmlReader, LinesAreCounted) {
    test::TrickleSource src("<a>\n\n<b>\n</c>", 2);
    XmlReader r(src, 2);
    ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.next());
    Result<XmlEvent> bad = r.next();
    ASSERT_FALSE(bad);
    // After an error, line() gives the line of the failing end tag, here the fourth.
    EXPECT_EQ(r.line(), 4u);
}

TEST(XmlReader, LinesAreCountedAcrossManyRefills) {
    // Bytes 0x0B and 0x01 beside the line feeds must not be taken for them.
    std::string text = "<a>";
    for (int i = 0; i < 1000; ++i) text += "\n\x0B\x01\x0A\x0B x";
    text += "</b>";
    XmlReader memory(text);
    test::TrickleSource src(text, 16);
    XmlReader stream(src, 16);
    for (XmlReader* r : {&memory, &stream}) {
        Result<XmlEvent> ev = r->next();
        while (ev && ev->kind != XmlEventKind::EndOfInput) ev = r->next();
        ASSERT_FALSE(ev);
        EXPECT_EQ(r->line(), 2001u);
    }
    // Line feeds alone, far past 255 in each byte lane of the counting.
    const std::string feeds = "<a>" + std::string(100000, '\n') + "</b>";
    XmlReader whole(feeds);
    MemorySource bytes(feeds);
    XmlReader chunked(bytes, 8192);
    for (XmlReader* r : {&whole, &chunked}) {
        Result<XmlEvent> ev = r->next();
        while (ev && ev->kind != XmlEventKind::EndOfInput) ev = r->next();
        ASSERT_FALSE(ev);
        EXPECT_EQ(r->line(), 100001u);
    }
}

TEST(XmlReader, TextsKeepTheirUntrimmedRunAndSpacesTheirWhiteSpace) {
    XmlReader r(std::string_view("<a> x\n<![CDATA[c]]> \t<!--m--></a>"));
    std::vector<std::string> runs;
    for (Result<XmlEvent> ev = r.next(); ev && ev->kind != XmlEventKind::EndOfInput; ev = r.next()) {
        // untrimmed_text() gives the raw run behind the last Text event, while a Space event's
        // text is the white space itself.
        if (ev->kind == XmlEventKind::Text) runs.push_back("T" + std::string(r.untrimmed_text()));
        if (ev->kind == XmlEventKind::Space) runs.push_back("W" + std::string(ev->text));
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"T x\n", "W \t"}));
}

TEST(XmlReader, AStreamedTokenIsBoundedInSize) {
    struct C {
        std::string input;
        std::string events;
    };
    const C cases[] = {
        {"<a>" + std::string(5000, 'x') + "</a>", "S:a !text or markup longer than 4096 bytes"},
        {"<a>\n<b c=\"" + std::string(5000, 'x') + "\"/></a>", "S:a !text or markup longer than 4096 bytes"},
        {"<a><!--" + std::string(5000, 'x') + "--></a>", "S:a !text or markup longer than 4096 bytes"},
        {"<a>" + std::string(4000, 'x') + "</a>", "S:a T:" + std::string(4000, 'x') + " E:a $"},
    };
    for (const C& c : cases) {
        test::TrickleSource src(c.input, 100);
        // The third argument caps one token at 4096 bytes. A longer text, tag or comment fails
        // instead of growing the buffer.
        XmlReader r(src, 100, 4096);
        EXPECT_EQ(events_of(r), c.events);
    }
    test::TrickleSource src("<a>\n\n<b>" + std::string(5000, 'y'), 64);
    XmlReader r(src, 64, 4096);
    ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.next());
    EXPECT_FALSE(r.next());
    // The error names the line where the oversized token starts, not where reading stopped.
    EXPECT_EQ(r.line(), 3u);  // where the long text starts
}

// Gives its text, then fails.
class FailingSource : public ByteSource {
public:
    explicit FailingSource(std::string text) : text_(std::move(text)) {}
    // Copies up to max bytes and removes them. Once empty, it reports an error instead of
    // returning 0 for end of input.
    Result<std::size_t> read(char* dst, std::size_t max) override {
        if (text_.empty()) return fail("read failed");
        const std::size_t n = text_.copy(dst, max);
        text_.erase(0, n);
        return n;
    }

private:
    std::string text_;
};

TEST(XmlReader, AReadFailureNamesTheLineWhereTheBytesEnd) {
    FailingSource src("<a>\n<b>\n\nsome text");
    XmlReader r(src, 4);
    ASSERT_TRUE(r.next());
    ASSERT_TRUE(r.next());
    Result<XmlEvent> bad = r.next();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "read failed");
    EXPECT_EQ(r.line(), 4u);
}

TEST(XmlReader, MessagesQuoteAtMostFortyCharacters) {
    const std::string name(100, 'n');
    // Quoted names are cut to 40 characters, not bytes, so two-byte é characters are never split.
    EXPECT_EQ(events_of("<a></" + name + ">"), "S:a !end tag </" + std::string(40, 'n') + "…> does not match <a>");
    std::string accents = "<a></";
    for (int i = 0; i < 45; ++i) accents += "é";
    accents += ">";
    std::string expected = "S:a !end tag </";
    for (int i = 0; i < 40; ++i) expected += "é";
    EXPECT_EQ(events_of(accents), expected + "…> does not match <a>");
}

TEST(XmlReader, BillionLaughsIsNeverExpanded) {
    const std::string doc = R"(<!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;">]><x>&b;</x>)";
    // Entity declarations in a DOCTYPE are skipped, never expanded, so &b; reaches the text raw.
    EXPECT_EQ(events_of(doc), "Y S:x T:&b; E:x $");
    std::string out;
    Result<void> r = append_xml_unescaped(out, "&b;");
    ASSERT_FALSE(r);
    // Only the predefined and numeric references are known, so a declared entity still fails when
    // unescaped.
    EXPECT_EQ(r.error(), "unknown entity reference &b;");
}

TEST(XmlUnescape, Table) {
    struct U {
        const char* raw;
        const char* out;  // nullptr: fails
    };
    // Accepted: the five predefined names, and decimal or lowercase-x hex references up to the
    // largest code point, written out as UTF-8. Rejected: a bare or unterminated &, uppercase X, a
    // sign, zero, a surrogate, a value past the range or overflowing, and trailing non-digits.
    const U cases[] = {
        {"a &lt;&gt;&amp;&apos;&quot; b", "a <>&'\" b"},
        {"&#65;&#x42;&#x10FFFF;", "AB\xF4\x8F\xBF\xBF"},
        {"&#xe9;&#233;", "\xC3\xA9\xC3\xA9"},
        {"&nbsp;", nullptr},
        {"a & b", nullptr},
        {"&amp", nullptr},
        {"&a&amp;", nullptr},
        {"&#;", nullptr},
        {"&#X41;", nullptr},
        {"&#-65;", nullptr},
        {"&#+65;", nullptr},
        {"&#0;", nullptr},
        {"&#xD800;", nullptr},
        {"&#x110000;", nullptr},
        {"&#99999999999999999999;", nullptr},
        {"&#12a;", nullptr},
    };
    for (const U& c : cases) {
        std::string out;
        Result<void> r = append_xml_unescaped(out, c.raw);
        if (c.out) {
            ASSERT_TRUE(r) << c.raw << ": " << r.error();
            EXPECT_EQ(out, c.out) << c.raw;
        } else {
            EXPECT_FALSE(r) << c.raw;
        }
    }
}

TEST(XmlUnescape, MessagesAreCutBetweenCharacters) {
    struct M {
        std::string raw;
        std::string message;
    };
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "é";
    // Each message quotes a cut excerpt ending in an ellipsis, never inside a multi-byte
    // character. An invalid byte in the name is shown as a replacement character.
    const M cases[] = {
        {"&" + accents, "unterminated entity reference in '&" + accents.substr(0, 30) + "…'"},
        {"&" + std::string(100, 'z') + ";", "unknown entity reference &" + std::string(40, 'z') + "…;"},
        {"&#" + std::string(100, '9') + ";", "invalid character reference &#" + std::string(39, '9') + "…;"},
        {"&\xC3;", "unknown entity reference &\xEF\xBF\xBD;"},
    };
    for (const M& c : cases) {
        std::string out;
        Result<void> r = append_xml_unescaped(out, c.raw);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
}

TEST(XmlAttributes, ReadsPairsAndRefusesMalformed) {
    // Spaces around '=' and either quote style are allowed. Each call removes one attribute from
    // the front of the view and yields nullopt once none remain. Values stay escaped.
    std::string_view a = " lat=\"1.5\"\n lon = '-2' x:y=\"a&amp;b\"";
    std::vector<std::string> got;
    for (;;) {
        Result<std::optional<XmlAttribute>> at = next_xml_attribute(a);
        ASSERT_TRUE(at);
        if (!*at) break;
        got.push_back(std::string((*at)->name) + "=" + std::string((*at)->value));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"lat=1.5", "lon=-2", "x:y=a&amp;b"}));
    // A missing '=', an unquoted or unterminated value, or a missing name each fails instead of
    // ending the list.
    for (std::string_view bad : {"lat", "lat=1", "lat=\"1", "=\"1\""}) {
        std::string_view v = bad;
        EXPECT_FALSE(next_xml_attribute(v)) << bad;
    }
}

TEST(XmlReader, PlainTextAndEndTagTakenAtOnce) {
    struct C {
        const char* doc;
        std::optional<std::string_view> plain;  // what the shortcut gives after the first start tag
        XmlEventKind next;                      // the event after it
    };
    // The shortcut takes raw text, untrimmed and with entities undecoded, only when the exact
    // matching end tag follows with nothing in between, and it pops the element. Any other case
    // gives nullopt and leaves the reader where it was, so next() goes on normally.
    const C cases[] = {
        {"<a> x &amp; y </a><b/>", " x &amp; y ", XmlEventKind::Empty},
        {"<p:a></p:a>", "", XmlEventKind::EndOfInput},
        {"<a>\n</a>", "\n", XmlEventKind::EndOfInput},
        {"<a>x</a >", std::nullopt, XmlEventKind::Text},
        {"<a>x</b>", std::nullopt, XmlEventKind::Text},
        {"<a>x</ab>", std::nullopt, XmlEventKind::Text},
        {"<a>x<!--c--></a>", std::nullopt, XmlEventKind::Text},
        {"<a><b/></a>", std::nullopt, XmlEventKind::Empty},
        {"<a>x", std::nullopt, XmlEventKind::Text},
        {"<a>x</a", std::nullopt, XmlEventKind::Text},
    };
    for (const C& c : cases) {
        XmlReader r{std::string_view(c.doc)};
        ASSERT_TRUE(r.next()) << c.doc;
        EXPECT_EQ(r.take_plain_text_and_end(), c.plain) << c.doc;
        EXPECT_EQ(r.depth(), c.plain ? 0u : 1u) << c.doc;
        Result<XmlEvent> after = r.next();
        ASSERT_TRUE(after) << c.doc;
        EXPECT_EQ(after->kind, c.next) << c.doc;
    }
    // Only what the buffer holds: a stream cut inside the end tag declines, then goes on.
    test::TrickleSource src("<a>xy</a>", 5);
    XmlReader stream(src, 5);
    ASSERT_TRUE(stream.next());
    EXPECT_FALSE(stream.take_plain_text_and_end());
    Result<XmlEvent> text = stream.next();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "xy");
}

}  // namespace
}  // namespace wm

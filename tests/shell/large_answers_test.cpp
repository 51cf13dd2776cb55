/*
 * Tests the cutting of one large JSON answer into messages, and the store that hands those
 * messages out in parts. Assembly rebuilds a value the way the page does: the root message comes
 * last and holds the value with marker objects where arrays and strings were taken out, slice and
 * item messages fill an array by its id, text messages append string chunks by their id, and
 * resolve puts each piece back in its place. The first test cuts varied values and checks that the
 * rebuilt text equals the minified input and that each message stays near the slice size. The
 * LargeAnswers tests check the random ids, the order of the parts, that an answer is dropped after
 * its last part, and the cap on values kept for later.
 */
#include "large_answers.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "sliced_answer.h"

namespace wm::shell {
namespace {

namespace dom = simdjson::dom;

// Builds the value again from the messages as the page does, on their raw
// texts: arrays from their slices and items, strings from their chunks.
class Assembly {
public:
    // False once a message is not what the page takes.
    bool take(const std::string& message) {
        dom::element m;
        if (parser_.parse(message).get(m)) return fail("not JSON: " + message.substr(0, 80));
        dom::array parts;
        std::string_view kind;
        // Each message is a JSON array whose first element is its kind; a parse error or a kind
        // that is not a string stops the assembly.
        if (m.get_array().get(parts) || parts.at(0).get_string().get(kind)) return fail("not a message");
        // The root must be the last message: once it is stored, every further message fails.
        if (root_) return fail("a message after the root");
        if (kind == "root") {
            // The root is stored minified, so resolve can find its markers as exact text with no
            // spaces inside them.
            root_ = simdjson::minify(parts.at(1).value_unsafe());
            return true;
        }
        // For every kind but root, element 1 is the id and element 2 the body; value_unsafe
        // assumes that both are there and have these types.
        std::int64_t id = parts.at(1).get_int64().value_unsafe();
        dom::element body = parts.at(2).value_unsafe();
        if (kind == "slice") {
            dom::array items;
            if (body.get_array().get(items)) return fail("a slice without items");
            // Slices and items append to the same array in the order they arrive, so one array can
            // be spread over many messages.
            for (dom::element item : items) arrays_[id].push_back(simdjson::minify(item));
        } else if (kind == "item") {
            arrays_[id].push_back(simdjson::minify(body));
        } else if (kind == "text") {
            // The chunk as it stands between its quotes.
            std::string quoted = simdjson::minify(body);
            // Minify keeps the chunk's JSON escapes, so the chunks are joined as escaped text: the
            // chunk "ab\n" adds ab, a backslash and n. Resolve then adds the surrounding quotes
            // once.
            texts_[id] += quoted.substr(1, quoted.size() - 2);
            texts_seen_.insert(id);
        } else {
            return fail("unknown kind");
        }
        return true;
    }

    // The whole value, markers replaced; empty before the root came.
    std::string value() const { return root_ ? resolve(*root_) : std::string(); }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    std::string resolve(const std::string& text) const {
        std::string out;
        const std::string array_mark = R"({"\u0000slices":)", text_mark = R"({"\u0000text":)";
        std::size_t at = 0;
        for (;;) {
            std::size_t a = text.find(array_mark, at), t = text.find(text_mark, at);
            // npos is the largest size_t, so min picks whichever marker was found, and the loop
            // ends only when neither was found.
            std::size_t next = std::min(a, t);
            if (next == std::string::npos) break;
            out.append(text, at, next - at);
            const std::string& mark = next == a ? array_mark : text_mark;
            // The marker object holds just a number, so its first } ends the id.
            std::size_t close = text.find('}', next);
            int id = std::stoi(text.substr(next + mark.size(), close - next - mark.size()));
            if (next == a) {
                out += '[';
                auto found = arrays_.find(id);
                // An id that never got a slice or item message gives an empty array.
                if (found != arrays_.end())
                    for (std::size_t i = 0; i < found->second.size(); ++i) out += (i ? "," : "") + resolve(found->second[i]);
                out += ']';
            } else {
                // at() throws if no chunk of this text id arrived.
                out += '"' + texts_.at(id) + '"';
            }
            at = close + 1;
        }
        return out + text.substr(at);
    }

    dom::parser parser_;
    std::map<std::int64_t, std::vector<std::string>> arrays_;
    std::map<std::int64_t, std::string> texts_;
    std::set<std::int64_t> texts_seen_;
    std::optional<std::string> root_;
    std::string error_;
};

// Builds a JSON array of n point objects; lat rises by 1e-5 from seed and lon falls by 1 at each
// point, and every point has the same long time string.
std::string points(int n, double seed) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += fmt::format("{}{{\"lat\":{},\"lon\":{},\"ele\":null,\"time\":\"2024-05-01T08:00:00.000000000Z\"}}",
                           i ? "," : "", seed + i * 1e-5, -i * 1.0);
    return out + "]";
}

std::string library() {
    // A 20000-point segment forces cuts inside one deep array; an empty track and 300 small tracks
    // follow, then a second empty dataset and 3000 saved waypoints.
    std::string tracks = "[{\"name\":\"one long\",\"segments\":[" + points(20000, 1) + "," + points(1, 2) + "]},"
                         "{\"name\":null,\"segments\":[]}";
    for (int t = 0; t < 300; ++t) tracks += fmt::format(",{{\"name\":\"T{}\",\"segments\":[{}]}}", t, points(5, t));
    tracks += "]";
    // A long description with escapes, a surrogate pair written as escapes, and
    // letters of several UTF-8 lengths, to be cut between characters.
    std::string desc;
    // Each repeat mixes raw 2-, 3- and 4-byte UTF-8 with JSON escapes, so a cut inside the string
    // must split neither a character nor an escape and still leave valid messages.
    for (int i = 0; i < 3000; ++i) desc += "caf\xC3\xA9 \\\"\\u00e9\\n \\ud83c\\udfd4 \xE2\x82\xAC\xF0\x9F\x8F\x94 ";
    return "{\"datasets\":[{\"id\":\"big\",\"color\":\"#e6553a\",\"visible\":true,\"data\":{\"source\":\"big.gpx\","
           "\"format\":\"gpx\",\"waypoints\":[{\"name\":\"w\",\"lat\":1.0,\"lon\":2.0,\"ele\":null,\"sym\":null,\"desc\":\"" +
           desc + "\"}],\"tracks\":" + tracks +
           ",\"routes\":[]}},{\"id\":\"small\",\"color\":\"#000000\",\"visible\":false,\"data\":{\"source\":\"s\","
           "\"format\":\"kml\",\"waypoints\":[],\"tracks\":[],\"routes\":[]}}],"
           "\"my_waypoints\":" + points(3000, 9) + ",\"my_routes\":[],\"prefs\":{\"basemap\":\"usgs\"}}";
}

TEST(SlicedAnswer, ComesBackWholeInMessagesOfAboutTheSliceSize) {
    struct Case {
        std::string name;
        std::string value;
        std::size_t slice;
        bool cut = true;  // into more than one message
    };
    const std::string whole = library();
    std::string nested = "[";
    // Forty pairs, each a 200-point array next to a 50-point array three levels deeper, so a
    // 1000-byte slice has to cut at every depth.
    for (int i = 0; i < 40; ++i) nested += (i ? "," : "") + std::string("[") + points(200, i) + ",[[[" + points(50, i) + "]]]]";
    nested += "]";
    // The cases with cut false cannot split: a slice as large as the whole value, and a single
    // number, which stays in one message even though 300 digits exceed the 100-byte slice.
    const Case cases[] = {
        {"the library, 64 KiB slices", whole, 64 << 10},
        {"the library, 4 KiB slices", whole, 4 << 10},
        {"the library in one slice", whole, whole.size(), false},
        {"arrays of arrays, cut at every depth", nested, 1000},
        {"spaces between the tokens", " { \"a\" : [ 1 , 2 , [ 3 , \"x\" ] , { \"b\" : [ ] } ] , \"c\" : \"" +
                                          std::string(500, 'y') + "\" } ", 100},
        {"one long string", "\"" + std::string(5000, 'z') + "\"", 256},
        {"a long number alone", "[0." + std::string(300, '7') + "]", 100, false},
    };
    for (const Case& c : cases) {
        SlicedAnswer sliced = SlicedAnswer::cut(c.value, c.slice);
        Assembly assembly;
        std::size_t largest = 0;
        for (std::size_t i = 0; i < sliced.count(); ++i) {
            std::string m = sliced.message(i);
            // Fails if a string chunk was cut inside a multi-byte character.
            ASSERT_TRUE(simdjson::validate_utf8(m.data(), m.size())) << c.name << ": message " << i;
            ASSERT_TRUE(assembly.take(m)) << c.name << ": message " << i << ": " << assembly.error();
            largest = std::max(largest, m.size());
        }
        dom::parser parser;
        // Compared with the minified input because Assembly works on minified pieces; the case
        // with spaces between tokens depends on this.
        EXPECT_EQ(assembly.value(), simdjson::minify(parser.parse(c.value).value_unsafe())) << c.name;
        // value() gives back the input exactly as given, spaces included.
        EXPECT_EQ(sliced.value(), c.value) << c.name;
        // One element or character past the slice, and the message's own frame.
        if (c.cut) {
            EXPECT_LE(largest, c.slice + 400) << c.name;
        }
        if (c.cut) {
            EXPECT_GT(sliced.count(), 1u) << c.name;
        } else {
            EXPECT_EQ(sliced.count(), 1u) << c.name;
        }
    }
}

TEST(SlicedAnswer, ASmallValueIsTheRootAlone) {
    // A value that fits in the slice is sent as a single root message holding the value as
    // written, with no markers; the empty string is one of these values.
    for (std::string value : {"null", "[1,2,3]", "{\"ok\":\"text\"}", "\"\""}) {
        SlicedAnswer sliced = SlicedAnswer::cut(value, 1 << 20);
        ASSERT_EQ(sliced.count(), 1u) << value;
        EXPECT_EQ(sliced.message(0), "[\"root\"," + value + "]");
    }
}

SlicedAnswer answer_of(std::size_t messages) {
    // Ten points per wanted message, each point about 70 bytes, give well over one 400-byte slice
    // per wanted message; EXPECT_GE checks that there are at least that many.
    SlicedAnswer sliced = SlicedAnswer::cut(points(static_cast<int>(messages) * 10, 0), 400);
    EXPECT_GE(sliced.count(), messages);
    return sliced;
}

// The messages of one part, from its reply {"ok":[...]}.
std::vector<std::string> messages_of(const std::string& envelope) {
    std::vector<std::string> out;
    dom::parser parser;
    dom::element reply;
    dom::array list;
    // Anything that is not {"ok":[...]} comes back as one entry naming the reply, so the size
    // checks after it fail and show the text.
    if (parser.parse(envelope).get(reply) || reply["ok"].get_array().get(list)) return {"not a part: " + envelope};
    for (dom::element m : list) out.push_back(simdjson::minify(m));
    return out;
}

TEST(LargeAnswers, EachAnswerUnderItsOwnRandomIdUntilItsLastPart) {
    LargeAnswers answers;
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        auto id = answers.keep(SlicedAnswer::cut("[" + std::to_string(i) + "]", 100));
        ASSERT_TRUE(id.ok());
        // Each id is 32 lowercase hex characters, and all 50 ids differ.
        ASSERT_EQ(id->size(), 32u) << *id;
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
        ids.insert(*id);
    }
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(answers.size(), 50u);
    // Nothing is shared between ids: no token per shell with a counter behind it.
    auto first = answers.keep(answer_of(12)), second = answers.keep(answer_of(3));
    ASSERT_TRUE(first.ok() && second.ok());
    // Different first 8 characters show that the two ids share no prefix.
    EXPECT_NE(first->substr(0, 8), second->substr(0, 8));

    // Taken in turns, each answer's messages come in their order, as many to
    // a part as fit in it, and an answer is gone with its last part.
    SlicedAnswer expected = answer_of(12);
    std::vector<std::string> got;
    std::string part;
    // A 1-byte budget is smaller than any message, yet one message still comes: a part is never
    // empty while the answer has messages left.
    ASSERT_TRUE(answers.next_part(*second, 1, part));
    EXPECT_EQ(messages_of(part).size(), 1u);
    // A part may exceed 1000 bytes only by its reply frame and holds several messages; the cap of
    // 100 stops a loop that would never end.
    while (answers.next_part(*first, 1000, part)) {
        auto messages = messages_of(part);
        EXPECT_LE(part.size(), 1000u + 10) << part;
        EXPECT_GT(messages.size(), 1u) << part;
        got.insert(got.end(), messages.begin(), messages.end());
        if (got.size() > 100) break;
    }
    // The expected answer is cut from the same points in the same way, so its message count and
    // each message must match once both are minified.
    ASSERT_EQ(got.size(), expected.count());
    dom::parser parser;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], simdjson::minify(parser.parse(expected.message(i)).value_unsafe())) << i;
    // A message larger than a part goes alone.
    ASSERT_TRUE(answers.next_part(*second, 1, part));
    EXPECT_EQ(messages_of(part).size(), 1u);
    // The first answer is gone after its last part; an empty id and an id one character short find
    // nothing either.
    EXPECT_FALSE(answers.next_part(*first, 1000, part));
    EXPECT_FALSE(answers.next_part("", 1000, part));
    EXPECT_FALSE(answers.next_part(first->substr(0, 31), 1000, part));
    // clear drops every answer, the unfinished second one included.
    answers.clear();
    EXPECT_EQ(answers.size(), 0u);
    EXPECT_FALSE(answers.next_part(*second, 1000, part));
}

TEST(LargeAnswers, AValueKeptForLaterIsTakenOnceAndOnlyTheNewestFewAreKept) {
    LargeAnswers answers;
    std::vector<std::string> ids;
    // Keeps kHeldValues + 2 values for later, so the two oldest are pushed out.
    for (std::size_t i = 0; i < LargeAnswers::kHeldValues + 2; ++i) {
        auto id = answers.keep(SlicedAnswer::cut("[" + std::to_string(i) + "]", 100), true);
        ASSERT_TRUE(id.ok());
        ids.push_back(*id);
    }
    auto plain = answers.keep(SlicedAnswer::cut("[\"plain\"]", 100));
    ASSERT_TRUE(plain.ok());
    // A value kept without the later flag cannot be taken.
    EXPECT_EQ(answers.take_value(*plain), nullptr);
    // Its messages all taken, a value kept for later is still there, once.
    std::string part;
    // Drains every part of the newest answer before taking its value.
    while (answers.next_part(ids.back(), 1000, part)) {
    }
    auto last = answers.take_value(ids.back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(*last, "[" + std::to_string(LargeAnswers::kHeldValues + 1) + "]");
    // The value is handed out once; a second take gets nothing.
    EXPECT_EQ(answers.take_value(ids.back()), nullptr);
    // The oldest went when newer ones came.
    EXPECT_EQ(answers.take_value(ids[0]), nullptr);
    EXPECT_EQ(answers.take_value(ids[1]), nullptr);
    // ids[2] is the oldest value still held.
    EXPECT_NE(answers.take_value(ids[2]), nullptr);
    answers.clear();
    // clear also drops the values kept for later.
    EXPECT_EQ(answers.take_value(ids[3]), nullptr);
}

}  // namespace
}  // namespace wm::shell

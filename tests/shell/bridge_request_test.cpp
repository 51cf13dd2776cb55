/*
 * Tests reading a bridge request's head and its arguments without parsing the whole message.
 * read_request_head looks only at the first member, which must be a cmd or service name, and for
 * commands also at keep and kept members straight after it. Its result carries either the kind and
 * name or one error text. request_arguments returns the args value as a view into the request
 * text, so it can be parsed separately. The last test checks that this view stays inside the text
 * whether or not the string has simdjson padding room.
 */
#include "bridge_request.h"

#include <gtest/gtest.h>

#include <simdjson.h>

namespace wm::shell {
namespace {

using Kind = RequestHead::Kind;

TEST(RequestHead, TheNameIsReadFromTheFirstMemberOnly) {
    struct Case {
        std::string text;
        bool ok;
        Kind kind;
        std::string name_or_error;
    };
    // This is the single error when the first member is neither cmd nor service, even when cmd
    // appears later in the object.
    const std::string not_a_request = "The bridge expects a command or a service name";
    const Case cases[] = {
        {R"({"cmd":"db_load_state","args":{}})", true, Kind::Command, "db_load_state"},
        {" {\n \"service\" : \"dialog:open\" , \"args\": {}}", true, Kind::Service, "dialog:open"},
        {R"({"cmd":"a\u0062c","args":{}})", true, Kind::Command, "abc"},
        // Only the head is read: whatever follows is the worker's to judge.
        {R"({"cmd":"db_save_dataset","args":{"data": [[[)", true, Kind::Command, "db_save_dataset"},
        {R"({"cmd":"say \"hi\"","args":{}})", true, Kind::Command, "say \"hi\""},
        {R"({"args":{},"cmd":"db_load_state"})", false, Kind::Command, not_a_request},
        {R"({"cmdx":"a"})", false, Kind::Command, not_a_request},
        {R"({"cmd":5})", false, Kind::Command, "The bridge expects a command name as text"},
        {R"({"service":null})", false, Kind::Command, "The bridge expects a service name as text"},
        {R"({"cmd":"unterminated)", false, Kind::Command, "The bridge expects a command name as text"},
        {"{\"cmd\":\"" + std::string(5000, 'x') + "\"}", false, Kind::Command,
         "The bridge expects a command name as text"},
        {"[]", false, Kind::Command, not_a_request},
        {"", false, Kind::Command, not_a_request},
        {"\"cmd\"", false, Kind::Command, not_a_request},
    };
    for (const auto& c : cases) {
        auto head = read_request_head(c.text);
        // ASSERT, because a wrong ok makes the error or value checks below meaningless.
        ASSERT_EQ(head.ok(), c.ok) << c.text.substr(0, 60);
        if (!c.ok) {
            EXPECT_EQ(head.error(), c.name_or_error) << c.text.substr(0, 60);
            continue;
        }
        EXPECT_EQ(head->kind, c.kind) << c.text;
        EXPECT_EQ(head->name, c.name_or_error) << c.text;
    }
}

TEST(RequestHead, TheTransportMembersRightAfterACommandsName) {
    // The single error for any malformed keep or kept member.
    const std::string bad = "The bridge expects \"keep\" as true or false and \"kept\" as an object of ids";
    struct Case {
        std::string text;
        bool ok;
        bool keep;
        std::vector<std::pair<std::string, std::string>> kept;
    };
    // kept maps names to plain strings: escapes in its values are refused, nine entries are too
    // many, and an empty object gives no entries.
    const Case cases[] = {
        {R"({"cmd":"import_file","keep":true,"args":{"path":"/a.gpx"}})", true, true, {}},
        {R"({"cmd":"import_file" , "keep" : false , "args":{}})", true, false, {}},
        {R"({"cmd":"db_save_dataset","kept":{"data":"0f0f"},"args":{"id":"x"}})", true, false, {{"data", "0f0f"}}},
        {R"({"cmd":"x","keep":true,"kept":{ "a" : "1" , "b":"2" }})", true, true, {{"a", "1"}, {"b", "2"}}},
        {R"({"cmd":"x","kept":{}})", true, false, {}},
        // Only right after the name: anywhere else it is no transport member.
        {R"({"cmd":"x","args":{},"keep":true})", true, false, {}},
        {R"({"cmd":"x","keep":1})", false, false, {}},
        {R"({"cmd":"x","keep":"true"})", false, false, {}},
        {R"({"cmd":"x","kept":{"data":5}})", false, false, {}},
        {R"({"cmd":"x","kept":{"data":"a\u0062"}})", false, false, {}},
        {R"({"cmd":"x","kept":["data"]})", false, false, {}},
        {R"({"cmd":"x","kept":{"data":"1")", false, false, {}},
        {R"({"cmd":"x","kept":{"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8","i":"9"}})", false, false, {}},
    };
    for (const auto& c : cases) {
        auto head = read_request_head(c.text);
        ASSERT_EQ(head.ok(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(head.error(), bad) << c.text;
            continue;
        }
        EXPECT_EQ(head->keep, c.keep) << c.text;
        EXPECT_EQ(head->kept, c.kept) << c.text;
    }
    // A service has no transport members.
    auto service = read_request_head(R"({"service":"dialog:open","keep":7})");
    ASSERT_TRUE(service.ok());
    EXPECT_FALSE(service->keep);
}

TEST(RequestArguments, TheArgsValueAsItStandsInTheText) {
    struct Case {
        std::string text;
        bool ok;
        std::string args;
    };
    // Without args the value is an empty object, and the value is returned as written, with its
    // inner spaces kept and its outer ones dropped, e.g. " 5 " gives 5. An unfinished, malformed
    // or trailing-text request fails as a whole.
    const Case cases[] = {
        {R"({"cmd":"x","args":{"a":1,"b":[true,{"c":"}{"}]}})", true, R"({"a":1,"b":[true,{"c":"}{"}]})"},
        {R"({"cmd":"x"})", true, "{}"},
        {R"({"cmd":"x","args":[1, 2] })", true, "[1, 2]"},
        {R"({"cmd":"x","args": 5 , "z": 1})", true, "5"},
        // Of two, the later stands.
        {R"({"cmd":"x","args":{"id":"a"},"args":{"id":"b"}})", true, R"({"id":"b"})"},
        {R"({"cmd":"x","args":{"a":1})", false, ""},
        {R"({"cmd":"x","args":{"a":}})", false, ""},
        {R"({"cmd":"x","args":{}} trailing)", false, ""},
        {R"(["cmd","x"])", false, ""},
    };
    for (const auto& c : cases) {
        auto args = request_arguments(c.text);
        ASSERT_EQ(args.ok(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(args.error(), "The bridge expects a request as a JSON object");
            continue;
        }
        EXPECT_EQ(std::string(*args), c.args) << c.text;
    }
}

TEST(RequestArguments, PointsIntoTheTextWithOrWithoutRoomForPadding) {
    for (bool padded : {true, false}) {
        // The request is split in the middle of the args key, so only the joined text holds that
        // key.
        std::vector<std::string_view> pieces = {R"({"cmd":"db_set_pref","ar)", R"(gs":{"key":"basemap","value":"osm"}})"};
        std::string text = join_pieces(pieces);
        // join_pieces leaves at least SIMDJSON_PADDING spare bytes of capacity; the unpadded case
        // drops them, so request_arguments must work without that room too.
        if (padded) {
            EXPECT_GE(text.capacity(), text.size() + simdjson::SIMDJSON_PADDING);
        } else {
            text.shrink_to_fit();
        }
        EXPECT_EQ(text, R"({"cmd":"db_set_pref","args":{"key":"basemap","value":"osm"}})");
        auto args = request_arguments(text);
        ASSERT_TRUE(args.ok());
        EXPECT_EQ(*args, R"({"key":"basemap","value":"osm"})");
        // In both cases the result points into text itself, not into a copy.
        EXPECT_GE(args->data(), text.data());
        EXPECT_LE(args->data() + args->size(), text.data() + text.size());
    }
}

}  // namespace
}  // namespace wm::shell

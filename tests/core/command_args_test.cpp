/*
 * Checks how command payloads are parsed and how commands read them. `Args::parse` keeps each
 * value as its raw JSON text, lets a later duplicate key win, and gives no keys for anything but a
 * complete object. `read_arg` converts one value to the asked type and fails with a message naming
 * both the key and the command. A `command` reads its arguments in the order they are declared and
 * runs its body only when all of them convert. Its answer is JSON text ("null" for void), and a
 * body's error or an allocation failure becomes the command's error.
 */
#include <gtest/gtest.h>

#include "command.h"
#include "test_app.h"

namespace wm {
namespace {

// The value is kept as JSON text, so the string comes back with its quotes and the array with its
// nested object untouched.
TEST(Args, LaterDuplicateStandsAndUnknownKeysStay) {
    Args args = Args::parse("cmd", R"({"id":"a","x":[1,{"y":2}],"id":"b"})");
    ASSERT_NE(args.find("id"), nullptr);
    EXPECT_EQ(*args.find("id"), "\"b\"");
    EXPECT_EQ(*args.find("x"), R"([1,{"y":2}])");
    EXPECT_EQ(args.find("missing"), nullptr);
}

TEST(Args, NonObjectPayloadHasNoKeys) {
    // Arrays, bare strings, text that is not JSON, empty input and a truncated object all give no
    // keys.
    for (const char* payload : {"[1,2]", "\"id\"", "not json", "", "{\"id\":"}) {
        Args args = Args::parse("cmd", payload);
        EXPECT_EQ(args.find("id"), nullptr) << payload;
    }
}

TEST(ReadArg, TypesAndMessages) {
    Args args = Args::parse("set_menu_checked",
                            R"({"id":"ov:radar","checked":"true","n":7,"f":1.5,"big":9223372036854775808,"z":null})");
    auto id = read_arg<std::string>(args, "id");
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, "ov:radar");

    // A quoted "true" is a string, and `read_arg<bool>` does not convert it.
    auto checked = read_arg<bool>(args, "checked");
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().find("checked"), std::string::npos);
    EXPECT_NE(checked.error().find("set_menu_checked"), std::string::npos);

    EXPECT_EQ(*read_arg<std::int64_t>(args, "n"), 7);
    // 1.5 is not a whole number, and 9223372036854775808 is one past the largest `int64_t`, so
    // neither reads as an integer.
    EXPECT_FALSE(read_arg<std::int64_t>(args, "f").ok());
    EXPECT_FALSE(read_arg<std::int64_t>(args, "big").ok());
    // A null reads as neither a string nor a bool.
    EXPECT_FALSE(read_arg<std::string>(args, "z").ok());
    EXPECT_FALSE(read_arg<bool>(args, "z").ok());

    auto missing = read_arg<std::string>(args, "value");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("value"), std::string::npos);
}

TEST(Command, ReadsInOrderAndStopsAtFirstBadArgument) {
    int runs = 0;
    CommandSpec spec = command(
        "db_update_waypoint",
        [&runs](App&, std::int64_t id, std::string name) -> Result<std::string> {
            ++runs;
            return name + std::to_string(id);
        },
        Arg<std::int64_t>{"id"}, Arg<std::string>{"wpt"});
    test::TestApp app;
    auto missing = spec.run(Args::parse("db_update_waypoint", R"({"id":3})"), app);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("wpt"), std::string::npos);
    EXPECT_EQ(runs, 0);

    // Both arguments are bad, but only the first declared one, `id`, is named.
    auto both_bad = spec.run(Args::parse("db_update_waypoint", R"({"id":"x","wpt":1})"), app);
    ASSERT_FALSE(both_bad.ok());
    EXPECT_NE(both_bad.error().find("`id`"), std::string::npos);
    EXPECT_EQ(runs, 0);

    // Key order in the payload does not matter and an extra key is ignored; the string answer
    // comes back JSON-quoted.
    auto ok = spec.run(Args::parse("db_update_waypoint", R"({"wpt":"n","id":3,"extra":true})"), app);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, "\"n3\"");
    EXPECT_EQ(runs, 1);
}

TEST(Command, VoidAnswersNullAndBodyErrorsPassUnchanged) {
    CommandSpec nothing = command("a", []() -> Result<void> { return {}; });
    CommandSpec failing = command("b", []() -> Result<void> { return fail("No route with id 4"); });
    test::TestApp app;
    EXPECT_EQ(*nothing.run(Args::parse("a", "{}"), app), "null");
    EXPECT_EQ(failing.run(Args::parse("b", "{}"), app).error(), "No route with id 4");
}

TEST(Command, AnAllocationFailureBecomesTheCommandsError) {
    test::TestApp app;
    CommandSpec thrown = command("grow", []() -> Result<std::string> { throw std::bad_alloc(); });
    // A size past what a string can hold fails before anything is allocated.
    CommandSpec too_long = command("grow", [](std::string text) -> Result<std::string> {
        return std::string(text.max_size() + 1, 'x');
    }, Arg<std::string>{"text"});
    // A thrown `bad_alloc` and a failed allocation inside the body both give the same error, and
    // no exception leaves `run`.
    for (const CommandSpec* spec : {&thrown, &too_long}) {
        Result<std::string> r = fail("not run");
        EXPECT_NO_THROW(r = spec->run(Args::parse("grow", R"({"text":"a"})"), app));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Out of memory");
    }
}

TEST(Command, MessagesLeaveAsValidUtf8) {
    CommandSpec cut = command("cut", []() -> Result<void> { return fail("in '&\xC3\xA9\xC3'"); });
    test::TestApp app;
    EXPECT_EQ(cut.run(Args::parse("cut", "{}"), app).error(), "in '&\xC3\xA9\xEF\xBF\xBD'");
}

}  // namespace
}  // namespace wm

#include <gtest/gtest.h>

#include "dispatcher.h"
#include "test_app.h"

namespace wm::shell {
namespace {

// A table with the real set_menu_checked and stand-in bodies of each result form.
Dispatcher sample_dispatcher(int* runs) {
    std::vector<CommandSpec> table;
    for (auto& spec : command_table())
        if (spec.name == "set_menu_checked") table.push_back(std::move(spec));
    // Answers the name's length and counts the run, so {"wpt":"four"} gives 4.
    table.push_back(command("db_add_waypoint", [runs](std::string name) -> Result<std::int64_t> {
        ++*runs;
        return static_cast<std::int64_t>(name.size());
    }, Arg<std::string>{"wpt"}));
    // A string result is quoted and escaped in the reply: data x"y comes back as "<gpx>x\"y".
    table.push_back(command("export_gpx", [](std::string data) -> Result<std::string> { return "<gpx>" + data; },
                            Arg<std::string>{"data"}));
    // JsonText is passed through as written, not quoted as a string.
    table.push_back(command("db_load_state", []() -> Result<JsonText> { return JsonText{R"({"datasets":[]})"}; }));
    // Counts a run and then always fails, so a test can tell a refused argument (no run) from a
    // body that ran and failed.
    table.push_back(command("db_update_route", [runs](std::int64_t, std::string) -> Result<void> {
        ++*runs;
        return fail("No route with id 9");
    }, Arg<std::int64_t>{"id"}, Arg<std::string>{"route"}));
    return Dispatcher(std::move(table));
}

// Names must match exactly: a change of case, a space at either end, a cut-short name or an empty
// name gets no reply at all, not an error reply.
TEST(Dispatcher, UnknownNamesAreNotAnswered) {
    int runs = 0;
    Dispatcher d = sample_dispatcher(&runs);
    test::TestApp app;
    for (const char* name : {"Set_menu_checked", "set_menu_checked ", " set_menu_checked", "set_menu_check",
                             "SET_MENU_CHECKED", "", "db_load_stat"}) {
        // An empty optional means the name is unknown; a known name always yields a Result, even a
        // failed one.
        EXPECT_FALSE(d.invoke_handler(name, R"({"id":"a","checked":true})", app).has_value()) << name;
    }
    EXPECT_TRUE(app.menu_checks.empty());
    EXPECT_EQ(command_not_found_message("nope"), "Command nope not found");
}

TEST(Dispatcher, ResultForms) {
    int runs = 0;
    Dispatcher d = sample_dispatcher(&runs);
    test::TestApp app;
    // A void result answers null.
    EXPECT_EQ(d.invoke_handler("set_menu_checked", R"({"id":"ov:radar","checked":true})", app)->value(), "null");
    EXPECT_EQ(d.invoke_handler("db_add_waypoint", R"({"wpt":"four"})", app)->value(), "4");
    EXPECT_EQ(d.invoke_handler("export_gpx", R"({"data":"x\"y"})", app)->value(), R"("<gpx>x\"y")");
    EXPECT_EQ(d.invoke_handler("db_load_state", "{}", app)->value(), R"({"datasets":[]})");
    auto failed = d.invoke_handler("db_update_route", R"({"id":9,"route":"r"})", app);
    ASSERT_FALSE(failed->ok());
    // A failed Result still sits inside the optional, so -> reaches its error.
    EXPECT_EQ(failed->error(), "No route with id 9");  // unchanged, not wrapped
}

TEST(Dispatcher, ArgumentRules) {
    int runs = 0;
    Dispatcher d = sample_dispatcher(&runs);
    test::TestApp app;
    // An extra key runs normally.
    auto extra = d.invoke_handler("set_menu_checked", R"({"id":"ov:wpts","checked":false,"zzz":[1]})", app);
    ASSERT_TRUE(extra->ok());
    ASSERT_EQ(app.menu_checks.size(), 1u);
    EXPECT_EQ(app.menu_checks[0], (std::pair<std::string, bool>{"ov:wpts", false}));

    // `checked` as text is refused and nothing reaches the menu.
    auto text = d.invoke_handler("set_menu_checked", R"({"id":"ov:wpts","checked":"true"})", app);
    ASSERT_FALSE(text->ok());
    EXPECT_NE(text->error().find("checked"), std::string::npos);
    EXPECT_EQ(app.menu_checks.size(), 1u);

    // A missing second argument names it; the body never runs.
    auto missing = d.invoke_handler("db_update_route", R"({"id":9})", app);
    ASSERT_FALSE(missing->ok());
    EXPECT_NE(missing->error().find("route"), std::string::npos);
    EXPECT_EQ(runs, 0);

    // Null is refused for every argument, and so is a payload that is not an object.
    EXPECT_FALSE(d.invoke_handler("db_add_waypoint", R"({"wpt":null})", app)->ok());
    EXPECT_FALSE(d.invoke_handler("db_add_waypoint", R"(["four"])", app)->ok());
    // Both refusals come before the body runs, so the count is still 0.
    EXPECT_EQ(runs, 0);
}

TEST(Dispatcher, RealCommandsAnswerInTheirForms) {
    Dispatcher d(command_table());
    test::TestApp app;
    // This waypoint is the one db_load_state lists below with id 1, with its unset fields null and
    // its numbers written as 45.0 and -120.0.
    EXPECT_EQ(d.invoke_handler("db_add_waypoint", R"({"wpt":{"lat":45,"lon":-120}})", app)->value(), "1");
    EXPECT_EQ(d.invoke_handler("db_set_pref", R"({"key":"basemap","value":"osm"})", app)->value(), "null");
    auto gpx = d.invoke_handler("export_gpx", R"({"data":{"source":"s","format":"user","waypoints":[],"tracks":[],"routes":[]}})", app);
    ASSERT_TRUE(gpx->ok());
    // rfind with position 0 tests for a prefix: the GPX text starts with its XML declaration and
    // comes back as a JSON string, so its quotes are escaped.
    EXPECT_EQ(gpx->value().rfind("\"<?xml version=\\\"1.0\\\"", 0), 0u) << gpx->value();
    auto state = d.invoke_handler("db_load_state", "{}", app);
    EXPECT_EQ(state->value(), R"({"datasets":[],"my_waypoints":[{"id":1,"name":null,"lat":45.0,"lon":-120.0,"ele":null,"sym":null,"desc":null}],"my_routes":[],"prefs":{"basemap":"osm"}})");
    auto missing = d.invoke_handler("db_update_route", R"({"id":4,"route":{"points":[]}})", app);
    EXPECT_EQ(missing->error(), "No route with id 4");
}

TEST(Dispatcher, TableHoldsOnlyNamesWithBodies) {
    Dispatcher d(command_table());
    ASSERT_NE(d.find("set_menu_checked"), nullptr);
    const char* all[] = {"build_img", "check_build_tools", "db_add_route", "db_add_waypoint", "db_clear_waypoints",
                         "db_delete_route", "db_delete_waypoint", "db_load_state", "db_remove_dataset",
                         "db_save_dataset", "db_set_dataset_visibility", "db_set_pref", "db_update_route",
                         "db_update_waypoint", "deploy_to_device", "detect_devices", "download_mkgmap", "export_gpx",
                         "export_gpx_to_file", "import_file", "install_map_to_device", "set_menu_checked"};
    std::size_t known = 0;
    // Each of the 22 names is looked up; when the number found equals size() and size() is 22, the
    // table holds exactly these names and no others.
    for (const char* name : all) known += d.find(name) != nullptr;
    EXPECT_EQ(known, d.size());  // nothing outside the 22 names
    EXPECT_EQ(d.size(), 22u);
}

}  // namespace
}  // namespace wm::shell

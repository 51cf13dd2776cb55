/*
 * Runs the file command table the way a caller would, by command name with a JSON payload, and
 * checks each answer text and error message exactly. The helper run looks the name up in
 * file_commands() and passes the parsed payload and the app to that entry's run. Payloads quote
 * paths through json_string, so any byte in a path, NUL included, reaches the command unchanged.
 * The tests cover the table itself, GPX import answered as JSON, export as text and to a file,
 * refusal of paths holding a NUL, and a Latin-1 file answered in UTF-8.
 */
#include "library_commands.h"

#include <gtest/gtest.h>

#include "gpx_writer.h"
#include "json_text.h"
#include "test_app.h"
#include "unicode.h"

namespace wm {
namespace {

// Searches the table for an exact name and runs the first match. An unknown name gives a failed
// Result instead of throwing, so a misspelled name shows up as an assertion failure.
Result<std::string> run(App& app, std::string_view name, std::string_view payload) {
    for (const CommandSpec& spec : file_commands())
        if (spec.name == name) return spec.run(Args::parse(name, payload), app);
    return fail("no such command");
}

TEST(FileCommands, TableHasTheThreeCommands) {
    std::vector<std::string_view> names;
    for (const CommandSpec& spec : file_commands()) names.push_back(spec.name);
    // Comparing vectors checks the order of the table as well as its names.
    EXPECT_EQ(names, (std::vector<std::string_view>{"import_file", "export_gpx", "export_gpx_to_file"}));
}

TEST(FileCommands, ImportAnswersTheRecordsAsJson) {
    test::TestApp app;
    test::TempDir dir;
    const auto path = dir.path() / "one.gpx";
    test::write_file(path, R"(<gpx><wpt lat="45" lon="-120"><name>A</name></wpt></gpx>)");
    Result<std::string> r = run(app, "import_file", "{\"path\":" + json_string(path.string()) + "}");
    ASSERT_TRUE(r) << r.error();
    // Absent optional fields appear as null, whole-number coordinates come back as 45.0 and
    // -120.0, and source holds the file name alone, without its folder.
    EXPECT_EQ(*r, R"({"source":"one.gpx","format":"gpx","waypoints":[{"name":"A","lat":45.0,"lon":-120.0,"ele":null,"sym":null,"desc":null}],"tracks":[],"routes":[]})");
    Result<std::string> bad = run(app, "import_file", R"({"path":"/x/y.doc"})");
    ASSERT_FALSE(bad);
    // The path does not exist, yet the message is about the extension, so the format check comes
    // before any read.
    EXPECT_EQ(bad.error(), "Unsupported format: .doc");
}

TEST(FileCommands, ExportGpxAndToFile) {
    test::TestApp app;
    test::TempDir dir;
    const std::string data =
        R"({"source":"s","format":"user","waypoints":[{"lat":1,"lon":2,"name":"W"}],"tracks":[],"routes":[]})";
    GpsData expected;
    Waypoint w;
    w.lat = 1;
    w.lon = 2;
    w.name = "W";
    expected.waypoints.push_back(w);
    const std::string gpx = write_gpx(expected);

    Result<std::string> text = run(app, "export_gpx", "{\"data\":" + data + "}");
    ASSERT_TRUE(text) << text.error();
    // export_gpx answers the GPX document as one JSON string, the same text write_gpx gives for
    // the equivalent GpsData built by hand above.
    EXPECT_EQ(*text, json_string(gpx));

    const std::string target = (dir.path() / "out").string();
    Result<std::string> file =
        run(app, "export_gpx_to_file", "{\"data\":" + data + ",\"path\":" + json_string(target) + "}");
    ASSERT_TRUE(file) << file.error();
    // A path without an extension gets .gpx appended, and the answer is the path actually written.
    EXPECT_EQ(*file, json_string(target + ".gpx"));
    EXPECT_EQ(test::read_file(target + ".gpx"), gpx);

    Result<std::string> missing = run(app, "export_gpx_to_file", "{\"data\":" + data + "}");
    // With no path in the payload the command fails.
    EXPECT_FALSE(missing);
}

TEST(FileCommands, PathsHoldingNulAreRefused) {
    test::TestApp app;
    test::TempDir dir;
    const std::string base = dir.path().string();
    test::write_file(dir.path() / "victim", "keep");
    test::write_file(dir.path() / "a.gpx", R"(<gpx><wpt lat="1" lon="2"/></gpx>)");
    using namespace std::string_literals;
    const std::string data = R"({"source":"s","format":"user","waypoints":[],"tracks":[],"routes":[]})";
    // Both targets end at the same name once .gpx is added to the second, so both give the same
    // message. Cut at its NUL, either name would point at victim, which must stay untouched.
    for (const std::string& target : {base + "/victim\0.gpx"s, base + "/victim\0"s}) {
        Result<std::string> r =
            run(app, "export_gpx_to_file", "{\"data\":" + data + ",\"path\":" + json_string(target) + "}");
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error(), "Write failed for " + base + "/victim\0.gpx: File name contains a NUL byte"s);
    }
    EXPECT_EQ(test::read_file(dir.path() / "victim"), "keep");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
    // Only the two files made before the exports remain, so no partial or temporary file was left.
    EXPECT_EQ(files, 2u);

    // The payload spells the NUL as \u0000.
    Result<std::string> kml = run(app, "import_file", "{\"path\":\"" + base + "/a.gpx\\u0000.kml\"}");
    ASSERT_FALSE(kml);
    // For import the message names only the file, NUL included, not the full path.
    EXPECT_EQ(kml.error(), "Cannot read a.gpx\0.kml: File name contains a NUL byte"s);
}

TEST(FileCommands, AnswersAreValidUtf8WhateverTheFileIsWrittenIn) {
    test::TestApp app;
    test::TempDir dir;
    const auto path = dir.path() / "latin1.gpx";
    test::write_file(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx><wpt lat=\"1\" lon=\"2\"><name>Z\xFCrich</name></wpt></gpx>");
    Result<std::string> r = run(app, "import_file", "{\"path\":" + json_string(path.string()) + "}");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(is_valid_utf8(*r));
    // The bytes were written in Latin-1 under a matching declaration, and the answer must hold the
    // name converted to UTF-8.
    EXPECT_NE(r->find("\"name\":\"Zürich\""), std::string::npos) << *r;
}

}  // namespace
}  // namespace wm

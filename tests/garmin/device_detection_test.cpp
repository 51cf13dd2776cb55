/*
 * Tests how Garmin volumes are found and named. xml_tag_text takes the trimmed text of the first
 * matching element. probe_garmin_volume accepts a volume holding a Garmin directory and names it
 * from GarminDevice.xml, or else from the volume's name. detect_devices_in walks a list of folders
 * holding volumes. The DeviceDetection fixture builds volumes under a temporary media folder.
 * Other tests cover the default folders for the current user and the JSON answer of the
 * detect_devices command.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "garmin_device.h"
#include "garmin_test_support.h"
#include "test_app.h"

namespace wm {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// expected is nullopt where no text should be found.
struct TagCase {
    const char* text;
    const char* tag;
    std::optional<std::string> expected;
};

TEST(XmlTagText, FindsTrimmedTextOfFirstElement) {
    // The cases show a plain text search rather than XML parsing. A match inside a comment counts,
    // a tag with attributes does not match, names are case-sensitive, and entities stay unescaped.
    // Text holding a child element, text that is only white space, and an element never closed all
    // give nothing.
    const TagCase cases[] = {
        {"<Model>Unit 66</Model>", "Model", "Unit 66"},
        {"<Model>  \t\n Unit 66 \r\n</Model>", "Model", "Unit 66"},
        // White_Space beyond ASCII: no-break space, ideographic space, line separator.
        {"<Model>\u00a0\u3000Unit\u2028</Model>", "Model", "Unit"},
        {"<Model>   </Model>", "Model", std::nullopt},
        {"<Model></Model>", "Model", std::nullopt},
        {"<Model><Description>Trail Unit 5</Description></Model>", "Model", std::nullopt},
        {"<Model><Description>Trail Unit 5</Description></Model>", "Description", "Trail Unit 5"},
        {"<Description>Tom &amp; Jerry</Description>", "Description", "Tom &amp; Jerry"},
        {"<Model>Unit 66", "Model", std::nullopt},
        {"</Model>x<Model>", "Model", std::nullopt},
        {"<Model id=\"1\">Unit</Model>", "Model", std::nullopt},
        {"<!-- <Model>Old</Model> --><Model>New</Model>", "Model", "Old"},
        {"<Model>A</Model><Model>B</Model>", "Model", "A"},
        {"<model>lower</model>", "Model", std::nullopt},
        // U+200B (zero width space) is not White_Space: it stays.
        {"<Model>\u200bX</Model>", "Model", "\u200bX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xml_tag_text(c.text, c.tag), c.expected) << c.text << " / " << c.tag;
}

class DeviceDetection : public ::testing::Test {
protected:
    fs::path volumes() const { return temp_.path() / "media"; }

    void SetUp() override { fs::create_directories(volumes()); }

    // The Garmin folder is always made; the device file is written only when XML is given.
    fs::path make_volume(const std::string& name, std::optional<std::string> device_xml = std::nullopt) {
        fs::path v = volumes() / name;
        fs::create_directories(v / "Garmin");
        if (device_xml) write_file(v / "Garmin" / "GarminDevice.xml", *device_xml);
        return v;
    }

    std::vector<GarminDevice> detect() const { return detect_devices_in({volumes()}); }

    TempDir temp_;
};

TEST_F(DeviceDetection, NamesFromTheDeviceFile) {
    struct Case {
        const char* volume;
        std::optional<std::string> xml;
        std::string name;
    } cases[] = {
        {"V1", "<Device><Model><Description>Trail Unit 5</Description></Model></Device>", "Trail Unit 5"},
        {"V2", "<Device><Description>   </Description><Model>Unit 66</Model></Device>", "Unit 66"},
        {"V3", "<Device><Description>Rugged &amp; Ready</Description><Model>X</Model></Device>",
         "Rugged &amp; Ready"},
        {"GARMIN", "<Device><Id>1</Id></Device>", "GARMIN"},
        {"NOFILE", std::nullopt, "NOFILE"},
        {"BADUTF", std::string("<Description>Caf\xe9</Description>"), "BADUTF"},
        {"OPENONLY", "<Description>Never closed", "OPENONLY"},
    };
    for (const auto& c : cases) {
        fs::path v = make_volume(c.volume, c.xml);
        auto device = probe_garmin_volume(v);
        ASSERT_TRUE(device) << c.volume;
        EXPECT_EQ(device->name, c.name) << c.volume;
        EXPECT_EQ(device->root, v.string());
        EXPECT_EQ(device->gpx_dir, (v / "Garmin" / "GPX").string());
        // gpx_dir is derived from the root, but the folder is not created.
        EXPECT_FALSE(fs::exists(v / "Garmin" / "GPX")) << "detection must not create the GPX folder";
    }
}

// Garmin must be a directory: a plain file, a dangling link and a missing volume each give no
// device.
TEST_F(DeviceDetection, VolumeWithoutGarminFolderIsNoDevice) {
    fs::create_directories(volumes() / "USBSTICK" / "Photos");
    fs::create_directories(volumes() / "FILEVOL");
    write_file(volumes() / "FILEVOL" / "Garmin", "not a folder");
    fs::create_directories(volumes() / "DANGLING");
    fs::create_symlink(temp_.path() / "nowhere", volumes() / "DANGLING" / "Garmin");
    EXPECT_FALSE(probe_garmin_volume(volumes() / "USBSTICK"));
    EXPECT_FALSE(probe_garmin_volume(volumes() / "FILEVOL"));
    EXPECT_FALSE(probe_garmin_volume(volumes() / "DANGLING"));
    EXPECT_FALSE(probe_garmin_volume(volumes() / "MISSING"));
    EXPECT_TRUE(detect().empty());
}

TEST_F(DeviceDetection, GarminFolderReachedThroughALinkCounts) {
    fs::create_directories(temp_.path() / "elsewhere" / "Garmin");
    fs::create_directories(volumes() / "LINKED");
    fs::create_symlink(temp_.path() / "elsewhere" / "Garmin", volumes() / "LINKED" / "Garmin");
    auto device = probe_garmin_volume(volumes() / "LINKED");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "LINKED");
}

// The expected roots come from test::listing_order, leaving out OTHER, which has no Garmin folder.
// The hidden volume and BRAVO, which has no device file, are both devices.
TEST_F(DeviceDetection, DevicesComeInListingOrderWithHiddenEntriesProbed) {
    make_volume("ALPHA", "<Model>Unit A</Model>");
    make_volume("BRAVO");
    make_volume(".hidden");
    fs::create_directories(volumes() / "OTHER");
    auto devices = detect();
    std::vector<std::string> expected;
    for (const auto& name : test::listing_order(volumes()))
        if (name != "OTHER") expected.push_back((volumes() / name).string());
    std::vector<std::string> roots;
    for (const auto& d : devices) {
        roots.push_back(d.root);
        EXPECT_EQ(fs::path(d.gpx_dir).filename(), "GPX");
        EXPECT_EQ(fs::path(d.gpx_dir).parent_path().filename(), "Garmin");
    }
    EXPECT_EQ(roots, expected);
}

// The root keeps the link's path, not the resolved target.
TEST_F(DeviceDetection, SymbolicLinkVolumeKeepsTheLinkAsRoot) {
    fs::create_directories(temp_.path() / "real" / "Garmin");
    fs::create_symlink(temp_.path() / "real", volumes() / "LINKVOL");
    auto devices = detect();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].root, (volumes() / "LINKVOL").string());
    EXPECT_EQ(devices[0].name, "LINKVOL");
}

// A volume name that is not UTF-8 gives the generic name. In root, the bad byte becomes the
// replacement character, while volume keeps the raw path for file access.
TEST_F(DeviceDetection, NonUtf8VolumeNameGivesReplacementTextAndGenericName) {
    const std::string raw = std::string("VOL\xff");
    make_volume(raw);
    auto devices = detect();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Garmin device");
    EXPECT_EQ(devices[0].root, (volumes() / "VOL").string() + "\xef\xbf\xbd");
    EXPECT_EQ(devices[0].volume, volumes() / raw);
}

TEST_F(DeviceDetection, DeviceFileThatIsAFifoDoesNotHang) {
    fs::path v = make_volume("PIPED");
    // A FIFO with no writer; the probe must still return, naming the device after its volume.
    ASSERT_EQ(::mkfifo((v / "Garmin" / "GarminDevice.xml").c_str(), 0644), 0);
    auto device = probe_garmin_volume(v);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "PIPED");
}

TEST_F(DeviceDetection, DeviceFileBeyondOneMebibyteCountsAsUnreadable) {
    // No real device file comes near 1 MiB; a larger one (or an endless one)
    // must not be read whole on every detection.
    const std::string head = "<Device><Description>Big Unit</Description>";
    const std::string tail = "</Device>";
    // A file of exactly 1 MiB is still read; one byte more makes it count as unreadable, so the
    // volume name is used.
    const std::size_t bound = 1 << 20;
    struct Case {
        const char* volume;
        std::size_t size;
        std::string name;
    } cases[] = {
        {"FITS", bound, "Big Unit"},
        {"HUGE", bound + 1, "HUGE"},
        {"VERYHUGE", 64 * bound, "VERYHUGE"},
    };
    for (const auto& c : cases) {
        std::string xml = head;
        // Padding with spaces makes the file exactly c.size bytes.
        xml.append(c.size - head.size() - tail.size(), ' ');
        xml += tail;
        fs::path v = make_volume(c.volume, xml);
        auto device = probe_garmin_volume(v);
        ASSERT_TRUE(device) << c.volume;
        EXPECT_EQ(device->name, c.name) << c.volume;
    }

    fs::path endless = make_volume("ENDLESS");
    // /dev/zero never ends, so the size bound, not the end of the file, must stop the read.
    fs::create_symlink("/dev/zero", endless / "Garmin" / "GarminDevice.xml");
    auto device = probe_garmin_volume(endless);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "ENDLESS");
}

TEST_F(DeviceDetection, MissingOrEmptyFoldersGiveNothing) {
    // A folder that does not exist gives nothing rather than an error, and no devices give the
    // JSON "[]".
    EXPECT_TRUE(detect_devices_in({temp_.path() / "absent"}).empty());
    EXPECT_TRUE(detect().empty());
    EXPECT_EQ(devices_json({}), "[]");
}

TEST_F(DeviceDetection, FoldersAreListedInTheirOrder) {
    fs::path second = temp_.path() / "second";
    fs::create_directories(second / "ZULU" / "Garmin");
    make_volume("YANKEE");
    // Folders are searched in the order given, and the missing first one is skipped.
    auto devices = detect_devices_in({temp_.path() / "absent", volumes(), second});
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "YANKEE");
    EXPECT_EQ(devices[1].name, "ZULU");
}

TEST(DefaultVolumeFolders, RunMediaThenMediaForTheUser) {
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // /run/media/<user> comes before /media/<user>; a non-empty volume_folders setting replaces
    // both.
    std::vector<fs::path> expected = {fs::path("/run/media") / pw->pw_name, fs::path("/media") / pw->pw_name};
    EXPECT_EQ(default_volume_folders(), expected);
    Settings settings;
    EXPECT_EQ(volume_folders(settings), expected);
    settings.volume_folders = {"/x"};
    EXPECT_EQ(volume_folders(settings), std::vector<fs::path>{"/x"});
}

TEST_F(DeviceDetection, CommandAnswersTheCompactArray) {
    test::TestApp app;
    app.settings_.volume_folders = {volumes().string()};
    auto empty = test::run_garmin_command("detect_devices", "{}", app);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, "[]");

    make_volume("GPS\"1", "<Description>Dash \"Pro\"</Description>");
    auto answer = test::run_garmin_command("detect_devices", "{}", app);
    ASSERT_TRUE(answer) << answer.error();
    const std::string root = (volumes() / "GPS\"1").string();
    // Escapes only double quotes, the one character this volume name adds that JSON must escape.
    auto escaped = [](std::string s) {
        std::string out;
        for (char c : s) {
            if (c == '"') out += '\\';
            out += c;
        }
        return out;
    };
    EXPECT_EQ(*answer, "[{\"name\":\"Dash \\\"Pro\\\"\",\"root\":\"" + escaped(root) + "\",\"gpx_dir\":\"" +
                           escaped(root) + "/Garmin/GPX\"}]");
}

}  // namespace
}  // namespace wm

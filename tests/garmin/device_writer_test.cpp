/*
 * Tests deploy_to_device and install_map_to_device against a temporary folder whose only volume
 * folder is media, where media/GARMIN/Garmin makes GARMIN the detected device. The tests check how
 * file names are cleaned, limited and completed, that a root must match a fresh detection exactly,
 * and that failures leave neither a temporary file nor a changed final file. They also pin each
 * error message, the JSON command layer on top of both calls, the process file-size limit and,
 * through FullDevice's tmpfs mount, a card that really runs out of space.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "device_writer.h"
#include "garmin_device.h"
#include "garmin_test_support.h"
#include "process.h"
#include "test_app.h"
#include "unique_fd.h"

namespace wm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Both writers return this exact text whenever the given root is not one that detection yields, so
// tests compare it verbatim.
const char* const kNotConnected = "That location isn't a connected Garmin device. Re-detect devices and try again.";

class DeviceWriter : public ::testing::Test {
protected:
    // GPX is not made here, so a test can see whether a write creates it and whether a refused
    // write left the device untouched.
    void SetUp() override {
        fs::create_directories(volumes());
        settings_.volume_folders = {volumes().string()};
        fs::create_directories(device() / "Garmin");
    }

    fs::path volumes() const { return temp_.path() / "media"; }
    fs::path device() const { return volumes() / "GARMIN"; }
    std::string root() const { return device().string(); }
    fs::path gpx_dir() const { return device() / "Garmin" / "GPX"; }

    // Names are sorted so comparisons with expected vectors do not depend on directory order; with
    // the error_code, a missing folder gives an empty list instead of throwing.
    std::vector<std::string> files_in(const fs::path& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Result<std::string> deploy(const std::string& filename, const std::string& content = "<gpx/>") {
        return deploy_to_device(settings_, root(), filename, content);
    }

    test::TempDir temp_;
    Settings settings_;
};

// Each case gives a requested name and the name it must end up under in GPX. For example, "Trip:
// Day 1 / 2?" loses ":", "/" and "?", which leaves "Trip Day 1  2" with two spaces, and then
// ".gpx" is appended; "Trip.GPX" already ends that way in any case and is kept as it is.
TEST_F(DeviceWriter, DeployCleansAndCompletesTheName) {
    struct Case {
        std::string filename;
        std::string written;
    } cases[] = {
        {"a/b:c\\d", "abcd.gpx"},
        {"   ", "wayfarrowmaps_export.gpx"},
        {"", "wayfarrowmaps_export.gpx"},
        {"///", "wayfarrowmaps_export.gpx"},
        {"\u3000\u00a0", "wayfarrowmaps_export.gpx"},
        {" trip ", " trip .gpx"},
        {"Trip.GPX", "Trip.GPX"},
        {"trip.gpx.bak", "trip.gpx.bak.gpx"},
        {"trip", "trip.gpx"},
        {"Ärger", "Ärger.gpx"},
        {".gpx", "wayfarrowmaps_export.gpx"},  // not the hidden ".gpx"
        // FAT refuses these and control characters: they go like "/".
        {"a\"b*c<d>e?f|g", "abcdefg.gpx"},
        {"tab\there\x01\x1f\x7f", "tabhere.gpx"},
        {std::string("nul\0cut", 7), "nulcut.gpx"},
        {"\x01\x02", "wayfarrowmaps_export.gpx"},
        {"Trip: Day 1 / 2?", "Trip Day 1  2.gpx"},
    };
    // The content embeds the requested name. Several cases share the fallback name, so each deploy
    // replaces the last one, and the read-back checks the newest.
    for (const auto& c : cases) {
        const std::string content = "<gpx>" + c.filename + "</gpx>";
        auto path = deploy(c.filename, content);
        ASSERT_TRUE(path) << c.filename << ": " << path.error();
        EXPECT_EQ(*path, (gpx_dir() / c.written).string());
        EXPECT_EQ(read_file(gpx_dir() / c.written), content);
    }
    // No temporary file is left behind by a good deploy.
    for (const auto& name : files_in(gpx_dir())) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The bound is counted in bytes, not letters: "é" takes two UTF-8 bytes, so 125 of them plus
// ".gpx" come to 254 bytes and fit, while adding "xy" makes 256.
TEST_F(DeviceWriter, NamesAreBoundByTheVolumesLimitAndTheTemporaryNameStaysShort) {
    const std::string e = "\u00e9";
    std::string accents;
    for (int i = 0; i < 125; ++i) accents += e;
    struct Case {
        std::string filename;
        bool fits;
    } cases[] = {
        {std::string(251, 'a'), true},   // 255 bytes with ".gpx"
        {std::string(252, 'b'), false},  // 256
        {accents, true},                 // 250 bytes of 125 letters
        {accents + "xy", false},         // 256 bytes
        {std::string(300, 'c'), false},
    };
    for (const auto& c : cases) {
        auto r = deploy(c.filename, "<gpx/>");
        const std::string name = c.filename + ".gpx";
        if (c.fits) {
            ASSERT_TRUE(r) << name.size() << " bytes: " << r.error();
            EXPECT_EQ(read_file(gpx_dir() / name), "<gpx/>");
        } else {
            ASSERT_FALSE(r) << name.size() << " bytes";
            EXPECT_EQ(r.error(), "The file name is too long for the device (" + std::to_string(name.size()) +
                                     " bytes; at most 255): " + name);
        }
    }
    // Two cases fit, so exactly two entries mean that no refused name and no temporary file
    // reached the folder.
    EXPECT_EQ(files_in(gpx_dir()).size(), 2u) << "only the names that fit were written";
}

// The name already ends in ".GPX", so nothing is appended and the new file takes the old one's
// place; a single entry afterwards shows that no copy or temporary file was left beside it.
TEST_F(DeviceWriter, DeployReplacesAnExistingFile) {
    fs::create_directories(gpx_dir());
    write_file(gpx_dir() / "Trip.GPX", "old");
    auto path = deploy("Trip.GPX", "new content");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(read_file(gpx_dir() / "Trip.GPX"), "new content");
    EXPECT_EQ(files_in(gpx_dir()), std::vector<std::string>{"Trip.GPX"});
}

// The umask is restored before any assertion, so a failing ASSERT cannot leave the process with a
// changed mask.
TEST_F(DeviceWriter, DeployCreatesTheFileWithMaskedMode) {
    const mode_t old = ::umask(022);
    auto path = deploy("mode");
    ::umask(old);
    ASSERT_TRUE(path) << path.error();
    struct stat st;
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Each bad root differs from the detected one only as a string, or is not a device, or is empty.
// The install gets a map path that does not exist, so kNotConnected shows that the root is checked
// before the map. No GPX folder is made for any of them.
TEST_F(DeviceWriter, RootsMustMatchAFreshDetectionByteForByte) {
    for (const std::string& bad : {root() + "/", root() + "/.", volumes().string() + "/./GARMIN",
                                   (volumes() / "OTHER").string(), std::string()}) {
        auto r = deploy_to_device(settings_, bad, "x", "y");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), kNotConnected);
        auto m = install_map_to_device(settings_, bad, "/nonexistent/map.img");
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), kNotConnected);
    }
    EXPECT_FALSE(fs::exists(gpx_dir()));
}

// The root was valid when it was detected, but the device is gone by the time of writing, so the
// refusal shows that detection is run again; the device folder is not made again either.
TEST_F(DeviceWriter, DeviceRemovedAfterDetectionIsRefusedBeforeWriting) {
    const std::string detected = detect_devices(settings_).at(0).root;
    fs::remove_all(device());
    auto r = deploy_to_device(settings_, detected, "trip", "<gpx/>");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotConnected);
    EXPECT_FALSE(fs::exists(device()));
}

// The volume's name holds the byte 0xfe, which is not valid UTF-8, so detection gives a text root
// that is not the real path. The write must reach the real folder, and the text path must stay
// absent.
TEST_F(DeviceWriter, NonUtf8VolumeIsWrittenAtItsRealPath) {
    const fs::path raw = volumes() / std::string("VOL\xfe");
    fs::create_directories(raw / "Garmin");
    std::string text_root;
    for (const auto& d : detect_devices(settings_))
        if (d.volume == raw) text_root = d.root;
    ASSERT_FALSE(text_root.empty());
    auto r = deploy_to_device(settings_, text_root, "t", "data");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(raw / "Garmin" / "GPX" / "t.gpx"), "data");
    EXPECT_FALSE(fs::exists(fs::path(text_root))) << "no look-alike folder is made";
}

// Only the prefix is compared with rfind at 0, because the rest is the system's error text.
TEST_F(DeviceWriter, DeployFailureMessages) {
    // GPX is a file: the folder cannot be made.
    write_file(gpx_dir(), "file in the way");
    auto r = deploy("trip");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Cannot create " + gpx_dir().string() + ": ", 0), 0u) << r.error();
    fs::remove(gpx_dir());

    // The final name is a non-empty folder: the rename fails and the temp goes.
    fs::create_directories(gpx_dir() / "busy.gpx" / "inside");
    r = deploy("busy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Finalize failed for " + (gpx_dir() / "busy.gpx").string() + ": ", 0), 0u)
        << r.error();
    EXPECT_EQ(files_in(gpx_dir()), std::vector<std::string>{"busy.gpx"}) << "the temporary file is gone";
}

// Temporary names are fresh each time and made with O_EXCL: nothing planted
// under a name an earlier version used is followed or removed.
TEST_F(DeviceWriter, PlantedLinksAndLeftoversAreNeverFollowedOrRemoved) {
    // A symlink to an existing outside file, a dangling symlink and a leftover .part file are
    // planted. After both writes, the outside file is unchanged, the dangling link's target was
    // never created, and every planted entry is still there.
    const fs::path outside = temp_.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / "precious", "precious");
    fs::path src = temp_.path() / "m.img";
    write_file(src, test::garmin_img());
    fs::create_directories(gpx_dir());
    fs::create_symlink(outside / "precious", gpx_dir() / "trip.gpx.part");
    fs::create_symlink(outside / "fresh", device() / "Garmin" / "m.img.part");
    write_file(gpx_dir() / "old.gpx.part", "leftover of a failed try");

    auto deployed = deploy("trip", "new");
    ASSERT_TRUE(deployed) << deployed.error();
    auto installed = install_map_to_device(settings_, root(), src.string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file(gpx_dir() / "trip.gpx"), "new");
    EXPECT_EQ(read_file(device() / "Garmin" / "m.img"), test::garmin_img());
    EXPECT_EQ(read_file(outside / "precious"), "precious");
    EXPECT_FALSE(fs::exists(outside / "fresh"));
    EXPECT_TRUE(fs::is_symlink(device() / "Garmin" / "m.img.part"));
    EXPECT_EQ(files_in(gpx_dir()), (std::vector<std::string>{"old.gpx.part", "trip.gpx", "trip.gpx.part"}));
}

// Each broken image changes the last letter of one six-byte signature. "short" stops at 0x46, one
// byte before the end of the six bytes that start at 0x41.
TEST_F(DeviceWriter, InstallRefusesAnImgWithoutTheGarminHeader) {
    std::string dskimg_only = test::garmin_img();
    dskimg_only.replace(0x41, 6, "GARMIX");
    std::string garmin_only = test::garmin_img();
    garmin_only.replace(0x10, 6, "DSKIMX");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "this is not a map, only text that someone named .img"},
        {"empty", ""},
        {"short", test::garmin_img().substr(0, 0x46)},
        {"no GARMIN", dskimg_only},
        {"no DSKIMG", garmin_only},
        {"a PNG", "\x89PNG\r\n\x1a\n" + std::string(200, '\0')},
    };
    for (const auto& c : cases) {
        fs::path src = temp_.path() / "Topo.img";
        write_file(src, c.bytes);
        auto r = install_map_to_device(settings_, root(), src.string());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "Topo.img is not a Garmin IMG map (its header lacks the Garmin image signatures)")
            << c.what;
    }
    // SetUp made no GPX folder, so an empty Garmin folder means that neither a final file nor a
    // temporary file was written for any case.
    EXPECT_EQ(files_in(device() / "Garmin"), std::vector<std::string>{}) << "nothing reached the device";

    // The header is all that is looked at; a KMZ is not an IMG.
    write_file(temp_.path() / "Topo.img", test::garmin_img(64 * 1024));
    write_file(temp_.path() / "park.kmz", "PK kmz bytes");
    EXPECT_TRUE(install_map_to_device(settings_, root(), (temp_.path() / "Topo.img").string()));
    EXPECT_TRUE(install_map_to_device(settings_, root(), (temp_.path() / "park.kmz").string()));
}

// ":" and "?" are dropped, so "Trail: v2?.img" becomes "Trail v2.img". The second install is
// refused because that cleaned name already exists.
TEST_F(DeviceWriter, InstallNamesLoseWhatFatRefuses) {
    fs::path src = temp_.path() / "Trail: v2?.img";
    write_file(src, test::garmin_img());
    auto r = install_map_to_device(settings_, root(), src.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (device() / "Garmin" / "Trail v2.img").string());
    EXPECT_EQ(files_in(device() / "Garmin"), std::vector<std::string>{"Trail v2.img"});
    auto again = install_map_to_device(settings_, root(), src.string());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind((device() / "Garmin" / "Trail v2.img").string() + " already exists", 0), 0u)
        << again.error();
}

// A name that cleaning leaves without a stem, or with one that starts with a
// dot, would be a hidden file on the device: its leading dots go, and a stem
// that is then empty or white space gets the fallback name, its ending kept.
TEST_F(DeviceWriter, NamesThatCleaningEmptiesGetTheFallbackName) {
    // Worked cases: "?.trail.img" loses "?" to give ".trail.img", then loses its leading dot to
    // give "trail.img"; "...img" has the stem "..", which ends up empty and so gets the fallback.
    // A .kmz goes into CustomMaps, and the ending keeps its case.
    struct Case {
        std::string source;
        fs::path written;  // under the device's Garmin folder
    } installs[] = {
        {"???.img", "wayfarrowmaps_export.img"},
        {"<|>.IMG", "wayfarrowmaps_export.IMG"},
        {"? ?.img", "wayfarrowmaps_export.img"},
        {"**.kmz", fs::path("CustomMaps") / "wayfarrowmaps_export.kmz"},
        {"a?.img", "a.img"},
        {"  .img", "  .img"},  // as named: cleaning took nothing away
        {"\u3000.img", "\u3000.img"},
        // A stem that starts with a dot is hidden; what is left of it after the dots may be no name.
        {"...img", "wayfarrowmaps_export.img"},
        {"?..img", "wayfarrowmaps_export.img"},
        {". .img", "wayfarrowmaps_export.img"},
        {"?.trail.img", "trail.img"},
        {"..Trail v2.IMG", "Trail v2.IMG"},
        {".?.kmz", fs::path("CustomMaps") / "wayfarrowmaps_export.kmz"},
        {" .trail.img", " .trail.img"},  // starts with a space: shown as named
    };
    for (const auto& c : installs) {
        fs::path src = temp_.path() / "maps" / c.source;
        fs::create_directories(src.parent_path());
        write_file(src, test::garmin_img());
        auto r = install_map_to_device(settings_, root(), src.string());
        ASSERT_TRUE(r) << c.source << ": " << r.error();
        EXPECT_EQ(*r, (device() / "Garmin" / c.written).string()) << c.source;
        EXPECT_EQ(read_file(device() / "Garmin" / c.written), test::garmin_img()) << c.source;
        // Each result is removed so that the next case with the same final name is not refused as
        // already existing.
        fs::remove(device() / "Garmin" / c.written);
    }
    // The loop removed every installed file, so whatever is left here, such as CustomMaps, must
    // not start with a dot either.
    for (const auto& name : files_in(device() / "Garmin")) EXPECT_NE(name.front(), '.') << name;

    // Worked cases: "*.trip" becomes ".trip", then "trip", then "trip.gpx"; ".g?px" becomes
    // ".gpx", whose stem is empty, so it gets the fallback; in " \t.GPX" the tab goes and the
    // blank stem gets the fallback with ".GPX" kept, while "  .gpx" loses nothing and is kept as
    // named.
    struct Deploy {
        std::string filename, written;
    } deploys[] = {
        {"???.gpx", "wayfarrowmaps_export.gpx"},
        {"::.GPX", "wayfarrowmaps_export.GPX"},
        {".g?px", "wayfarrowmaps_export.gpx"},
        {".", "wayfarrowmaps_export.gpx"},
        {"..", "wayfarrowmaps_export.gpx"},
        {"...", "wayfarrowmaps_export.gpx"},
        {"?.?", "wayfarrowmaps_export.gpx"},
        {"..gpx", "wayfarrowmaps_export.gpx"},
        {" \t.GPX", "wayfarrowmaps_export.GPX"},
        {"  .gpx", "  .gpx"},  // as named
        {".hidden trip", "hidden trip.gpx"},
        {"..trip.gpx", "trip.gpx"},
        {"*.trip", "trip.gpx"},
    };
    for (const auto& c : deploys) {
        auto r = deploy(c.filename, "<gpx>" + c.filename + "</gpx>");
        ASSERT_TRUE(r) << c.filename << ": " << r.error();
        EXPECT_EQ(*r, (gpx_dir() / c.written).string()) << c.filename;
        EXPECT_EQ(read_file(gpx_dir() / c.written), "<gpx>" + c.filename + "</gpx>") << c.filename;
        // Every deploy is checked at once, so a dot-leading name cannot hide behind a later case's
        // removal.
        for (const auto& name : files_in(gpx_dir())) EXPECT_NE(name.front(), '.') << c.filename << ": " << name;
        fs::remove(gpx_dir() / c.written);
    }
}

// Opening a FIFO for reading blocks until a writer appears, so the install runs on its own thread
// with a ten-second wait. The expected result is a refusal with neither a .part file nor a final
// file.
TEST_F(DeviceWriter, InstallRefusesWhatIsNotARegularFileWithoutBlocking) {
    fs::path fifo = temp_.path() / "pipe.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto pending = std::async(std::launch::async,
                              [&] { return install_map_to_device(settings_, root(), fifo.string()); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // A writer that comes and goes unblocks the reader, so the test ends.
        UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)).reset();
        // The task captures locals by reference, so it must finish before FAIL returns from the
        // test.
        pending.wait();
        FAIL() << "installing a FIFO blocked";
    }
    auto r = pending.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Copy failed: " + fifo.string() + " is not a regular file");
    EXPECT_FALSE(fs::exists(device() / "Garmin" / "pipe.img.part"));
    EXPECT_FALSE(fs::exists(device() / "Garmin" / "pipe.img"));
}

// An .IMG goes straight into Garmin with its case kept, and a .kmz goes into Garmin/CustomMaps;
// the 0640 set on the source must appear on the copy.
TEST_F(DeviceWriter, InstallPlacesMapsByExtension) {
    fs::path maps = temp_.path() / "maps";
    fs::create_directories(maps);
    write_file(maps / "Map.IMG", test::garmin_img());
    write_file(maps / "park.kmz", "kmz bytes");
    fs::permissions(maps / "park.kmz", fs::perms(0640));

    auto img = install_map_to_device(settings_, root(), (maps / "Map.IMG").string());
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(*img, (device() / "Garmin" / "Map.IMG").string());
    EXPECT_EQ(read_file(device() / "Garmin" / "Map.IMG"), test::garmin_img());

    auto kmz = install_map_to_device(settings_, root(), (maps / "park.kmz").string());
    ASSERT_TRUE(kmz) << kmz.error();
    const fs::path kmz_target = device() / "Garmin" / "CustomMaps" / "park.kmz";
    EXPECT_EQ(*kmz, kmz_target.string());
    EXPECT_EQ(read_file(kmz_target), "kmz bytes");
    EXPECT_EQ(fs::status(kmz_target).permissions(), fs::perms(0640)) << "the copy keeps the source's mode";
    EXPECT_EQ(files_in(device() / "Garmin" / "CustomMaps"), std::vector<std::string>{"park.kmz"});
}

// The source changes between the two installs, so reading back "first" shows that the refused
// install did not overwrite the file, and the listing shows that no temporary file was left.
TEST_F(DeviceWriter, SecondInstallIsRefusedAndChangesNothing) {
    fs::path src = temp_.path() / "park.kmz";
    write_file(src, "first");
    ASSERT_TRUE(install_map_to_device(settings_, root(), src.string()));
    write_file(src, "second");
    auto again = install_map_to_device(settings_, root(), src.string());
    ASSERT_FALSE(again);
    const fs::path target = device() / "Garmin" / "CustomMaps" / "park.kmz";
    EXPECT_EQ(again.error(), target.string() +
                                 " already exists on the device. Rename the source file or delete it from the "
                                 "device first.");
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(files_in(target.parent_path()), std::vector<std::string>{"park.kmz"});
}

TEST_F(DeviceWriter, InstallNulInThePathIsRefusedBeforeAnythingIsLookedAt) {
    // The system would stop at the NUL: the check for a map already there
    // must not look at the shorter name either.
    fs::path src = temp_.path() / "park.img";
    write_file(src, test::garmin_img());
    ASSERT_TRUE(install_map_to_device(settings_, root(), src.string()));
    // The first install put park.img in place. The path with the NUL, cut at the NUL, would name
    // that same file, so "already exists" here would mean it was looked at.
    auto r = install_map_to_device(settings_, root(), src.string() + std::string("\0x.img", 6));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Copy failed: Invalid argument");
    EXPECT_EQ(files_in(device() / "Garmin"), std::vector<std::string>{"park.img"});
}

// Paths with no usable file name, "..", or a byte that is not valid UTF-8 give the path error. In
// the format message the ending is lower-cased, so ".GPX" shows as ".gpx", and no ending, a
// trailing dot or a bare ".img" all show as ".".
TEST_F(DeviceWriter, InstallFailureMessages) {
    struct Case {
        std::string map_path;
        std::string message;
    } cases[] = {
        {"/", "Invalid map file path"},
        {"", "Invalid map file path"},
        {"/maps/..", "Invalid map file path"},
        {std::string("/maps/bad\xff.img"), "Invalid map file path"},
        {"/maps/README", "Unsupported map format: . (expected .img or .kmz)"},
        {"/maps/.img", "Unsupported map format: . (expected .img or .kmz)"},
        {"/maps/route.GPX", "Unsupported map format: .gpx (expected .img or .kmz)"},
        {"/maps/map.", "Unsupported map format: . (expected .img or .kmz)"},
    };
    for (const auto& c : cases) {
        auto r = install_map_to_device(settings_, root(), c.map_path);
        ASSERT_FALSE(r) << c.map_path;
        EXPECT_EQ(r.error(), c.message) << c.map_path;
    }
    // None of these cases makes the kmz folder, so validation runs before any folder is created.
    EXPECT_FALSE(fs::exists(device() / "Garmin" / "CustomMaps"));
}

// CustomMaps exists afterwards while the copy failed, so the folder is made before the source is
// opened.
TEST_F(DeviceWriter, InstallOfAVanishedSourceFailsAfterTheFolderExists) {
    auto r = install_map_to_device(settings_, root(), (temp_.path() / "gone" / "trail.kmz").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Copy failed: No such file or directory");
    EXPECT_TRUE(fs::is_directory(device() / "Garmin" / "CustomMaps"));
    EXPECT_FALSE(fs::exists(device() / "Garmin" / "CustomMaps" / "trail.kmz"));
}

// The trailing slash still yields "dir.img" as the name, which passes the format check; the source
// is a directory, so the copy fails and only the prefix is compared.
TEST_F(DeviceWriter, InstallTrailingSlashNamesTheLastComponent) {
    fs::path src = temp_.path() / "dir.img";
    fs::create_directories(src);
    auto r = install_map_to_device(settings_, root(), src.string() + "/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Copy failed: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(device() / "Garmin" / "dir.img"));
}

// A regular file named CustomMaps blocks the folder; only the prefix before the system text is
// compared.
TEST_F(DeviceWriter, InstallCannotCreateTheFolder) {
    write_file(device() / "Garmin" / "CustomMaps", "file in the way");
    fs::path src = temp_.path() / "park.kmz";
    write_file(src, "k");
    auto r = install_map_to_device(settings_, root(), src.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Cannot create " + (device() / "Garmin" / "CustomMaps").string() + ": ", 0), 0u)
        << r.error();
}

// run_garmin_command takes JSON arguments. A success answers with the path as a quoted JSON
// string, a missing field's error names that field, and a root with a trailing slash is refused
// through the command as well.
TEST_F(DeviceWriter, CommandsAnswerThePathAsJsonText) {
    test::TestApp app;
    app.settings_ = settings_;
    auto answer = test::run_garmin_command(
        "deploy_to_device",
        R"({"deviceRoot":")" + root() + R"(","filename":"My Trip","gpxContent":"<gpx>é</gpx>"})", app);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "\"" + (gpx_dir() / "My Trip.gpx").string() + "\"");
    EXPECT_EQ(read_file(gpx_dir() / "My Trip.gpx"), "<gpx>é</gpx>");

    auto missing = test::run_garmin_command("deploy_to_device", R"({"deviceRoot":")" + root() + R"(","filename":"x"})", app);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("gpxContent"), std::string::npos) << missing.error();

    fs::path src = temp_.path() / "m.img";
    write_file(src, test::garmin_img());
    auto installed = test::run_garmin_command(
        "install_map_to_device", R"({"deviceRoot":")" + root() + R"(","mapPath":")" + src.string() + "\"}", app);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "\"" + (device() / "Garmin" / "m.img").string() + "\"");

    auto refused = test::run_garmin_command(
        "install_map_to_device", R"({"deviceRoot":")" + root() + R"(/","mapPath":")" + src.string() + "\"}", app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNotConnected);
}

// At the process's file-size limit a device write fails with the system's
// File too large: the file it was to replace stays, and no temporary file is
// left on the card.
TEST_F(DeviceWriter, WritesPastTheFileSizeLimitFailAndLeaveTheCardAsItWas) {
    // The signal is ignored first so that a write past the limit comes back as an error the test
    // can read.
    ignore_file_size_signal();  // as the program does
    fs::create_directories(gpx_dir());
    write_file(gpx_dir() / "trip.gpx", "the old trip");
    const fs::path map = temp_.path() / "Big.img";
    write_file(map, test::garmin_img(256 * 1024));
    const std::string gpx(256 * 1024, 'x');

    // Both start as failures, so an assignment that never happened still fails the assertions
    // below.
    Result<std::string> deployed = fail("not run"), installed = fail("not run");
    {
        // The 64 KiB limit is below both 256 KiB payloads and holds only inside this block, so it
        // is lifted again before the assertions read any files.
        test::FileSizeLimit limit(64 * 1024);
        deployed = deploy("trip", gpx);
        installed = install_map_to_device(settings_, root(), map.string());
    }
    ASSERT_FALSE(deployed);
    EXPECT_EQ(deployed.error(), "Write failed for " + (gpx_dir() / "trip.gpx").string() + ": File too large");
    EXPECT_EQ(read_file(gpx_dir() / "trip.gpx"), "the old trip");
    EXPECT_EQ(files_in(gpx_dir()), std::vector<std::string>{"trip.gpx"});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Copy failed: File too large");
    // Only GPX remains: the install left neither m.img nor a .part file.
    EXPECT_EQ(files_in(device() / "Garmin"), std::vector<std::string>{"GPX"});
}

// A real full disk: a tiny tmpfs mounted as the device's volume.
class FullDevice : public DeviceWriter {
protected:
    // This replaces the base SetUp, mounting a 64 KiB tmpfs on GARMIN before Garmin/GPX is made
    // inside it, so every write lands on the small disk; the test is skipped when mounting is not
    // allowed.
    void SetUp() override {
        fs::create_directories(volumes());
        settings_.volume_folders = {volumes().string()};
        fs::create_directories(device());
        if (::mount("tmpfs", device().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the full-device tests need root in a mount-capable sandbox";
        mounted_ = true;
        fs::create_directories(gpx_dir());
    }
    void TearDown() override {
        // If a normal unmount fails, a lazy detach keeps the mount from outliving the test.
        if (mounted_ && ::umount(device().c_str()) != 0) ::umount2(device().c_str(), MNT_DETACH);
    }
    bool mounted_ = false;
};

// A 512 KiB deploy cannot fit on 64 KiB. The shortage may be reported at write or at flush, so
// either message is accepted. The later small deploy succeeds, which shows that the failed
// temporary file gave its space back.
TEST_F(FullDevice, DeployLargerThanTheDiskFailsAndKeepsTheOldFile) {
    write_file(gpx_dir() / "trip.gpx", "old trip");
    const std::string big(512 * 1024, 'x');
    auto r = deploy("trip", big);
    ASSERT_FALSE(r);
    const std::string final_path = (gpx_dir() / "trip.gpx").string();
    const bool write_error = r.error() == "Write failed for " + final_path + ": No space left on device";
    const bool flush_error = r.error() == "Flush failed: No space left on device";
    EXPECT_TRUE(write_error || flush_error) << r.error();
    EXPECT_EQ(read_file(gpx_dir() / "trip.gpx"), "old trip");
    EXPECT_EQ(files_in(gpx_dir()), std::vector<std::string>{"trip.gpx"}) << "a failed deploy leaves nothing to fill the card";

    // So a deploy that fits goes through at once.
    auto small = deploy("trip", "new trip");
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(read_file(gpx_dir() / "trip.gpx"), "new trip");
}

// The 8 KiB image only fits if the failed 512 KiB copy freed everything it had written.
TEST_F(FullDevice, InstallLargerThanTheDiskFailsWithoutAFinalFile) {
    fs::path src = temp_.path() / "big.img";
    write_file(src, test::garmin_img(512 * 1024));
    auto r = install_map_to_device(settings_, root(), src.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Copy failed: No space left on device");
    EXPECT_FALSE(fs::exists(device() / "Garmin" / "big.img"));
    EXPECT_EQ(files_in(device() / "Garmin"), std::vector<std::string>{"GPX"}) << "a failed install leaves nothing behind";

    fs::path small = temp_.path() / "small.img";
    write_file(small, test::garmin_img(8 * 1024, 's'));
    auto fits = install_map_to_device(settings_, root(), small.string());
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(read_file(device() / "Garmin" / "small.img"), test::garmin_img(8 * 1024, 's'));
}

// The symlink points at /dev/zero, which is not a regular file and would never end, so it must be
// refused before any data is copied.
TEST_F(FullDevice, InstallOfAnEndlessDeviceFileIsRefused) {
    fs::path zero = temp_.path() / "zero.img";
    fs::create_symlink("/dev/zero", zero);
    auto r = install_map_to_device(settings_, root(), zero.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Copy failed: " + zero.string() + " is not a regular file");
    EXPECT_EQ(test::listing_order(device() / "Garmin"), std::vector<std::string>{"GPX"});
}

}  // namespace
}  // namespace wm

// Device and map-build journeys through the real window: the real page, menu
// and commands; the devices are folders under volume folders that the test
// sets in the shell's settings, the Overpass service is a loopback server of
// the test's own, and the map is compiled by Debian's mkgmap under the real
// java. Pointer and keys are real X events. The journeys run in order on one
// data folder and restart the program between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include <sys/mount.h>

#include "dispatcher.h"
#include "garmin_test_support.h"
#include "gtk_menu.h"
#include "gtk_shell.h"
#include "json_text.h"
#include "page_driver.h"
#include "page_pointer.h"
#include "process.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace pointer;
using test::read_file;
using test::write_file;

class ScriptedDialogs final : public DialogService {
public:
    void open(const OpenRequest& request, std::function<void(std::optional<std::vector<std::string>>)> done) override {
        open_titles.push_back(request.title);
        auto answer = opens.empty() ? std::nullopt : opens.front();
        if (!opens.empty()) opens.pop_front();
        done(answer);
    }
    void save(const SaveRequest&, std::function<void(std::optional<std::string>)> done) override {
        auto answer = saves.empty() ? std::nullopt : saves.front();
        if (!saves.empty()) saves.pop_front();
        done(answer);
    }
    void message(const MessageRequest&, std::function<void(bool)> done) override { done(true); }

    std::deque<std::optional<std::vector<std::string>>> opens;
    std::deque<std::optional<std::string>> saves;  // cancelled when empty
    std::vector<std::string> open_titles;
};

// The program's commands; the test learns when a build has answered without
// asking the page, which would keep the view's script context in use.
std::shared_ptr<const Dispatcher> observed_commands(std::atomic<int>& builds_answered) {
    auto table = command_table();
    for (auto& spec : table)
        if (spec.name == "build_img")
            spec.run = [run = spec.run, &builds_answered](const Args& args, App& app) {
                auto answer = run(args, app);
                ++builds_answered;
                return answer;
            };
    return std::make_shared<const Dispatcher>(std::move(table));
}

struct World {
    wm::test::TempDir home;
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::atomic<int> builds_answered{0};
    std::shared_ptr<const Dispatcher> dispatcher = observed_commands(builds_answered);
    std::unique_ptr<Shell> shell;
    test::LocalServer overpass;
    fs::path data_dir() const { return home.path() / "com.tarnquist.wayfarrowmaps"; }
    fs::path volumes() const { return home.path() / "media"; }
    fs::path garmin() const { return volumes() / "GARMIN"; }
};
World* world = nullptr;

const fs::path kArtefacts = WM_ARTEFACT_DIR;

Target target() { return {GTK_WIDGET(world->shell->window()), world->shell->view()}; }

std::string call(const std::string& body, std::chrono::milliseconds limit = 60s) {
    return driver::page_call(world->shell->view(), body, limit);
}

bool page_waits(const std::string& condition, int ms = 60000) {
    return driver::page_waits(world->shell->view(), condition, std::chrono::milliseconds(ms));
}

// The settings of the program as built, with the test's volume folder and Overpass.
Settings journey_settings(std::vector<std::string> volume_folders) {
    Settings s = wm::build_settings();
    s.volume_folders = std::move(volume_folders);
    s.overpass_url = world->overpass.base_url();
    return s;
}

void start_program(Settings settings) {
    auto shell = driver::start_program_shell({driver::no_opener(), world->dialogs, world->dispatcher}, std::move(settings));
    ASSERT_TRUE(shell) << shell.error();
    world->shell = std::move(*shell);
    ASSERT_TRUE(page_waits("window.__wayfarrowMap && window.__wayfarrowMap.isStyleLoaded()", 60000)) << "the map never loaded";
    driver::pump_for(500ms);
}

void quit_program() {
    world->shell.reset();
    driver::pump_for(300ms);
}

std::string status_text() { return call("return document.querySelector('.device-bar .status-text').textContent;"); }

bool status_is(const std::string& text, int ms = 30000) {
    return page_waits("document.querySelector('.status-text').textContent === " + json_string(text), ms);
}

void screenshot(const std::string& name) {
    fs::path png = kArtefacts / ("journey_" + name + ".png");
    EXPECT_TRUE(driver::save_screenshot(GTK_WIDGET(world->shell->window()), world->shell->view(), png)) << png;
}

bool press(const std::string& scope, const std::string& text) { return click(target(), button_js(scope, text)); }

std::string log_lines() {
    return call("const l = document.querySelector('.build-log'); return l ? [...l.children].map(e => e.textContent) : [];");
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// gpsbabel's reading of a GPX file: waypoints, routes, route points, tracks, track points.
std::vector<std::size_t> gpsbabel_counts(const fs::path& gpx) {
    auto back = run_capture("gpsbabel", {"-i", "gpx", "-f", gpx.string(), "-o", "gpx", "-F", "-"});
    EXPECT_TRUE(back && back->succeeded()) << (back ? back->err : back.error());
    if (!back) return {};
    return {count_of(back->out, "<wpt "), count_of(back->out, "<rte>"), count_of(back->out, "<rtept "),
            count_of(back->out, "<trk>"), count_of(back->out, "<trkpt ")};
}

void expect_valid_gpx(const fs::path& gpx) {
    auto lint = run_capture("xmllint", {"--noout", "--schema", wm::test::testdata("schema/gpx11.xsd").string(), gpx.string()});
    ASSERT_TRUE(lint);
    EXPECT_TRUE(lint->succeeded()) << lint->err;
}

const fs::path kSmall = wm::test::testdata("gpx/tpo-sample3.gpx");
const fs::path kLarge = wm::test::testdata("gpx/gdb-sample.gpx");

void make_device(const fs::path& root, const std::string& description) {
    fs::create_directories(root / "Garmin");
    write_file(root / "Garmin" / "GarminDevice.xml",
               "<?xml version=\"1.0\"?>\n<Device><Model><Description>" + description + "</Description></Model></Device>\n");
}

TEST(DeviceJourney, DetectImportDeploy) {
    make_device(world->garmin(), "eTrex Journey");
    start_program(journey_settings({world->volumes().string()}));
    const std::string root = world->garmin().string();

    ASSERT_TRUE(press(".device-bar", "Detect Garmin devices"));
    ASSERT_TRUE(status_is("Found 1 device")) << status_text();
    EXPECT_EQ(call("const s = document.querySelectorAll('.device-bar select')[0]; return [s.value, s.disabled, s.selectedOptions[0].textContent];"),
              "[" + json_string(root) + ",false," + json_string("eTrex Journey (" + root + ")") + "]");

    world->dialogs->opens.push_back(std::vector<std::string>{kSmall.string()});
    ASSERT_TRUE(press(".sidebar", "Import (GPX · KML · KMZ · GDB)"));
    ASSERT_TRUE(status_is("Imported 1 file")) << status_text();
    // The first import chose itself as the dataset to deploy.
    EXPECT_EQ(call("return document.querySelectorAll('.device-bar select')[1].selectedOptions[0].textContent;"), "\"tpo-sample3.gpx\"");

    ASSERT_TRUE(press(".device-bar", "Deploy to device"));
    const fs::path written = world->garmin() / "Garmin" / "GPX" / "tpo-sample3.gpx";
    ASSERT_TRUE(status_is("Deployed → " + written.string())) << status_text();
    EXPECT_EQ(call("const s = document.querySelector('.status-text'); return s.className;"), "\"status-text status-ok\"");
    expect_valid_gpx(written);
    // 23 waypoints, 1 route of 10 points, 3 tracks of 149 points in all: what the file held.
    EXPECT_EQ(gpsbabel_counts(written), (std::vector<std::size_t>{23, 1, 10, 3, 149}));
    EXPECT_EQ(gpsbabel_counts(kSmall), gpsbabel_counts(written));
    EXPECT_EQ(test::listing_order(written.parent_path()), std::vector<std::string>{"tpo-sample3.gpx"});
    // The page's font stack finds Roboto here, not the wider fallback.
    EXPECT_EQ(call("const w = f => { const c = document.createElement('canvas').getContext('2d'); c.font = '12px ' + f; return c.measureText('Tracks (3)').width; }; const page = w(getComputedStyle(document.body).fontFamily); return [page === w('Roboto'), page === w('DejaVu Sans')];"),
              "[true,false]");
    // Nothing in the device bar wraps: every control is one line high.
    EXPECT_EQ(call("return [...document.querySelectorAll('.device-bar .btn')].every(b => b.getBoundingClientRect().height < 40);"), "true");
    screenshot("devices_1_deployed");
}

// The build panel open with its tools found and a region dragged on the map.
void open_build_panel_on_a_region() {
    ASSERT_TRUE(press(".device-bar", "Build IMG…"));
    ASSERT_TRUE(page_waits("(document.querySelector('.build-panel .build-row') || {}).textContent === '✓ Java✓ mkgmap'"))
        << call("return document.querySelector('.build-panel').textContent;");
    call("window.__wayfarrowMap.jumpTo({center: [-84.495, 30.005], zoom: 14}); return true;");
    ASSERT_TRUE(page_waits("!window.__wayfarrowMap.isMoving()"));
    ASSERT_TRUE(press(".build-panel", "Select region"));
    ASSERT_TRUE(page_waits("window.__wayfarrowMap.getCanvas().style.cursor === 'crosshair'"));
    ASSERT_TRUE(drag(screen_of(target(), map_point(-84.5, 30.01)), screen_of(target(), map_point(-84.49, 30.0))));
    ASSERT_TRUE(page_waits("!!document.querySelector('.build-region')"));
}

void install_mkgmap() {
    fs::create_directories(world->data_dir() / "tools");
    fs::copy_file("/usr/share/mkgmap/mkgmap.jar", world->data_dir() / "tools" / "mkgmap.jar", fs::copy_options::overwrite_existing);
}

TEST(DeviceJourney, BuildARegionAndInstallIt) {
    quit_program();
    install_mkgmap();
    start_program(journey_settings({world->volumes().string()}));

    ASSERT_NO_FATAL_FAILURE(open_build_panel_on_a_region());
    // Pixels round the corners a little; the line shows them to three decimals.
    std::string line = call("return document.querySelector('.build-region').textContent;");
    EXPECT_EQ(line.substr(0, 4), "\"30.") << line;
    EXPECT_NE(line.find(" → 30.0"), std::string::npos) << line;
    EXPECT_NE(line.find(" (0.00 deg²)"), std::string::npos) << line;
    EXPECT_EQ(call("return [...document.querySelectorAll('.build-panel button')].map(b => b.textContent);"),
              R"(["×","Re-select region","Build IMG"])");

    ASSERT_TRUE(press(".build-panel", "Build IMG"));
    ASSERT_TRUE(page_waits("[...document.querySelectorAll('.build-log > *')].some(e => e.textContent.startsWith('Build complete: '))", 240000))
        << log_lines();
    std::string log = log_lines();
    EXPECT_EQ(log.rfind("[\"Downloading OSM data for -84.50", 0), 0u) << log;
    EXPECT_NE(log.find(R"j(","OSM data: 0.0 MB. Compiling with mkgmap…","Build complete: My_Region.img (0.0 MB)"])j"), std::string::npos) << log;
    ASSERT_TRUE(page_waits("!!document.querySelector('.build-panel') && [...document.querySelectorAll('.build-panel button')].some(b => b.textContent === 'Install built map to device')"));
    screenshot("devices_2_built");

    fs::path built;
    for (const auto& work : fs::directory_iterator(world->data_dir() / "builds"))
        if (fs::exists(work.path() / "My_Region.img")) built = work.path() / "My_Region.img";
    ASSERT_FALSE(built.empty());
    const std::string bytes = read_file(built);
    ASSERT_GT(bytes.size(), 0x50u);
    EXPECT_EQ(bytes.substr(0x10, 6), "DSKIMG");
    EXPECT_EQ(bytes.substr(0x41, 6), "GARMIN");

    // No device chosen yet in this run: the install asks for one first.
    EXPECT_EQ(call("const b = [...document.querySelectorAll('.build-panel button')].pop(); return [b.disabled, b.title];"),
              R"([true,"Detect and select a device first"])");
    ASSERT_TRUE(press(".device-bar", "Detect Garmin devices"));
    ASSERT_TRUE(status_is("Found 1 device")) << status_text();
    ASSERT_TRUE(press(".build-panel", "Install built map to device"));
    const fs::path installed = world->garmin() / "Garmin" / "My_Region.img";
    ASSERT_TRUE(page_waits("[...document.querySelectorAll('.build-log > *')].some(e => e.textContent === " +
                           json_string("Installed → " + installed.string()) + ")"))
        << log_lines();
    EXPECT_EQ(read_file(installed), bytes);
    for (const auto& name : test::listing_order(world->garmin() / "Garmin"))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name << " left on the device";
    screenshot("devices_2_installed");
}

TEST(DeviceJourney, ShortcutsSheetWithItsKeysAndEscape) {
    ASSERT_TRUE(click(target(), centre_of(".sidebar-header")));  // the keys go to the window
    ASSERT_TRUE(key("ctrl+slash"));
    ASSERT_TRUE(page_waits("!!document.querySelector('[role=dialog][aria-label=\"Keyboard shortcuts\"]')"));
    EXPECT_EQ(call("return document.activeElement.title;"), "\"Close\"");
    EXPECT_EQ(call("return [...document.querySelectorAll('.shortcut-row kbd')].map(k => k.textContent).filter(k => ['Ctrl+O', 'Ctrl+Shift+P', 'Alt+M', 'Esc', 'Right-click', 'Ctrl+1 – Ctrl+4'].includes(k));"),
              R"(["Ctrl+O","Ctrl+Shift+P","Esc","Ctrl+1 – Ctrl+4","Alt+M","Right-click"])");
    EXPECT_EQ(call("return [...document.querySelectorAll('.shortcuts-section .section-label')].map(k => k.textContent);"),
              R"(["Files & devices","Editing","View","Overlays","Map"])");
    // The sheet fits the window: every row shows.
    EXPECT_EQ(call("const p = document.querySelector('.shortcuts-panel'); return p.scrollHeight <= p.clientHeight;"), "true");
    screenshot("devices_3_shortcuts");
    ASSERT_TRUE(key("Escape"));
    ASSERT_TRUE(page_waits("!document.querySelector('.shortcuts-scrim')"));
}

// A long command whose answer comes when the view has long stopped using the
// script context the request came in: the extract of a dense region comes in
// slowly (about 100 MB over 26 s) and is cut off before its end, so the build
// fails. Meanwhile and for a minute after, the test leaves the page alone, as
// a user who waits would; the window must live through it.
TEST(DeviceJourney, ALongBuildThatFailsLeavesTheWindowAlive) {
    quit_program();
    install_mkgmap();
    Settings settings = journey_settings({world->volumes().string()});
    settings.overpass_url = world->overpass.base_url() + "/cut";
    start_program(std::move(settings));
    ASSERT_NO_FATAL_FAILURE(open_build_panel_on_a_region());

    const int before = world->builds_answered;
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(press(".build-panel", "Build IMG"));
    ASSERT_TRUE(driver::pump_until([&] { return world->builds_answered > before; }, 180s)) << "the build never answered";
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 25s);
    driver::pump_for(60s);

    ASSERT_TRUE(page_waits("[...document.querySelectorAll('.build-log > *')].some(e => e.textContent.startsWith('Build failed: '))"))
        << log_lines();
    std::string log = log_lines();
    EXPECT_NE(log.find("bytes remaining to read"), std::string::npos) << log;
    screenshot("devices_5_long_build_failed");
}

// Whether `widget` is, or holds, a list the user chooses from.
bool holds_a_list(GtkWidget* widget) {
    if (GTK_IS_TREE_VIEW(widget) || GTK_IS_MENU(widget)) return true;
    bool found = false;
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { *static_cast<bool*>(data) = *static_cast<bool*>(data) || holds_a_list(child); },
            &found);
    return found;
}

// A select's list is open: the view shows it in a popup window of its own.
bool select_list_shown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
            holds_a_list(GTK_WIDGET(w->data)))
            shown = true;
    g_list_free(windows);
    return shown;
}

// A real full disk: a 64 KiB tmpfs mounted as the device's volume.
class MountedDevice {
public:
    explicit MountedDevice(const fs::path& root) : root_(root) {
        fs::create_directories(root);
        mounted_ = ::mount("tmpfs", root.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
        error_ = mounted_ ? "" : std::strerror(errno);
    }
    ~MountedDevice() {
        if (mounted_ && ::umount(root_.c_str()) != 0) ::umount2(root_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    fs::path root_;
    bool mounted_ = false;
    std::string error_;
};

TEST(DeviceJourney, DeployThatDoesNotFitKeepsTheOldFile) {
    quit_program();
    const fs::path volumes = world->home.path() / "small-media";
    const fs::path root = volumes / "SMALL";
    MountedDevice disk(root);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "); this journey needs root";
    make_device(root, "Small Unit");
    const fs::path gpx = root / "Garmin" / "GPX";
    fs::create_directories(gpx);
    write_file(gpx / "gdb-sample.gpx", "the old trip");
    start_program(journey_settings({volumes.string()}));

    ASSERT_TRUE(press(".device-bar", "Detect Garmin devices"));
    ASSERT_TRUE(status_is("Found 1 device")) << status_text();
    world->dialogs->opens.push_back(std::vector<std::string>{kLarge.string()});
    ASSERT_TRUE(press(".sidebar", "Import (GPX · KML · KMZ · GDB)"));
    ASSERT_TRUE(status_is("Imported 1 file")) << status_text();
    EXPECT_EQ(call("return document.querySelectorAll('.device-bar select')[1].selectedOptions[0].textContent;"), "\"gdb-sample.gpx\"");

    ASSERT_TRUE(press(".device-bar", "Deploy to device"));
    ASSERT_TRUE(page_waits("document.querySelector('.status-text').textContent.startsWith('Deploy failed: ')")) << status_text();
    std::string failed = status_text();
    EXPECT_NE(failed.find("No space left on device\""), std::string::npos) << failed;
    EXPECT_EQ(call("return document.querySelector('.status-text').className;"), "\"status-text status-error\"");
    EXPECT_EQ(read_file(gpx / "gdb-sample.gpx"), "the old trip");
    EXPECT_EQ(test::listing_order(gpx), std::vector<std::string>{"gdb-sample.gpx"}) << "no .part left to fill the card";
    screenshot("devices_4_full");

    // A smaller dataset, chosen in the dataset list with the keyboard, fits.
    ASSERT_TRUE(click(target(), "(() => { const r = document.querySelectorAll('.device-bar select')[1].getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()"));
    // The list opens in a popup window of the view's own: the keys go to it once it shows.
    ASSERT_TRUE(driver::pump_until(select_list_shown)) << "the dataset list did not open";
    ASSERT_TRUE(key("Up Return"));
    ASSERT_TRUE(page_waits("document.querySelectorAll('.device-bar select')[1].selectedOptions[0].textContent === 'tpo-sample3.gpx'"))
        << call("const s = document.querySelectorAll('.device-bar select')[1]; return [...s.options].map(o => [o.textContent, o.selected]);");
    ASSERT_TRUE(press(".device-bar", "Deploy to device"));
    ASSERT_TRUE(status_is("Deployed → " + (gpx / "tpo-sample3.gpx").string())) << status_text();
    expect_valid_gpx(gpx / "tpo-sample3.gpx");
    EXPECT_EQ(test::listing_order(gpx).size(), 2u);
    quit_program();
}

// A GPX file of one track of `points` points, about 100 bytes each as written.
std::string long_track_gpx(int points) {
    std::string gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"wayfarrow-test\" "
                      "xmlns=\"http://www.topografix.com/GPX/1/1\">\n<trk><name>Long day</name><trkseg>\n";
    char point[160];
    for (int i = 0; i < points; ++i) {
        std::snprintf(point, sizeof point,
                      "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%d.5</ele><time>2024-05-01T%02d:%02d:%02dZ</time></trkpt>\n",
                      30.0 + i * 1e-6, -84.5 + i * 1e-6, i % 900, i / 3600 % 24, i / 60 % 60, i % 60);
        gpx += point;
    }
    return gpx + "</trkseg></trk>\n</gpx>\n";
}

// Under a file-size limit (as `prlimit --fsize` sets one; lowered here in the
// test's own process, which is the program's) an export over an existing file
// and a deploy fail with the system's "File too large" in the status line: the
// window stays, the old files keep their content and no temporary file is
// left beside them. (The limit leaves room for the view's own messages, which
// travel in shared memory that the limit also bounds.)
TEST(DeviceJourney, WritesPastTheFileSizeLimitFailAndTheWindowStays) {
    quit_program();
    make_device(world->garmin(), "eTrex Journey");
    const fs::path gpx = world->garmin() / "Garmin" / "GPX";
    fs::create_directories(gpx);
    write_file(gpx / "long-day.gpx", "the old trip");
    const fs::path exports = world->home.path() / "exports";
    fs::create_directories(exports);
    const fs::path exported = exports / "trip.gpx";
    write_file(exported, "the old export");
    const fs::path source = world->home.path() / "long-day.gpx";
    write_file(source, long_track_gpx(60'000));
    start_program(journey_settings({world->volumes().string()}));

    ASSERT_TRUE(press(".device-bar", "Detect Garmin devices"));
    ASSERT_TRUE(status_is("Found 1 device")) << status_text();
    world->dialogs->opens.push_back(std::vector<std::string>{source.string()});
    ASSERT_TRUE(press(".sidebar", "Import (GPX · KML · KMZ · GDB)"));
    ASSERT_TRUE(status_is("Imported 1 file")) << status_text();
    ASSERT_EQ(call("return document.querySelectorAll('.device-bar select')[1].selectedOptions[0].textContent;"),
              "\"long-day.gpx\"");

    const std::vector<std::string> on_the_card = test::listing_order(gpx);
    std::string export_status, deploy_status;
    {
        test::FileSizeLimit limit(4 << 20);  // the track's GPX takes about 6 MB
        world->dialogs->saves.push_back(exported.string());
        ASSERT_TRUE(driver::click_menu_item(*world->shell, "export"));
        const bool export_failed = page_waits("document.querySelector('.status-text').textContent.startsWith('Export failed: ')");
        export_status = status_text();
        screenshot("devices_6_export_past_the_limit");  // a picture far smaller than the limit
        ASSERT_TRUE(press(".device-bar", "Deploy to device"));
        const bool deploy_failed = page_waits("document.querySelector('.status-text').textContent.startsWith('Deploy failed: ')");
        deploy_status = status_text();
        ASSERT_TRUE(export_failed && deploy_failed) << export_status << " / " << deploy_status;
    }
    EXPECT_EQ(export_status, json_string("Export failed: Write failed for " + exported.string() + ": File too large"));
    EXPECT_EQ(read_file(exported), "the old export");
    EXPECT_EQ(test::listing_order(exports), std::vector<std::string>{"trip.gpx"}) << "no .part left beside it";
    EXPECT_EQ(deploy_status,
              json_string("Deploy failed: Write failed for " + (gpx / "long-day.gpx").string() + ": File too large"));
    EXPECT_EQ(read_file(gpx / "long-day.gpx"), "the old trip");
    EXPECT_EQ(test::listing_order(gpx), on_the_card) << "no .part left on the card";
    EXPECT_EQ(call("return document.querySelector('.status-text').className;"), "\"status-text status-error\"");
    screenshot("devices_6_deploy_past_the_limit");

    // Without the limit the same export goes through.
    world->dialogs->saves.push_back(exported.string());
    ASSERT_TRUE(driver::click_menu_item(*world->shell, "export"));
    ASSERT_TRUE(status_is("Exported → " + exported.string())) << status_text();
    EXPECT_GT(fs::file_size(exported), std::uintmax_t{4 << 20});
    quit_program();
}

}  // namespace

// OSM XML of `size` bytes or a little more: a node of a bench every few metres.
std::string dense_extract(std::size_t size) {
    std::string osm =
        "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"wayfarrow-test\">\n"
        "  <bounds minlat=\"30.0000000\" minlon=\"-84.5000000\" maxlat=\"30.0100000\" maxlon=\"-84.4900000\"/>\n";
    osm.reserve(size + 256);
    char node[160];
    for (long id = 1; osm.size() < size; ++id) {
        std::snprintf(node, sizeof node,
                      "  <node id=\"%ld\" version=\"1\" lat=\"%.7f\" lon=\"%.7f\"><tag k=\"amenity\" v=\"bench\"/></node>\n", id,
                      30.0 + (id % 1000) * 1e-5, -84.5 + (id / 1000 % 1000) * 1e-5);
        osm += node;
    }
    return osm + "</osm>\n";
}

}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    static wm::shell::World w;
    wm::shell::world = &w;
    setenv("XDG_DATA_HOME", w.home.path().c_str(), 1);
    w.overpass.routes().Get("/api/map", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(wm::test::read_file(std::filesystem::path(WM_GARMIN_TESTDATA_DIR) / "region.osm"), "application/xml");
    });
    // A dense region's extract that comes slowly and breaks off before its end.
    static const std::string dense = wm::shell::dense_extract(100'000'000);
    w.overpass.routes().Get("/cut/api/map", [](const httplib::Request&, httplib::Response& res) {
        const std::size_t declared = dense.size() + (8u << 20);
        res.set_content_provider(declared, "application/xml", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            if (offset >= dense.size()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(260));
            const std::size_t n = std::min<std::size_t>(1u << 20, dense.size() - offset);
            return sink.write(dense.data() + offset, n);
        });
    });
    w.overpass.start();
    int rc = RUN_ALL_TESTS();
    w.shell.reset();
    return rc;
}

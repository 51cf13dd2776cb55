/*
 * Describes the application menu as data: the submenus in bar order, each with plain, check,
 * predefined and separator items. It also fills the About metadata and converts the portable
 * "CmdOrCtrl+..." accelerator strings into GTK accelerator syntax. Two pieces of text come from
 * Settings: the reservation service's campground label and the About author, rights and website.
 */
#include "menu_model.h"

#include <cctype>

namespace wm::shell {
namespace {

// The values are given in the order the spec's fields are declared. Plain items are never checked
// and carry no predefined kind.
MenuItemSpec plain(std::string id, std::string label, std::string accel = {}) {
    return {ItemKind::Plain, std::move(id), std::move(label), std::move(accel), false, Predefined::None};
}
MenuItemSpec check(std::string id, std::string label, std::string accel, bool checked) {
    return {ItemKind::Check, std::move(id), std::move(label), std::move(accel), checked, Predefined::None};
}
// Predefined items have no id and no accelerator of their own here; the label may be empty.
MenuItemSpec predefined(Predefined kind, std::string label = {}) {
    return {ItemKind::Predefined, {}, std::move(label), {}, false, kind};
}
MenuItemSpec separator() { return {ItemKind::Separator, {}, {}, {}, false, Predefined::None}; }

}  // namespace

// In View, only the USGS base map starts checked among the base maps. The waypoint, track and
// route overlays start checked, and every other overlay starts unchecked.
std::vector<SubmenuSpec> menu_model(const Settings& settings) {
    return {
        {"Wayfarrow Maps",
         {predefined(Predefined::About, "About Wayfarrow Maps"), separator(), predefined(Predefined::Hide),
          separator(), predefined(Predefined::Quit)}},
        {"File",
         {plain("import", "Import\u2026", "CmdOrCtrl+O"), plain("export", "Export GPX\u2026", "CmdOrCtrl+E"),
          plain("drop-pin", "New Waypoint (Drop Pin)", "CmdOrCtrl+Shift+P"),
          plain("new-route", "New Route (Draw)", "CmdOrCtrl+Shift+N"), separator(),
          plain("build-img", "Build Garmin IMG\u2026", "CmdOrCtrl+B"),
          plain("install-map", "Install Map to Device\u2026"), separator(),
          plain("detect", "Detect Devices", "CmdOrCtrl+R"), plain("deploy", "Deploy Data to Device", "CmdOrCtrl+D"),
          separator(), plain("print", "Print Map\u2026", "CmdOrCtrl+P"), separator(),
          predefined(Predefined::CloseWindow)}},
        {"Edit",
         {predefined(Predefined::Undo), predefined(Predefined::Redo), separator(), predefined(Predefined::Cut),
          predefined(Predefined::Copy), predefined(Predefined::Paste), predefined(Predefined::SelectAll)}},
        {"View",
         {plain("zoom-in", "Zoom In", "CmdOrCtrl+="), plain("zoom-out", "Zoom Out", "CmdOrCtrl+-"),
          plain("zoom-data", "Zoom to All Data", "CmdOrCtrl+0"), separator(),
          check("basemap:opentopo", "Topo (OpenTopoMap)", "CmdOrCtrl+1", false),
          check("basemap:usgs", "USGS Topo", "CmdOrCtrl+2", true),
          check("basemap:osm", "Streets (OSM)", "CmdOrCtrl+3", false),
          check("basemap:satellite", "Satellite (USGS)", "CmdOrCtrl+4", false), separator(),
          check("ov:wpts", "Waypoints", "CmdOrCtrl+Shift+W", true),
          check("ov:trks", "Tracks", "CmdOrCtrl+Shift+T", true),
          check("ov:rtes", "Routes", "CmdOrCtrl+Shift+R", true), separator(),
          check("ov:sma", "Land Ownership (BLM \u00b7 USFS \u00b7 Private)", "Alt+L", false),
          check("ov:mvum", "USFS MVUM (Motorized Roads & Trails)", "Alt+M", false),
          check("ov:blm", "BLM Roads & Trails", "Alt+B", false),
          check("ov:usfs_ownership", "National Forest Boundaries", "Alt+F", false), separator(),
          check("ov:camps", "Campgrounds", "Alt+C", false),
          check("ov:fedcamps", settings.reservation_service_name + " Campgrounds", "Alt+G", false),
          check("ov:radar", "Weather Radar", "Alt+R", false), separator(),
          check("ov:airspace", "FAA Airspace (LAANC)", "Alt+A", false),
          check("ov:restrict", "Restricted Airspace & TFRs", "Alt+T", false)}},
        {"Help",
         {plain("shortcuts", "Keyboard Shortcuts", "CmdOrCtrl+/"), plain("website", "Wayfarrow Maps Website")}},
    };
}

// The authors list always has exactly one entry, taken from settings.
AboutMetadata about_metadata(const Settings& settings) {
    AboutMetadata m;
    m.name = "Wayfarrow Maps";
    m.version = "0.3.0";
    m.comments =
        "Mapping and navigation for off-road and backcountry travel.\n\n"
        "Plan trails, view public-land and legal-route overlays, check weather and drone flight conditions, "
        "build custom Garmin-compatible maps, and deploy straight to your GPS.";
    m.authors = {settings.about_author};
    m.rights = settings.about_rights;
    m.website = settings.website_url;
    m.website_label = settings.website_label;
    m.credits =
        "Map data & services:\n"
        "\u00a9 OpenStreetMap contributors \u00b7 OpenTopoMap (CC-BY-SA)\n"
        "USGS The National Map (topo & orthoimagery)\n"
        "USDA Forest Service (MVUM) \u00b7 Bureau of Land Management\n"
        "FAA UAS Data Delivery System \u00b7 NOAA / NWS / SWPC\n"
        "Open-Meteo \u00b7 RainViewer\n"
        "\n"
        "Built with GTK and WebKitGTK, MapLibre GL and mkgmap.";
    return m;
}

// Examples: "CmdOrCtrl+Shift+P" becomes "<Control><Shift>p", "CmdOrCtrl+-" becomes
// "<Control>minus", and "Alt+L" becomes "<Alt>l". An empty string stays empty.
std::string gtk_accelerator(std::string_view accelerator) {
    if (accelerator.empty()) return {};
    std::string out;
    size_t last_plus = accelerator.rfind('+', accelerator.size() - 2);  // "CmdOrCtrl+-" ends in the key "-"
    std::string_view mods = last_plus == std::string_view::npos ? std::string_view{} : accelerator.substr(0, last_plus);
    std::string_view key = last_plus == std::string_view::npos ? accelerator : accelerator.substr(last_plus + 1);
    // Modifiers are split at each '+'. Names other than the ones listed add nothing.
    while (!mods.empty()) {
        size_t plus = mods.find('+');
        std::string_view mod = mods.substr(0, plus);
        if (mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control") out += "<Control>";
        else if (mod == "Shift") out += "<Shift>";
        else if (mod == "Alt") out += "<Alt>";
        mods = plus == std::string_view::npos ? std::string_view{} : mods.substr(plus + 1);
    }
    // The symbol keys take GDK key names, and single characters are lower-cased. Longer keys such
    // as "F5" pass through unchanged.
    if (key == "=") out += "equal";
    else if (key == "-") out += "minus";
    else if (key == "/") out += "slash";
    else if (key.size() == 1) out += static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    else out += key;
    return out;
}

}  // namespace wm::shell

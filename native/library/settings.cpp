/*
 * Fills a Settings from the values fixed at build time, and forms the HTTP user-agent text from
 * the site's label.
 */
#include "settings.h"

#include "build_settings.h"

namespace wm {

Settings build_settings() {
    // Fields not set below (compile_limit, compile_poll, volume_folders) keep the defaults
    // declared in Settings.
    Settings s;
    s.website_url = WAYFARROW_WEBSITE_URL;
    s.website_label = WAYFARROW_WEBSITE_LABEL;
    s.overpass_url = WAYFARROW_OVERPASS_URL;
    s.mkgmap_site_url = WAYFARROW_MKGMAP_SITE_URL;
    s.mkgmap_sha256 = WAYFARROW_MKGMAP_SHA256;
    s.gpsbabel_site_url = WAYFARROW_GPSBABEL_SITE_URL;
    s.about_author = WAYFARROW_ABOUT_AUTHOR;
    s.about_rights = WAYFARROW_ABOUT_RIGHTS;
    s.reservation_service_name = WAYFARROW_RESERVATION_SERVICE_NAME;
    // The limit is given in decimal megabytes, and is widened to 64 bits before the
    // multiplication, so that 5000 becomes 5'000'000'000 bytes without overflowing.
    s.extract_limit_bytes = std::uint64_t{WAYFARROW_EXTRACT_LIMIT_MB} * 1'000'000;
    s.mkgmap_limit_bytes = std::uint64_t{WAYFARROW_MKGMAP_LIMIT_MB} * 1'000'000;
    return s;
}

std::string user_agent(const Settings& settings) {
    return "WayfarrowMaps/0.3.0 (" + settings.website_label + ")";
}

}  // namespace wm

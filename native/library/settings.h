#pragma once
// Build settings: every outside address and the values the packager chooses.
// Defaults come from CMake cache variables (see build_settings.h.in); tests
// build their own Settings pointing at a server on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace wm {

struct Settings {
    std::string website_url;        // the product's web site (Help menu, About)
    std::string website_label;      // its host name as shown text
    std::string overpass_url;       // Overpass API instance, without a trailing "/"
    std::string mkgmap_site_url;    // mkgmap download site, without a trailing "/"
    std::string mkgmap_sha256;      // expected digest of mkgmap-r4924.zip, lower-case hex
    std::string gpsbabel_site_url;  // named in the "gpsbabel not found" message
    std::string about_author;       // About panel
    std::string about_rights;       // About panel
    std::string reservation_service_name;  // the federal campground reservation service, as shown
    // Bounds of the two downloads, in bytes; the messages name the build settings.
    std::uint64_t extract_limit_bytes = 2'000'000'000;  // WAYFARROW_EXTRACT_LIMIT_MB
    std::uint64_t mkgmap_limit_bytes = 100'000'000;     // WAYFARROW_MKGMAP_LIMIT_MB
    std::chrono::milliseconds compile_limit{600'000};
    std::chrono::milliseconds compile_poll{250};
    // Folders whose entries are mounted volumes; empty = /run/media/<user>, /media/<user>.
    std::vector<std::string> volume_folders;
};

// The values fixed when the program was built.
Settings build_settings();

// "WayfarrowMaps/0.3.0 (<site label>)".
std::string user_agent(const Settings& settings);

}  // namespace wm

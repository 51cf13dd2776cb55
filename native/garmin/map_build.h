#pragma once
// Building a Garmin IMG map of a rectangle: the OpenStreetMap extract from
// the Overpass API, compiled by mkgmap under java with a time limit.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "gps_data.h"
#include "result.h"

namespace wm {

// `name` with every character that is neither alphanumeric (Alphabetic, Nd,
// Nl, No) nor "-" replaced by "_", cut to at most 240 bytes at a character
// boundary (so the work folder and the map file fit a 255-byte name);
// "region" when `name` is empty.
std::string safe_map_name(std::string_view name);

// Whether the head of an extract is OpenStreetMap XML: after an optional
// byte order mark, XML declaration, comments and white space, an `osm` root.
bool looks_like_osm_xml(std::string_view head);

// The map number of a build started at `seconds` (since 1970): 10000000 plus
// the seconds modulo 90000000, moved on to the next number (99999999 wraps to
// 10000000) while an earlier build in `builds` holds a map of that number.
// Builds whose folders are kept never share a number; of the others, only
// builds started a multiple of 90000000 s (2.85 years) apart could.
std::uint32_t build_map_number(std::int64_t seconds, const std::filesystem::path& builds);

// <overpass>/api/map?bbox=W,S,E,N with the shortest plain numbers.
std::string overpass_map_url(std::string_view overpass_url, const Bbox& bbox);

// The map description mkgmap gets: `name`, cut to at most 50 bytes at a
// character boundary (the name of the file stays whole).
std::string mkgmap_description(std::string_view name);

// The arguments of java for one mkgmap run.
std::vector<std::string> mkgmap_arguments(const std::filesystem::path& jar, std::string_view name,
                                          const std::filesystem::path& work_dir, std::uint32_t map_number);

// The last `count` lines of `text` in file order, joined with line feeds
// ("\r\n" ends a line like "\n"; a final line feed starts no line).
std::string last_lines(std::string_view text, std::size_t count);

// The whole build; returns the IMG file's path or one message. The extract
// streams to the work folder up to the settings' bound and must be OSM XML;
// mkgmap must exit with 0, log no SEVERE line and write a Garmin image with
// the map of the build's number.
Result<std::string> build_img(App& app, const Bbox& bbox, const std::string& name);

}  // namespace wm

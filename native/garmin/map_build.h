#pragma once
// Building a Garmin IMG map of a rectangle: the OpenStreetMap extract from
// the Overpass API, compiled by mkgmap under java with a time limit.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "gps_data.h"
#include "result.h"

namespace wm {

// `name` with every character that is neither alphanumeric (Alphabetic, Nd,
// Nl, No) nor "-" replaced by "_"; "region" when `name` is empty.
std::string safe_map_name(std::string_view name);

// <overpass>/api/map?bbox=W,S,E,N with the shortest plain numbers.
std::string overpass_map_url(std::string_view overpass_url, const Bbox& bbox);

// The map description mkgmap gets: `name`, cut to at most 50 bytes at a
// character boundary (the name of the file stays whole).
std::string mkgmap_description(std::string_view name);

// The arguments of java for one mkgmap run.
std::vector<std::string> mkgmap_arguments(const std::filesystem::path& jar, std::string_view name,
                                          const std::filesystem::path& work_dir);

// The last `count` lines of `text` in file order, joined with line feeds
// ("\r\n" ends a line like "\n"; a final line feed starts no line).
std::string last_lines(std::string_view text, std::size_t count);

// The whole build; returns the IMG file's path or one message.
Result<std::string> build_img(App& app, const Bbox& bbox, const std::string& name);

}  // namespace wm

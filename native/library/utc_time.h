#pragma once
// Instants as GPX carries them: parsing xsd:dateTime / RFC 3339 text and
// writing UTC text with nine fraction digits.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wm {

// Seconds since 1970-01-01T00:00:00Z plus a fraction; covers any year that
// text can carry (not limited to the range of a nanosecond count).
struct UtcInstant {
    std::chrono::sys_seconds seconds{};
    std::uint32_t nanos = 0;  // 0..999,999,999
};

// Reads YYYY-MM-DDThh:mm:ss[.fraction][Z|±hh:mm] (a date alone means midnight;
// no offset means UTC; digits past the ninth fraction digit are dropped; a
// leap second 60 reads as 59.999999999). Nothing for any other text.
std::optional<UtcInstant> parse_xml_time(std::string_view text);

// "YYYY-MM-DDThh:mm:ss.nnnnnnnnnZ" (30 characters); nothing when the year in
// UTC lies outside 0..9999.
std::optional<std::string> format_utc_time(const UtcInstant& instant);
// Appends the same text to `out`; returns false (and appends nothing) out of range.
bool append_utc_time(std::string& out, const UtcInstant& instant);

// Writes to out[0..29] what parse_xml_time and then append_utc_time give for
// `text`; false, with nothing written, where either gives nothing.
bool write_xml_time_as_utc(std::string_view text, char* out);

}  // namespace wm

#pragma once
// Whether a stored JSON text is already exactly what the writer makes of it:
// what the stored-text reader reads from it and the writer writes again,
// byte for byte. The restore then hands such a text on as it is, instead of
// reading it into records and writing them out again.
#include <optional>
#include <string_view>

namespace wm {

// The GpsData text without the white space after it when the stored-text
// reader reads it and write_gps_data gives these very bytes back; nothing
// when that is not certain (the caller then reads and writes it the long way).
std::optional<std::string_view> written_gps_data(std::string_view text);

// Whether `text` is exactly the JSON writer's number text of the double it
// reads as.
bool is_written_number(std::string_view text);

}  // namespace wm

/*
 * Reads XML Schema date and dateTime texts and writes UTC times as the fixed 30 characters
 * "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ". parse_fields checks the text and splits it into TimeFields,
 * and instant_of subtracts the zone offset to give a UtcInstant. write_utc_time turns an instant
 * back into fields, which write_utc_fields prints. write_xml_time_as_utc picks the cheapest of
 * three paths: copying the text, reprinting the fields, or converting through the instant.
 */
#include "utc_time.h"

#include <algorithm>
#include <cstring>

namespace wm {
namespace {

using namespace std::chrono;

// Exactly n ASCII digits, in bounds; `value` is left untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    value = v;
    return true;
}

// v must be below 100.
void put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// The parts of a time text as written, the leap second already read as 59.999999999.
struct TimeFields {
    year_month_day date;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
    // Positive east of UTC: "+05:30" is 330, "-08:00" is -480.
    int offset_minutes = 0;
    // The trimmed text; whether its clock stands as it reads (given, and no
    // leap second); the digits after the point.
    std::string_view text;
    // Needed by write_xml_time_as_utc to know when the text can be copied.
    bool clock_as_written = false;
    std::string_view fraction;
};

std::optional<TimeFields> parse_fields(std::string_view s) {
    // XML white space around the value is allowed by the schema types.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);

    int y, mo, d;
    // The size test comes before s[4] is indexed, through the short-circuit of ||; the year takes
    // exactly four digits.
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Rejects dates such as 2023-02-29 or month 13.
    if (!ymd.ok()) return std::nullopt;

    int h = 0, mi = 0, sec = 0;
    std::uint32_t nanos = 0;
    bool clock_as_written = false;
    std::string_view fraction;
    std::size_t pos = 10;
    // A date alone is accepted and stands for midnight; 'T', 't' or a space separates the time.
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        // digits() bounds s[pos+3], and the size test bounds the later indexes.
        if (!digits(s, pos + 1, 2, h) || s.size() < pos + 9 || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, mi) || s[pos + 6] != ':' || !digits(s, pos + 7, 2, sec))
            return std::nullopt;
        pos += 9;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            std::size_t start = pos;
            // The first digit counts 100 ms. After nine digits the scale is 0, so further digits
            // are read but add nothing. ".5" gives 500'000'000.
            std::uint32_t scale = 100'000'000;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                nanos += static_cast<std::uint32_t>(s[pos] - '0') * scale;
                scale /= 10;
                ++pos;
            }
            // A point with no digits after it is rejected.
            if (pos == start) return std::nullopt;
            fraction = s.substr(start, pos - start);
        }
        // 24:00:00 is refused; second 60 passes as a leap second.
        if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
        clock_as_written = sec < 60;
        // The leap second becomes the last nanosecond of second 59, so the instant stays inside
        // its minute.
        if (sec == 60) {
            sec = 59;
            nanos = 999'999'999;
        }
    }

    int offset_minutes = 0;
    if (pos < s.size()) {
        const char c = s[pos];
        // 'Z' is accepted only as the last character.
        if ((c == 'Z' || c == 'z') && pos + 1 == s.size()) {
            ++pos;
        } else if (c == '+' || c == '-') {
            int oh, om = 0;
            if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
            std::size_t end = pos + 3;
            // "+05" alone is accepted; anything after the hours must be minutes, with or without a
            // colon.
            if (end < s.size()) {
                if (s[end] == ':') ++end;
                if (!digits(s, end, 2, om)) return std::nullopt;
                end += 2;
            }
            if (end != s.size() || oh > 23 || om > 59) return std::nullopt;
            // The sign applies to the hours and minutes together: "-01:30" is -90.
            offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
            pos = end;
        } else {
            return std::nullopt;
        }
    }
    if (pos != s.size()) return std::nullopt;
    return TimeFields{ymd, h, mi, sec, nanos, offset_minutes, s, clock_as_written, fraction};
}

// The local clock minus the offset: 10:00+02:00 gives 08:00 UTC.
UtcInstant instant_of(const TimeFields& f) {
    UtcInstant out;
    out.seconds = sys_seconds{sys_days{f.date}} + hours{f.hour} + minutes{f.minute} + seconds{f.second} -
                  minutes{f.offset_minutes};
    out.nanos = f.nanos;
    return out;
}

// The 30 characters for a time whose fields are already those of UTC.
void write_utc_fields(char* buf, const year_month_day& ymd, unsigned hour, unsigned minute, unsigned second,
                      std::uint32_t nanos) {
    // The year is assumed to be 0–9999, so that it fits four digits.
    const unsigned uy = static_cast<unsigned>(static_cast<int>(ymd.year()));
    put2(buf, uy / 100);
    put2(buf + 2, uy % 100);
    buf[4] = '-';
    put2(buf + 5, static_cast<unsigned>(ymd.month()));
    buf[7] = '-';
    put2(buf + 8, static_cast<unsigned>(ymd.day()));
    buf[10] = 'T';
    put2(buf + 11, hour);
    buf[13] = ':';
    put2(buf + 14, minute);
    buf[16] = ':';
    put2(buf + 17, second);
    buf[19] = '.';
    std::uint32_t n = nanos % 1'000'000'000;
    // Written from the last place back, so the fraction keeps its leading zeros: 5 prints as
    // 000000005.
    for (int i = 28; i >= 20; --i) {
        buf[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    buf[29] = 'Z';
}

bool write_utc_time(char* buf, const UtcInstant& instant) {
    // floor, not truncation, so instants before 1970 land on the right day.
    const sys_days days = floor<std::chrono::days>(instant.seconds);
    const year_month_day ymd{days};
    const int y = static_cast<int>(ymd.year());
    // Years that do not fit four digits are refused.
    if (y < 0 || y > 9999) return false;
    const hh_mm_ss<seconds> tod{instant.seconds - days};
    write_utc_fields(buf, ymd, static_cast<unsigned>(tod.hours().count()),
                     static_cast<unsigned>(tod.minutes().count()), static_cast<unsigned>(tod.seconds().count()),
                     instant.nanos);
    return true;
}

}  // namespace

std::optional<UtcInstant> parse_xml_time(std::string_view s) {
    const std::optional<TimeFields> f = parse_fields(s);
    if (!f) return std::nullopt;
    return instant_of(*f);
}

// `out` must hold 30 characters; no terminating NUL is written.
bool write_xml_time_as_utc(std::string_view text, char* out) {
    const std::optional<TimeFields> f = parse_fields(text);
    if (!f) return false;
    // Fields already in UTC are valid as they stand (four-digit year, real
    // date, hour, minute and second in range): nothing to convert, and a
    // clock as written is copied as it reads.
    if (f->offset_minutes == 0 && f->clock_as_written) {
        // The date is copied, and the separator is replaced, since the text may use 't' or a
        // space.
        std::memcpy(out, f->text.data(), 10);
        out[10] = 'T';
        // clock_as_written implies a time part, so offsets 11 to 18 hold "HH:MM:SS".
        std::memcpy(out + 11, f->text.data() + 11, 8);
        out[19] = '.';
        // Cut to nine digits and padded with zeros: ".5" becomes "500000000".
        const std::size_t n = std::min<std::size_t>(9, f->fraction.size());
        if (n > 0) std::memcpy(out + 20, f->fraction.data(), n);
        std::memset(out + 20 + n, '0', 9 - n);
        out[29] = 'Z';
        return true;
    }
    // A date with no time, or a leap second already turned into 59.999999999.
    if (f->offset_minutes == 0) {
        write_utc_fields(out, f->date, static_cast<unsigned>(f->hour), static_cast<unsigned>(f->minute),
                         static_cast<unsigned>(f->second), f->nanos);
        return true;
    }
    // A non-zero offset can move the date, and fails if the year leaves 0–9999.
    return write_utc_time(out, instant_of(*f));
}

bool append_utc_time(std::string& out, const UtcInstant& instant) {
    char buf[30];
    if (!write_utc_time(buf, instant)) return false;
    // Exactly the 30 characters; buf has no terminator.
    out.append(buf, sizeof buf);
    return true;
}

std::optional<std::string> format_utc_time(const UtcInstant& instant) {
    std::string out;
    if (!append_utc_time(out, instant)) return std::nullopt;
    return out;
}

}  // namespace wm

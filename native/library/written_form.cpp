#include "written_form.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "json_forms.h"
#include "json_memory.h"
#include "number_text.h"

namespace wm {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }


// The text the writer makes of the double `text` reads as, compared with it.
bool writes_back(std::string_view text) {
    if (!is_json_number(text)) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    std::string out;
    append_json_number(out, value);
    return out == text;
}

// The walk over one stored GpsData text, by the writer's grammar: keys in
// field order, no space, every value in the writer's own form.
class Walk {
public:
    Walk(const char* p, const char* end) : p_(p), end_(end) {}

    bool gps_data() {
        return lit("{\"source\":") && string() && lit(",\"format\":") && string() && lit(",\"waypoints\":") &&
               waypoints() && lit(",\"tracks\":") && list([this] { return track(); }) && lit(",\"routes\":") &&
               list([this] { return route(); }) && lit("}");
    }
    const char* at() const { return p_; }

private:
    template <size_t N>
    bool lit(const char (&text)[N]) {
        constexpr size_t n = N - 1;
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, text, n) != 0) return false;
        p_ += n;
        return true;
    }

    template <class Element>
    bool list(Element element) {
        if (!lit("[")) return false;
        if (lit("]")) return true;
        do {
            if (!element()) return false;
        } while (lit(","));
        return lit("]");
    }

    bool waypoints() { return list([this] { return waypoint(); }); }

    bool waypoint() {
        if (!lit("{")) return false;
        if (lit("\"id\":") && !(integer() && lit(","))) return false;
        return lit("\"name\":") && optional_string() && lit(",\"lat\":") && number() && lit(",\"lon\":") && number() &&
               lit(",\"ele\":") && optional_number() && lit(",\"sym\":") && optional_string() && lit(",\"desc\":") &&
               optional_string() && lit("}");
    }

    bool track() {
        return lit("{\"name\":") && optional_string() && lit(",\"segments\":") &&
               list([this] { return list([this] { return point(); }); }) && lit("}");
    }

    bool point() {
        return lit("{\"lat\":") && number() && lit(",\"lon\":") && number() && lit(",\"ele\":") && optional_number() &&
               lit(",\"time\":") && optional_string() && lit("}");
    }

    bool route() {
        if (!lit("{")) return false;
        if (lit("\"id\":") && !(integer() && lit(","))) return false;
        return lit("\"name\":") && optional_string() && lit(",\"points\":") && waypoints() && lit("}");
    }

    bool optional_string() { return lit("null") || string(); }
    bool optional_number() { return lit("null") || number(); }

    // Raw bytes but for the quotation mark, the backslash and controls, which
    // only the writer's own escapes stand for.
    bool string() {
        if (!lit("\"")) return false;
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                ++p_;
                continue;
            }
            if (end_ - p_ < 2) return false;
            switch (p_[1]) {
                case '"':
                case '\\':
                case 'b':
                case 't':
                case 'n':
                case 'f':
                case 'r': p_ += 2; continue;
                case 'u': break;
                default: return false;
            }
            // \u00xx in lower-case hex, only for the controls without a short escape.
            if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
            const char low = p_[5];
            if (!(is_digit(low) || (low >= 'a' && low <= 'f'))) return false;
            const int code = (p_[4] - '0') * 16 + (is_digit(low) ? low - '0' : low - 'a' + 10);
            if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
            p_ += 6;
        }
        return false;
    }

    bool number() {
        const char* start = p_;
        while (p_ < end_ && (is_digit(*p_) || *p_ == '-' || *p_ == '.' || *p_ == '+' || *p_ == 'e' || *p_ == 'E')) ++p_;
        return is_written_number(std::string_view(start, static_cast<size_t>(p_ - start)));
    }

    // A 64-bit integer as the writer writes it: no sign on zero, no leading zeros.
    bool integer() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        const char* digits = p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        if (p_ == digits || (*digits == '0' && (p_ - digits > 1 || digits != start))) return false;
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(start, p_, value);
        return ec == std::errc() && end == p_;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

bool is_written_number(std::string_view t) {
    // Plain notation with at most 15 significant digits: no shorter text reads
    // as the same double, so the writer's shortest digits are these very ones
    // whenever the layout is its own (a fraction part, no trailing zero in it,
    // plain only from 1e-5 up to 1e16). Anything else is written out to compare.
    size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
    const size_t int_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    const size_t int_digits = i - int_start;
    if (int_digits == 0 || i >= t.size() || t[i] != '.') return writes_back(t);
    const size_t frac_start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    const size_t frac_digits = i - frac_start;
    if (i != t.size() || frac_digits == 0) return writes_back(t);
    const std::string_view whole = t.substr(int_start, int_digits), fraction = t.substr(frac_start, frac_digits);
    if (fraction == "0") {
        if (whole == "0") return true;  // 0.0 and -0.0
        if (whole[0] == '0' || int_digits > 16) return writes_back(t);
        size_t significant = int_digits;
        while (significant > 1 && whole[significant - 1] == '0') --significant;
        return significant <= 15 || writes_back(t);
    }
    if (fraction.back() == '0') return writes_back(t);
    if (whole == "0") {
        const size_t zeros = fraction.find_first_not_of('0');
        return (zeros <= 4 && frac_digits - zeros <= 15) || writes_back(t);
    }
    if (whole[0] == '0' || int_digits > 16) return writes_back(t);
    return int_digits + frac_digits <= 15 || writes_back(t);
}

Result<GpsDataArgument> ArgDecoder<GpsDataArgument>::decode(std::string_view json) {
    // Checked, not read: the argument reader would read such a text and the
    // writer give back the same bytes.
    if (auto written = written_gps_data(json)) return GpsDataArgument::written_as(large_copy(*written));
    auto data = read_gps_data_arg(json);
    if (!data) return std::move(data).take_error();
    return GpsDataArgument(std::move(*data));
}

std::string written_text(GpsDataArgument&& data) {
    if (data.written) return std::move(*data.written);
    std::string out;
    write_gps_data(out, data.data);
    return out;
}

std::optional<std::string_view> written_gps_data(std::string_view text) {
    if (!simdjson::validate_utf8(text.data(), text.size())) return std::nullopt;
    Walk walk(text.data(), text.data() + text.size());
    if (!walk.gps_data()) return std::nullopt;
    const size_t used = static_cast<size_t>(walk.at() - text.data());
    for (size_t i = used; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return std::nullopt;
    return text.substr(0, used);
}

}  // namespace wm

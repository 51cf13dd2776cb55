/*
 * Turns KML into GpsData in one pass over XML events. Walk tracks how deep the placemarks are
 * nested, which geometry is open, and which element's text is being gathered into its buffer. When
 * a coordinates element closes, its text is split into tuples by for_each_coordinate, and each
 * piece is read with parse_kml_number. Point tuples wait for the end of the placemark to become
 * waypoints, but each LineString becomes a track segment at once, with its storage taken from a
 * SegmentSupply and sized by the previous line. Closing a placemark emits its waypoints and, if it
 * had lines, one track named after the placemark.
 */
#include "kml_reader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "number_text.h"
#include "segment_supply.h"
#include "unicode.h"
#include "xml_reader.h"

namespace wm {
namespace {

// Only `a` is folded, so `lower` must already be lower case; bytes outside A–Z are compared as
// they are.
bool equal_ignoring_case(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Which geometry element is open, so that coordinates are read only inside Point or LineString.
enum class Geometry { None, Point, LineString };
// Which element's text is being gathered into Walk::buffer.
enum class Capture { None, Name, Description, Coordinates };

// Calls take(tuple) for each tuple of a coordinates text, as parse_coordinates gives them.
template <class Take>
void for_each_coordinate(std::string_view text, Take take) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Skip white space, then take the token up to the next white space.
        std::size_t next = pos;
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        // ASCII bytes are tested directly against space and tab through CR; a byte from 0x80 up is
        // decoded as UTF-8, and `next` then marks where the sequence ends.
        if (b < 0x80 ? (b == ' ' || (b >= 0x09 && b <= 0x0D)) : is_white_space(decode_utf8(text, next))) {
            pos = b < 0x80 ? pos + 1 : next;
            continue;
        }
        const std::size_t start = pos;
        std::size_t end = pos;
        while (end < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[end]);
            if (c < 0x80) {
                // The token scan uses the same white-space rule, so a multi-byte white space also
                // ends a token.
                if (c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
                ++end;
            } else {
                std::size_t after = end;
                if (is_white_space(decode_utf8(text, after))) break;
                end = after;
            }
        }
        pos = end;
        const std::string_view token = text.substr(start, end - start);

        const std::size_t c1 = token.find(',');
        // A token with no comma has no latitude and is dropped.
        if (c1 == std::string_view::npos) continue;
        const std::size_t c2 = token.find(',', c1 + 1);
        const std::string_view lon_text = token.substr(0, c1);
        const std::string_view lat_text =
            token.substr(c1 + 1, (c2 == std::string_view::npos ? token.size() : c2) - c1 - 1);
        std::optional<double> lon = parse_kml_number(lon_text);
        std::optional<double> lat = parse_kml_number(lat_text);
        // If lon or lat cannot be read, the whole token is skipped; the other tokens are still
        // taken.
        if (!lon || !lat) continue;
        CoordinateTuple t{*lon, *lat, std::nullopt};
        if (c2 != std::string_view::npos) {
            // Altitude stops at a third comma, so later pieces are ignored; an unreadable altitude
            // leaves alt empty but keeps the tuple.
            const std::size_t c3 = token.find(',', c2 + 1);
            t.alt = parse_kml_number(
                token.substr(c2 + 1, (c3 == std::string_view::npos ? token.size() : c3) - c2 - 1));
        }
        take(t);
    }
}

// The track point of a tuple; nothing where the coordinate is not valid.
inline bool to_track_point(const CoordinateTuple& t, TrackPoint& p) {
    if (!is_valid_coordinate(t.lat, t.lon)) return false;
    p.lat = t.lat;
    p.lon = t.lon;
    // A non-finite altitude, e.g. from the text "inf", is dropped while the point itself is kept.
    if (t.alt && std::isfinite(*t.alt)) p.ele = t.alt;
    return true;
}

struct Walk {
    // The number of open Placemark elements; names, descriptions and geometries count only while
    // this is at least 1.
    int depth = 0;
    Geometry geometry = Geometry::None;
    Capture capture = Capture::None;
    std::string buffer;
    std::optional<std::string> name, description;
    std::vector<CoordinateTuple> points;
    std::vector<TrackSegment> lines;  // the valid points of each line
    std::size_t expected_points = 0;  // of the next line: as many as the last one
    // The running total of points placed in segments, passed to SegmentSupply on every take and
    // grow.
    std::size_t points_so_far = 0;
    SegmentSupply segments;
    GpsData out;

    void start(std::string_view local) {
        // A new placemark discards any name, description, points and lines collected so far, so
        // each emit sees only data gathered since the latest Placemark start.
        if (local == "Placemark") {
            name.reset();
            description.reset();
            points.clear();
            lines.clear();
            ++depth;
        } else if (local == "name") {
            // A name inside a Point or LineString is not taken as the placemark's name.
            if (depth >= 1 && geometry == Geometry::None) begin(Capture::Name);
        } else if (local == "description") {
            if (depth >= 1) begin(Capture::Description);
        } else if (local == "Point") {
            if (depth >= 1) geometry = Geometry::Point;
        } else if (local == "LineString") {
            if (depth >= 1) geometry = Geometry::LineString;
        } else if (local == "coordinates") {
            // Coordinates outside a Point or LineString are read past.
            if (geometry != Geometry::None) begin(Capture::Coordinates);
        }
    }

    void begin(Capture c) {
        // Clearing the buffer drops text gathered for an earlier element.
        buffer.clear();
        capture = c;
    }

    void end(std::string_view local) {
        if (local == "Point" || local == "LineString") {
            geometry = Geometry::None;
        } else if (local == "name") {
            if (capture == Capture::Name) {
                // The text is trimmed; an empty element gives an empty name, not an absent one.
                name = std::string(trim_white_space(buffer));
                capture = Capture::None;
            }
        } else if (local == "description") {
            if (capture == Capture::Description) {
                description = std::string(trim_white_space(buffer));
                capture = Capture::None;
            }
        } else if (local == "coordinates") {
            if (capture == Capture::Coordinates) {
                if (geometry == Geometry::LineString)
                    line();
                else if (geometry == Geometry::Point)
                    for_each_coordinate(buffer, [&](const CoordinateTuple& t) { points.push_back(t); });
                capture = Capture::None;
            }
        } else if (local == "Placemark") {
            --depth;
            // The placemark's waypoints and track are emitted each time a Placemark closes.
            emit();
        }
    }

    void line() {
        TrackSegment seg;
        // Room is taken for as many points as the previous line held; the first line starts with
        // none.
        if (expected_points > 0) seg = segments.take(expected_points, points_so_far);
        for_each_coordinate(buffer, [&](const CoordinateTuple& t) {
            TrackPoint p;
            if (!to_track_point(t, p)) return;
            // A full segment is grown through SegmentSupply rather than by push_back's own
            // reallocation.
            if (seg.size() == seg.capacity()) SegmentSupply::grow(seg, 64, points_so_far);
            seg.push_back(std::move(p));
        });
        // Spare room is returned when it exceeds a quarter of the size plus 16; e.g. 100 points in
        // capacity 200 leave 100 spare, more than 41, so the segment shrinks, while capacity 130
        // is kept.
        if (seg.capacity() - seg.size() > seg.size() / 4 + 16) seg.shrink_to_fit();
        expected_points = seg.size();
        points_so_far += seg.size();
        // The segment is kept even when no tuple in it was valid.
        lines.push_back(std::move(seg));
    }

    void emit() {
        for (const CoordinateTuple& t : points) {
            if (!is_valid_coordinate(t.lat, t.lon)) continue;
            Waypoint w;
            // Every waypoint of a placemark shares its name and description.
            w.name = name;
            w.desc = description;
            w.lat = t.lat;
            w.lon = t.lon;
            if (t.alt && std::isfinite(*t.alt)) w.ele = t.alt;
            out.waypoints.push_back(std::move(w));
        }
        points.clear();
        // Each placemark yields one track holding its lines in document order, and none if it had
        // no LineString.
        if (!lines.empty()) {
            Track trk;
            trk.name = name;
            trk.segments = std::move(lines);
            out.tracks.push_back(std::move(trk));
            lines.clear();
        }
    }
};

}  // namespace

Result<GpsData> read_kml(std::string_view text, std::string source, std::string format) {
    XmlReader xml(text);
    return read_kml(xml, std::move(source), std::move(format));
}

Result<GpsData> read_kml(XmlReader& xml, std::string source, std::string format) {
    Walk walk;
    walk.out.source = std::move(source);
    walk.out.format = std::move(format);
    for (;;) {
        Result<XmlEvent> ev = xml.next();
        // A reader error becomes a failure that names the source; anything emitted before it is
        // lost.
        if (!ev) return fail("KML parse error in " + walk.out.source + ": " + ev.error());
        switch (ev->kind) {
            // Data of a placemark still open at the end of the input is never emitted.
            case XmlEventKind::EndOfInput: return std::move(walk.out);
            case XmlEventKind::Start: walk.start(ev->local); break;
            case XmlEventKind::End: walk.end(ev->local); break;
            case XmlEventKind::Text:
                // Text is unescaped only while a capture is open, so text elsewhere is never
                // checked.
                if (walk.capture != Capture::None) {
                    Result<void> r = append_xml_unescaped(walk.buffer, ev->text);
                    if (!r) return std::move(r).take_error();
                }
                break;
            case XmlEventKind::CData:
                // CDATA is appended as it is, because it carries no escapes.
                if (walk.capture != Capture::None) walk.buffer.append(ev->text);
                break;
            default: break;  // self-closed elements, comments, declarations, PIs, DTDs
        }
    }
}

std::optional<double> parse_kml_number(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off here and applied to the result at the end, so "+5" and "-5" share one
    // path.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::string_view body = s.substr(i);
    // A leading '-' in the body would make a double sign.
    if (body.empty() || body.front() != '-')
        if (std::optional<double> quick = read_short_decimal(body)) return negative ? -*quick : *quick;
    if (equal_ignoring_case(body, "inf") || equal_ignoring_case(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The sign of a NaN is dropped.
    if (equal_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // The shape is checked by hand: digits with at most one point, then an optional exponent;
    // anything left over fails.
    std::size_t digits = 0, j = i;
    bool point = false;
    // Decimal magnitude of the number's leading digit (integer digits from the
    // first non-zero one, or minus the zeros after the point before it); it
    // tells overflow from underflow when the value is out of range.
    long significant_int = 0, frac_zeros = 0;
    bool seen_nonzero = false;
    for (; j < s.size(); ++j) {
        const char c = s[j];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (c != '0') seen_nonzero = true;
            if (!point && seen_nonzero) ++significant_int;
            if (point && !seen_nonzero) ++frac_zeros;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // The decimal place of the first significant digit; e.g. "123.4" gives 3, "0.005" gives -2,
    // and "000.5" gives 0.
    const long lead = significant_int > 0 ? significant_int : -frac_zeros;
    // Text with no digits, such as "." or "e5", fails.
    if (digits == 0) return std::nullopt;
    long exponent = 0;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        bool eneg = false;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) eneg = s[k++] == '-';
        const std::size_t estart = k;
        for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k)
            if (exponent < 100000) exponent = exponent * 10 + (s[k] - '0');
        // An 'e' with no digits after it fails.
        if (k == estart) return std::nullopt;
        if (eneg) exponent = -exponent;
        j = k;
    }
    if (j != s.size()) return std::nullopt;

    double v = 0;
    // Parsing starts after the sign, which has already been checked and is applied below.
    auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Out-of-range values are settled by lead plus exponent; e.g. "5e400" gives 1+400 > 0, so
        // infinity, and "0.001e-400" gives -2-400, so zero.
        v = (lead + exponent > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    // Because the sign is applied last, "-0" gives negative zero.
    return negative ? -v : v;
}

std::vector<CoordinateTuple> parse_coordinates(std::string_view text) {
    std::vector<CoordinateTuple> out;
    for_each_coordinate(text, [&](const CoordinateTuple& t) { out.push_back(t); });
    return out;
}

// Unlike Walk::line, each segment is reserved to the full line length up front; a line with no
// valid tuple still gives an empty segment.
std::vector<TrackSegment> lines_to_segments(const std::vector<std::vector<CoordinateTuple>>& lines) {
    std::vector<TrackSegment> segments;
    segments.reserve(lines.size());
    for (const auto& line : lines) {
        TrackSegment& seg = segments.emplace_back();
        seg.reserve(line.size());
        for (const CoordinateTuple& t : line) {
            TrackPoint p;
            if (to_track_point(t, p)) seg.push_back(std::move(p));
        }
    }
    return segments;
}

}  // namespace wm

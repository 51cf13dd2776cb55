#include "gpx_reader.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <optional>
#include <string_view>

#include "kml_reader.h"
#include "unicode.h"
#include "utc_time.h"
#include "xml_text_source.h"

namespace wm {
namespace {

inline bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim_xml_space(std::string_view s) {
    while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// Removes white space from both ends of `s` after its first `from` bytes.
void trim_xml_space_from(std::string& s, std::size_t from) {
    std::size_t end = s.size();
    if (end == from || (!is_xml_space(s[from]) && !is_xml_space(s[end - 1]))) return;
    while (end > from && is_xml_space(s[end - 1])) --end;
    s.resize(end);
    std::size_t begin = from;
    while (begin < end && is_xml_space(s[begin])) ++begin;
    s.erase(from, begin - from);
}

// A decimal number as GPX writers produce it (a leading '+' allowed).
std::optional<double> parse_number(std::string_view s) {
    s = trim_xml_space(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end != s.data() + s.size()) return std::nullopt;
    // from_chars gives no value for a number too small or too large for a
    // double; the KML rule reads it as 0 or infinity, so both readers agree.
    if (ec == std::errc::result_out_of_range) return parse_kml_number(s);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

struct PointFields {
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    std::optional<std::string> name, cmt, desc, sym, time;
};

enum class PointKind { Waypoint, RoutePoint, TrackPoint };

class GpxParser {
public:
    explicit GpxParser(XmlReader& xml) : xml_(xml) {}

    Result<void> document(GpsData& out);

private:
    Error error(std::string_view message) {
        return fail("line " + std::to_string(xml_.line()) + ": " + std::string(message));
    }

    Result<XmlEvent> next() {
        Result<XmlEvent> ev = xml_.next();
        if (!ev) return error(ev.error());
        if (ev->kind == XmlEventKind::EndOfInput) return error("unexpected end of input inside <gpx>");
        return ev;
    }

    // A GPX element: the root's prefix (usually none) and this local name.
    bool is(const XmlEvent& ev, std::string_view local) const {
        return ev.local == local && ev.name.size() == prefix_.size() + local.size() &&
               ev.name.starts_with(prefix_);
    }

    Result<void> skip();
    // Visits each child element up to the end tag of the element just opened.
    template <class Visit>
    Result<void> children(Visit visit);
    // An element the reader does not take: skipped with what it holds.
    Result<void> other(const XmlEvent& e) { return e.kind == XmlEventKind::Start ? skip() : Result<void>{}; }
    Result<void> text(std::string& out);
    Result<void> optional_text(const XmlEvent& start, std::optional<std::string>& field);
    Result<void> point(const XmlEvent& start, PointKind kind, PointFields& p);
    Result<void> waypoint(const XmlEvent& start, std::vector<Waypoint>& list);
    Result<void> route(const XmlEvent& start, GpsData& out);
    Result<void> track(const XmlEvent& start, GpsData& out);
    Result<void> segment(const XmlEvent& start, TrackSegment& seg);

    XmlReader& xml_;
    std::string prefix_;
    std::string scratch_;
    // Room for the next segment, sized like the last one: segments of one
    // file tend to be alike, so most never regrow.
    std::size_t expected_points_ = 0;
};

Result<void> GpxParser::document(GpsData& out) {
    for (;;) {
        Result<XmlEvent> ev = xml_.next();
        if (!ev) return error(ev.error());
        switch (ev->kind) {
            case XmlEventKind::EndOfInput: return error("no <gpx> element");
            case XmlEventKind::Text:
            case XmlEventKind::CData: return error("text before the <gpx> element");
            case XmlEventKind::Start:
            case XmlEventKind::Empty:
                if (ev->local != "gpx") return error("root element is <" + excerpt(ev->name) + ">, not <gpx>");
                if (ev->kind == XmlEventKind::Empty) return {};
                prefix_ = std::string(ev->name.substr(0, ev->name.size() - ev->local.size()));
                goto body;
            default: break;
        }
    }
body:
    // When the root ends, the rest of the input is not read.
    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "wpt")) return waypoint(e, out.waypoints);
        if (is(e, "rte")) return route(e, out);
        if (is(e, "trk")) return track(e, out);
        return other(e);
    });
}

template <class Visit>
Result<void> GpxParser::children(Visit visit) {
    for (;;) {
        Result<XmlEvent> ev = next();
        if (!ev) return std::move(ev).take_error();
        const XmlEvent& e = *ev;
        if (e.kind == XmlEventKind::End) return {};
        if (e.kind != XmlEventKind::Start && e.kind != XmlEventKind::Empty) continue;
        Result<void> r = visit(e);
        if (!r) return r;
    }
}

Result<void> GpxParser::skip() {
    std::size_t depth = 1;
    while (depth > 0) {
        Result<XmlEvent> ev = next();
        if (!ev) return std::move(ev).take_error();
        if (ev->kind == XmlEventKind::Start) ++depth;
        else if (ev->kind == XmlEventKind::End) --depth;
    }
    return {};
}

// The texts and CDATA sections of the element as they stand, joined, then
// trimmed as a whole, so the spaces beside a CDATA section or comment stay.
Result<void> GpxParser::text(std::string& out) {
    const std::size_t from = out.size();
    for (;;) {
        Result<XmlEvent> ev = next();
        if (!ev) return std::move(ev).take_error();
        switch (ev->kind) {
            case XmlEventKind::End: trim_xml_space_from(out, from); return {};
            case XmlEventKind::Text: {
                Result<void> r = append_xml_unescaped(out, xml_.untrimmed_text());
                if (!r) return error(r.error());
                break;
            }
            case XmlEventKind::Space: out.append(ev->text); break;
            case XmlEventKind::CData: out.append(ev->text); break;
            case XmlEventKind::Start: {
                Result<void> r = skip();
                if (!r) return r;
                break;
            }
            default: break;
        }
    }
}

Result<void> GpxParser::optional_text(const XmlEvent& start, std::optional<std::string>& field) {
    field.emplace();
    if (start.kind == XmlEventKind::Empty) return {};
    return text(*field);
}

Result<void> GpxParser::point(const XmlEvent& start, PointKind kind, PointFields& p) {
    const std::string_view element = start.name;
    std::optional<double> lat, lon;
    std::string_view attrs = start.text;
    for (;;) {
        Result<std::optional<XmlAttribute>> a = next_xml_attribute(attrs);
        if (!a) return error(a.error());
        if (!*a) break;
        const XmlAttribute& at = **a;
        if (at.name != "lat" && at.name != "lon") continue;
        std::string_view raw = at.value;
        if (raw.find('&') != std::string_view::npos) {
            scratch_.clear();
            Result<void> r = append_xml_unescaped(scratch_, raw);
            if (!r) return error(r.error());
            raw = scratch_;
        }
        std::optional<double> v = parse_number(raw);
        if (at.name == "lat") {
            if (!v || !(*v >= -90.0 && *v <= 90.0))
                return error("latitude '" + excerpt(raw) + "' of <" + excerpt(element) +
                             "> is not a number from -90 to 90");
            lat = v;
        } else {
            if (!v || !(*v >= -180.0 && *v < 180.0))
                return error("longitude '" + excerpt(raw) + "' of <" + excerpt(element) +
                             "> is not a number from -180 up to 180");
            lon = v;
        }
    }
    if (!lat) return error("<" + excerpt(element) + "> has no lat attribute");
    if (!lon) return error("<" + excerpt(element) + "> has no lon attribute");
    p.lat = *lat;
    p.lon = *lon;
    if (start.kind == XmlEventKind::Empty) return {};

    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "ele") || is(e, "time")) {
            const bool ele = e.local == "ele";
            scratch_.clear();
            if (e.kind == XmlEventKind::Start) {
                Result<void> r = text(scratch_);
                if (!r) return r;
            }
            if (ele) {
                std::optional<double> v = parse_number(scratch_);
                if (v && std::isfinite(*v)) p.ele = v;
            } else if (kind == PointKind::TrackPoint) {
                // Unreadable times are dropped, as other GPX readers do.
                if (std::optional<UtcInstant> t = parse_xml_time(scratch_)) {
                    std::string formatted;
                    if (append_utc_time(formatted, *t)) p.time = std::move(formatted);
                }
            }
            return {};
        }
        if (kind != PointKind::TrackPoint) {
            if (is(e, "name")) return optional_text(e, p.name);
            if (is(e, "cmt")) return optional_text(e, p.cmt);
            if (is(e, "desc")) return optional_text(e, p.desc);
            if (is(e, "sym")) return optional_text(e, p.sym);
        }
        return other(e);
    });
}

Result<void> GpxParser::waypoint(const XmlEvent& start, std::vector<Waypoint>& list) {
    PointFields p;
    Result<void> r = point(start, PointKind::Waypoint, p);
    if (!r) return r;
    Waypoint w;
    w.name = std::move(p.name);
    w.lat = p.lat;
    w.lon = p.lon;
    w.ele = p.ele;
    w.sym = std::move(p.sym);
    w.desc = p.desc ? std::move(p.desc) : std::move(p.cmt);
    list.push_back(std::move(w));
    return {};
}

Result<void> GpxParser::route(const XmlEvent& start, GpsData& out) {
    Route& rte = out.routes.emplace_back();
    if (start.kind == XmlEventKind::Empty) return {};
    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "rtept")) return waypoint(e, rte.points);
        if (is(e, "name")) return optional_text(e, rte.name);
        return other(e);
    });
}

Result<void> GpxParser::track(const XmlEvent& start, GpsData& out) {
    Track& trk = out.tracks.emplace_back();
    if (start.kind == XmlEventKind::Empty) return {};
    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "trkseg")) return segment(e, trk.segments.emplace_back());
        if (is(e, "name")) return optional_text(e, trk.name);
        return other(e);
    });
}

Result<void> GpxParser::segment(const XmlEvent& start, TrackSegment& seg) {
    if (start.kind == XmlEventKind::Empty) return {};
    seg.reserve(expected_points_);
    Result<void> r = children([&](const XmlEvent& e) -> Result<void> {
        if (!is(e, "trkpt")) return other(e);
        PointFields p;
        Result<void> read = point(e, PointKind::TrackPoint, p);
        if (read) seg.push_back(TrackPoint{p.lat, p.lon, p.ele, std::move(p.time)});
        return read;
    });
    if (!r) return r;
    // The next segment is likely as long as this one.
    if (seg.capacity() - seg.size() > seg.size() / 4 + 16) seg.shrink_to_fit();
    expected_points_ = seg.size();
    return {};
}

}  // namespace

Result<GpsData> read_gpx(ByteSource& bytes, std::string source, std::string format) {
    XmlTextSource text(bytes);
    XmlReader xml(text, 8192);
    return read_gpx(xml, std::move(source), std::move(format));
}

Result<GpsData> read_gpx(XmlReader& xml, std::string source, std::string format) {
    GpsData out;
    out.source = std::move(source);
    out.format = std::move(format);
    GpxParser parser(xml);
    Result<void> r = parser.document(out);
    if (!r) return std::move(r).take_error();
    return out;
}

}  // namespace wm

/*
 * Reads GPX XML events into a GpsData in one pass, with GpxParser descending through recursive
 * calls. document finds the root <gpx> and records its prefix; children walks the child elements
 * of whatever was just opened; track, route, segment and point each handle one level. Waypoints
 * and route points are built at once from a PointFields. Track point coordinates and their
 * ele/time texts instead go to a TrackPointPipe, which assembles the segments apart. places_
 * records which track and segment each pipe segment belongs to, so place_segments must run after
 * document succeeds to move the finished segments into the empty slots that track left for them.
 */
#include "gpx_reader.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cmath>
#include <optional>
#include <string_view>

#include "kml_reader.h"
#include "number_text.h"
#include "track_point_pipe.h"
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
    // Nothing to do when the appended part is empty, or starts and ends with non-space, the usual
    // case. Otherwise, with s = "ab  x " and from = 2, the tail is cut to "ab  x", then the two
    // spaces at index 2 are erased, leaving "abx".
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
    // One leading '+' is removed because from_chars does not take one; a second, as in "++5", is
    // refused here.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    // read_short_decimal is tried first; from_chars reads what it does not.
    if (std::optional<double> quick = read_short_decimal(s)) return quick;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars must use the whole text, so "12abc" fails. It also reads "nan" and "inf"; the
    // callers' range and finiteness checks reject those.
    if (end != s.data() + s.size()) return std::nullopt;
    // from_chars gives no value for a number too small or too large for a
    // double; the KML rule reads it as 0 or infinity, so both readers agree.
    if (ec == std::errc::result_out_of_range) return parse_kml_number(s);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

// Large reads: fewer calls, and fewer moves of a token cut at a chunk's end.
constexpr std::size_t kReadChunk = std::size_t{64} << 10;

// The fields of a waypoint or route point while its element is read. For a track point only lat
// and lon are set here; its other texts go through the pipe.
struct PointFields {
    double lat = 0;
    double lon = 0;
    std::optional<double> ele;
    std::optional<std::string> name, cmt, desc, sym;
};

// An elevation keeps only a finite number.
std::optional<double> read_elevation(std::string_view text) {
    std::optional<double> v = parse_number(text);
    if (v && std::isfinite(*v)) return v;
    return std::nullopt;
}

// Unreadable times are dropped, as other GPX readers do. A later readable
// text replaces an earlier one.
void apply_point_text(TrackPoint& p, bool is_time, std::string_view text) {
    // Given to the TrackPointPipe at construction, with the same is_time flag and text that
    // point() passes to add_text. An ele text goes through read_elevation, so an empty or
    // non-finite one leaves the elevation as it was.
    if (!is_time) {
        if (std::optional<double> v = read_elevation(text)) p.ele = v;
        return;
    }
    char utc[30];
    // The time changes only when write_xml_time_as_utc succeeds; the whole 30-byte buffer is then
    // kept as the time's inline text.
    if (write_xml_time_as_utc(text, utc)) p.time.emplace(std::string_view(utc, sizeof utc));
}

enum class PointKind { Waypoint, RoutePoint, TrackPoint };

// One parser per document. Its state lives across the whole read: the root prefix, a scratch
// buffer shared by attribute and child-text reads, the pipe and places_. Its errors carry the
// reader's current line.
class GpxParser {
public:
    explicit GpxParser(XmlReader& xml) : xml_(xml), track_points_(apply_point_text) {}

    Result<void> document(GpsData& out);
    // Puts the segments made meanwhile in their places.
    void place_segments(GpsData& out);

private:
    Error error(std::string_view message) {
        return fail("line " + std::to_string(xml_.line()) + ": " + std::string(message));
    }

    // One named result, returned as it is: the event is built in place for
    // the caller, never copied.
    Result<XmlEvent> next() {
        // Both a reader error and the end of input become line-tagged errors here, so every loop
        // below <gpx> stops on truncated input instead of waiting for an end tag.
        Result<XmlEvent> ev = xml_.next();
        if (!ev) ev = error(ev.error());
        else if (ev->kind == XmlEventKind::EndOfInput) ev = error("unexpected end of input inside <gpx>");
        return ev;
    }

    // A GPX element: the root's prefix (usually none) and this local name.
    bool is(const XmlEvent& ev, std::string_view local) const {
        // The full name must be the prefix plus the local name. With root <g:gpx>, prefix_ is
        // "g:", so <g:wpt> matches while <wpt> and <x:wpt> do not.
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
    Result<void> segment(const XmlEvent& start, std::size_t track, std::size_t segment);

    XmlReader& xml_;
    std::string prefix_;
    std::string scratch_;
    // Segments are made apart from the reading; where each one goes.
    TrackPointPipe track_points_;
    struct Place {
        std::size_t track, segment;
    };
    std::vector<Place> places_;
};

Result<void> GpxParser::document(GpsData& out) {
    for (;;) {
        // Calls xml_.next directly, not next(), so an input that ends before any root gets its own
        // message.
        Result<XmlEvent> ev = xml_.next();
        if (!ev) return error(ev.error());
        switch (ev->kind) {
            case XmlEventKind::EndOfInput: return error("no <gpx> element");
            case XmlEventKind::Text:
            case XmlEventKind::CData: return error("text before the <gpx> element");
            case XmlEventKind::Start:
            case XmlEventKind::Empty:
                // The root may have any prefix; an empty <gpx/> is a valid document with no data.
                if (ev->local != "gpx") return error("root element is <" + excerpt(ev->name) + ">, not <gpx>");
                if (ev->kind == XmlEventKind::Empty) return {};
                // The prefix is the name minus its local part: "g:gpx" gives "g:", and "gpx" gives
                // an empty prefix.
                prefix_ = std::string(ev->name.substr(0, ev->name.size() - ev->local.size()));
                goto body;
            // Other events before the root are passed over.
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
        // The caller has just consumed a start tag, and each visit consumes its own element whole,
        // so the first End seen here is that tag's end. Text between children is ignored.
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
    // Starts at 1 for the start tag already read. Empty elements leave the depth alone, and end of
    // input fails inside next().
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
    // from limits the trim to what this call appends.
    const std::size_t from = out.size();
    // Mostly a plain text and the end tag, taken at once.
    if (std::optional<std::string_view> plain = xml_.take_plain_text_and_end()) {
        Result<void> r = append_xml_unescaped(out, *plain);
        if (!r) return error(r.error());
        trim_xml_space_from(out, from);
        return {};
    }
    for (;;) {
        Result<XmlEvent> ev = next();
        if (!ev) return std::move(ev).take_error();
        switch (ev->kind) {
            // Example: <name> a<![CDATA[ b ]]>c </name> joins " a", " b " and "c " into " a b c ",
            // trimmed to "a b c".
            case XmlEventKind::End: trim_xml_space_from(out, from); return {};
            case XmlEventKind::Text: {
                Result<void> r = append_xml_unescaped(out, xml_.untrimmed_text());
                if (!r) return error(r.error());
                break;
            }
            case XmlEventKind::Space: out.append(ev->text); break;
            case XmlEventKind::CData: out.append(ev->text); break;
            // A nested element is dropped with its content; its text is not joined.
            case XmlEventKind::Start: {
                Result<void> r = skip();
                if (!r) return r;
                break;
            }
            // Other events, such as comments, add nothing.
            default: break;
        }
    }
}

Result<void> GpxParser::optional_text(const XmlEvent& start, std::optional<std::string>& field) {
    // Emplaced first, so an empty <name/> gives an empty string rather than none, and a repeated
    // element replaces the earlier text.
    field.emplace();
    if (start.kind == XmlEventKind::Empty) return {};
    return text(*field);
}

Result<void> GpxParser::point(const XmlEvent& start, PointKind kind, PointFields& p) {
    const std::string_view element = start.name;
    std::optional<double> lat, lon;
    std::string_view attrs = start.text;
    // Only lat and lon are read; a repeated one is checked again and the last one wins.
    for (;;) {
        Result<std::optional<XmlAttribute>> a = next_xml_attribute(attrs);
        if (!a) return error(a.error());
        if (!*a) break;
        const XmlAttribute& at = **a;
        if (at.name != "lat" && at.name != "lon") continue;
        std::string_view raw = at.value;
        // Unescaped into scratch_ only when an entity may be present; otherwise raw still points
        // into the start tag's text.
        if (raw.find('&') != std::string_view::npos) {
            scratch_.clear();
            Result<void> r = append_xml_unescaped(scratch_, raw);
            if (!r) return error(r.error());
            raw = scratch_;
        }
        std::optional<double> v = parse_number(raw);
        if (at.name == "lat") {
            // The negated test also fails NaN. Latitude takes both ends, -90 and 90; longitude
            // takes -180 but not 180, which the writer never emits.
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
    // The coordinates reach the pipe before the point's ele and time texts, which add_text sends
    // after them.
    if (kind == PointKind::TrackPoint) track_points_.add_point(p.lat, p.lon);
    if (start.kind == XmlEventKind::Empty) return {};

    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "ele") || is(e, "time")) {
            const bool ele = e.local == "ele";
            scratch_.clear();
            // An empty <ele/> or <time/> leaves scratch_ empty, which reads as no value.
            if (e.kind == XmlEventKind::Start) {
                Result<void> r = text(scratch_);
                if (!r) return r;
            }
            // Track points send both texts to the pipe; other points read only the elevation here,
            // and their <time> is dropped.
            if (kind == PointKind::TrackPoint) {
                track_points_.add_text(!ele, scratch_);
            } else if (ele) {
                if (std::optional<double> v = read_elevation(scratch_)) p.ele = v;
            }
            return {};
        }
        // A track point's name, cmt, desc and sym are skipped like unknown elements.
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
    // desc is kept, and cmt only when there is no desc. id is left empty. <rtept> comes through
    // here too and is read the same way.
    w.desc = p.desc ? std::move(p.desc) : std::move(p.cmt);
    list.push_back(std::move(w));
    return {};
}

Result<void> GpxParser::route(const XmlEvent& start, GpsData& out) {
    // Added before reading, so an empty <rte/> still gives a route. The reference stays valid
    // because nothing else appends to out.routes until this route ends; a nested <rte> is skipped.
    Route& rte = out.routes.emplace_back();
    if (start.kind == XmlEventKind::Empty) return {};
    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "rtept")) return waypoint(e, rte.points);
        if (is(e, "name")) return optional_text(e, rte.name);
        return other(e);
    });
}

Result<void> GpxParser::track(const XmlEvent& start, GpsData& out) {
    // Works like route, but segments are passed by index, since place_segments fills them only
    // later.
    Track& trk = out.tracks.emplace_back();
    if (start.kind == XmlEventKind::Empty) return {};
    return children([&](const XmlEvent& e) -> Result<void> {
        if (is(e, "trkseg")) {
            trk.segments.emplace_back();
            // The new segment stays empty here; its points arrive through the pipe.
            return segment(e, out.tracks.size() - 1, trk.segments.size() - 1);
        }
        if (is(e, "name")) return optional_text(e, trk.name);
        return other(e);
    });
}

Result<void> GpxParser::segment(const XmlEvent& start, std::size_t track, std::size_t segment) {
    // An empty <trkseg/> stays an empty segment and takes no pipe number.
    if (start.kind == XmlEventKind::Empty) return {};
    const std::size_t number = track_points_.begin_segment();
    // places_ is indexed by the pipe's segment number and grown as needed.
    if (places_.size() <= number) places_.resize(number + 1);
    places_[number] = Place{track, segment};
    Result<void> r = children([&](const XmlEvent& e) -> Result<void> {
        if (!is(e, "trkpt")) return other(e);
        PointFields p;
        return point(e, PointKind::TrackPoint, p);
    });
    if (!r) return r;
    // Reached only on success. After a failure the whole read fails, and place_segments never
    // runs.
    track_points_.end_segment();
    return {};
}

void GpxParser::place_segments(GpsData& out) {
    std::vector<TrackSegment> made = track_points_.finish();
    // The i-th finished segment goes to the place recorded for pipe number i, replacing the empty
    // one that track made.
    for (std::size_t i = 0; i < made.size(); ++i)
        out.tracks[places_[i].track].segments[places_[i].segment] = std::move(made[i]);
}

}  // namespace

Result<GpsData> read_gpx(ByteSource& bytes, std::string source, std::string format) {
    XmlTextSource text(bytes);
    XmlReader xml(text, kReadChunk);
    return read_gpx(xml, std::move(source), std::move(format));
}

Result<GpsData> read_gpx(XmlReader& xml, std::string source, std::string format) {
    GpsData out;
    out.source = std::move(source);
    out.format = std::move(format);
    GpxParser parser(xml);
    // On failure the partly filled out is dropped; place_segments runs only after a whole document
    // has been read.
    Result<void> r = parser.document(out);
    if (!r) return std::move(r).take_error();
    parser.place_segments(out);
    return out;
}

}  // namespace wm

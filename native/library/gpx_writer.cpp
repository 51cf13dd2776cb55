/*
 * Builds the whole GPX document in one string: the fixed header, then every waypoint, every route
 * with its points, every track with its segments, and the closing tag. Points whose coordinate
 * fails is_valid_coordinate are left out, but their route, track or segment is still written,
 * possibly empty. Text fields go through append_escaped and numbers through append_plain_number.
 */
#include "gpx_writer.h"

#include <cmath>

#include "number_text.h"
#include "unicode.h"

namespace wm {
namespace {

// Written first by write_gpx; the matching </gpx> is appended last.
constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" version=\"1.1\" creator=\"Wayfarrow Maps\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
    "http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";

void append_escaped(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        // C0 controls are dropped except tab, line feed and carriage return, which XML allows as
        // they stand.
        if (c < 0x20) {
            if (c == '\t' || c == '\n' || c == '\r') out.push_back(static_cast<char>(c));
            continue;
        }
        switch (c) {
            case '&': out.append("&amp;"); continue;
            case '<': out.append("&lt;"); continue;
            case '>': out.append("&gt;"); continue;
            case '"': out.append("&quot;"); continue;
            case '\'': out.append("&apos;"); continue;
            // DEL is dropped too.
            case 0x7F: continue;
            default: break;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Left out: U+0080..U+009F and U+FFFE, U+FFFF, which XML 1.0 discourages
        // or forbids; an invalid sequence becomes U+FFFD.
        std::size_t next = i;
        // decode_utf8 moves next past the sequence that starts at i.
        const char32_t cp = decode_utf8(text, next);
        // An invalid sequence and a real U+FFFD both come out as the same three bytes.
        if (cp == 0xFFFD) out.append("\xEF\xBF\xBD");
        else if (!(cp <= 0x9F || cp == 0xFFFE || cp == 0xFFFF)) out.append(text.substr(i, next - i));
        // Minus one because the loop's ++i then lands on the byte after the sequence.
        i = next - 1;
    }
}

// The tag is not escaped; callers pass fixed names.
void append_element(std::string& out, std::string_view tag, std::string_view text) {
    out.push_back('<');
    out.append(tag);
    out.push_back('>');
    append_escaped(out, text);
    out.append("</");
    out.append(tag);
    out.push_back('>');
}

// Leaves the tag open for child elements on the same line; the caller writes the end tag.
void append_start(std::string& out, std::string_view indent, std::string_view tag, double lat, double lon) {
    out.append(indent);
    out.push_back('<');
    out.append(tag);
    out.append(" lat=\"");
    append_plain_number(out, lat);
    out.append("\" lon=\"");
    // 180 and -180 are one meridian; GPX admits only the latter.
    append_plain_number(out, lon == 180.0 ? -180.0 : lon);
    out.append("\">");
}

// Children come in the order ele, name, desc, sym. A non-finite elevation is omitted, and the id
// is never written.
void append_point(std::string& out, std::string_view indent, std::string_view tag, const Waypoint& w) {
    append_start(out, indent, tag, w.lat, w.lon);
    if (w.ele && std::isfinite(*w.ele)) {
        out.append("<ele>");
        append_plain_number(out, *w.ele);
        out.append("</ele>");
    }
    if (w.name) append_element(out, "name", *w.name);
    if (w.desc) append_element(out, "desc", *w.desc);
    if (w.sym) append_element(out, "sym", *w.sym);
    out.append("</");
    out.append(tag);
    out.append(">\n");
}

}  // namespace

std::string escape_xml(std::string_view text) {
    std::string out;
    // Enough when there is little to escape; entities and dropped bytes change the length, and the
    // string grows as needed.
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string write_gpx(const GpsData& data) {
    std::string out;
    // An initial guess; the string grows past it when needed.
    out.reserve(65536);
    out.append(kHeader);
    for (const Waypoint& w : data.waypoints)
        if (is_valid_coordinate(w.lat, w.lon)) append_point(out, "  ", "wpt", w);
    for (const Route& r : data.routes) {
        out.append("  <rte>\n");
        if (r.name) {
            out.append("    ");
            append_element(out, "name", *r.name);
            out.push_back('\n');
        }
        for (const Waypoint& w : r.points)
            if (is_valid_coordinate(w.lat, w.lon)) append_point(out, "    ", "rtept", w);
        out.append("  </rte>\n");
    }
    for (const Track& t : data.tracks) {
        out.append("  <trk>\n");
        if (t.name) {
            out.append("    ");
            append_element(out, "name", *t.name);
            out.push_back('\n');
        }
        for (const TrackSegment& seg : t.segments) {
            out.append("    <trkseg>\n");
            for (const TrackPoint& p : seg) {
                if (!is_valid_coordinate(p.lat, p.lon)) continue;
                append_start(out, "      ", "trkpt", p.lat, p.lon);
                // Track points get the same finite-only elevation as append_point, then only a
                // time.
                if (p.ele && std::isfinite(*p.ele)) {
                    out.append("<ele>");
                    append_plain_number(out, *p.ele);
                    out.append("</ele>");
                }
                // The time is escaped like any other text.
                if (p.time) append_element(out, "time", *p.time);
                out.append("</trkpt>\n");
            }
            out.append("    </trkseg>\n");
        }
        out.append("  </trk>\n");
    }
    out.append("</gpx>\n");
    return out;
}

}  // namespace wm

// Bench helper: writes large GPX/KML files and times import_file on them.
//   files_bench gen-gpx N FILE   N track points, 10 tracks of 10 segments, ele and time
//   files_bench gen-kml N FILE   N coordinates, 10 placemarks of 10 LineStrings each
//   files_bench import FILE      import_file; prints seconds, points, record bytes, peak RSS
//   files_bench tokens FILE      our XML tokenizer alone over the file (8192-byte reads), counting start tags
//   files_bench json FILE OUT    import_file, then the records as the program's JSON into OUT (to compare builds)
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "byte_source.h"
#include "import_file.h"
#include "json_forms.h"
#include "xml_reader.h"
#include "settings.h"

namespace {

// Latitudes repeat every 100000 points in steps of 1e-6 degrees and stay within [45, 45.1). For
// example, point 100001 gets 45.000001 again, the same as point 1.
double lat_of(long i) { return 45.0 + (i % 100000) * 1e-6; }
// Longitude has the same period as latitude, with steps of 1.3e-6 degrees westward from -122.
double lon_of(long i) { return -122.0 - (i % 100000) * 1.3e-6; }

// Writes 10 tracks (KML placemarks) of 10 segments (LineStrings) each. Returns 1 when the file
// cannot be opened or closed.
int generate(bool kml, long n, const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) return 1;
    // Every segment gets n/100 points except the last; with n below 100 this is 0, and all points
    // land in the last segment.
    const long per_seg = n / 100;
    long i = 0;
    if (kml) std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n", f);
    else std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n", f);
    for (int t = 0; t < 10; ++t) {
        std::fprintf(f, kml ? "<Placemark><name>Track %d</name><MultiGeometry>\n" : "  <trk>\n    <name>Track %d</name>\n", t);
        for (int s = 0; s < 10; ++s) {
            // The last segment takes the remainder. For example, n=1050 gives 99 segments of 10
            // points and a last one of 1050-990=60.
            const long count = (t == 9 && s == 9) ? n - i : per_seg;
            std::fputs(kml ? "<LineString><coordinates>\n" : "    <trkseg>\n", f);
            for (long k = 0; k < count; ++k, ++i) {
                // Elevation rises from 100 in steps of 0.1 and wraps every 5000 points, so it
                // never exceeds 599.9.
                const double ele = 100 + (i % 5000) * 0.1;
                if (kml) {
                    // KML coordinates are written longitude first, then latitude and elevation.
                    std::fprintf(f, "%.7f,%.7f,%.1f\n", lon_of(i), lat_of(i), ele);
                } else {
                    // Each point is one second after the one before it. gmtime_r turns the second
                    // into UTC fields, which are printed as an ISO time ending in Z.
                    const long sec = 1714550400 + i;
                    const time_t tt = sec;
                    struct tm tm;
                    gmtime_r(&tt, &tm);
                    std::fprintf(f,
                                 "      <trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%.1f</ele>"
                                 "<time>%04d-%02d-%02dT%02d:%02d:%02dZ</time></trkpt>\n",
                                 lat_of(i), lon_of(i), ele, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec);
                }
            }
            std::fputs(kml ? "</coordinates></LineString>\n" : "    </trkseg>\n", f);
        }
        std::fputs(kml ? "</MultiGeometry></Placemark>\n" : "  </trk>\n", f);
    }
    std::fputs(kml ? "</Document></kml>\n" : "</gpx>\n", f);
    // fclose flushes the buffered output, so a failed final write still makes the result 1.
    return std::fclose(f) == 0 ? 0 : 1;
}

// Heap bytes held by the records (vector buffers and out-of-line strings).
std::size_t record_bytes(const wm::GpsData& d) {
    // Each block counts its usable size plus 8 bytes. A null pointer, such as the data of a vector
    // that never allocated, counts nothing.
    auto heap = [](const void* p) { return p ? malloc_usable_size(const_cast<void*>(p)) + 8 : 0; };
    auto str = [&](const std::optional<std::string>& s) {
        // A capacity of up to 15 is treated as held inside the string object and adds nothing.
        return s && s->capacity() > 15 ? heap(s->data()) : std::size_t{0};
    };
    auto inline_text = [&](const std::optional<wm::InlineText>& s) {
        // Inline text counts only when its size exceeds kInlineBytes; shorter text lives inside
        // the object.
        return s && s->size() > wm::InlineText::kInlineBytes ? heap(s->data()) : std::size_t{0};
    };
    // Waypoints and routes count only their vector buffers; their contents are not walked.
    std::size_t total = sizeof d + heap(d.tracks.data()) + heap(d.waypoints.data()) + heap(d.routes.data());
    for (const wm::Track& t : d.tracks) {
        total += heap(t.segments.data()) + str(t.name);
        for (const wm::TrackSegment& s : t.segments) {
            total += heap(s.data());
            // Of each point, only the time text can own heap memory here.
            for (const wm::TrackPoint& p : s) total += inline_text(p.time);
        }
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // Argument count and command word choose the mode; any other combination falls through to the
    // usage message with status 2.
    if (argc == 4 && (std::string(argv[1]) == "gen-gpx" || std::string(argv[1]) == "gen-kml"))
        return generate(std::string(argv[1]) == "gen-kml", std::atol(argv[2]), argv[3]);
    if (argc == 3 && std::string(argv[1]) == "tokens") {
        const int fd = ::open(argv[2], O_RDONLY);
        if (fd < 0) return 1;
        wm::FdSource source(fd);
        // The second argument is the read size, matching the 8192-byte reads named for this mode.
        wm::XmlReader xml(source, 8192);
        long starts = 0;
        for (;;) {
            wm::Result<wm::XmlEvent> ev = xml.next();
            if (!ev) return 1;
            if (ev->kind == wm::XmlEventKind::EndOfInput) break;
            // Self-closing tags come as Empty events, so they are added too. This makes the count
            // comparable with expat's start-element count.
            starts += ev->kind == wm::XmlEventKind::Start || ev->kind == wm::XmlEventKind::Empty;
        }
        ::close(fd);
        std::printf("elements=%ld\n", starts);
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "json") {
        wm::Result<wm::GpsData> d = wm::import_file(wm::build_settings(), argv[2]);
        std::string out;
        // When the import fails, its error text is written into OUT instead. The exit status is
        // then still 0 if the file is written.
        if (d) wm::write_gps_data(out, *d);
        else out = "error: " + d.error() + "\n";
        FILE* f = std::fopen(argv[3], "w");
        if (!f) return 1;
        std::fwrite(out.data(), 1, out.size(), f);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (argc != 3 || std::string(argv[1]) != "import") {
        std::fprintf(stderr, "usage: files_bench gen-gpx|gen-kml N FILE | import FILE | tokens FILE | json FILE OUT\n");
        return 2;
    }
    // The timed span also includes building the settings, since build_settings runs inside the
    // import call's arguments.
    const auto start = std::chrono::steady_clock::now();
    wm::Result<wm::GpsData> d = wm::import_file(wm::build_settings(), argv[2]);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!d) {
        std::fprintf(stderr, "%s\n", d.error().c_str());
        return 1;
    }
    std::size_t points = 0;
    for (const auto& t : d->tracks)
        for (const auto& s : t.segments) points += s.size();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds=%.3f points=%zu record_bytes=%zu peak_rss_bytes=%ld\n", secs, points, record_bytes(*d),
                ru.ru_maxrss * 1024L);
    return 0;
}

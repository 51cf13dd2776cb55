/*
 * Reads a KMZ file by opening it as a ZIP archive with libzip and scanning the entries in order
 * for doc.kml, or else for the first .kml name. The chosen entry is read in growing chunks up to a
 * size cap, decoded as lossy UTF-8, and passed to read_kml. The archive and entry handles are held
 * in unique_ptrs with deleters, so every return releases them.
 */
#include "kmz_reader.h"

#include <memory>
#include <optional>

#include <zip.h>

#include "kml_reader.h"
#include "unicode.h"

namespace wm {
namespace {

struct ZipDeleter {
    // zip_discard closes the archive without writing any changes.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDeleter>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileDeleter>;

// Gets the message for a bare libzip error code through a temporary zip_error_t.
std::string zip_code_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

Result<ZipFilePtr> open_entry(zip_t* zip, zip_uint64_t index) {
    // KMZ entries are stored or deflated; other methods libzip may know are refused alike.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0) return fail(zip_strerror(zip));
    // The method is checked only when the stat reports one; otherwise zip_fopen_index decides.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
        return fail(zip_code_text(ZIP_ER_COMPNOTSUPP));
    ZipFilePtr file(zip_fopen_index(zip, index, 0));
    if (!file) return fail(zip_strerror(zip));
    return file;
}

}  // namespace

Result<GpsData> read_kmz(UniqueFd file, std::string source) {
    int code = 0;
    ZipPtr zip(zip_fdopen(file.get(), ZIP_RDONLY, &code));
    if (!zip) return fail(zip_code_text(code));  // `file` still owns the descriptor
    file.release();                               // the archive closes it now

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    std::optional<zip_uint64_t> chosen, noted;
    // The scan stops at the first doc.kml; entries after it are neither opened nor checked.
    for (zip_int64_t i = 0; i < count && !chosen; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Each scanned entry must open, whether or not it is the one taken.
        Result<ZipFilePtr> entry = open_entry(zip.get(), index);
        if (!entry) return std::move(entry).take_error();
        const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw_name) return fail(zip_strerror(zip.get()));
        // Names are lower-cased, so doc.kml and the .kml ending match in any case.
        const std::string name = to_lower_unicode(raw_name);
        if (name == "doc.kml") chosen = index;
        else if (!noted && name.ends_with(".kml")) noted = index;
    }
    // Failing a doc.kml, the first other .kml entry is taken.
    if (!chosen) chosen = noted;
    if (!chosen) return fail("No .kml document found inside KMZ archive");

    Result<ZipFilePtr> entry = open_entry(zip.get(), *chosen);
    if (!entry) return std::move(entry).take_error();
    // Asking for one byte past the limit tells an entry of exactly the limit from a larger one.
    constexpr std::size_t kAsk = kKmzMaxKmlBytes + 1;
    std::string bytes;
    for (;;) {
        const std::size_t have = bytes.size();
        if (have >= kAsk) break;
        // Chunks start at 64 KiB and then match what is held, doubling the buffer each round: 64K,
        // then 64K more, then 128K, and never past kAsk.
        const std::size_t want = std::min<std::size_t>(kAsk - have, have < 65536 ? 65536 : have);
        bytes.resize(have + want);
        const zip_int64_t got = zip_fread(entry->get(), bytes.data() + have, want);
        if (got < 0) return fail(zip_file_strerror(entry->get()));
        // The string is cut to what was read, so a short read leaves no unused tail.
        bytes.resize(have + static_cast<std::size_t>(got));
        // A read of zero bytes marks the end of the entry.
        if (got == 0) break;
    }
    if (bytes.size() > kKmzMaxKmlBytes) return fail("KML inside the KMZ is too large (over 100 MB).");
    // The entry is closed before parsing rather than at the end of the function.
    entry->reset();

    // Invalid UTF-8 is decoded lossily instead of failing.
    const std::string text = lossy_utf8(std::move(bytes));
    return read_kml(text, std::move(source), "kmz");
}

}  // namespace wm

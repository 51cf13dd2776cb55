// The two JSON readers of the GPS records, one template with a mode flag.
// Both read simdjson On-Demand values straight into the records; they differ
// only where the stored text and an argument value differ:
//  - stored: a key twice fails, too many array elements fail as trailing
//    characters, messages end with the line and column where reading stopped;
//  - argument: the later of two values for one key stands (the payload holds
//    one entry per key), too many array elements fail with their count.
#include <simdjson.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <optional>

#include "json_forms.h"
#include "json_memory.h"
#include "number_text.h"

namespace wm {

namespace od = simdjson::ondemand;

namespace {

enum class Mode { stored, argument };

// Room for `n` elements, on huge pages when the list is large.
template <class T>
void reserve(std::vector<T>& list, size_t n) {
    // The advice covers the whole capacity, which may exceed n. advise_huge_pages skips anything
    // under four huge pages, so small lists are left alone.
    list.reserve(n);
    advise_huge_pages(list.data(), list.capacity() * sizeof(T));
}

// Nesting allowed inside ignored values; our own records nest five deep.
constexpr int kMaxSkipDepth = 128;

// What the readers know about one record: its keys in field order, which of
// them are required and the texts of its expectations.
template <class R>
struct Form;

template <>
struct Form<GpsData> {
    // The key order fixes each field's index for read_field and the positional array form:
    // [source, format, waypoints, tracks, routes] fills the fields in that order.
    static constexpr std::array<std::string_view, 5> keys{"source", "format", "waypoints", "tracks", "routes"};
    // Bit i marks keys[i] as required; every GpsData key must appear.
    static constexpr unsigned required = 0b11111;
    static constexpr std::string_view expect = "struct GpsData";
    static constexpr std::string_view expect_length = "struct GpsData with 5 elements";
};
template <>
struct Form<Waypoint> {
    static constexpr std::array<std::string_view, 7> keys{"id", "name", "lat", "lon", "ele", "sym", "desc"};
    // Bits 2 and 3 are lat and lon, the only keys a Waypoint needs; an absent optional key leaves
    // its field as default-constructed.
    static constexpr unsigned required = 0b0001100;
    static constexpr std::string_view expect = "struct Waypoint";
    static constexpr std::string_view expect_length = "struct Waypoint with 7 elements";
};
template <>
struct Form<Track> {
    static constexpr std::array<std::string_view, 2> keys{"name", "segments"};
    // Only segments (bit 1) is required; a missing name stays at its default.
    static constexpr unsigned required = 0b10;
    static constexpr std::string_view expect = "struct Track";
    static constexpr std::string_view expect_length = "struct Track with 2 elements";
};
template <>
struct Form<TrackPoint> {
    static constexpr std::array<std::string_view, 4> keys{"lat", "lon", "ele", "time"};
    // Only lat and lon must appear; ele and time may be absent.
    static constexpr unsigned required = 0b0011;
    static constexpr std::string_view expect = "struct TrackPoint";
    static constexpr std::string_view expect_length = "struct TrackPoint with 4 elements";
};
template <>
struct Form<Route> {
    static constexpr std::array<std::string_view, 3> keys{"id", "name", "points"};
    // Only points must appear; id and name may be absent.
    static constexpr unsigned required = 0b100;
    static constexpr std::string_view expect = "struct Route";
    static constexpr std::string_view expect_length = "struct Route with 3 elements";
};
template <>
struct Form<Bbox> {
    static constexpr std::array<std::string_view, 4> keys{"west", "south", "east", "north"};
    static constexpr unsigned required = 0b1111;
    static constexpr std::string_view expect = "struct Bbox";
    static constexpr std::string_view expect_length = "struct Bbox with 4 elements";
};

// The field index of `key` (exact comparison, case included), or -1: ignore.
template <class R>
int visit_field(std::string_view key) {
    // Linear search over at most seven keys; the result is the index read_field switches on.
    const auto& keys = Form<R>::keys;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

// The same on a key as it stands in the padded text (`raw` follows its opening
// quote), which spares unescaping the key: -2 when the key holds an escape and
// must be unescaped first.
template <class R>
int visit_raw_field(const char* raw) {
    // The first-character test spares most memcmp calls, and the padding keeps a read past a short
    // key's closing quote inside the buffer. The quote check rejects a key that only begins with a
    // known one, such as "latitude" against "lat".
    const auto& keys = Form<R>::keys;
    for (size_t i = 0; i < keys.size(); ++i)
        if (raw[0] == keys[i][0] && std::memcmp(raw, keys[i].data(), keys[i].size()) == 0 &&
            raw[keys[i].size()] == '"')
            return static_cast<int>(i);
    for (const char* p = raw; *p != '"'; ++p)
        if (*p == '\\') return -2;
    return -1;
}

std::string_view trim_end(std::string_view s) {
    // Raw tokens may carry the white space that follows them, which would otherwise show in
    // messages and break exact token comparisons.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool is_float_text(std::string_view raw) {
    // Any '.', 'e' or 'E' counts as floating point, so "1e3" is described as a float even though
    // its value is whole.
    return raw.find_first_of(".eE") != std::string_view::npos;
}


// serde-like wording of an unexpected value.
std::string describe(od::json_type type, std::string_view raw) {
    // Example: the number 2.5 gives "floating point `2.5`". A string keeps its quotes, as in:
    // string "x".
    raw = trim_end(raw);
    switch (type) {
        case od::json_type::array: return "sequence";
        case od::json_type::object: return "map";
        case od::json_type::number:
            return fmt::format("{} `{}`", is_float_text(raw) ? "floating point" : "integer", raw);
        case od::json_type::string: return fmt::format("string {}", raw);
        case od::json_type::boolean: return fmt::format("boolean `{}`", raw);
        case od::json_type::null: return "null";
    }
    return "value";
}

// False for a scalar token that is no JSON value at all (such as "nul" or "1.").
bool well_formed_scalar(od::json_type type, std::string_view raw) {
    // Compares the whole trimmed token, so a token that only starts like a literal, such as "nul"
    // or "nullx", is rejected.
    raw = trim_end(raw);
    switch (type) {
        case od::json_type::null: return raw == "null";
        case od::json_type::boolean: return raw == "true" || raw == "false";
        case od::json_type::number: return is_json_number(raw);
        default: return true;
    }
}

std::string simdjson_text(simdjson::error_code code) {
    // Empty input gets this wording in place of simdjson's own message.
    if (code == simdjson::EMPTY) return "EOF while parsing a value";
    return simdjson::error_message(code);
}

template <Mode M>
class Reader {
public:
    Reader(od::document& doc, std::string_view text) : doc_(doc), text_(text) {}

    // Reads the whole document with `read(value, out)`; only white space may follow.
    template <class T, class ReadFn>
    Result<T> document(std::string_view expect, ReadFn read) {
        od::json_type type;
        if (auto e = doc_.type().get(type)) return finish_error(simdjson_text(e));
        // A top-level scalar is refused before it is read, so "5" fails as an invalid type against
        // `expect`.
        if (type != od::json_type::object && type != od::json_type::array)
            return finish_error(invalid_type(type, doc_.raw_json_token().value_unsafe(), expect));
        od::value root;
        if (auto e = doc_.get_value().get(root)) return finish_error(simdjson_text(e));
        T out{};
        // error_ is already complete (with its location in stored mode), so it is passed on
        // unchanged.
        if (!read(*this, root, out)) return Error{std::move(error_)};
        // Past the end of the text there is no current location.
        const char* rest = nullptr;
        // A location that can still be obtained means tokens remain after the root value.
        if (!doc_.current_location().get(rest)) return finish_error("trailing characters");
        return out;
    }

    template <class R>
    bool record(od::value v, R& out) {
        od::json_type type;
        if (auto e = v.type().get(type)) return sj_fail(e);
        if (type == od::json_type::object) return object_form(v, out);
        if (type == od::json_type::array) return array_form(v, out);
        return fail(invalid_type(type, v.raw_json_token(), Form<R>::expect));
    }

    template <class R>
    bool list(od::value v, std::vector<R>& out) {
        // Cleared first so that a vector filled by an earlier value holds only this array's
        // elements.
        out.clear();
        od::array arr;
        if (!start_array(v, arr)) return false;
        size_t n = 0;
        // count_elements scans ahead only to size the reservation. If it fails, nothing is
        // reserved and the loop below meets and reports the fault.
        if (!arr.count_elements().get(n)) reserve(out, n);  // a faulty array fails below
        for (auto element : arr) {
            od::value ev;
            if (auto e = element.get(ev)) return sj_fail(e);
            // A TrackSegment is read as a nested array, not as a keyed or positional record.
            if constexpr (std::is_same_v<R, TrackSegment>) {
                if (!list(ev, out.emplace_back())) return false;
            } else {
                if (!record(ev, out.emplace_back())) return false;
            }
        }
        return true;
    }

private:
    template <class R>
    bool object_form(od::value v, R& out) {
        constexpr size_t count = Form<R>::keys.size();
        od::object obj;
        if (auto e = v.get_object().get(obj)) return sj_fail(e);
        // One bit per field index, used for the required-field check and, in stored mode, for
        // duplicates.
        unsigned seen = 0;
        // Argument mode: a failed value waits, since a later value of the same key replaces it.
        struct None {};
        // One slot per field holding a deferred message; in stored mode the empty None type stands
        // in its place.
        std::conditional_t<M == Mode::argument, std::array<std::optional<std::string>, count>, None> pending;
        for (auto item : obj) {
            od::field field;
            if (auto e = std::move(item).get(field)) return sj_fail(e);
            // Keys are matched on the raw text; only a key holding an escape (-2) is unescaped and
            // looked up again.
            int index = visit_raw_field<R>(field.key().raw());
            if (index == -2) {
                std::string_view key;
                if (auto e = field.unescaped_key().get(key)) return sj_fail(e);
                index = visit_field<R>(key);
            }
            if (index < 0) {
                // Unknown keys are still walked, so malformed JSON inside them fails rather than
                // passing unnoticed.
                if (!skip(field.value(), 0)) return false;
                continue;
            }
            unsigned bit = 1u << index;
            if constexpr (M == Mode::stored) {
                // Example: {"lat":1,"lat":2} fails in stored mode with duplicate field `lat`.
                if (seen & bit) return fail(fmt::format("duplicate field `{}`", Form<R>::keys[static_cast<size_t>(index)]));
            }
            seen |= bit;
            if (read_field(out, index, field.value())) {
                // A good later value clears an earlier failure of the same key: in argument mode
                // {"lat":"x","lat":1} reads lat as 1.
                if constexpr (M == Mode::argument) pending[static_cast<size_t>(index)].reset();
                continue;
            }
            if constexpr (M == Mode::argument) {
                // Only type and value failures can wait. After a fault of the text (broken_) the
                // parser cannot go on, so the failure returns at once.
                if (!broken_) {
                    pending[static_cast<size_t>(index)] = std::move(error_);
                    error_.clear();
                    continue;
                }
            }
            return false;
        }
        if constexpr (M == Mode::argument) {
            // Deferred failures are reported in field order, not text order; their messages are
            // already final.
            for (auto& p : pending)
                if (p) return fail_as_is(std::move(*p));
        }
        // Checked after all keys, so the message names the first absent required key in field
        // order.
        for (size_t i = 0; i < count; ++i)
            if ((Form<R>::required >> i & 1u) && !(seen >> i & 1u))
                return fail(fmt::format("missing field `{}`", Form<R>::keys[i]));
        return true;
    }

    template <class R>
    bool array_form(od::value v, R& out) {
        constexpr int count = static_cast<int>(Form<R>::keys.size());
        od::array arr;
        if (auto e = v.get_array().get(arr)) return sj_fail(e);
        int n = 0;
        for (auto element : arr) {
            od::value ev;
            if (auto e = element.get(ev)) return sj_fail(e);
            // Beyond the last field, stored mode stops at the first extra element, while argument
            // mode skips and counts each one. Example: Bbox [1,2,3,4,5] gives "invalid length 5,
            // expected struct Bbox with 4 elements".
            if (n < count) {
                if (!read_field(out, n, ev)) return false;
            } else if constexpr (M == Mode::stored) {
                // Only a closing bracket after the comma: the element is the bracket itself.
                bool comma = !ev.raw_json_token().empty() && ev.raw_json_token()[0] == ']';
                return fail(comma ? "trailing comma" : "trailing characters");
            } else {
                if (!skip(ev, 0)) return false;
            }
            ++n;
        }
        // Too few elements also fail here: Bbox [1,2] gives invalid length 2 in either mode.
        if (n != count) return fail(fmt::format("invalid length {}, expected {}", n, Form<R>::expect_length));
        return true;
    }

    // The case numbers follow the order of Form<GpsData>::keys, and default takes the last key.
    // Reordering either one without the other misfiles fields.
    bool read_field(GpsData& d, int index, od::value v) {
        switch (index) {
            case 0: return text(v, d.source);
            case 1: return text(v, d.format);
            case 2: return list(v, d.waypoints);
            case 3: return list(v, d.tracks);
            default: return list(v, d.routes);
        }
    }
    bool read_field(Waypoint& w, int index, od::value v) {
        switch (index) {
            case 0: return id(v, w.id);
            case 1: return optional_text(v, w.name);
            case 2: return number(v, w.lat);
            case 3: return number(v, w.lon);
            case 4: return optional_number(v, w.ele);
            case 5: return optional_text(v, w.sym);
            default: return optional_text(v, w.desc);
        }
    }
    bool read_field(Track& t, int index, od::value v) {
        if (index == 0) return optional_text(v, t.name);
        return list(v, t.segments);
    }
    bool read_field(TrackPoint& p, int index, od::value v) {
        switch (index) {
            case 0: return number(v, p.lat);
            case 1: return number(v, p.lon);
            case 2: return optional_number(v, p.ele);
            default: return optional_text(v, p.time);
        }
    }
    bool read_field(Route& r, int index, od::value v) {
        switch (index) {
            case 0: return id(v, r.id);
            case 1: return optional_text(v, r.name);
            default: return list(v, r.points);
        }
    }
    bool read_field(Bbox& b, int index, od::value v) {
        switch (index) {
            case 0: return number(v, b.west);
            case 1: return number(v, b.south);
            case 2: return number(v, b.east);
            default: return number(v, b.north);
        }
    }

    // ---- values ----

    bool start_array(od::value v, od::array& arr) {
        auto r = v.get_array();
        if (!r.error()) {
            arr = std::move(r).value_unsafe();
            return true;
        }
        // A non-array value fails naming "a sequence"; a fault of the text is told apart inside
        // type_fail.
        return type_fail(v, r.error(), "a sequence");
    }

    // A string value's text: taken straight from the input when it holds no
    // escape, else unescaped by simdjson.
    bool string_view_of(od::value& v, std::string_view& out) {
        // Fast path: for a quoted token without a backslash, the view points at the bytes between
        // the quotes in the padded copy. It stays valid only until the buffers are reused.
        std::string_view token = trim_end(v.raw_json_token());
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
            std::string_view inner = token.substr(1, token.size() - 2);
            if (inner.find('\\') == std::string_view::npos) {
                od::raw_json_string raw;
                // Still called on the fast path so the value is consumed and a non-string token
                // fails with its type.
                if (auto e = v.get_raw_json_string().get(raw)) return type_fail(v, e, "a string");
                out = inner;
                return true;
            }
        }
        // Escaped strings are unescaped by simdjson into its own string buffer.
        if (auto e = v.get_string().get(out)) return type_fail(v, e, "a string");
        return true;
    }

    bool text(od::value v, std::string& out) {
        std::string_view s;
        if (!string_view_of(v, s)) return false;
        // Copied out, because the view points into parser or padded memory that the next reading
        // overwrites.
        out.assign(s.data(), s.size());
        return true;
    }

    template <class Text>
    bool optional_text(od::value v, std::optional<Text>& out) {
        if (is_null(v)) {
            out.reset();
            return true;
        }
        std::string_view s;
        if (!string_view_of(v, s)) return false;
        // Text is a template parameter, so any optional text type constructible from a string_view
        // is filled by the same code.
        out.emplace(std::string_view(s.data(), s.size()));
        return true;
    }

    bool number(od::value v, double& out) {
        // get_double also accepts an integer token, so "lat":5 reads as 5.0.
        auto r = v.get_double();
        if (!r.error()) {
            out = r.value_unsafe();
            return true;
        }
        return type_fail(v, r.error(), "f64");
    }

    bool optional_number(od::value v, std::optional<double>& out) {
        if (is_null(v)) {
            out.reset();
            return true;
        }
        double d;
        if (!number(v, d)) return false;
        out = d;
        return true;
    }

    bool id(od::value v, std::optional<std::int64_t>& out) {
        if (is_null(v)) {
            out.reset();
            return true;
        }
        auto r = v.get_int64();
        if (!r.error()) {
            out = r.value_unsafe();
            return true;
        }
        od::json_type type;
        // Example failures: "7" (a string) gives an invalid type, 1.5 gives "floating point `1.5`,
        // expected i64", and an integer beyond i64 gives "invalid value".
        if (v.type().get(type) || type != od::json_type::number) return type_fail(v, r.error(), "i64");
        std::string_view raw = trim_end(v.raw_json_token());
        if (!is_json_number(raw)) return fail("invalid number");
        if (is_float_text(raw)) return fail(fmt::format("invalid type: floating point `{}`, expected i64", raw));
        return fail(fmt::format("invalid value: integer `{}`, expected i64", raw));
    }

    // True (and consumed) for a JSON null.
    bool is_null(od::value& v) {
        bool null = false;
        // A failed is_null check counts as not null, so the caller's own getter then reports the
        // fault.
        return !v.is_null().get(null) && null;
    }

    // Walks an ignored value so that only well-formed JSON passes.
    bool skip(od::value v, int depth) {
        // Example: 130 nested arrays inside an ignored key fail here rather than recursing on.
        if (depth > kMaxSkipDepth) return fail("recursion limit exceeded");
        od::json_type type;
        if (auto e = v.type().get(type)) return sj_fail(e);
        switch (type) {
            case od::json_type::object: {
                od::object obj;
                if (auto e = v.get_object().get(obj)) return sj_fail(e);
                for (auto item : obj) {
                    od::field field;
                    std::string_view key;
                    if (auto e = std::move(item).get(field)) return sj_fail(e);
                    // The key is unescaped though never used, so a key with a bad escape still
                    // fails.
                    if (auto e = field.unescaped_key().get(key)) return sj_fail(e);
                    if (!skip(field.value(), depth + 1)) return false;
                }
                return true;
            }
            case od::json_type::array: {
                od::array arr;
                if (auto e = v.get_array().get(arr)) return sj_fail(e);
                for (auto element : arr) {
                    od::value ev;
                    if (auto e = element.get(ev)) return sj_fail(e);
                    if (!skip(ev, depth + 1)) return false;
                }
                return true;
            }
            case od::json_type::string: {
                std::string_view s;
                if (auto e = v.get_string().get(s)) return sj_fail(e);
                return true;
            }
            case od::json_type::number:
            case od::json_type::boolean:
            case od::json_type::null:
                // Left unconsumed: the enclosing iterator steps over it.
                if (!well_formed_scalar(type, v.raw_json_token())) return fail(invalid_type(type, v.raw_json_token(), ""));
                return true;
        }
        return true;
    }

    // ---- failures ----

    std::string invalid_type(od::json_type type, std::string_view raw, std::string_view expect) {
        // Only a well-formed scalar, or an object or array, gets the full "invalid type: …,
        // expected …" wording.
        if (!well_formed_scalar(type, raw)) return type == od::json_type::number ? "invalid number" : "expected value";
        return fmt::format("invalid type: {}, expected {}", describe(type, raw), expect);
    }

    // A value that did not read as `expect`: wrong type, bad or overflowing number.
    bool type_fail(od::value& v, simdjson::error_code code, std::string_view expect) {
        od::json_type type;
        // If even the type cannot be read, the fault lies in the text itself.
        if (v.type().get(type)) return sj_fail(code);
        std::string_view raw = v.raw_json_token();
        if (!well_formed_scalar(type, raw)) return fail(invalid_type(type, raw, expect));
        // A well-formed number that the getter rejects with NUMBER_ERROR is reported as out of
        // range, not as a wrong type.
        if (type == od::json_type::number && code == simdjson::NUMBER_ERROR) return fail("number out of range");
        // Any other code is a fault of the text and marks the reader broken.
        if (code != simdjson::INCORRECT_TYPE && code != simdjson::NUMBER_ERROR) return sj_fail(code);
        return fail(invalid_type(type, raw, expect));
    }

    // A fault of the JSON text itself: the parser cannot go on.
    bool sj_fail(simdjson::error_code code) {
        // broken_ keeps argument mode from deferring this failure in object_form.
        broken_ = true;
        return fail(simdjson_text(code));
    }

    bool fail(std::string message) {
        if constexpr (M == Mode::stored) {
            // The location is taken when the failure happens, so it points where reading stopped.
            error_ = std::move(message) + location();
        } else {
            error_ = std::move(message);
        }
        return false;
    }

    bool fail_as_is(std::string message) {
        error_ = std::move(message);
        return false;
    }

    Error finish_error(std::string message) {
        if constexpr (M == Mode::stored) message += location();
        return Error{std::move(message)};
    }

    // " at line L column C" of the place where reading stopped.
    std::string location() {
        const char* p = nullptr;
        // Falls back to the end of the text when the parser has no location or points outside the
        // copy.
        if (doc_.current_location().get(p) || p < text_.data() || p > text_.data() + text_.size())
            p = text_.data() + text_.size();
        size_t offset = static_cast<size_t>(p - text_.data());
        size_t line = 1, line_start = 0;
        for (size_t i = 0; i < offset; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return fmt::format(" at line {} column {}", line, offset - line_start + 1);
    }

    od::document& doc_;
    std::string_view text_;
    // The latest failure message, read by document and by object_form's deferral.
    std::string error_;
    bool broken_ = false;  // the parser met a fault of the text; nothing more can be read
};

// A padded copy of the input and a parser, kept for the next reading.
struct ParseBuffers {
    // The parser and padded copy are reused across readings; the copy only grows.
    od::parser parser;
    std::vector<char> padded;

    template <Mode M, class T, class ReadFn>
    Result<T> read(std::string_view text, std::string_view expect, ReadFn read_fn) {
        // A later, shorter text reuses the larger buffer; bytes past its padding are left from
        // earlier readings.
        if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING) {
            padded.clear();
            padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
            advise_huge_pages(padded.data(), padded.capacity());
            padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
        }
        std::memcpy(padded.data(), text.data(), text.size());
        // The padding is zeroed every time, since a longer earlier text may have left bytes there.
        std::memset(padded.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        // The view lies in the padded copy the parser reads, so location() can measure parser
        // positions against it.
        std::string_view copy(padded.data(), text.size());
        od::document doc;
        if (auto e = parser.iterate(padded.data(), text.size(), padded.size()).get(doc)) {
            std::string message = simdjson_text(e);
            // A failed iterate yields no document to locate in, so the stored form reports the
            // start of the text.
            if constexpr (M == Mode::stored) message += " at line 1 column 1";
            return fail(std::move(message));
        }
        Reader<M> reader(doc, copy);
        return reader.template document<T>(expect, read_fn);
    }
};

template <Mode M, class R>
Result<R> read_one(ParseBuffers& buffers, std::string_view text) {
    // The top-level value must be one record of type R.
    return buffers.read<M, R>(text, Form<R>::expect,
                              [](Reader<M>& r, od::value v, R& out) { return r.record(v, out); });
}

template <Mode M, class R>
Result<std::vector<R>> read_many(ParseBuffers& buffers, std::string_view text) {
    // The top-level value must be an array, named "a sequence" when it is not.
    return buffers.read<M, std::vector<R>>(text, "a sequence", [](Reader<M>& r, od::value v, std::vector<R>& out) {
        return r.list(v, out);
    });
}

}  // namespace

// Wrappers over the same key tables the readers use, so field order is kept in one place.
int visit_gps_data_field(std::string_view key) { return visit_field<GpsData>(key); }
int visit_waypoint_field(std::string_view key) { return visit_field<Waypoint>(key); }

// Two macro levels, so SIMDJSON_BUILTIN_IMPLEMENTATION is expanded before it is turned into text.
#define WM_TEXT_OF(x) #x
#define WM_TEXT(x) WM_TEXT_OF(x)
std::string json_reader_kernels() {
    return std::string(WM_TEXT(SIMDJSON_BUILTIN_IMPLEMENTATION)) + "/" + simdjson::get_active_implementation()->name();
}
#undef WM_TEXT
#undef WM_TEXT_OF

// Derived so the header need not name simdjson types; the parser and padded copy outlive each
// call.
struct StoredTextReader::Buffers : ParseBuffers {};

StoredTextReader::StoredTextReader() : buffers_(std::make_unique<Buffers>()) {}
StoredTextReader::~StoredTextReader() = default;

Result<GpsData> StoredTextReader::gps_data(std::string_view text) {
    return read_one<Mode::stored, GpsData>(*buffers_, text);
}

Result<std::vector<Waypoint>> StoredTextReader::waypoints(std::string_view text) {
    return read_many<Mode::stored, Waypoint>(*buffers_, text);
}

// Each free reader builds fresh ParseBuffers, so every call allocates its own parser and padded
// copy.
Result<GpsData> read_gps_data_json(std::string_view text) {
    ParseBuffers b;
    return read_one<Mode::stored, GpsData>(b, text);
}
Result<std::vector<Waypoint>> read_waypoint_json(std::string_view text) {
    ParseBuffers b;
    return read_many<Mode::stored, Waypoint>(b, text);
}
Result<std::vector<Track>> read_tracks_json(std::string_view text) {
    ParseBuffers b;
    return read_many<Mode::stored, Track>(b, text);
}
Result<std::vector<TrackSegment>> read_segments_json(std::string_view text) {
    ParseBuffers b;
    return read_many<Mode::stored, TrackSegment>(b, text);
}
Result<std::vector<Route>> read_routes_json(std::string_view text) {
    ParseBuffers b;
    return read_many<Mode::stored, Route>(b, text);
}

// The argument readers below differ from the stored ones only in Mode: no locations, later values
// replace earlier ones, and extra elements are counted.
Result<GpsData> read_gps_data_arg(std::string_view json) {
    ParseBuffers b;
    return read_one<Mode::argument, GpsData>(b, json);
}
Result<Waypoint> read_waypoint_value(std::string_view json) {
    ParseBuffers b;
    return read_one<Mode::argument, Waypoint>(b, json);
}
Result<Route> read_route_value(std::string_view json) {
    ParseBuffers b;
    return read_one<Mode::argument, Route>(b, json);
}
Result<Bbox> read_bbox_arg(std::string_view json) {
    ParseBuffers b;
    return read_one<Mode::argument, Bbox>(b, json);
}
Result<std::vector<Track>> read_tracks_value(std::string_view json) {
    ParseBuffers b;
    return read_many<Mode::argument, Track>(b, json);
}
Result<std::vector<TrackSegment>> read_segments_value(std::string_view json) {
    ParseBuffers b;
    return read_many<Mode::argument, TrackSegment>(b, json);
}

}  // namespace wm

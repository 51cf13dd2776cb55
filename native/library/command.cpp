/*
 * Reads a request's JSON payload into per-key value texts and decodes single values into strings,
 * booleans and 64-bit integers. Args::parse walks the top-level object once with simdjson, cuts
 * each value's text out with value_end and keeps it by key; read_arg later finds a key and hands
 * its text to an ArgDecoder. Decoders parse that text again on its own and phrase type mismatches
 * through describe. Out-of-memory from simdjson is turned into std::bad_alloc so the command guard
 * reports it.
 */
#include "command.h"

#include <simdjson.h>

#include <fmt/format.h>

#include <new>

#include "json_memory.h"
#include "unicode.h"

namespace wm {

namespace od = simdjson::ondemand;

namespace {

// The end of the JSON value that starts at `p` (already checked well-formed by
// the parser's walk): a balanced bracket run, a string, or a bare scalar.
const char* value_end(const char* p, const char* end) {
    // Example: in {"a":[1,"]"],"b":2} starting at '[', the quoted "]" is skipped as string text,
    // the last ']' brings depth back to 0 and the run [1,"]"] is returned.
    int depth = 0;
    bool in_string = false;
    for (; p < end; ++p) {
        char c = *p;
        if (in_string) {
            // Skipping the escaped character keeps \" from ending the string.
            if (c == '\\') ++p;
            else if (c == '"') {
                in_string = false;
                if (depth == 0) return p + 1;
            }
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if (c == '}' || c == ']') {
            // For a scalar such as the 2 in "b":2}, this stops at '}', giving the text "2".
            if (depth == 0) return p;  // closing bracket of the enclosing object
            if (--depth == 0) return p + 1;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\t' || c == '\r'))
            return p;
    }
    // A value running to the end of the text, such as a lone scalar, ends there.
    return end;
}

// simdjson's copy does not throw: it is left without data when memory runs out.
simdjson::padded_string padded_copy(std::string_view text) {
    simdjson::padded_string padded(text);
    // Raising bad_alloc lets the command guard answer "Out of memory" instead of the parse
    // reporting an empty input.
    if (!padded.data()) throw std::bad_alloc();
    return padded;
}

}  // namespace

std::string valid_message(std::string message) { return lossy_utf8(std::move(message)); }

// A bad_alloc anywhere in reading clears keys already read and records the failure, which
// run_guarded returns before any argument is decoded.
Args Args::parse(std::string_view command, std::string_view payload) {
    Args args;
    try {
        args.command_ = std::string(command);
        args.read_payload(payload);
    } catch (const std::bad_alloc&) {
        args.entries_.clear();
        args.failure_ = std::string(kOutOfMemoryMessage);
    }
    return args;
}

void Args::read_payload(std::string_view payload) {
    Args& args = *this;
    od::parser parser;
    // The copy's capacity, not its size, is given as the readable length, since the parser reads
    // past the text's end.
    const std::string held = large_copy(payload, simdjson::SIMDJSON_PADDING);
    simdjson::padded_string_view padded(held.data(), held.size(), held.capacity());
    od::document doc;
    od::object object;
    const simdjson::error_code error = parser.iterate(padded).get(doc);
    // Other parse errors and a non-object payload leave the Args without keys rather than failing.
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error || doc.get_object().get(object)) return;
    // The end of the text bounds value_end's scan.
    const char* end = padded.data() + padded.size();
    for (auto field : object) {
        std::string_view key;
        std::string_view token;
        if (field.unescaped_key().get(key) || field.value().raw_json_token().get(token)) {
            args.entries_.clear();  // not a well-formed object: no keys at all
            return;
        }
        // The stored text runs from the value's first character to where value_end stops, so
        // trailing spaces and commas are left out.
        std::string raw = large_copy(std::string_view(token.data(), static_cast<std::size_t>(value_end(token.data(), end) - token.data())));
        std::string key_text(key);
        bool replaced = false;
        // Linear search; a repeated key overwrites the earlier entry in place, keeping the
        // position of its first appearance.
        for (auto& entry : args.entries_) {
            if (entry.first == key_text) {
                entry.second = std::move(raw);  // the later value stands
                replaced = true;
                break;
            }
        }
        if (!replaced) args.entries_.emplace_back(std::move(key_text), std::move(raw));
    }
}

// Kept apart from payload entries; the shared pointer keeps the text alive for as long as this
// Args holds it.
void Args::put(std::string key, std::shared_ptr<const std::string> json) {
    for (auto& entry : held_) {
        if (entry.first == key) {
            entry.second = std::move(json);
            return;
        }
    }
    held_.emplace_back(std::move(key), std::move(json));
}

// held_ is searched first, so a value given by put shadows the payload's value for the same key.
const std::string* Args::find(std::string_view key) const {
    for (const auto& entry : held_)
        if (entry.first == key) return entry.second.get();
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

std::string missing_arg_message(const Args& args, std::string_view key) {
    return fmt::format("command {} missing required key {}", args.command(), key);
}

std::string invalid_arg_message(const Args& args, std::string_view key, std::string_view cause) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, args.command(), cause);
}

namespace {

// The phrase for the found value in a type error; strings keep their quotes, so "x" read as an
// integer gives: invalid type: string "x", expected i64.
std::string describe(od::json_type type, std::string_view raw) {
    switch (type) {
        case od::json_type::array: return "sequence";
        case od::json_type::object: return "map";
        case od::json_type::number: return fmt::format("number {}", raw);
        case od::json_type::string: return fmt::format("string {}", raw);
        case od::json_type::boolean: return fmt::format("boolean `{}`", raw);
        case od::json_type::null: return "null";
    }
    // Reached only for a type value outside the listed cases.
    return "value";
}

// Parses a standalone scalar value and hands it to `read`.
template <class T, class Read>
Result<T> decode_scalar(std::string_view json, std::string_view expected, Read read) {
    od::parser parser;
    simdjson::padded_string padded = padded_copy(json);
    od::document doc;
    // An empty or malformed text fails here with simdjson's message.
    if (auto err = parser.iterate(padded).get(doc)) {
        if (err == simdjson::MEMALLOC) throw std::bad_alloc();
        return fail(simdjson::error_message(err));
    }
    od::json_type type;
    if (auto err = doc.type().get(type)) return fail(simdjson::error_message(err));
    // Value-initialised so a failed read leaves no indeterminate value.
    T value{};
    if (read(doc, value)) return value;
    std::string_view raw;
    // If the raw token cannot be had, the message is built without it.
    if (doc.raw_json_token().get(raw)) raw = {};
    // The raw token can carry the whitespace that followed the value; it is trimmed so the message
    // shows only the value.
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\t' || raw.back() == '\r'))
        raw.remove_suffix(1);
    return fail(fmt::format("invalid type: {}, expected {}", describe(type, raw), expected));
}

}  // namespace

Result<std::string> ArgDecoder<std::string>::decode(std::string_view json) {
    return decode_scalar<std::string>(json, "a string", [](od::document& doc, std::string& out) {
        std::string_view s;
        // Any non-string, e.g. 42, fails as: invalid type: number 42, expected a string.
        if (doc.get_string().get(s)) return false;
        out = std::string(s);
        return true;
    });
}

Result<bool> ArgDecoder<bool>::decode(std::string_view json) {
    return decode_scalar<bool>(json, "a boolean", [](od::document& doc, bool& out) {
        return !doc.get_bool().get(out);
    });
}

Result<std::int64_t> ArgDecoder<std::int64_t>::decode(std::string_view json) {
    return decode_scalar<std::int64_t>(json, "i64", [](od::document& doc, std::int64_t& out) {
        // Fails for non-numbers and for numbers that are not integers fitting in 64 bits.
        return !doc.get_int64().get(out);
    });
}

}  // namespace wm

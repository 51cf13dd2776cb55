/*
 * Reads a page request in two stages. First, a hand-written scanner takes the kind, the name and
 * the transport members from the start of the text, without parsing the rest. Later, a simdjson
 * on-demand pass checks the whole object and locates its last "args" value. That pass needs
 * simdjson's padding after the text, and join_pieces reserves it when it assembles a long request,
 * so no copy is needed there. The arguments view that is returned points into the caller's string
 * and is valid only while that string is.
 */
#include "bridge_request.h"

#include <simdjson.h>

#include "command.h"

namespace wm::shell {

namespace od = simdjson::ondemand;

namespace {

constexpr std::size_t kLongestName = 4096;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) ++at;
    return at;
}

// The quoted JSON string that starts at `at`, quotes included; empty when there
// is none within kLongestName bytes.
std::string_view quoted_at(std::string_view text, std::size_t at) {
    if (at >= text.size() || text[at] != '"') return {};
    std::size_t end = std::min(text.size(), at + kLongestName);
    for (std::size_t i = at + 1; i < end; ++i) {
        // A backslash skips the byte after it, so an escaped quote does not end the string; the
        // closing quote must come before at + kLongestName.
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return text.substr(at, i + 1 - at);
    }
    return {};
}

// A short plain text in quotes (no escapes): the names and ids of the transport members.
std::string_view plain_text_at(std::string_view text, std::size_t at) {
    std::string_view quoted = quoted_at(text, at);
    // Allows 0 to 128 bytes inside the quotes and no backslash, so the inner text can be used as
    // it is, without unescaping.
    if (quoted.size() < 2 || quoted.size() > 130 || quoted.find('\\') != std::string_view::npos) return {};
    return quoted;
}

// The "keep" and "kept" members right after the name, from `at`; the first
// other member ends them.
bool read_transport(std::string_view text, std::size_t at, RequestHead& head) {
    for (;;) {
        at = skip_space(text, at);
        if (at >= text.size() || text[at] != ',') return true;
        std::size_t key_at = skip_space(text, at + 1);
        std::string_view key = quoted_at(text, key_at);
        // A member other than keep or kept, such as "args", ends the transport successfully and is
        // left for request_arguments.
        if (key != "\"keep\"" && key != "\"kept\"") return true;
        at = skip_space(text, key_at + key.size());
        if (at >= text.size() || text[at] != ':') return false;
        at = skip_space(text, at + 1);
        if (key == "\"keep\"") {
            if (text.substr(at, 4) == "true") head.keep = true, at += 4;
            else if (text.substr(at, 5) == "false") head.keep = false, at += 5;
            else return false;
            continue;
        }
        if (at >= text.size() || text[at] != '{') return false;
        at = skip_space(text, at + 1);
        // A second "kept" member replaces the pairs of the first.
        head.kept.clear();
        while (at < text.size() && text[at] != '}') {
            std::string_view argument = plain_text_at(text, at);
            // A ninth pair fails the whole head.
            if (argument.empty() || head.kept.size() >= 8) return false;
            at = skip_space(text, at + argument.size());
            if (at >= text.size() || text[at] != ':') return false;
            at = skip_space(text, at + 1);
            std::string_view id = plain_text_at(text, at);
            if (id.empty()) return false;
            // Example: {"track": "a1"} stores the pair (track, a1), with the quotes stripped.
            head.kept.emplace_back(argument.substr(1, argument.size() - 2), id.substr(1, id.size() - 2));
            at = skip_space(text, at + id.size());
            if (at < text.size() && text[at] == ',') at = skip_space(text, at + 1);
            else if (at >= text.size() || text[at] != '}') return false;
        }
        if (at >= text.size()) return false;
        ++at;
    }
}

}  // namespace

Result<RequestHead> read_request_head(std::string_view text) {
    const auto not_a_request = [] { return fail("The bridge expects a command or a service name"); };
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return not_a_request();
    std::string_view key = quoted_at(text, skip_space(text, at + 1));
    RequestHead head;
    if (key == "\"cmd\"") head.kind = RequestHead::Kind::Command;
    else if (key == "\"service\"") head.kind = RequestHead::Kind::Service;
    else return not_a_request();
    // Steps past the key read above to reach its colon; the key's offset is recomputed the same
    // way it was first found.
    at = skip_space(text, skip_space(text, at + 1) + key.size());
    if (at >= text.size() || text[at] != ':') return not_a_request();
    at = skip_space(text, at + 1);
    std::string_view value = quoted_at(text, at);
    // An unquoted or over-long value fails at once; otherwise the quoted text, quotes included,
    // goes to ArgDecoder<std::string> to become the name.
    auto name = value.empty() ? Result<std::string>(fail("")) : ArgDecoder<std::string>::decode(value);
    if (!name) {
        return fail(head.kind == RequestHead::Kind::Command ? "The bridge expects a command name as text"
                                                            : "The bridge expects a service name as text");
    }
    head.name = std::move(*name);
    // Only commands carry transport members; for a service, nothing after the name is read.
    // Example: {"cmd":"open","keep":true,"args":{}} gives Command, "open" and keep true, and
    // reading stops at "args".
    if (head.kind == RequestHead::Kind::Command && !read_transport(text, at + value.size(), head))
        return fail("The bridge expects \"keep\" as true or false and \"kept\" as an object of ids");
    return head;
}

Result<std::string_view> request_arguments(const std::string& text) {
    const auto malformed = [] { return fail("The bridge expects a request as a JSON object"); };
    // simdjson reads up to SIMDJSON_PADDING bytes past the text, so the string's spare capacity is
    // used when it is large enough; otherwise the text is copied into a padded string.
    simdjson::padded_string_view input(text.data(), text.size(), text.capacity());
    simdjson::padded_string copy;
    if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) {
        copy = simdjson::padded_string(text);
        input = copy;
    }
    od::parser parser;
    od::document doc;
    od::object object;
    if (parser.iterate(input).get(doc) || doc.get_object().get(object)) return malformed();
    std::string_view args = "{}";
    std::size_t args_at = std::string::npos;
    // Every field is visited, so the whole object is checked; each "args" found overwrites the one
    // before, so the last one wins.
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (field.unescaped_key().get(key) || field.value().get(value)) return malformed();
        if (key != "args") continue;
        std::string_view raw;
        od::json_type type;
        if (value.type().get(type)) return malformed();
        if (type == od::json_type::object) {
            od::object inner;
            if (value.get_object().get(inner) || inner.raw_json().get(raw)) return malformed();
        } else if (type == od::json_type::array) {
            od::array inner;
            if (value.get_array().get(inner) || inner.raw_json().get(raw)) return malformed();
        } else {
            raw = value.raw_json_token();
        }
        while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
        args = raw;
        // Stored as an offset so that it can be mapped back to the caller's text when input points
        // into the padded copy.
        args_at = static_cast<std::size_t>(raw.data() - input.data());
    }
    const char* trailing = nullptr;
    if (!doc.current_location().get(trailing)) return malformed();  // text after the object
    // Point into the caller's text, not into a padded copy.
    if (args_at == std::string::npos) return args;
    return std::string_view(text).substr(args_at, args.size());
}

std::string join_pieces(const std::vector<std::string_view>& pieces) {
    std::size_t size = 0;
    for (const auto& p : pieces) size += p.size();
    std::string text;
    // Reserving the padding here lets request_arguments read the joined text in place instead of
    // copying it. Example: pieces of 3 and 5 bytes reserve 8 plus SIMDJSON_PADDING.
    text.reserve(size + simdjson::SIMDJSON_PADDING);
    for (const auto& p : pieces) text += p;
    return text;
}

}  // namespace wm::shell

/*
 * Builds the shell's AppConfig from two JSON texts, the application description and the permission
 * set, parsed with simdjson's DOM. parse_app_config reads fields in a fixed order and returns the
 * first error, checking the version, development address and first window's label on the way;
 * generate_context feeds it the texts the program carries and adds the icon only on success. The
 * resulting PermissionSet answers whether a window may call an operation and whether a value lies
 * in that operation's scope, using glob_match. content_security_policy joins the stored directives
 * into one policy text.
 */
#include "app_config.h"

#include <charconv>

#include <fmt/format.h>
#include <simdjson.h>

#include "embedded.h"

namespace wm::shell {

namespace dom = simdjson::dom;

// Recursive: the text must begin with the part before the first "*", then the rest of the pattern
// is tried on every remaining suffix, the empty one included, so "*" also matches nothing. E.g.
// "a*c" on "abc": head "a" matches, "bc" fails, "c" matches.
bool glob_match(std::string_view pattern, std::string_view text) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == text;
    std::string_view head = pattern.substr(0, star);
    if (text.substr(0, head.size()) != head) return false;
    std::string_view rest = pattern.substr(star + 1);
    for (size_t i = head.size(); i <= text.size(); ++i)
        if (glob_match(rest, text.substr(i))) return true;
    return false;
}

PermissionSet::PermissionSet(std::vector<std::string> windows, std::vector<std::string> operations,
                             std::vector<std::pair<std::string, std::vector<std::string>>> scopes)
    : windows_(std::move(windows)), operations_(std::move(operations)), scopes_(std::move(scopes)) {}

// Windows are matched as glob patterns, operations only by exact equality; an empty window list
// allows nothing.
bool PermissionSet::allows(std::string_view window, std::string_view operation) const {
    bool window_ok = false;
    for (const auto& w : windows_) window_ok = window_ok || glob_match(w, window);
    if (!window_ok) return false;
    for (const auto& op : operations_)
        if (op == operation) return true;
    return false;
}

// Only the first scope listed for the operation decides; an operation with no scope is
// unrestricted, but one with an empty pattern list admits nothing.
bool PermissionSet::in_scope(std::string_view operation, std::string_view value) const {
    for (const auto& [op, patterns] : scopes_) {
        if (op != operation) continue;
        for (const auto& p : patterns)
            if (glob_match(p, value)) return true;
        return false;
    }
    return true;
}

std::string AppConfig::content_security_policy(std::string_view document_hash) const {
    std::string out;
    for (size_t i = 0; i < csp_directives.size(); ++i) {
        if (i) out += "; ";
        std::string d = csp_directives[i];
        // Replaces every "{shell}" (7 characters) by the origin; searching again from the start
        // ends because the origin holds no "{shell}".
        for (size_t at; (at = d.find("{shell}")) != std::string::npos;) d.replace(at, 7, kShellOrigin);
        // Only a directive beginning "script-src " with its space gets the hash: "script-src
        // 'self'" with hash H becomes "script-src 'self' H".
        if (!document_hash.empty() && d.rfind("script-src ", 0) == 0) {
            d += ' ';
            d += document_hash;
        }
        out += d;
    }
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    int* parts[3] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // Each part must start with a digit, and a "0" may not be followed by another digit, so
        // "1.02.3" and "01.2.3" fail while "1.0.3" passes.
        if (p == end || *p < '0' || *p > '9' || (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9'))
            return fail(fmt::format("invalid version \"{}\"", text));
        auto r = std::from_chars(p, end, *parts[i]);
        // from_chars fails when the digits do not fit an int.
        if (r.ec != std::errc()) return fail(fmt::format("invalid version \"{}\"", text));
        p = r.ptr;
        if (i < 2) {
            if (p == end || *p != '.') return fail(fmt::format("invalid version \"{}\"", text));
            ++p;
        }
    }
    // Anything after the patch number, such as "-beta" in "1.2.3-beta", fails.
    if (p != end) return fail(fmt::format("invalid version \"{}\"", text));
    return v;
}

namespace {

Result<std::string> text_at(dom::element e, std::string_view key) {
    std::string_view s;
    // A missing key and a value of another type give the same error.
    if (e[key].get_string().get(s)) return fail(fmt::format("configuration: `{}` must be text", key));
    return std::string(s);
}

Result<int> int_at(dom::element e, std::string_view key) {
    int64_t n;
    // Only integer JSON values pass get_int64; 800.0 does not.
    if (e[key].get_int64().get(n)) return fail(fmt::format("configuration: `{}` must be a number", key));
    return static_cast<int>(n);
}

Result<std::vector<std::string>> texts_at(dom::element e, std::string_view key) {
    dom::array a;
    if (e[key].get_array().get(a)) return fail(fmt::format("configuration: `{}` must be a list", key));
    std::vector<std::string> out;
    for (auto item : a) {
        std::string_view s;
        if (item.get_string().get(s)) return fail(fmt::format("configuration: `{}` must hold texts", key));
        out.emplace_back(s);
    }
    return out;
}

// A development address must be http(s) on a host with a port.
Result<void> check_dev_url(std::string_view url) {
    std::string_view rest;
    if (url.rfind("http://", 0) == 0) rest = url.substr(7);
    else if (url.rfind("https://", 0) == 0) rest = url.substr(8);
    else return fail(fmt::format("invalid development address \"{}\"", url));
    if (rest.empty() || rest.front() == ':' || rest.front() == '/')
        return fail(fmt::format("invalid development address \"{}\"", url));
    return {};
}

// Window labels are letters, digits, "-", "/", ":" and "_".
Result<void> check_label(std::string_view label) {
    if (label.empty()) return fail("window label is empty");
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return fail(fmt::format("invalid window label \"{}\"", label));
    }
    return {};
}

}  // namespace

Result<AppConfig> parse_app_config(std::string_view app_json, std::string_view permissions_json) {
    dom::parser parser;
    dom::element app;
    if (auto err = parser.parse(app_json).get(app))
        return fail(fmt::format("configuration: {}", simdjson::error_message(err)));
    AppConfig c;
// Declares `var` from `expr` and returns its error from parse_app_config if it failed; undefined
// again below.
#define WM_TRY(var, expr)                                  \
    auto var = (expr);                                     \
    if (!var) return std::move(var).take_error();
    WM_TRY(name, text_at(app, "productName"));
    WM_TRY(identifier, text_at(app, "identifier"));
    WM_TRY(version, text_at(app, "version"));
    WM_TRY(semver, parse_semver(*version));
    c.product_name = *name;
    c.identifier = *identifier;
    c.version_text = *version;
    c.version = *semver;
    WM_TRY(pkg_name, text_at(app["package"], "name"));
    WM_TRY(pkg_description, text_at(app["package"], "description"));
    c.package_name = *pkg_name;
    c.description = *pkg_description;
    WM_TRY(dev_url, text_at(app["build"], "devUrl"));
    if (auto ok = check_dev_url(*dev_url); !ok) return std::move(ok).take_error();
    c.dev_url = *dev_url;

    dom::element window;
    // Only the first window is read; further entries in "windows" are ignored.
    if (app["windows"].at(0).get(window)) return fail("configuration: no window");
    WM_TRY(label, text_at(window, "label"));
    if (auto ok = check_label(*label); !ok) return std::move(ok).take_error();
    WM_TRY(url, text_at(window, "url"));
    WM_TRY(title, text_at(window, "title"));
    WM_TRY(width, int_at(window, "width"));
    WM_TRY(height, int_at(window, "height"));
    WM_TRY(min_width, int_at(window, "minWidth"));
    WM_TRY(min_height, int_at(window, "minHeight"));
    c.window = {*label, *url, *title, *width, *height, *min_width, *min_height};
    WM_TRY(csp, texts_at(app["security"], "csp"));
    c.csp_directives = *csp;

    dom::parser permission_parser;
    dom::element perms;
    if (auto err = permission_parser.parse(permissions_json).get(perms))
        return fail(fmt::format("permissions: {}", simdjson::error_message(err)));
    WM_TRY(windows, texts_at(perms, "windows"));
    WM_TRY(operations, texts_at(perms, "operations"));
    std::vector<std::pair<std::string, std::vector<std::string>>> scopes;
    dom::object scope_object;
    // "scopes" is optional: when it is missing or not an object, no operation has a scope and
    // in_scope always holds.
    if (!perms["scopes"].get_object().get(scope_object)) {
        for (auto [key, value] : scope_object) {
            std::vector<std::string> patterns;
            dom::array a;
            if (value.get_array().get(a)) return fail("permissions: a scope must be a list");
            for (auto p : a) {
                std::string_view s;
                if (p.get_string().get(s)) return fail("permissions: a scope must hold texts");
                patterns.emplace_back(s);
            }
            // Scopes keep the object's key order; for a repeated key in_scope uses the first
            // entry.
            scopes.emplace_back(std::string(key), std::move(patterns));
        }
    }
#undef WM_TRY
    c.permissions = PermissionSet(std::move(*windows), std::move(*operations), std::move(scopes));
    return c;
}

Result<AppConfig> generate_context() {
    auto config = parse_app_config(embedded_app_config(), embedded_permissions());
    // The icon is attached only to a successful configuration.
    if (config) config->window_icon = embedded_window_icon();
    return config;
}

}  // namespace wm::shell

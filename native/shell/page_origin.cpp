/*
 * Decides whether an address belongs to the shell's own origin. parse_ours parses it with GLib and
 * accepts it only with the shell's scheme, the host localhost, no user info and no written port.
 * Both public functions build on it; is_shell_page also compares the path.
 */
#include "page_origin.h"

#include <glib.h>

#include <memory>
#include <string>

#include "app_config.h"

namespace wm::shell {
namespace {

struct GUriUnref {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, GUriUnref>;

UriPtr parse_ours(std::string_view text) {
    std::string copy(text);
    // An embedded NUL would end the C string early, so GLib would judge a shorter address than the
    // one given; such text is refused outright.
    if (copy.find('\0') != std::string::npos) return nullptr;
    UriPtr uri(g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) return nullptr;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!scheme || g_ascii_strcasecmp(scheme, std::string(kSchemeName).c_str()) != 0) return nullptr;
    if (!host || g_ascii_strcasecmp(host, "localhost") != 0) return nullptr;
    if (g_uri_get_userinfo(uri.get()) || g_uri_get_port(uri.get()) != -1) return nullptr;
    return uri;
}

}  // namespace

bool in_shell_origin(std::string_view uri) { return parse_ours(uri) != nullptr; }

bool is_shell_page(std::string_view uri, std::string_view page) {
    UriPtr parsed = parse_ours(uri);
    if (!parsed) return false;
    std::string_view path = g_uri_get_path(parsed.get());
    if (path.empty() || path == "/") return true;
    // For page "index.html", path "/index.html" has size 11 = 10 + 1, starts with '/', and the
    // rest matches.
    return path.size() == page.size() + 1 && path.front() == '/' && path.substr(1) == page;
}

}  // namespace wm::shell

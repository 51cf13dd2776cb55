// The shell's own scheme: the page's files from the asset table, and the
// pieces of the page's long requests, posted to it.
#include <fmt/format.h>

#include "asset_server.h"
#include "request_uploads.h"
#include "gobject_ptr.h"
#include "shell_impl.h"

namespace wm::shell {

namespace {

// Takes ownership of `body`, which must come from new: the byte block frees it when released.
// `add_headers` fills a fresh header set before the response takes it, and every answer is sent as
// 200.
void finish_with(WebKitURISchemeRequest* request, std::string* body, const char* mime,
                 const std::function<void(SoupMessageHeaders*)>& add_headers) {
    gsize size = body->size();
    // The stream reads the text where it lies and frees it with the stream.
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                               body);
    // The stream keeps its own reference to the bytes, so dropping ours leaves the string alive
    // until the stream ends.
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_headers(headers);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every refusal, whether an unknown path, a wrong method or a rejected piece, reaches the page as
// the same not-found error with only its message differing.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// A piece of a long request, posted by our page under the id the bridge gave
// it. Its body is in memory already: reading it is a copy.
void take_request_piece(Shell::Impl& impl, WebKitURISchemeRequest* request, std::string_view path) {
    auto piece = upload_piece_of(path);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // Only a POST to a well-formed upload path is taken, and only while the view shows the shell's
    // own page.
    if (!piece || !method || std::string_view(method) != "POST" || !impl.shows_own_page()) {
        finish_not_found(request, fmt::format("{} takes no such request", path));
        return;
    }
    std::string body;
    bool too_long = false;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        // The length is checked before each append, so `body` never grows past kLongestPiece. A 64
        // KiB read that would cross the limit is dropped whole and ends the loop.
        char buffer[1 << 16];
        for (gssize n; !too_long && (n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0;) {
            too_long = body.size() + static_cast<std::size_t>(n) > RequestUploads::kLongestPiece;
            if (!too_long) body.append(buffer, static_cast<std::size_t>(n));
        }
        g_object_unref(stream);
    }
    // An overlong piece refuses its upload under the id in `piece->first`. The add still runs, and
    // its result alone decides the reply.
    if (too_long) impl.uploads.refuse(piece->first, "A piece of the request is larger than the bridge takes");
    auto taken = impl.uploads.add(piece->first, piece->second, std::move(body));
    if (!taken) {
        finish_not_found(request, taken.error());
        return;
    }
    // The piece is acknowledged with the JSON body null, and no-store keeps that answer out of any
    // cache.
    finish_with(request, new std::string("null"), "application/json",
                [](SoupMessageHeaders* headers) { soup_message_headers_append(headers, "Cache-Control", "no-store"); });
}

// `data` is the Impl passed to register_scheme. A missing path is read as "/". Upload paths are
// checked by prefix before the asset table is looked up.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path ? raw_path : "/";
    if (path.rfind(kUploadPath, 0) == 0) {
        take_request_piece(impl, request, path);
        return;
    }
    auto asset = serve_asset(path);
    if (!asset) {
        finish_not_found(request, fmt::format("{} is not part of the page", path));
        return;
    }
    // The policy is built from the asset's own hash. The lambda captures it by reference, which
    // holds because finish_with calls add_headers before it returns.
    std::string policy = impl.config.content_security_policy(asset->csp_hash);
    finish_with(request, new std::string(std::move(asset->body)), asset->mime.c_str(),
                [&policy](SoupMessageHeaders* headers) {
                    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
                    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                                std::string(kShellOrigin).c_str());
                });
}

}  // namespace

// The Impl is registered as user data with no destroy function, so it must outlive any request the
// context delivers.
void Shell::Impl::register_scheme(WebKitWebContext* context) {
    const std::string scheme(kSchemeName);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Local: pages of other origins can neither link to it nor load from it.
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    // Marked secure so the page counts as a secure context, and CORS-enabled so the allow-origin
    // header on assets is honoured.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace wm::shell

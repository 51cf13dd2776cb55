/*
 * Checks the shell's startup pieces against the embedded configuration and page. It covers the
 * generated context with its identity, window sizes, content security policy and permissions, the
 * parser's refusal of bad values, the compressed asset table and the page it serves, and the
 * native menu model with its accelerators and about data. generate_context parses the embedded app
 * config and permissions. serve_asset decompresses embedded files and inlines the start script
 * whose hash the policy allows. build_context_on_startup_thread runs a config builder on its own
 * thread and exits the process when the builder fails.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "app_config.h"
#include "asset_server.h"
#include "embedded.h"
#include "menu_model.h"
#include "startup.h"

#include <pthread.h>

namespace wm::shell {
namespace {

TEST(AppConfig, IdentityAndWindow) {
    auto c = generate_context();
    // The error text is printed, since every later check depends on this context.
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->product_name, "Wayfarrow Maps");
    EXPECT_EQ(c->identifier, "com.tarnquist.wayfarrowmaps");
    EXPECT_EQ(c->version_text, "0.3.0");
    EXPECT_EQ(c->version.major, 0);
    EXPECT_EQ(c->version.minor, 3);
    EXPECT_EQ(c->version.patch, 0);
    EXPECT_EQ(c->package_name, "wayfarrow-maps");
    EXPECT_EQ(c->window.label, "main");
    EXPECT_EQ(c->window.url, "index.html");
    EXPECT_EQ(c->window.title, "Wayfarrow Maps");
    EXPECT_EQ(c->window.width, 1400);
    EXPECT_EQ(c->window.height, 900);
    EXPECT_EQ(c->window.min_width, 900);
    EXPECT_EQ(c->window.min_height, 600);
    // Only the icon's byte length, 4096, is checked.
    EXPECT_EQ(c->window_icon.size(), 4096u);
}

TEST(AppConfig, ContentSecurityPolicy) {
    auto c = generate_context();
    ASSERT_TRUE(c.ok());
    // The full policy with no script hash; a given hash is added to script-src right after 'self'.
    EXPECT_EQ(c->content_security_policy(),
              "default-src 'self' ipc: wayfarrow://localhost; script-src 'self'; object-src 'none'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: asset: wayfarrow://localhost; "
              "connect-src 'self' https: ipc: wayfarrow://localhost; worker-src 'self' blob:; "
              "font-src 'self' data:");
    EXPECT_NE(c->content_security_policy("'sha256-abc'").find("script-src 'self' 'sha256-abc';"), std::string::npos);
}

TEST(AppConfig, PermissionSet) {
    auto c = generate_context();
    ASSERT_TRUE(c.ok());
    const PermissionSet& p = c->permissions;
    // 97 permissions in all; the loops below sample allowed and refused operations for the main
    // window.
    EXPECT_EQ(p.size(), 97u);
    for (const char* op : {"event:listen", "event:unlisten", "dialog:open", "dialog:save", "dialog:message",
                           "opener:open_url", "window:title", "menu:set_checked"})
        EXPECT_TRUE(p.allows("main", op)) << op;
    for (const char* op : {"window:set_size", "window:close", "window:create", "fs:read_file", "shell:execute",
                           "http:fetch", "opener:open_path", "webview:create_webview"})
        EXPECT_FALSE(p.allows("main", op)) << op;
    // Permissions belong to a window label, so another label gets none of them.
    EXPECT_FALSE(p.allows("other", "event:listen"));
    EXPECT_TRUE(p.in_scope("opener:open_url", "https://www.recreation.gov/camping/campgrounds/1"));
    for (const char* url : {"http://example.com", "file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "https:/"})
        EXPECT_FALSE(p.in_scope("opener:open_url", url)) << url;
}

TEST(AppConfig, BadValuesFail) {
    std::string app(embedded_app_config());
    std::string perms(embedded_permissions());
    // Replaces one snippet of the embedded app config and parses it with the embedded permissions,
    // so each case differs from a good config in one value.
    auto replaced = [&](std::string from, std::string to) {
        std::string s = app;
        s.replace(s.find(from), from.size(), to);
        return parse_app_config(s, perms);
    };
    EXPECT_FALSE(replaced("\"version\": \"0.3.0\"", "\"version\": \"0.3\"").ok());
    EXPECT_FALSE(replaced("\"devUrl\": \"http://localhost:1420\"", "\"devUrl\": \"localhost\"").ok());
    EXPECT_FALSE(replaced("\"label\": \"main\"", "\"label\": \"ma in\"").ok());
    EXPECT_FALSE(parse_app_config("{", perms).ok());
    // A version needs exactly three dot-separated numbers with no leading zeros and nothing after
    // them; 10.0.12 shows that multi-digit parts are accepted.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "a.b.c", "1.2.3-"}) EXPECT_FALSE(parse_semver(bad).ok()) << bad;
    EXPECT_TRUE(parse_semver("10.0.12").ok());
}

TEST(Assets, TableServesThePageDecompressed) {
    auto spans = embedded_assets();
    // Four embedded files, of which exactly one script, one stylesheet and one source map lie
    // under /assets/index-.
    ASSERT_EQ(spans.size(), 4u);
    int js = 0, css = 0, map = 0;
    for (const auto& a : spans) {
        std::string p(a.path);
        js += p.starts_with("/assets/index-") && p.ends_with(".js");
        css += p.starts_with("/assets/index-") && p.ends_with(".css");
        map += p.starts_with("/assets/index-") && p.ends_with(".js.map");
    }
    EXPECT_EQ(js, 1);
    EXPECT_EQ(css, 1);
    EXPECT_EQ(map, 1);

    auto doc = serve_asset("/index.html");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->mime, "text/html");
    EXPECT_NE(doc->body.find("<div id=\"root\"></div>"), std::string::npos);
    // The start script is inlined, and the policy's hash source is its SHA-256.
    std::string script(embedded_init_script());
    // The start script must sit first in head, directly after the opening tag.
    EXPECT_NE(doc->body.find("<head><script>" + script + "</script>"), std::string::npos);
    // 53 characters: 8 for the opening quote and sha256-, 44 of base64 for the 32-byte digest, and
    // the closing quote.
    ASSERT_EQ(doc->csp_hash.size(), 53u);
    gchar* sum = nullptr;
    {
        // Recomputes the SHA-256 of the start script with GLib and base64-encodes the 32-byte
        // digest for comparison with the served hash.
        GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
        g_checksum_update(c, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
        guint8 digest[32];
        gsize len = 32;
        g_checksum_get_digest(c, digest, &len);
        g_checksum_free(c);
        sum = g_base64_encode(digest, len);
    }
    EXPECT_EQ(doc->csp_hash, "'sha256-" + std::string(sum) + "'");
    // g_base64_encode allocates, so the string is released with g_free.
    g_free(sum);

    EXPECT_TRUE(serve_asset("/").has_value());
    EXPECT_FALSE(serve_asset("/nope.js").has_value());
    // A path climbing above the root is refused.
    EXPECT_FALSE(serve_asset("/../index.html").has_value());
    for (const auto& a : spans) {
        auto served = serve_asset(a.path);
        ASSERT_TRUE(served.has_value()) << a.path;
        // The page body grows by the inlined script, so only the other files must decompress to
        // their recorded original size.
        if (a.path != "/index.html") {
            EXPECT_EQ(served->body.size(), a.original_size);
        }
    }
    const unsigned char junk[] = {1, 2, 3, 4};
    // Four junk bytes with an expected size of 10 must fail to decode rather than yield bytes.
    EXPECT_FALSE(brotli_decode(junk, sizeof junk, 10).has_value());
}

TEST(MenuModel, SubmenusItemsAndMarks) {
    Settings settings = build_settings();
    auto menu = menu_model(settings);
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].title, "Wayfarrow Maps");
    EXPECT_EQ(menu[1].title, "File");
    EXPECT_EQ(menu[2].title, "Edit");
    EXPECT_EQ(menu[3].title, "View");
    EXPECT_EQ(menu[4].title, "Help");
    std::vector<std::string> ids;
    std::vector<std::string> checked;
    for (const auto& sub : menu)
        for (const auto& item : sub.items) {
            if (!item.id.empty()) ids.push_back(item.id);
            // Only check items that are ticked are collected, in menu order.
            if (item.kind == ItemKind::Check && item.checked) checked.push_back(item.id);
        }
    // Items with an empty id are not counted, so 30 is the number of items that carry an id.
    EXPECT_EQ(ids.size(), 30u);
    EXPECT_EQ(checked, (std::vector<std::string>{"basemap:usgs", "ov:wpts", "ov:trks", "ov:rtes"}));
    EXPECT_EQ(menu[1].items[0].label, "Import\u2026");
    EXPECT_EQ(menu[1].items.size(), 14u);
    EXPECT_EQ(menu[3].items.size(), 24u);
    EXPECT_EQ(menu[3].items[13].label, "Land Ownership (BLM \u00b7 USFS \u00b7 Private)");
    // This label is built from the settings' reservation service name, not fixed text.
    EXPECT_EQ(menu[3].items[19].label, settings.reservation_service_name + " Campgrounds");
    EXPECT_TRUE(menu[1].items[6].accelerator.empty());  // Install Map to Device…
    EXPECT_TRUE(menu[4].items[1].accelerator.empty());  // Website
}

TEST(MenuModel, GtkAccelerators) {
    // CmdOrCtrl becomes <Control>, letters are lowercased, and punctuation takes GTK key names
    // such as equal, minus and slash; an empty accelerator stays empty.
    const std::pair<const char*, const char*> cases[] = {
        {"CmdOrCtrl+O", "<Control>o"},        {"CmdOrCtrl+Shift+P", "<Control><Shift>p"},
        {"CmdOrCtrl+=", "<Control>equal"},    {"CmdOrCtrl+-", "<Control>minus"},
        {"CmdOrCtrl+0", "<Control>0"},        {"CmdOrCtrl+/", "<Control>slash"},
        {"Alt+L", "<Alt>l"},                  {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(gtk_accelerator(in), out) << in;
}

TEST(MenuModel, AboutMetadata) {
    AboutMetadata m = about_metadata(build_settings());
    EXPECT_EQ(m.name, "Wayfarrow Maps");
    EXPECT_EQ(m.version, "0.3.0");
    EXPECT_NE(m.comments.find("\n\nPlan trails, view public-land and legal-route overlays"), std::string::npos);
    // The credits start with a 21-character heading, its newline included.
    EXPECT_EQ(m.credits.substr(0, 21), "Map data & services:\n");
    EXPECT_NE(m.credits.find("Open-Meteo \u00b7 RainViewer\n\n"), std::string::npos);
    EXPECT_EQ(m.authors.size(), 1u);
}

TEST(Startup, ConfigurationIsBuiltOnAnEightMebibyteStack) {
    std::size_t seen = 0;
    // The builder reads the stack size of the thread it runs on, so the check shows it runs on the
    // startup thread with kStartupStackSize.
    AppConfig config = build_context_on_startup_thread([&seen]() -> Result<AppConfig> {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
        return generate_context();
    });
    EXPECT_EQ(seen, kStartupStackSize);
    EXPECT_EQ(config.window.label, "main");
}

TEST(StartupDeathTest, FailingConfigurationExits101) {
    // The threadsafe style re-runs the test binary for the child process, since the parent may
    // already have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failing builder ends the process with code 101 and the message matched on stderr.
    EXPECT_EXIT(build_context_on_startup_thread([]() -> Result<AppConfig> { return fail("bad version"); }),
                testing::ExitedWithCode(101), "generated configuration failed during its creation");
}

}  // namespace
}  // namespace wm::shell

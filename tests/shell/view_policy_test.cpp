// The view shows the program's own page and nothing else: a document dropped on
// it, a dropped link, a script's navigation, a new window or a download gets
// nowhere, and no other document gets an answer from the commands.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "json_text.h"
#include "page_driver.h"
#include "test_app.h"

namespace wm::shell {
namespace {

using namespace std::chrono_literals;
using driver::eval;
using driver::pump_for;
using driver::pump_until;
using driver::window;

// A document that tries what the page may: write a file of its choice and save a dataset.
std::string hostile_document(const std::filesystem::path& target) {
    std::string request = R"({"cmd":"export_gpx_to_file","args":{"data":{"source":"x","format":"gpx","waypoints":[],"tracks":[],"routes":[]},"path":)" +
                          json_string(target.string()) + "}}";
    std::string save = R"({"cmd":"db_save_dataset","args":{"id":"hostile","color":"#000000","visible":true,"data":{"source":"x","format":"gpx","waypoints":[],"tracks":[],"routes":[]}}})";
    return "<!doctype html><title>hostile</title><script>"
           "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wayfarrow;"
           "if (h) {"
           "  h.postMessage(" + json_string(request) + ").catch(e => e.message).then(a => { document.title = 'answered ' + a; });"
           "  h.postMessage(" + json_string(save) + ").catch(() => {});"
           "}"
           "</script>";
}

struct Hostile {
    wm::test::TempDir files;
    std::filesystem::path written = files.path() / "written.gpx";
    std::filesystem::path document = files.path() / "hostile.html";
    httplib::Server server;
    std::atomic<int> hits{0};
    int port = 0;
    std::thread serving;

    Hostile() {
        wm::test::write_file(document, hostile_document(written));
        server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(hostile_document(written), "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
    }
    ~Hostile() {
        server.stop();
        serving.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/hostile.html"; }
};

Hostile* hostile = nullptr;

// Every address the view was asked to navigate to, whatever the shell decided:
// proof that a drop reached the view as a navigation and was not lost on the way.
std::vector<std::string> asked_to_navigate;

gboolean note_navigation(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
    if (count >= 3 && g_value_get_enum(&params[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
        if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))
            asked_to_navigate.emplace_back(uri);
    }
    return TRUE;
}

// Drops `uri` on the view until the view is asked to go there (an XDND drop
// under load is now and then refused before it reaches the view).
bool drop_reaching_the_view(const std::string& uri) {
    static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                                          note_navigation, nullptr, nullptr);
    EXPECT_NE(hook, 0u);
    for (int attempt = 0; attempt < 4; ++attempt) {
        asked_to_navigate.clear();
        if (!driver::drop_uris(GTK_WIDGET(window().shell.view()), {uri})) return false;
        if (pump_until([&] { return std::find(asked_to_navigate.begin(), asked_to_navigate.end(), uri) !=
                                    asked_to_navigate.end(); },
                       2s))
            return true;
    }
    return false;
}

// A mark set in the page's document: it survives only if that document stayed.
void mark_document() { ASSERT_EQ(eval("window.__sameDocument = 42; return true;"), "true"); }

// Notes that a drag reached the page's document (which does not take drops itself).
void watch_drags() {
    ASSERT_EQ(eval("window.__dragged = false; document.addEventListener('dragover', () => { window.__dragged = true; });"
                   "return true;"),
              "true");
}

void expect_own_page_untouched(const std::string& what) {
    EXPECT_EQ(eval("return [location.href, window.__sameDocument, !!document.querySelector('.app-shell')];"),
              R"(["wayfarrow://localhost/index.html",42,true])")
        << what;
    EXPECT_FALSE(std::filesystem::exists(hostile->written)) << what;
    std::string state = eval(
        "return JSON.parse(await window.webkit.messageHandlers.wayfarrow.postMessage("
        "JSON.stringify({cmd: 'db_load_state', args: {}})).catch(e => e.message)).ok.datasets.map(d => d.id);");
    EXPECT_EQ(state.find("hostile"), std::string::npos) << what << ": " << state;
}

TEST(ViewPolicy, ADroppedDocumentOpensNothing) {
    mark_document();
    watch_drags();
    ASSERT_TRUE(drop_reaching_the_view("file://" + hostile->document.string()));
    pump_for(1500ms);
    expect_own_page_untouched("dropped file");
    EXPECT_EQ(eval("return window.__dragged;"), "true");
}

TEST(ViewPolicy, ADroppedLinkOpensNothing) {
    mark_document();
    watch_drags();
    ASSERT_TRUE(drop_reaching_the_view(hostile->url()));
    pump_for(1500ms);
    expect_own_page_untouched("dropped link");
    EXPECT_EQ(eval("return window.__dragged;"), "true");
    EXPECT_EQ(hostile->hits.load(), 0);
    driver::screenshot("view_policy_after_drops");
}

TEST(ViewPolicy, TheScriptCannotTakeTheViewElsewhere) {
    const std::string targets[] = {
        hostile->url(),
        "file://" + hostile->document.string(),
        "about:blank",
        "data:text/html,<p>other</p>",
        // Our own origin, but not our page.
        "wayfarrow://localhost/__answer/00000000000000000000000000000000",
        eval("return document.querySelector('script[src]').src;").substr(1) /* strip quote */,
    };
    for (std::string target : targets) {
        if (!target.empty() && target.back() == '"') target.pop_back();
        mark_document();
        eval("location.href = " + json_string(target) + "; return true;");
        pump_for(1000ms);
        expect_own_page_untouched(target);
    }
    mark_document();
    EXPECT_EQ(eval("return window.open(" + json_string(hostile->url()) + ") === null;"), "true");
    pump_for(1000ms);
    GList* toplevels = gtk_window_list_toplevels();
    int shown = 0;
    for (GList* t = toplevels; t; t = t->next)
        if (gtk_widget_get_visible(GTK_WIDGET(t->data)) && GTK_IS_WINDOW(t->data) &&
            gtk_window_get_window_type(GTK_WINDOW(t->data)) == GTK_WINDOW_TOPLEVEL)
            ++shown;
    g_list_free(toplevels);
    EXPECT_EQ(shown, 1);
    expect_own_page_untouched("new window");
    EXPECT_EQ(hostile->hits.load(), 0);
}

// Anything the view might save lands in the home folder or its Downloads.
int files_named_like(const std::filesystem::path& root, const std::string& prefix) {
    int found = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(prefix, 0) == 0) ++found;
    return found;
}

TEST(ViewPolicy, DownloadsWriteNothing) {
    mark_document();
    int hits_before = hostile->hits.load();
    eval(R"(
        const save = (href, name) => { const a = document.createElement('a'); a.href = href; a.download = name;
                                       document.body.appendChild(a); a.click(); a.remove(); };
        save(URL.createObjectURL(new Blob(['blob text'])), 'wm-download-blob.txt');
        save('data:text/plain,data%20text', 'wm-download-data.txt');
        save('/index.html', 'wm-download-page.html');
        save(')" + hostile->url() + R"(', 'wm-download-loopback.html');
        return true;)");
    pump_for(3000ms);
    EXPECT_EQ(files_named_like(std::getenv("HOME"), "wm-download"), 0);
    EXPECT_EQ(hostile->hits.load(), hits_before);
    expect_own_page_untouched("downloads");
}

// A download that starts past the policy (here started by the view's own call,
// as no page can start one) is cancelled before it writes anything.
TEST(ViewPolicy, ADownloadThatStartsIsCancelled) {
    std::string url = "http://127.0.0.1:" + std::to_string(hostile->port) + "/wm-download-direct.html";
    WebKitDownload* download = webkit_web_view_download_uri(window().shell.view(), url.c_str());
    ASSERT_NE(download, nullptr);
    bool finished = false, failed = false;
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer done) { *static_cast<bool*>(done) = true; }),
                     &finished);
    g_signal_connect(download, "failed",
                     G_CALLBACK(+[](WebKitDownload*, GError*, gpointer failed) { *static_cast<bool*>(failed) = true; }),
                     &failed);
    EXPECT_TRUE(pump_until([&] { return finished; }));
    g_signal_handlers_disconnect_by_data(download, &finished);
    g_signal_handlers_disconnect_by_data(download, &failed);
    g_object_unref(download);
    EXPECT_TRUE(failed);
    pump_for(500ms);
    EXPECT_EQ(files_named_like(std::getenv("HOME"), "wm-download"), 0);
    expect_own_page_untouched("download started by the view");
}

// A document in the view that is not our page (loaded here by the test itself,
// as no page can navigate there) gets no answer to its requests.
TEST(ViewPolicy, OnlyOurPageIsAnswered) {
    WebKitWebView* view = window().shell.view();
    webkit_web_view_load_alternate_html(view, hostile_document(hostile->written).c_str(), "wayfarrow://localhost/other.html", nullptr);
    ASSERT_TRUE(driver::pump_until([&] {
        const char* title = webkit_web_view_get_title(view);
        return title && std::string_view(title).rfind("answered", 0) == 0;
    }));
    EXPECT_STREQ(webkit_web_view_get_title(view),
                 R"(answered {"err":"Requests are answered only for the program's own page"})");
    webkit_web_view_load_uri(view, "wayfarrow://localhost/index.html");
    ASSERT_TRUE(driver::wait_for_page("document.querySelector('.app-shell')"));
    mark_document();
    expect_own_page_untouched("after the other document");
}

// Our scheme is local: a document of another origin in the view (loaded here by
// the test itself) cannot load anything from it, not even the page's style sheet.
TEST(ViewPolicy, AnotherOriginLoadsNothingFromOurScheme) {
    std::string sheet = eval("return document.querySelector('link[rel=stylesheet]').href;");
    ASSERT_EQ(sheet.rfind("\"wayfarrow://localhost/", 0), 0u) << sheet;
    std::string html = "<!doctype html><title>other origin</title><script>"
                       "const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = " + sheet + ";"
                       "l.onload = () => { document.title = 'loaded'; }; l.onerror = () => { document.title = 'refused'; };"
                       "document.head.appendChild(l);</script>";
    WebKitWebView* view = window().shell.view();
    webkit_web_view_load_alternate_html(view, html.c_str(), hostile->url().c_str(), nullptr);
    ASSERT_TRUE(pump_until([&] {
        const char* title = webkit_web_view_get_title(view);
        return title && (std::string_view(title) == "loaded" || std::string_view(title) == "refused");
    }));
    EXPECT_STREQ(webkit_web_view_get_title(view), "refused");
    webkit_web_view_load_uri(view, "wayfarrow://localhost/index.html");
    ASSERT_TRUE(driver::wait_for_page("document.querySelector('.app-shell')"));
    mark_document();
    expect_own_page_untouched("after the other origin's document");
}

// Long requests are posted to our scheme: neither a document of another
// origin nor one of ours that is not our page gets a piece taken, nor an id
// to post under.
TEST(ViewPolicy, NoOtherDocumentPostsARequest) {
    const std::string post =
        "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wayfarrow;"
        "const asked = h ? h.postMessage(['upload', '']).then(a => a, e => e.message) : Promise.resolve('no bridge');"
        "asked.then(a => fetch('wayfarrow://localhost/__request/' + '0'.repeat(32) + '/0', {method: 'POST', body: "
        "JSON.stringify({cmd: 'db_save_dataset', args: {id: 'hostile', color: '#000', visible: true, data: {source: 'x', "
        "format: 'gpx', waypoints: [], tracks: [], routes: []}}})}).then(r => r.ok ? 'taken' : 'refused', () => 'refused')"
        ".then(p => { document.title = 'done ' + a + ' ' + p; }));";
    WebKitWebView* view = window().shell.view();
    for (const std::string& base : {hostile->url(), std::string("wayfarrow://localhost/other.html")}) {
        std::string html = "<!doctype html><title>poster</title><script>" + post + "</script>";
        webkit_web_view_load_alternate_html(view, html.c_str(), base.c_str(), nullptr);
        ASSERT_TRUE(pump_until([&] {
            const char* title = webkit_web_view_get_title(view);
            return title && std::string_view(title).rfind("done", 0) == 0;
        })) << base;
        std::string title = webkit_web_view_get_title(view);
        EXPECT_NE(title.find("refused"), std::string::npos) << base << ": " << title;
        EXPECT_EQ(title.find("taken"), std::string::npos) << base << ": " << title;
        EXPECT_EQ(title.find("\"ok\""), std::string::npos) << base << ": " << title;
        webkit_web_view_load_uri(view, "wayfarrow://localhost/index.html");
        ASSERT_TRUE(driver::wait_for_page("document.querySelector('.app-shell')"));
    }
    mark_document();
    expect_own_page_untouched("after the posting documents");
}

// Every command request that reached the commands, by name.
std::mutex requests_mutex;
std::vector<std::string> requests;

std::vector<CommandSpec> recording_table() {
    auto table = command_table();
    for (auto& spec : table)
        spec.run = [run = spec.run, name = std::string(spec.name)](const Args& args, App& app) {
            {
                std::lock_guard lock(requests_mutex);
                requests.push_back(name);
            }
            return run(args, app);
        };
    return table;
}

std::size_t requests_named(std::string_view name) {
    std::lock_guard lock(requests_mutex);
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), name));
}

// The page's script puts our page in frames, by every way it has: none of
// them gets a copy of the page that reaches the commands or the shell, and
// the main page goes on as before.
TEST(ViewPolicy, AFrameGetsNoCopyOfThePageThatReachesTheShell) {
    mark_document();
    const std::size_t starts = requests_named("db_load_state");
    std::string frames = eval(R"(
        const html = await (await fetch('/index.html')).text();
        const kinds = {
          page: f => { f.src = '/index.html'; },
          'page again': f => { f.src = location.href + '?framed#x'; },
          root: f => { f.src = 'wayfarrow://localhost/'; },
          srcdoc: f => { f.srcdoc = html; },
          data: f => { f.src = 'data:text/html,' + encodeURIComponent(html); },
          blob: f => { f.src = URL.createObjectURL(new Blob([html], {type: 'text/html'})); },
          blank: f => { f.src = 'about:blank'; },
          written: () => {},
        };
        const frames = {};
        for (const [kind, set] of Object.entries(kinds)) {
          const f = document.createElement('iframe');
          set(f);
          document.body.appendChild(f);
          frames[kind] = f;
        }
        // The page's own document written into a frame of its own origin: its script runs there.
        const d = frames.written.contentDocument;
        d.open(); d.write(html); d.close();
        // Time for a copy to start (one starts well within it) and send its first requests.
        await new Promise(r => setTimeout(r, 5000));
        const seen = {};
        for (const [kind, f] of Object.entries(frames)) {
          const doc = f.contentDocument, w = f.contentWindow;
          const started = !!(doc && doc.querySelector('.app-shell'));
          const asked = w.__wayfarrowInvoke
            ? await w.__wayfarrowInvoke('db_load_state', {}).then(() => 'answered', e => String(e.message || e))
            : 'no bridge';
          seen[kind] = (doc ? doc.location.href : 'no document') + (started ? ' started' : '') + ' / ' + asked;
        }
        return seen;)");
    const std::string refused = "The native bridge answers only the page of the main window";
    const std::vector<std::pair<std::string, std::string>> expected{
        {"page", "about:blank / no bridge"},
        {"page again", "about:blank / no bridge"},
        {"root", "about:blank / no bridge"},
        {"srcdoc", "about:blank / no bridge"},
        {"data", "about:blank / no bridge"},
        {"blob", "about:blank / no bridge"},
        {"blank", "about:blank / no bridge"},
        // Its script ran (the page's own, the only kind the policy lets run), but its requests go nowhere.
        {"written", "wayfarrow://localhost/index.html started / " + refused},
    };
    for (const auto& [kind, what] : expected)
        EXPECT_NE(frames.find(json_string(kind) + ":" + json_string(what)), std::string::npos)
            << kind << " should be " << what << " in " << frames;
    EXPECT_EQ(requests_named("db_load_state"), starts) << "a copy of the page in a frame restored the library";

    // The main page still reaches the commands and the shell.
    expect_own_page_untouched("frames");
    EXPECT_EQ(requests_named("db_load_state"), starts + 1);
    EXPECT_EQ(eval("return JSON.parse(await window.webkit.messageHandlers.wayfarrow.postMessage("
                   "JSON.stringify({service: 'app:name', args: {}})).catch(e => e.message)).ok;"),
              R"("Wayfarrow Maps")");
    driver::screenshot("view_policy_after_frames");
    eval("document.querySelectorAll('iframe').forEach(f => f.remove()); return true;");
}

}  // namespace
}  // namespace wm::shell

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    using namespace wm::shell;
    driver::TestHome home;
    Hostile world;
    hostile = &world;
    driver::WindowOptions options;
    options.dispatcher = std::make_shared<const Dispatcher>(recording_table());
    return driver::run_window([](driver::Window&) { return RUN_ALL_TESTS(); }, options);
}

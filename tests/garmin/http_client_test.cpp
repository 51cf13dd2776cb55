/*
 * Runs HttpClient against a LocalServer whose routes give a plain answer, error statuses, a
 * redirect, a late answer and a chunked body that stalls. Each test makes a client from the
 * fixture's Settings, with default or given HttpTimeouts, and checks the outcome, status, error
 * text and body. The tests show that the first timeout bounds the wait for the answer and the
 * second bounds the body. The /hello handler runs on the server thread and stores the User-Agent
 * under mutex_, and the test thread takes that mutex before reading the value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "garmin_test_support.h"
#include "http_client.h"
#include "settings.h"

namespace wm {
namespace {

using namespace std::chrono_literals;
using Outcome = HttpGetResult::Outcome;

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server_.routes();
        // Every request overwrites the stored header, so a test sees the User-Agent of the latest
        // request to /hello.
        r.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            user_agent_ = req.get_header_value("User-Agent");
            res.set_content("hello body", "text/plain");
        });
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        r.Get("/busy", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content("busy", "text/plain");
        });
        // The client must follow the redirect by itself to end up with the /hello body.
        r.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        r.Get("/slow-answer", [](const httplib::Request&, httplib::Response& res) {
            // 2.5 s before any header: past a 1 s answer limit, within a 5 s one.
            std::this_thread::sleep_for(2500ms);
            res.set_content("late", "text/plain");
        });
        r.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
            // The first call sends the 10-byte "first part" so the answer starts at once. The next
            // call holds the body open for up to 2.5 s (25 × 100 ms) and ends early once the
            // client has gone and the sink is no longer writable.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("first part", 10);
                    return true;
                }
                for (int i = 0; i < 25 && sink.is_writable(); ++i) std::this_thread::sleep_for(100ms);
                sink.done();
                return true;
            });
        });
        server_.start();
        // This label ends up in parentheses in the User-Agent that the first test checks.
        settings_.website_label = "example.test";
    }

    // A failed create is recorded as a test failure through EXPECT_TRUE.
    HttpClient client(HttpTimeouts timeouts = {}) {
        auto c = HttpClient::create(settings_, timeouts);
        EXPECT_TRUE(c);
        return std::move(*c);
    }

    test::LocalServer server_;
    Settings settings_;
    std::mutex mutex_;
    std::string user_agent_;
};

TEST_F(HttpClientTest, GetsTheBodyWithTheProductUserAgent) {
    auto got = client().get(server_.base_url() + "/hello");
    ASSERT_EQ(got.outcome, Outcome::ok) << got.error;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "hello body");
    std::lock_guard lock(mutex_);
    EXPECT_EQ(user_agent_, "WayfarrowMaps/0.3.0 (example.test)");
}

TEST_F(HttpClientTest, FollowsRedirects) {
    auto got = client().get(server_.base_url() + "/moved");
    ASSERT_EQ(got.outcome, Outcome::ok) << got.error;
    EXPECT_EQ(got.body, "hello body");
}

TEST_F(HttpClientTest, ErrorStatusesFailTheRequest) {
    for (const char* path : {"/missing", "/busy"}) {
        auto got = client().get(server_.base_url() + path);
        EXPECT_EQ(got.outcome, Outcome::request_failed) << path;
        // path[1] picks the expected code: 'm' for /missing gives "404", otherwise "503".
        EXPECT_NE(got.error.find(path[1] == 'm' ? "404" : "503"), std::string::npos) << got.error;
        EXPECT_TRUE(got.body.empty());
    }
}

TEST_F(HttpClientTest, RefusedConnectionFailsTheRequest) {
    // Nothing is expected to listen on port 1 of the loopback, so the connection is refused and no
    // timeout comes into play.
    auto got = client().get("http://127.0.0.1:1/none");
    EXPECT_EQ(got.outcome, Outcome::request_failed);
    EXPECT_FALSE(got.error.empty());
}

TEST_F(HttpClientTest, SlowAnswerRunsIntoTheAnswerLimit) {
    // The 1 s answer limit runs out against the 2.5 s handler; the 60 s body limit never matters.
    auto got = client({1000ms, 60'000ms}).get(server_.base_url() + "/slow-answer");
    EXPECT_EQ(got.outcome, Outcome::request_failed);
    EXPECT_NE(got.error.find("within 1 s"), std::string::npos) << got.error;
}

TEST_F(HttpClientTest, SlowBodyRunsIntoTheBodyLimit) {
    // The headers and the first chunk arrive at once; the body then stalls past the 1 s body
    // limit.
    auto got = client({60'000ms, 1000ms}).get(server_.base_url() + "/slow-body");
    EXPECT_EQ(got.outcome, Outcome::body_failed);
    EXPECT_NE(got.error.find("timed out after 1 s"), std::string::npos) << got.error;
}

TEST_F(HttpClientTest, BodyLimitCountsFromTheAnswer) {
    // The answer takes 2.5 s; a 2 s body limit must not cut it short.
    auto got = client({5000ms, 2000ms}).get(server_.base_url() + "/slow-answer");
    ASSERT_EQ(got.outcome, Outcome::ok) << got.error;
    EXPECT_EQ(got.body, "late");
}

TEST_F(HttpClientTest, BodyGoesToTheSinkUpToTheBound) {
    std::string got_body;
    auto sink = [&](std::string_view piece) -> Result<void> {
        got_body.append(piece);
        return {};
    };
    HttpClient c = client();
    auto whole = c.get(server_.base_url() + "/hello", sink, 10);  // exactly the body's length
    ASSERT_EQ(whole.outcome, Outcome::ok) << whole.error;
    EXPECT_EQ(got_body, "hello body");
    // size counts what went to the sink, even though body stays empty.
    EXPECT_EQ(whole.size, 10u);
    EXPECT_TRUE(whole.body.empty()) << "nothing is kept in memory";

    got_body.clear();
    // A bound of 9 is one byte below the announced length of 10.
    auto cut = c.get(server_.base_url() + "/hello", sink, 9);
    EXPECT_EQ(cut.outcome, Outcome::too_large);
    EXPECT_TRUE(got_body.empty()) << "an announced length past the bound is refused before the body";

    got_body.clear();
    // A chunked answer announces no length, so the bound is enforced while reading. The first
    // 10-byte chunk already passes 5, so at most 5 bytes may reach the sink.
    auto chunked = c.get(server_.base_url() + "/slow-body", sink, 5);
    EXPECT_EQ(chunked.outcome, Outcome::too_large);
    EXPECT_LE(got_body.size(), 5u);

    // The sink's own error ends the download, and its text is kept word for word.
    auto refused = c.get(server_.base_url() + "/hello",
                         [](std::string_view) -> Result<void> { return fail("No space left on device"); }, 100);
    EXPECT_EQ(refused.outcome, Outcome::body_failed);
    EXPECT_EQ(refused.error, "No space left on device");
}

// An error answer must not leave the client unusable for the next request.
TEST_F(HttpClientTest, OneClientServesSeveralRequests) {
    HttpClient c = client();
    EXPECT_EQ(c.get(server_.base_url() + "/missing").outcome, Outcome::request_failed);
    auto got = c.get(server_.base_url() + "/hello");
    ASSERT_EQ(got.outcome, Outcome::ok);
    EXPECT_EQ(got.body, "hello body");
}

}  // namespace
}  // namespace wm

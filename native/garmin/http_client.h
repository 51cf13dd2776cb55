#pragma once
// The blocking HTTP client of the downloads: libcurl with the program's user
// agent, a time limit for the answer and again one for its body, and statuses
// 400 to 599 treated as failures. Bodies go to a sink piece by piece, up to
// a bound, so a large or endless answer never sits in memory.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "result.h"
#include "settings.h"

namespace wm {

struct HttpTimeouts {
    std::chrono::milliseconds answer{1'800'000};  // until the final response head has arrived
    std::chrono::milliseconds body{1'800'000};    // from then until the body is complete
};

struct HttpGetResult {
    enum class Outcome {
        ok,              // `body` holds the whole body
        request_failed,  // no usable answer: not sent, not answered in time, or status 400-599
        body_failed,     // answered, but the body could not be read whole (or the sink failed)
        too_large,       // the body passed the bound; the transfer was stopped there
    };
    Outcome outcome = Outcome::ok;
    long status = 0;
    std::string body;         // get(url) only
    std::uint64_t size = 0;   // bytes of the body handed on
    std::string error;        // the client's (or the sink's) text when not ok
};

// Takes one piece of the body; an error stops the transfer with its text.
using BodySink = std::function<Result<void>(std::string_view piece)>;

class HttpClient {
public:
    // Fails with the client's text when libcurl cannot make a handle.
    static Result<HttpClient> create(const Settings& settings, HttpTimeouts timeouts = {});

    // GET `url`, the body handed to `sink` as it arrives; stopped with
    // too_large as soon as more than `limit` bytes would have been handed on.
    HttpGetResult get(const std::string& url, const BodySink& sink, std::uint64_t limit);

    // GET `url`, the whole body held in memory (for small answers).
    HttpGetResult get(const std::string& url);

private:
    struct CurlDeleter {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };
    HttpClient(std::unique_ptr<CURL, CurlDeleter> handle, std::string user_agent, HttpTimeouts timeouts)
        : handle_(std::move(handle)), user_agent_(std::move(user_agent)), timeouts_(timeouts) {}

    std::unique_ptr<CURL, CurlDeleter> handle_;
    std::string user_agent_;
    HttpTimeouts timeouts_;
};

}  // namespace wm

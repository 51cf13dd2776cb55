#pragma once
// The blocking HTTP client of the downloads: libcurl with the program's user
// agent, a time limit for the answer and again one for its body, and statuses
// 400 to 599 treated as failures.
#include <chrono>
#include <memory>
#include <string>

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
        body_failed,     // answered, but the body could not be read whole
    };
    Outcome outcome = Outcome::ok;
    long status = 0;
    std::string body;
    std::string error;  // the client's text when not ok
};

class HttpClient {
public:
    // Fails with the client's text when libcurl cannot make a handle.
    static Result<HttpClient> create(const Settings& settings, HttpTimeouts timeouts = {});

    // GET `url`, the whole body held in memory.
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

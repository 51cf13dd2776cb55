/*
 * Runs HTTP GETs over one reused curl handle. Each get resets the handle, fills a Transfer on the
 * stack, and installs three callbacks that share it. The header callback finds the final response
 * head, skipping 1xx answers and followed redirects, and aborts on 4xx/5xx. The body callback
 * enforces the byte limit and feeds the sink, and the progress callback applies one timeout for
 * the answer and another for the body. After curl returns, the Transfer flags decide the outcome
 * and its message.
 */
#include "http_client.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <string_view>

namespace wm {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks see of one transfer.
struct Transfer {
    CURL* handle = nullptr;
    HttpTimeouts timeouts;
    Clock::time_point started;
    Clock::time_point answered;  // when the final response head ended
    bool head_done = false;
    // Reset on each status line, so a 3xx counts as a followed redirect only when a Location
    // header appears in the same head.
    bool location_seen = false;  // in the current head block
    long status = 0;
    bool status_failed = false;
    bool timed_out = false;
    const BodySink* sink = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool too_large = false;
    bool sink_failed = false;
    std::string sink_error;
};

// prefix must already be lower case, since only text is folded.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // Each response in a redirect chain starts with its own status line.
    if (line.rfind("HTTP/", 0) == 0) {
        t->location_seen = false;
    } else if (starts_with_nocase(line, "location:")) {
        t->location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        // Interim answers and redirects that curl follows are not the answer.
        if (code >= 100 && code < 200) return n;
        // curl does not follow a 3xx without a Location header, so such a response counts as the
        // final answer.
        if (code >= 300 && code < 400 && t->location_seen) return n;
        t->head_done = true;
        t->answered = Clock::now();
        t->status = code;
        if (code >= 400 && code <= 599) {
            t->status_failed = true;
            // Returning fewer bytes than given makes curl abort with a write error. status_failed
            // lets get report the HTTP status instead of that error.
            return 0;  // no need for the body of a failed request
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Written as a remainder so that received + n cannot overflow, even with a limit of
    // UINT64_MAX. For example, with limit 100 and received 90, a 20-byte piece fails.
    if (n > t->limit - t->received) {
        t->too_large = true;
        return 0;
    }
    if (auto taken = (*t->sink)(std::string_view(data, n)); !taken) {
        t->sink_failed = true;
        t->sink_error = taken.error();
        return 0;
    }
    t->received += n;
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = Clock::now();
    // Before the final head ends, time counts from the start, so a redirect chain spends the
    // answer budget. After it, body time counts from the end of that head.
    const bool late = t->head_done ? now - t->answered > t->timeouts.body
                                   : now - t->started > t->timeouts.answer;
    if (late) t->timed_out = true;
    return late ? 1 : 0;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    // For example, 30000 ms reads "30 s", while 1500 ms stays "1500 ms".
    if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
    return fmt::format("{} ms", ms.count());
}

}  // namespace

Result<HttpClient> HttpClient::create(const Settings& settings, HttpTimeouts timeouts) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return fail("Cannot start the HTTP client");
    return HttpClient(std::move(handle), user_agent(settings), timeouts);
}

// The collecting sink never fails and the limit is UINT64_MAX. So only an HTTP status, a curl
// failure or a timeout can fail this form.
HttpGetResult HttpClient::get(const std::string& url) {
    std::string body;
    HttpGetResult result = get(
        url,
        [&body](std::string_view piece) -> Result<void> {
            body.append(piece);
            return {};
        },
        UINT64_MAX);
    result.body = std::move(body);
    return result;
}

HttpGetResult HttpClient::get(const std::string& url, const BodySink& sink, std::uint64_t limit) {
    CURL* h = handle_.get();
    // The reset clears the previous call's options, including callbacks that pointed at an earlier
    // Transfer.
    curl_easy_reset(h);

    Transfer t;
    t.handle = h;
    t.timeouts = timeouts_;
    t.sink = &sink;
    t.limit = limit;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // An answer that announces more than the bound is refused before its body.
    if (limit < static_cast<std::uint64_t>(INT64_MAX))
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));

    t.started = Clock::now();
    const CURLcode rc = curl_easy_perform(h);

    HttpGetResult result;
    result.status = t.status;
    result.size = t.received;
    // The order matters: each of the first three cases also makes curl_easy_perform fail, so they
    // are checked before the generic curl error.
    if (t.status_failed) {
        result.outcome = HttpGetResult::Outcome::request_failed;
        result.error = fmt::format("HTTP status {} for {}", t.status, url);
    } else if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        result.outcome = HttpGetResult::Outcome::too_large;
        result.error = fmt::format("the answer of {} is larger than {} bytes", url, limit);
    } else if (t.sink_failed) {
        result.outcome = HttpGetResult::Outcome::body_failed;
        result.error = t.sink_error;
    } else if (rc != CURLE_OK) {
        // A failure after the final head counts as a body failure, and one before it as a request
        // failure.
        result.outcome = t.head_done ? HttpGetResult::Outcome::body_failed
                                     : HttpGetResult::Outcome::request_failed;
        if (t.timed_out)
            result.error = t.head_done
                               ? fmt::format("reading the answer of {} timed out after {}", url,
                                             seconds_text(timeouts_.body))
                               : fmt::format("no answer from {} within {}", url, seconds_text(timeouts_.answer));
        else
            result.error = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
        // Text from curl's error buffer may end in a newline, which is dropped here.
        if (!result.error.empty() && result.error.back() == '\n') result.error.pop_back();
    }
    // Nothing of this transfer may point at the stack once it returns.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    return result;
}

}  // namespace wm

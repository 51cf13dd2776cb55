#pragma once
// A stand-in for the public services behind the live layers and the
// flight-conditions report, on 127.0.0.1: answers by path, records every
// request, and can answer late (a delay that ends early when it stops).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wm::test {

struct StandinAnswer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::chrono::milliseconds delay{0};
};

struct StandinRequest {
    std::string method, path, target, body;
    httplib::Params params;
    // The decoded query value of `key`; empty when absent.
    std::string param(const std::string& key) const {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    }
};

using StandinRoute = std::function<StandinAnswer(const httplib::Request&)>;

class LiveStandin {
public:
    LiveStandin();
    ~LiveStandin();
    LiveStandin(const LiveStandin&) = delete;
    LiveStandin& operator=(const LiveStandin&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // Answers requests whose path starts with `prefix`; a later route wins over an earlier one.
    void route(std::string prefix, StandinRoute answer);
    void route(std::string prefix, StandinAnswer answer);
    // Requests so far whose path starts with `prefix`.
    std::vector<StandinRequest> requests(std::string_view prefix = "") const;
    std::size_t count(std::string_view prefix) const { return requests(prefix).size(); }
    void clear_requests();

private:
    void serve(const httplib::Request& req, httplib::Response& res);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::vector<std::pair<std::string, StandinRoute>> routes_;
    std::vector<StandinRequest> requests_;
};

// Paths of the services.
inline constexpr std::string_view kOverpass = "/api/interpreter";
inline constexpr std::string_view kCensus = "/api/census/area";
inline constexpr std::string_view kRidb = "/api/v1/facilities";
inline constexpr std::string_view kRadarIndex = "/public/weather-maps.json";
inline constexpr std::string_view kFaa = "/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/";
inline constexpr std::string_view kUasfm = "/ssFJjBXIUyZDrSYZ/ArcGIS/rest/services/FAA_UAS_FacilityMap_Data/";
inline constexpr std::string_view kForecast = "/v1/forecast";
inline constexpr std::string_view kKIndex = "/products/noaa-planetary-k-index.json";

// Answers every service plausibly for the Front Range of Colorado: three
// campgrounds, the state CO with three facilities, a radar frame, airspace
// cells, no restrictions, calm weather and a quiet K index.
void answer_like_the_services(LiveStandin& standin);

// A FeatureCollection of `n` square polygons on a grid from (west, south),
// each `step` degrees wide, with properties from `props(i)` (a JSON object text).
std::string polygon_grid(int n, double west, double south, double step,
                         const std::function<std::string(int)>& props);

}  // namespace wm::test

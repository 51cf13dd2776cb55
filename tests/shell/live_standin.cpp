/*
 * Runs a local HTTP server on a loopback port, on its own listening thread, that answers each GET
 * or POST from the first stored route whose prefix begins the request path, after logging the
 * request. Routes and the request log share one mutex. A route's answer can carry a delay, waited
 * out on a condition variable that the destructor signals, so shutdown cuts pending waits short
 * before stopping the server and joining the thread. Free helpers build GeoJSON grids and register
 * a canned answer for each service path.
 */
#include "live_standin.h"

#include <cstdio>

namespace wm::test {

LiveStandin::LiveStandin() {
    // A real service takes every connection the page opens: late answers must not hold others back.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // Preflight OPTIONS on any path gets 204 with open CORS headers so cross-origin GETs and POSTs
    // go ahead; these are not logged.
    server_.Options(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_header("Access-Control-Allow-Methods", "GET, POST");
        res.status = 204;
    });
    // One handler for both verbs keeps logging and routing in serve().
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    // Binding before listening fixes the port now, so origin() is valid once the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopped_ is set under the lock before notifying, so a serve() about to wait sees it in its
// predicate; only then does stop() end listening and join wait for the thread.
LiveStandin::~LiveStandin() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_.stop();
    thread_.join();
}

std::string LiveStandin::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LiveStandin::route(std::string prefix, StandinRoute answer) {
    std::lock_guard lock(mutex_);
    // Front insertion makes serve()'s first-match scan pick the newest route: after routing "/a"
    // then "/a/b", "/a/b/c" hits "/a/b" and "/a/x" hits "/a". A repeated prefix shadows the older
    // one.
    routes_.emplace(routes_.begin(), std::move(prefix), std::move(answer));
}

void LiveStandin::route(std::string prefix, StandinAnswer answer) {
    // The answer is copied into the lambda, so every matching request gets the same status, body,
    // type and delay.
    route(std::move(prefix), [answer](const httplib::Request&) { return answer; });
}

std::vector<StandinRequest> LiveStandin::requests(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<StandinRequest> found;
    for (const auto& r : requests_)
        if (r.path.rfind(prefix, 0) == 0) found.push_back(r);
    return found;
}

void LiveStandin::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LiveStandin::serve(const httplib::Request& req, httplib::Response& res) {
    StandinRoute route;
    {
        std::lock_guard lock(mutex_);
        // Logged before lookup, so requests that end in 404 still show in requests().
        requests_.push_back({req.method, req.path, req.target, req.body, req.params});
        for (const auto& [prefix, r] : routes_)
            if (req.path.rfind(prefix, 0) == 0) {
                // The route is copied out and run after the lock is released, so a slow route does
                // not hold up other connections or route() calls.
                route = r;
                break;
            }
    }
    // Set on every answer, including 404.
    res.set_header("Access-Control-Allow-Origin", "*");
    if (!route) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
    }
    StandinAnswer answer = route(req);
    if (answer.delay.count() > 0) {
        std::unique_lock lock(mutex_);
        // The mutex is released while waiting, so other requests keep being served and logged; the
        // wait ends early once stopped_ is set.
        stopping_.wait_for(lock, answer.delay, [this] { return stopped_; });
    }
    res.status = answer.status;
    res.set_content(answer.body, answer.type);
}

std::string polygon_grid(int n, double west, double south, double step,
                         const std::function<std::string(int)>& props) {
    // n of zero or less yields an empty feature collection.
    std::string out = R"({"type":"FeatureCollection","features":[)";
    // per_row is the smallest width whose square holds n cells: n = 16 gives 4, so cell 6 sits at
    // column 2, row 1, i.e. x = west + 2*step, y = south + step.
    int per_row = 1;
    while (per_row * per_row < n) ++per_row;
    char ring[512];
    for (int i = 0; i < n; ++i) {
        double x = west + step * (i % per_row), y = south + step * (i / per_row);
        // The ring runs south-west, south-east, north-east, north-west and back to its first
        // corner, closing the polygon.
        std::snprintf(ring, sizeof ring, "[[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f],[%.6f,%.6f]]", x, y,
                      x + step, y, x + step, y + step, x, y + step, x, y);
        if (i) out += ',';
        out += R"({"type":"Feature","geometry":{"type":"Polygon","coordinates":[)";
        out += ring;
        // props(i) is pasted in raw, so it must return JSON object text.
        out += "]},\"properties\":" + props(i) + "}";
    }
    return out + "]}";
}

void answer_like_the_services(LiveStandin& s) {
    s.route(std::string(kOverpass), StandinAnswer{200, R"({"version":0.6,"elements":[
        {"type":"node","id":1,"lat":40.35,"lon":-105.6,"tags":{"tourism":"camp_site","name":"Aspen <b>Knoll</b>","fee":"no","backcountry":"yes","drinking_water":"no"}},
        {"type":"node","id":2,"lat":40.32,"lon":-105.55,"tags":{"tourism":"camp_site","name":"Moraine Park","fee":"yes","power_supply":"yes","drinking_water":"yes"}},
        {"type":"way","id":3,"center":{"lat":40.28,"lon":-105.65},"tags":{"tourism":"camp_site","name":"Glacier Basin"}},
        {"type":"way","id":4,"tags":{"tourism":"camp_site","name":"No centre"}}]})"});
    s.route(std::string(kCensus), StandinAnswer{200, R"({"input":{},"results":[{"state_code":"co","state_name":"Colorado"}]})"});
    s.route(std::string(kRidb), StandinAnswer{200, R"({"RECDATA":[
        {"FacilityID":"233479","FacilityName":"Timber Creek","FacilityLatitude":40.38,"FacilityLongitude":-105.85,"Reservable":true,"FacilityPhone":"970-586-1206"},
        {"FacilityID":"","FacilityName":"Longs Peak","FacilityLatitude":40.27,"FacilityLongitude":-105.56,"Reservable":false},
        {"FacilityID":"1","FacilityName":"Nowhere","FacilityLatitude":0,"FacilityLongitude":-105.5}],
        "METADATA":{"RESULTS":{"CURRENT_COUNT":3,"TOTAL_COUNT":3}}})"});
    s.route(std::string(kRadarIndex),
            StandinAnswer{200, R"({"radar":{"past":[{"time":1,"path":"/v2/radar/1"},{"time":2,"path":"/v2/radar/2"}]}})"});
    // The view's cells as GeoJSON; a point inside a 200 ft cell.
    s.route(std::string(kUasfm), [](const httplib::Request& req) {
        // With f=geojson, 16 cells form a 4 by 4 grid 0.05 degrees wide from (-105.8, 40.2),
        // ceilings cycling 0 to 400 by i % 5, e.g. cell 7 gets 200; other queries get the
        // two-attribute answer.
        if (req.get_param_value("f") == "geojson")
            return StandinAnswer{200, polygon_grid(16, -105.8, 40.2, 0.05, [](int i) {
                                     return "{\"CEILING\":" + std::to_string((i % 5) * 100) + "}";
                                 })};
        return StandinAnswer{200, R"({"features":[{"attributes":{"CEILING":400}},{"attributes":{"CEILING":200}}]})"};
    });
    s.route(std::string(kFaa) + "Prohibited", StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})"});
    s.route(std::string(kFaa) + "National", StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})"});
    s.route(std::string(kFaa) + "Stadiums", StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})"});
    s.route(std::string(kFaa) + "Special", StandinAnswer{200, R"({"type":"FeatureCollection","features":[]})"});
    s.route(std::string(kForecast), StandinAnswer{200, R"({"latitude":40.3,"current":{"time":"2026-05-01T14:15",
        "temperature_2m":71.6,"precipitation":0,"cloud_cover":25,"wind_speed_10m":6.4,"wind_gusts_10m":11.5},
        "hourly":{"time":["2026-05-01T13:00","2026-05-01T14:00"],"wind_speed_120m":[10.2,14.6],"precipitation_probability":[5,10]}})"});
    s.route(std::string(kKIndex), StandinAnswer{200, R"([["time_tag","Kp","a_running","station_count"],
        ["2026-05-01 09:00:00.000","2.00","7","8"],["2026-05-01 12:00:00.000","2.33","9","8"]])"});
}

}  // namespace wm::test

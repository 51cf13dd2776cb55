// Throughput of the JSON writer, the stored-text reader (against a bare
// simdjson On-Demand walk of the same text) and the library commands.
// WM_BENCH_POINTS: track points per dataset (default 1000000).
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "db_commands.h"
#include "json_forms.h"

namespace {

namespace od = simdjson::ondemand;

size_t points_per_dataset() {
    const char* env = std::getenv("WM_BENCH_POINTS");
    if (env && *env) return static_cast<size_t>(std::strtoull(env, nullptr, 10));
    return 1'000'000;
}

constexpr int kLibraryDatasets = 20;

// One track of `n` points with elevations and times, as an import gives them:
// coordinates with seven decimals, elevations with one.
wm::GpsData make_data(size_t n) {
    wm::GpsData d;
    d.source = "bench.gpx";
    d.format = "gpx";
    wm::Track track;
    track.name = "Long ride";
    wm::TrackSegment segment;
    segment.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        double lat = std::round((45.0 + static_cast<double>(i % 900'000) * 1e-5) * 1e7) / 1e7;
        double lon = std::round((-120.0 - static_cast<double>(i % 700'000) * 1.3e-5) * 1e7) / 1e7;
        double ele = std::round((800.0 + static_cast<double>(i % 20'000) * 0.37) * 10) / 10;
        size_t s = i % 86'400;
        char time[40];
        std::snprintf(time, sizeof time, "2024-05-01T%02zu:%02zu:%02zu.000000000Z", s / 3600, s / 60 % 60, s % 60);
        segment.push_back(wm::TrackPoint{lat, lon, ele, std::string(time)});
    }
    track.segments.push_back(std::move(segment));
    d.tracks.push_back(std::move(track));
    d.waypoints.push_back(wm::Waypoint{std::nullopt, "Start", 45.0, -120.0, 800.0, "Flag, Blue", std::nullopt});
    return d;
}

const wm::GpsData& data() {
    static const wm::GpsData d = make_data(points_per_dataset());
    return d;
}

const std::string& text() {
    static const std::string t = [] {
        std::string out;
        wm::write_gps_data(out, data());
        return out;
    }();
    return t;
}

void BM_Write(benchmark::State& state) {
    std::string out;
    wm::write_gps_data(out, data());
    for (auto _ : state) {
        out.clear();
        wm::write_gps_data(out, data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
}

void BM_ReadStored(benchmark::State& state) {
    wm::StoredTextReader reader;
    (void)reader.gps_data(text());  // the parser's buffers, as a restore has them after its first row
    for (auto _ : state) {
        auto r = reader.gps_data(text());
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
    state.SetLabel(wm::json_reader_kernels());
}

// Visits every value, reading numbers as doubles and strings unescaped.
bool walk(od::value v, size_t& sum) {
    od::json_type type;
    if (v.type().get(type)) return false;
    switch (type) {
        case od::json_type::object: {
            od::object obj;
            if (v.get_object().get(obj)) return false;
            for (auto f : obj) {
                od::field field;
                if (std::move(f).get(field)) return false;
                std::string_view key;
                if (field.unescaped_key().get(key)) return false;
                sum += key.size();
                if (!walk(field.value(), sum)) return false;
            }
            return true;
        }
        case od::json_type::array: {
            od::array arr;
            if (v.get_array().get(arr)) return false;
            for (auto e : arr) {
                od::value ev;
                if (e.get(ev) || !walk(ev, sum)) return false;
            }
            return true;
        }
        case od::json_type::number: {
            double d;
            if (v.get_double().get(d)) return false;
            sum += static_cast<size_t>(d != 0);
            return true;
        }
        case od::json_type::string: {
            std::string_view s;
            if (v.get_string().get(s)) return false;
            sum += s.size();
            return true;
        }
        case od::json_type::boolean: {
            bool b;
            return !v.get_bool().get(b);
        }
        case od::json_type::null: {
            bool n;
            return !v.is_null().get(n);
        }
    }
    return false;
}

void BM_BareOnDemandParse(benchmark::State& state) {
    simdjson::padded_string padded(text());
    od::parser parser;
    if (parser.allocate(padded.size())) state.SkipWithError("allocation failed");
    for (auto _ : state) {
        od::document doc;
        od::value root;
        size_t sum = 0;
        if (parser.iterate(padded).get(doc) || doc.get_value().get(root) || !walk(root, sum))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text().size()));
}

class BenchApp : public wm::App {
public:
    BenchApp() {
        std::string templ = (std::filesystem::temp_directory_path() / "wm-bench-XXXXXX").string();
        if (mkdtemp(templ.data())) dir_ = templ;
    }
    ~BenchApp() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    wm::Result<std::filesystem::path> data_dir() const override { return dir_ / "data"; }
    void emit(std::string_view, std::string_view) override {}
    void run_on_main_thread(std::function<void()> task) override { task(); }
    void apply_menu_check(std::string_view, bool) override {}
    const wm::Settings& settings() const override { return settings_; }

private:
    std::filesystem::path dir_;
    wm::Settings settings_;
};

// db_save_dataset of the 20 datasets of a library (each a copy of the track).
void BM_DbSaveLibrary(benchmark::State& state) {
    BenchApp app;
    for (auto _ : state) {
        for (int i = 0; i < kLibraryDatasets; ++i) {
            state.PauseTiming();
            wm::GpsData copy = data();
            state.ResumeTiming();
            auto r = wm::db_save_dataset(app, "ds-" + std::to_string(i), "#e6553a", true, std::move(copy));
            if (!r) state.SkipWithError(r.error().c_str());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLibraryDatasets *
                            static_cast<int64_t>(text().size()));
}

// db_load_state of that library, with its answer written as the command does.
void BM_DbLoadLibrary(benchmark::State& state) {
    BenchApp app;
    for (int i = 0; i < kLibraryDatasets; ++i) {
        auto r = wm::db_save_dataset(app, "ds-" + std::to_string(i), "#e6553a", true, data());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
    }
    for (auto _ : state) {
        auto r = wm::db_load_state(app);
        if (!r || r->datasets.size() != kLibraryDatasets) {
            state.SkipWithError("restore failed");
            break;
        }
        std::string answer = wm::answer_json(*r);
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLibraryDatasets *
                            static_cast<int64_t>(text().size()));
}

BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOnDemandParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbSaveLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbLoadLibrary)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("track points per dataset: %zu, text %zu bytes, reader kernels %s\n", points_per_dataset(),
                text().size(), wm::json_reader_kernels().c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Throughput of the JSON writer, the stored-text reader (against a bare
// simdjson On-Demand walk of the same text) and the library commands; the
// restore (db_load_state) beside its reference, reading the same data texts
// without any order and parsing them, with the peak memory of each.
// WM_BENCH_POINTS: track points per dataset (default 1000000).
// WM_BENCH_RESTORE_DATASETS, WM_BENCH_RESTORE_POINTS: the restored library
// (default 40 datasets of 100000 points).
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "db_commands.h"
#include "json_forms.h"
#include "library_db.h"
#include "library_state.h"
#include "library_track.h"

namespace {

namespace od = simdjson::ondemand;

// A set, non-empty variable is read as base-10. Text with no leading digits (for example "abc")
// gives 0, while an unset or empty variable gives the fallback.
size_t env_count(const char* name, size_t fallback) {
    const char* env = std::getenv(name);
    if (env && *env) return static_cast<size_t>(std::strtoull(env, nullptr, 10));
    return fallback;
}

size_t points_per_dataset() { return env_count("WM_BENCH_POINTS", 1'000'000); }
size_t restore_datasets() { return env_count("WM_BENCH_RESTORE_DATASETS", 40); }
size_t restore_points() { return env_count("WM_BENCH_RESTORE_POINTS", 100'000); }

// Number of datasets each iteration of BM_DbSaveLibrary saves.
constexpr int kLibraryDatasets = 20;

wm::GpsData make_data(size_t n) { return wm::bench::library_track(n); }

// Built once, on first use, and shared by all benchmarks. main's first printf calls text(), so the
// track is generated before any timing starts.
const wm::GpsData& data() {
    static const wm::GpsData d = make_data(points_per_dataset());
    return d;
}

// The JSON form of data(). It serves both as the readers' input and as the byte count behind every
// throughput figure.
const std::string& text() {
    static const std::string t = [] {
        std::string out;
        wm::write_gps_data(out, data());
        return out;
    }();
    return t;
}

void BM_Write(benchmark::State& state) {
    // The untimed first write grows `out`; clear() keeps that buffer, so the timed writes measure
    // formatting rather than reallocation.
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
    // The label shows which reader kernels the build uses, so results from different machines can
    // be told apart.
    state.SetLabel(wm::json_reader_kernels());
}

// Visits every value, reading numbers as doubles and strings unescaped.
bool walk(od::value v, size_t& sum) {
    // Any failing simdjson step makes the whole walk return false. `sum` adds key and string
    // lengths plus one per non-zero number, so every parsed value feeds a result the compiler
    // cannot drop.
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
                // Keys are unescaped like strings, so the walk pays the same decoding cost as a
                // reader that needs the key text.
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
            // Reading the number as a double and testing it keeps the conversion from being
            // skipped.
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
    // Reached only for a type outside the six handled, which counts as a failure.
    return false;
}

void BM_BareOnDemandParse(benchmark::State& state) {
    // The padded copy and the parser allocation happen once, outside the timed loop. Only
    // iterating and walking are measured.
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

// An App with its own temporary folder: data lives under <folder>/data, events and menu checks are
// dropped, and main-thread tasks run at once on the caller's thread.
class BenchApp : public wm::App {
public:
    BenchApp() {
        std::string templ = (std::filesystem::temp_directory_path() / "wm-bench-XXXXXX").string();
        if (mkdtemp(templ.data())) dir_ = templ;
    }
    ~BenchApp() override {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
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
            // The copy is made outside the timing because db_save_dataset takes the data by value;
            // only the save itself is measured.
            state.PauseTiming();
            wm::GpsData copy = data();
            state.ResumeTiming();
            // Every iteration reuses the same app and the same 20 names.
            auto r = wm::db_save_dataset(app, "ds-" + std::to_string(i), "#e6553a", true, std::move(copy));
            if (!r) state.SkipWithError(r.error().c_str());
        }
    }
    // Bytes per iteration are 20 times the text size, for example 20 × 100 MB = 2 GB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLibraryDatasets *
                            static_cast<int64_t>(text().size()));
}

// The restored library: its datasets saved through the command, then given
// import times that run against the row order, in pairs, as a library that
// was re-imported over the years has them.
class RestoreLibrary {
public:
    // Every save receives a copy of the same track, since `track` is passed as an lvalue.
    RestoreLibrary() {
        const wm::GpsData track = make_data(restore_points());
        wm::write_gps_data(text_, track);
        for (size_t i = 0; i < restore_datasets(); ++i) {
            auto r = wm::db_save_dataset(app_, "ds-" + std::to_string(i), "#e6553a", true, track);
            // Any failed save leaves an error, and the benchmarks then skip with it; only the last
            // error is kept.
            if (!r) error_ = r.error();
        }
        auto db = wm::open_db(app_);
        // Integer division pairs the rows: rowid 1 gets 1000000, rowids 2 and 3 get 999999, and 4
        // and 5 get 999998. Import times therefore fall as rowid grows.
        if (!db || !db->execute("UPDATE datasets SET imported_at = 1000000 - rowid / 2")) error_ = "set-up failed";
    }
    wm::App& app() { return app_; }
    const std::string& error() const { return error_; }
    const std::string& text() const { return text_; }
    size_t text_size() const { return text_.size(); }
    // The whole library's text size, for example 40 datasets × text size, used as the bytes of one
    // restore.
    int64_t bytes() const { return static_cast<int64_t>(text_.size() * restore_datasets()); }

private:
    BenchApp app_;
    std::string text_;
    std::string error_;
};

// Built on first call. main calls it in print_restore_memory before any benchmark runs, so set-up
// time is never timed and the forked children inherit it.
RestoreLibrary& restore_library() {
    static RestoreLibrary library;
    return library;
}

// What a restore cannot do without: every data text read (in no particular
// order) and parsed by the stored-text reader into records that are kept.
wm::Result<std::vector<wm::GpsData>> read_and_parse_texts(wm::App& app) {
    // Rows come back in whatever order the database gives, with no ORDER BY. One reader parses
    // them all, and every error is passed on unchanged.
    auto db = wm::open_db(app);
    if (!db) return std::move(db).take_error();
    auto stmt = db->prepare("SELECT data FROM datasets");
    if (!stmt) return std::move(stmt).take_error();
    wm::StoredTextReader reader;
    std::vector<wm::GpsData> all;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::move(row).take_error();
        // A false row means the statement is done, and the collected records are returned.
        if (!*row) return all;
        auto text = stmt->text(0);
        if (!text) return wm::fail("unreadable text");
        auto data = reader.gps_data(*text);
        if (!data) return std::move(data).take_error();
        // Moving each record into the vector keeps its memory alive until the vector goes, as a
        // restore's answer does.
        all.push_back(std::move(*data));
    }
}

void BM_RestoreReference(benchmark::State& state) {
    RestoreLibrary& library = restore_library();
    if (!library.error().empty()) return state.SkipWithError(library.error().c_str());
    for (auto _ : state) {
        auto r = read_and_parse_texts(library.app());
        // The size check treats a result with a different number of datasets as a failure, not
        // just an error result.
        if (!r || r->size() != restore_datasets()) return state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(r->data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * library.bytes());
}

// Where the reference's time goes: the same number of texts parsed from
// memory, the records kept (fresh memory for every dataset, as a restore
// needs) or dropped after each text (the memory reused, as BM_ReadStored).
void parse_library_texts(benchmark::State& state, bool keep) {
    RestoreLibrary& library = restore_library();
    if (!library.error().empty()) return state.SkipWithError(library.error().c_str());
    wm::StoredTextReader reader;
    for (auto _ : state) {
        std::vector<wm::GpsData> kept;
        for (size_t i = 0; i < restore_datasets(); ++i) {
            // The same text is parsed restore_datasets() times with one reader, so no database
            // reading is included.
            auto r = reader.gps_data(library.text());
            if (!r) return state.SkipWithError(r.error().c_str());
            if (keep) kept.push_back(std::move(*r));
        }
        benchmark::DoNotOptimize(kept.data());
        state.PauseTiming();
        // Freeing the kept records is paused out of the timing. Only parsing, and keeping when
        // asked, is measured.
        kept = {};
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * library.bytes());
}
void BM_RestoreParseOnlyKept(benchmark::State& state) { parse_library_texts(state, true); }
void BM_RestoreParseOnlyDropped(benchmark::State& state) { parse_library_texts(state, false); }

void BM_DbLoadState(benchmark::State& state) {
    RestoreLibrary& library = restore_library();
    if (!library.error().empty()) return state.SkipWithError(library.error().c_str());
    for (auto _ : state) {
        auto r = wm::db_load_state(library.app());
        if (!r || r->datasets.size() != restore_datasets()) return state.SkipWithError("restore failed");
        benchmark::DoNotOptimize(r->datasets.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * library.bytes());
}

// db_load_state and its reference in turns, the order swapped every pair so
// that neither always runs on the other's freed memory; the ratio is the
// median of the pairs' ratios, which a drifting machine moves least.
void BM_DbLoadStateVsReference(benchmark::State& state) {
    RestoreLibrary& library = restore_library();
    if (!library.error().empty()) return state.SkipWithError(library.error().c_str());
    using clock = std::chrono::steady_clock;
    std::vector<double> restore_s, reference_s, ratios;
    bool restore_first = false;
    for (auto _ : state) {
        double restore = 0, reference = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = clock::now();
            // When restore_first is false, the reference runs in turn 0 and db_load_state in turn
            // 1; the next pair swaps them.
            if ((turn == 0) == restore_first) {
                auto r = wm::db_load_state(library.app());
                if (!r || r->datasets.size() != restore_datasets()) return state.SkipWithError("restore failed");
                restore = std::chrono::duration<double>(clock::now() - start).count();
            } else {
                auto r = read_and_parse_texts(library.app());
                if (!r || r->size() != restore_datasets()) return state.SkipWithError("reading failed");
                reference = std::chrono::duration<double>(clock::now() - start).count();
            }
        }
        restore_first = !restore_first;
        restore_s.push_back(restore);
        reference_s.push_back(reference);
        // A ratio above 1 means db_load_state took longer than the reference in that pair.
        ratios.push_back(restore / reference);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // The middle value of the sorted copy, or the mean of the two middle ones. For example,
        // {4,1,3,2} gives (2+3)/2=2.5, and no pairs gives 0.
        return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    state.counters["db_load_state_s"] = median(restore_s);
    state.counters["reference_s"] = median(reference_s);
    state.counters["ratio"] = median(ratios);
}

// db_load_state with its answer written as the command does.
void BM_DbLoadStateAnswer(benchmark::State& state) {
    RestoreLibrary& library = restore_library();
    if (!library.error().empty()) return state.SkipWithError(library.error().c_str());
    for (auto _ : state) {
        auto r = wm::db_load_state(library.app());
        if (!r || r->datasets.size() != restore_datasets()) return state.SkipWithError("restore failed");
        // Writing the answer text is inside the timed loop, on top of the restore.
        std::string answer = wm::answer_json(*r);
        benchmark::DoNotOptimize(answer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * library.bytes());
}

// ---- peak memory, each measured in a child of its own ----

size_t status_kib(const char* field) {
    // Returns the number after "field:", which /proc gives in kB. It returns 0 when the file
    // cannot be read or the field is missing.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t value = 0;
    const size_t n = std::strlen(field);
    // The colon right after the name keeps a field from matching a longer name that starts the
    // same way.
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::strtoull(line + n + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// Peak resident growth of `run` and the growth that stays while its answer
// is held, in KiB, measured in a forked child so that neither run sees the
// other's memory.
struct Peak {
    // A value of -1 marks a measurement that did not happen: a failed pipe or fork, or a short
    // read.
    long peak_kib = -1;
    long kept_kib = -1;
};

template <class Run>
Peak measure_peak(Run run) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Resets the peak (VmHWM) to the current size.
        if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        // Both results are differences from this size. For example, base 500000, VmHWM 900000 and
        // VmRSS 700000 give peak 400000 and kept 200000 KiB.
        const long base = static_cast<long>(status_kib("VmRSS"));
        // The answer is held while VmRSS is read, so `kept` is the memory the answer itself still
        // owns.
        auto kept = run();
        Peak p{static_cast<long>(status_kib("VmHWM")) - base, static_cast<long>(status_kib("VmRSS")) - base};
        // After writing the result, the child leaves with _exit, so no static destructor runs in
        // it. Among these is the restore library's BenchApp, which would remove the folder the
        // parent still uses.
        benchmark::DoNotOptimize(kept);
        (void)!::write(fds[1], &p, sizeof p);
        ::_exit(0);
    }
    ::close(fds[1]);
    Peak p;
    if (pid < 0 || ::read(fds[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) p = {};
    ::close(fds[0]);
    int status;
    // Waiting for the child keeps it from staying as a zombie while the benchmarks run.
    if (pid > 0) ::waitpid(pid, &status, 0);
    return p;
}

// The reference and db_load_state are measured in separate children, reference first. Nothing is
// printed when the library's set-up failed.
void print_restore_memory() {
    RestoreLibrary& library = restore_library();
    if (!library.error().empty()) return;
    // Each lambda returns its result, so the child can hold it while the kept size is read.
    auto reference = measure_peak([&] { return read_and_parse_texts(library.app()); });
    auto restore = measure_peak([&] { return wm::db_load_state(library.app()); });
    auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
    std::printf(
        "restore of %zu datasets of %zu points (%.1f MiB of data text, %.1f MiB each):\n"
        "  answer held: %.1f MiB; answer + one text: %.1f MiB\n"
        "  peak memory: db_load_state %.1f MiB, reference %.1f MiB\n",
        restore_datasets(), restore_points(), static_cast<double>(library.bytes()) / 1048576.0,
        static_cast<double>(library.text_size()) / 1048576.0, mib(restore.kept_kib),
        mib(restore.kept_kib) + static_cast<double>(library.text_size()) / 1048576.0, mib(restore.peak_kib),
        mib(reference.peak_kib));
}

BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareOnDemandParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbSaveLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreParseOnlyDropped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreParseOnlyKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbLoadState)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DbLoadStateAnswer)->Unit(benchmark::kMillisecond);
// Each iteration is one pair, so the variable sets the number of pairs; 6 by default.
BENCHMARK(BM_DbLoadStateVsReference)
    ->Iterations(static_cast<benchmark::IterationCount>(env_count("WM_BENCH_RESTORE_PAIRS", 6)))
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The figures printed here build the track and the restore library before RunSpecifiedBenchmarks
// times anything.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("track points per dataset: %zu, text %zu bytes, reader kernels %s\n", points_per_dataset(),
                text().size(), wm::json_reader_kernels().c_str());
    print_restore_memory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

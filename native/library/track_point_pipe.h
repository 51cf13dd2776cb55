#pragma once
// Track points whose elevation and time are still texts, made into segments
// by a given conversion. Once a file proves large this runs on a second
// thread: reading those texts, and writing the points into the segments'
// fresh memory, is a good part of the work per point, and the reader goes on
// meanwhile. Segments come out the same either way.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gps_data.h"
#include "segment_supply.h"

namespace wm {

class TrackPointPipe {
public:
    // Applies one elevation (is_time false) or time text to a point.
    using Convert = void (*)(TrackPoint& point, bool is_time, std::string_view text);

    explicit TrackPointPipe(Convert convert) : convert_(convert) {}
    ~TrackPointPipe();
    TrackPointPipe(const TrackPointPipe&) = delete;
    TrackPointPipe& operator=(const TrackPointPipe&) = delete;

    // Opens the next segment and gives its number (0, 1, ...).
    std::size_t begin_segment();
    // A point of the open segment, then its texts in file order. Only the
    // first text of each kind waits for later; any further one is applied
    // at once (after the waiting one), so a point holds at most two texts.
    void add_point(double lat, double lon);
    void add_text(bool is_time, std::string_view text);
    void end_segment();
    // Every segment by its number, once all are made.
    std::vector<TrackSegment> finish();

private:
    struct Point {
        TrackPoint point;
        std::uint32_t offset[2] = {}, size[2] = {};  // of the waiting elevation [0] and time [1] texts
        bool waiting[2] = {};
        bool seen[2] = {};
    };
    struct Batch {
        std::size_t segment = 0;
        bool ends_segment = false;
        std::vector<Point> points;
        std::string bytes;
        void clear();
    };

    void submit();
    void make(Batch& batch);  // on whichever thread makes the segments
    void run();

    Convert convert_;
    std::size_t segments_ = 0;
    std::size_t points_submitted_ = 0;
    bool alone_ = false;  // no helper thread could be had
    Batch open_;
    // Made by the one thread that makes segments (the reader's, until the helper runs).
    std::vector<TrackSegment> made_;
    TrackSegment current_;
    std::size_t expected_points_ = 0;
    std::size_t points_so_far_ = 0;
    SegmentSupply supply_;
    // Shared with the helper.
    // Each side wakes the other only when it sleeps: a wake-up is a system call.
    std::mutex mutex_;
    std::condition_variable work_;  // the helper waits for batches
    std::condition_variable room_;  // the reader waits for a batch to be made
    std::thread helper_;
    std::deque<Batch> queued_;
    std::vector<Batch> spare_;
    std::size_t in_flight_ = 0;
    bool helper_idle_ = false;
    bool reader_waiting_ = false;
    bool stop_ = false;
};

}  // namespace wm

#pragma once
// Empty track segments whose room has already been written once. The first
// write to fresh memory faults in each page, and in a large file that costs
// the reader about as much as the parsing; a helper thread pays it for the
// next segment while the reader fills this one. Segments of one file tend to
// be alike, so the next one is prepared as large as the last one asked for.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

#include "gps_data.h"

namespace wm {

class SegmentSupply {
public:
    SegmentSupply() = default;
    ~SegmentSupply();
    SegmentSupply(const SegmentSupply&) = delete;
    SegmentSupply& operator=(const SegmentSupply&) = delete;

    // An empty segment with room for at least `points`. `points_so_far`, the
    // points the file has given until now, bounds the room mapped in ahead
    // (this one's, and the spare prepared for the next) to a tenth of them or
    // a mebibyte, so that the peak memory barely grows.
    TrackSegment take(std::size_t points, std::size_t points_so_far);

    // Grows `segment`, full, to twice its room (at least `min_points`), huge
    // pages asked for where they can be; the new room is mapped in at once
    // within the same bound.
    static void grow(TrackSegment& segment, std::size_t min_points, std::size_t points_so_far);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread helper_;
    std::size_t wanted_ = 0;  // room of the segment the helper is to prepare; 0 for none
    bool stop_ = false;
    bool alone_ = false;  // no helper thread could be had
    std::optional<TrackSegment> spare_;
};

}  // namespace wm

#include "segment_supply.h"

#include <cstring>
#include <system_error>

#include "json_memory.h"

namespace wm {
namespace {

// Below this the helper is not worth a hand-over.
constexpr std::size_t kMinPreparedBytes = std::size_t{64} << 10;
constexpr std::size_t kAlwaysPagedInBytes = std::size_t{1} << 20;

// Room mapped in before it is written stays resident even if a shorter
// segment leaves it unused: at most a mebibyte, or a tenth of the points read.
bool may_page_in(std::size_t bytes, std::size_t points_so_far) {
    return bytes <= kAlwaysPagedInBytes || bytes / sizeof(TrackPoint) <= points_so_far / 10;
}

TrackSegment reserved(std::size_t points, bool page_in) {
    TrackSegment s;
    s.reserve(points);
    const std::size_t bytes = s.capacity() * sizeof(TrackPoint);
    advise_huge_pages(s.data(), bytes);
    if (page_in) prefault_for_writing(s.data(), bytes);
    return s;
}

// Writes the room once, so that the reader's writes find their pages mapped.
TrackSegment paged_in(std::size_t points) {
    TrackSegment s = reserved(points, true);
    std::memset(static_cast<void*>(s.data()), 0, s.capacity() * sizeof(TrackPoint));
    return s;
}

}  // namespace

SegmentSupply::~SegmentSupply() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
}

TrackSegment SegmentSupply::take(std::size_t points, std::size_t points_so_far) {
    const std::size_t bytes = points * sizeof(TrackPoint);
    const bool page_in = may_page_in(bytes, points_so_far);
    if (bytes < kMinPreparedBytes) return reserved(points, page_in);
    std::optional<TrackSegment> spare;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return wanted_ == 0; });
        spare = std::move(spare_);
        spare_.reset();
        if (page_in) {
            if (!helper_.joinable() && !alone_) {
                try {
                    helper_ = std::thread(&SegmentSupply::run, this);
                } catch (const std::system_error&) {
                    alone_ = true;  // no thread: every segment is paged in by the reader itself
                }
            }
            if (helper_.joinable()) wanted_ = points;
        }
    }
    changed_.notify_all();
    // A spare much larger than needed would hold memory for nothing.
    if (spare && spare->capacity() >= points && spare->capacity() - points <= points / 4) return std::move(*spare);
    spare.reset();
    return reserved(points, page_in);
}

void SegmentSupply::grow(TrackSegment& segment, std::size_t min_points, std::size_t points_so_far) {
    const std::size_t old = segment.capacity();
    segment.reserve(old * 2 > min_points ? old * 2 : min_points);
    const std::size_t bytes = segment.capacity() * sizeof(TrackPoint);
    advise_huge_pages(segment.data(), bytes);
    // Only the pages past the points moved in are still fresh.
    const std::size_t filled = segment.size() * sizeof(TrackPoint);
    if (may_page_in(bytes - filled, points_so_far + segment.size()))
        prefault_for_writing(reinterpret_cast<char*>(segment.data()) + filled, bytes - filled);
}

void SegmentSupply::run() {
    for (;;) {
        std::size_t points;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || wanted_ != 0; });
            if (stop_) return;
            points = wanted_;
        }
        TrackSegment prepared = paged_in(points);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spare_ = std::move(prepared);
            wanted_ = 0;
        }
        changed_.notify_all();
    }
}

}  // namespace wm

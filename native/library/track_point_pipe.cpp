/*
 * The reader calls begin_segment, then add_point and add_text for each point, then end_segment,
 * and finally finish. Points gather in an open Batch whose elevation and time texts sit in one
 * byte string, and submit hands each batch to make. Until 16384 points have been submitted, make
 * runs on the reader's own thread; after that a helper thread runs it through a bounded queue, and
 * batches it is done with are kept in spare_ for reuse. make converts the waiting texts, fills
 * current_ from SegmentSupply, and files each ended segment in made_ by its number.
 */
#include "track_point_pipe.h"

#include <system_error>
#include <utility>

namespace wm {
namespace {

// A batch is handed over at 1024 points, or once its texts reach 1 MiB.
constexpr std::size_t kBatchPoints = 1024;
constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
// Texts past this are applied at once, so offsets stay small.
constexpr std::size_t kMaxWaitingBytes = std::size_t{1} << 30;
// Smaller files are made on the reader's thread alone.
constexpr std::size_t kThreadAfterPoints = 16384;
// Batches submitted and not yet made; past this count the reader blocks in submit.
constexpr std::size_t kMaxBatchesInFlight = 4;

}  // namespace

// The segment number is kept. Cleared vectors keep their capacity, which is what makes reused
// batches cheap.
void TrackPointPipe::Batch::clear() {
    ends_segment = false;
    points.clear();
    bytes.clear();
}

// run returns only once the queue is empty, so batches still queued are made before the join.
TrackPointPipe::~TrackPointPipe() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    if (helper_.joinable()) helper_.join();
}

std::size_t TrackPointPipe::begin_segment() {
    open_.clear();
    open_.segment = segments_;
    return segments_++;
}

void TrackPointPipe::add_point(double lat, double lon) {
    // The check comes before the new point, so a batch never holds more than 1024 points.
    if (open_.points.size() == kBatchPoints || open_.bytes.size() >= kBatchBytes) submit();
    Point& p = open_.points.emplace_back();
    p.point.lat = lat;
    p.point.lon = lon;
}

// Needs a preceding add_point: back() on an empty batch is undefined.
void TrackPointPipe::add_text(bool is_time, std::string_view text) {
    Point& p = open_.points.back();
    const int k = is_time ? 1 : 0;
    // The bound on the bytes keeps every offset plus size below 2^30, so they fit in uint32_t.
    if (!p.seen[k] && open_.bytes.size() + text.size() <= kMaxWaitingBytes) {
        p.seen[k] = p.waiting[k] = true;
        p.offset[k] = static_cast<std::uint32_t>(open_.bytes.size());
        p.size[k] = static_cast<std::uint32_t>(text.size());
        open_.bytes.append(text);
        return;
    }
    // A waiting text is applied before the new one so that the order of the file holds. For
    // example, elevation "10" waits; a later "12" first applies "10", then "12".
    p.seen[k] = true;
    if (p.waiting[k]) {
        convert_(p.point, is_time, std::string_view(open_.bytes).substr(p.offset[k], p.size[k]));
        p.waiting[k] = false;
    }
    convert_(p.point, is_time, text);
}

void TrackPointPipe::end_segment() {
    // Even an empty batch is submitted, so that make still closes the segment.
    open_.ends_segment = true;
    submit();
}

void TrackPointPipe::submit() {
    const std::size_t segment = open_.segment;
    points_submitted_ += open_.points.size();
    // Once the thread constructor returns, every earlier make on the reader's thread is visible to
    // the helper, which from then on alone touches made_ and current_.
    if (!helper_.joinable() && !alone_ && points_submitted_ >= kThreadAfterPoints) {
        try {
            helper_ = std::thread(&TrackPointPipe::run, this);
        } catch (const std::system_error&) {
            alone_ = true;  // no thread: the reader makes every segment itself
        }
    }
    if (!helper_.joinable()) {
        make(open_);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        while (in_flight_ >= kMaxBatchesInFlight) {
            reader_waiting_ = true;
            room_.wait(lock);
        }
        reader_waiting_ = false;
        ++in_flight_;
        queued_.push_back(std::move(open_));
        Batch next;
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        // A sleeping helper is woken for two batches at a time, or at a segment's end.
        const bool wake = helper_idle_ && (queued_.size() >= 2 || queued_.back().ends_segment);
        // The notification is sent after unlocking, so the helper does not wake into a held mutex.
        lock.unlock();
        if (wake) work_.notify_one();
        open_ = std::move(next);
    }
    // Whether it was moved from or recycled, the new open batch is reset and gets the same segment
    // number.
    open_.clear();
    open_.segment = segment;
}

void TrackPointPipe::make(Batch& batch) {
    // The first batch of a segment number grows made_ and takes room sized like the last ended
    // segment; the first segment starts empty and grows through grow.
    if (made_.size() <= batch.segment) {
        made_.resize(batch.segment + 1);
        current_ = expected_points_ > 0 ? supply_.take(expected_points_, points_so_far_) : TrackSegment();
    }
    const std::string_view bytes = batch.bytes;
    for (Point& p : batch.points) {
        for (int k = 0; k < 2; ++k)
            if (p.waiting[k]) convert_(p.point, k == 1, bytes.substr(p.offset[k], p.size[k]));
        if (current_.size() == current_.capacity()) SegmentSupply::grow(current_, 64, points_so_far_);
        current_.push_back(std::move(p.point));
    }
    if (batch.ends_segment) {
        // The next segment is likely as long as this one.
        if (current_.capacity() - current_.size() > current_.size() / 4 + 16) current_.shrink_to_fit();
        expected_points_ = current_.size();
        points_so_far_ += current_.size();
        made_[batch.segment] = std::move(current_);
        // A moved-from vector's state is unspecified, so it is reset explicitly.
        current_ = TrackSegment();
    }
}

void TrackPointPipe::run() {
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (queued_.empty() && !stop_) {
                // The flag tells submit that a notification is needed.
                helper_idle_ = true;
                work_.wait(lock);
            }
            helper_idle_ = false;
            // Stop ends the loop only when nothing is queued.
            if (queued_.empty()) return;
            batch = std::move(queued_.front());
            queued_.pop_front();
        }
        make(batch);
        batch.clear();
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --in_flight_;
            spare_.push_back(std::move(batch));
            // The reader is notified only when it flagged that it sleeps.
            wake = reader_waiting_;
        }
        if (wake) room_.notify_one();
    }
}

// After the join, every segment is made and visible to the caller. With no helper, make has
// already run for every batch.
std::vector<TrackSegment> TrackPointPipe::finish() {
    if (helper_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        helper_.join();
    }
    return std::move(made_);
}

}  // namespace wm

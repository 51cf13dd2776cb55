/*
 * Unit tests for InlineText: the first runs each sample text through construction, the accessors,
 * copying, moving, assignment and assignment from its own bytes, checking the held bytes after
 * each step. The second stores optional InlineText times in TrackPoints inside a growing vector
 * and checks that they survive the moves and compare equal to plain strings.
 */
#include "inline_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gps_data.h"

namespace wm {
namespace {

TEST(InlineText, HoldsShortAndLongTextsAlike) {
    // The lengths 0, 1, 30, 31 and 5000 cover empty, tiny and large texts; the last string is
    // built with an explicit length, so its embedded NUL counts and its size is 10.
    const std::string texts[] = {"", "t", std::string(30, 'a'), std::string(31, 'b'), std::string(5000, 'c'),
                                 std::string("nul\0inside", 10)};
    for (const std::string& t : texts) {
        InlineText held(t);
        EXPECT_EQ(held.size(), t.size());
        EXPECT_EQ(held.view(), t);
        EXPECT_EQ(held.str(), t);
        EXPECT_EQ(held.empty(), t.empty());

        InlineText copy(held);
        EXPECT_EQ(copy, t);
        EXPECT_EQ(held, t);  // the copy owns its own bytes
        InlineText moved(std::move(copy));
        EXPECT_EQ(moved, t);
        EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is left empty

        InlineText assigned("x");
        assigned = held;
        EXPECT_EQ(assigned, t);
        assigned = InlineText(std::string(40, 'z'));
        EXPECT_EQ(assigned, std::string(40, 'z'));
        assigned = std::move(moved);
        EXPECT_EQ(assigned, t);
        const InlineText& same = assigned;
        assigned = same;  // assigning itself keeps it
        EXPECT_EQ(assigned, t);
        // The source view points into assigned's own storage, so assign must read it before
        // overwriting; for the 5000-byte text this keeps 2500 'c's.
        assigned.assign(assigned.view().substr(t.size() / 2));  // from its own bytes
        EXPECT_EQ(assigned, t.substr(t.size() / 2));
    }
}

TEST(InlineText, TrackPointTimesCompareAndMoveAsTexts) {
    // Fails the build unless optional<InlineText> is exactly 32 bytes.
    static_assert(sizeof(std::optional<InlineText>) == 32);
    std::vector<TrackPoint> points;
    for (int i = 0; i < 1000; ++i)  // regrowth moves every point
        points.push_back(TrackPoint{1, 2, std::nullopt, i % 3 == 0 ? std::optional<InlineText>() :
                                                        i % 3 == 1 ? InlineText("2024-05-01T08:00:00.000000000Z")
                                                                   : InlineText(std::string(64, 'L'))});
    // Points follow the push pattern: i%3==0 has no time, 1 has the 30-character timestamp, and 2
    // has 64 'L's.
    for (int i = 0; i < 1000; ++i) {
        switch (i % 3) {
            case 0: EXPECT_FALSE(points[i].time); break;
            case 1: EXPECT_EQ(points[i].time, "2024-05-01T08:00:00.000000000Z"); break;
            // This compares an optional InlineText with an optional std::string.
            default: EXPECT_EQ(points[i].time, std::optional<std::string>(std::string(64, 'L'))); break;
        }
    }
    // value_or returns point 1's held 30-character timestamp and point 0's fallback.
    EXPECT_EQ(points[1].time.value_or("-").size(), 30u);
    EXPECT_EQ(points[0].time.value_or("-"), "-");
}

}  // namespace
}  // namespace wm

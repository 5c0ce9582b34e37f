// Picking a rail's views from its measured positions: the still ends are
// dropped, a right-to-left rail turned round, the picks the best evenly
// spaced choice there is (against every choice, on small rails), and the
// refusals and warnings say what is wrong.
#include "rail/view_picks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using lfprep::pickViews;
using lfprep::ViewPicks;

// The squared error of picks against the evenly spaced targets.
double cost(const std::vector<double> &p, const std::vector<int> &frames) {
    double lo = p[(size_t)frames.front()], hi = p[(size_t)frames.back()], sum = 0;
    for (size_t v = 0; v < frames.size(); ++v) {
        double e = p[(size_t)frames[v]] - (lo + (hi - lo) * (double)v / (double)(frames.size() - 1));
        sum += e * e;
    }
    return sum;
}

TEST(ViewPicks, PicksTheBestEvenChoiceOfTheMovingPart) {
    struct Case {
        const char *name;
        std::vector<double> positions;
        int views;
        int firstMoving, lastMoving;
        bool reversed;
    };
    const std::vector<Case> cases = {
        {"still ends", {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8}, 5, 3, 9, false},
        // 8.9 lies within 0.1 of the end: still.
        {"eased", {0, 0.02, 0.3, 1.1, 2.5, 4.4, 6.2, 7.6, 8.5, 8.9, 9.0, 9.0}, 4, 2, 8, false},
        {"right to left", {9, 9, 8.7, 7.5, 5.1, 3.3, 1.2, 0.4, 0, 0}, 4, 2, 7, true},
        {"uneven with a pause", {0, 1, 1.05, 1.1, 4, 4.1, 4.2, 7, 9, 10}, 5, 1, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewPicks picks = pickViews(c.positions, c.views);
        ASSERT_TRUE(picks.error.empty()) << picks.error;
        EXPECT_EQ(picks.firstMoving, c.firstMoving);
        EXPECT_EQ(picks.lastMoving, c.lastMoving);
        EXPECT_EQ(picks.reversed, c.reversed);
        ASSERT_EQ((int)picks.frames.size(), c.views);
        // View 0 is the leftmost position, the last the rightmost.
        for (int v = 1; v < c.views; ++v)
            EXPECT_GT(c.positions[(size_t)picks.frames[(size_t)v]], c.positions[(size_t)picks.frames[(size_t)v - 1]]);
        EXPECT_GT(picks.step, 0.0);
        // No other choice of frames in rail order comes closer to the targets.
        std::vector<int> order;
        for (int k = c.firstMoving; k <= c.lastMoving; ++k)
            order.push_back(k);
        if (c.reversed)
            std::reverse(order.begin(), order.end());
        double best = 1e300;
        std::vector<int> chosen;
        std::function<void(size_t)> every = [&](size_t from) {
            if ((int)chosen.size() == c.views) {
                if (chosen.front() == order.front() && chosen.back() == order.back())
                    best = std::min(best, cost(c.positions, chosen));
                return;
            }
            for (size_t j = from; j < order.size(); ++j) {
                chosen.push_back(order[j]);
                every(j + 1);
                chosen.pop_back();
            }
        };
        every(0);
        EXPECT_LE(cost(c.positions, picks.frames), best + 1e-12);
    }
}

// Frames whose position was not measured are never picked, nor count for
// the still ends or the gaps; the picks name the rail's own frames.
TEST(ViewPicks, LeavesOutFramesNotPlaced) {
    //                              0  1  2  3    4    5  6  7  8  9  10
    const std::vector<double> positions{50, 0, 0, 1, 2.5, 2.1, 3, 4, 5, 5, 0};
    const std::vector<uint8_t> placed{0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0};
    ViewPicks picks = pickViews(positions, 3, placed);
    ASSERT_TRUE(picks.error.empty()) << picks.error;
    EXPECT_EQ(picks.firstMoving, 3);
    EXPECT_EQ(picks.lastMoving, 7);
    EXPECT_FALSE(picks.reversed);
    EXPECT_EQ(picks.frames, (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(picks.wideGaps, (std::vector<int>{3, 5, 6}));
}

TEST(ViewPicks, SaysWhatARailCannotGive) {
    // Too few distinct positions for the views asked.
    ViewPicks few = pickViews({0, 0, 1, 1.01, 2, 2.02, 3, 3}, 4);
    EXPECT_EQ(few.error, "distinct");
    EXPECT_EQ(few.distinctPositions, 2);
    // A camera that stands still.
    EXPECT_EQ(pickViews({5, 5, 5, 5, 5}, 2).error, "no moving part");
    // A jump of more than half a step between neighbouring frames.
    ViewPicks fast = pickViews({0, 0, 1, 2, 3, 7, 8, 9, 10, 10}, 4);
    ASSERT_TRUE(fast.error.empty());
    EXPECT_EQ(fast.wideGaps, std::vector<int>{4});
}

} // namespace

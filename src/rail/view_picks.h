// Which frames of a rail become the views: the still ends dropped, the order
// turned so that view 0 is the leftmost position, and the frames picked as
// close as possible to evenly spaced positions. No constant speed is
// assumed anywhere: only the measured positions count.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfprep {

struct ViewPicks {
    std::string error;            // why no views could be picked; empty on success
    int firstMoving = 0, lastMoving = 0; // indices into the positions, the moving part
    bool reversed = false;        // the camera ran right to left
    int distinctPositions = 0;
    std::vector<int> frames;      // view m's index into the positions, view 0 the leftmost
    double largestError = 0.0;    // of a pick against its target, in even steps
    double step = 0.0;            // the even step, in position units
    // Neighbouring frames of the moving part more than half a step apart:
    // the lower index of each pair, in increasing order.
    std::vector<int> wideGaps;
};

// The still ends are the frames within max(0.1, 0.2 % of the span) of the
// first or the last position. Frames whose `placed` is 0 (their position
// could not be measured) are left out as if the rail had not shown them;
// without `placed`, every frame counts.
ViewPicks pickViews(const std::vector<double> &positions, int views, const std::vector<uint8_t> &placed = {});

} // namespace lfprep

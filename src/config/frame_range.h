// The frames of a sequence that one run covers.
#pragma once

namespace lfprep {

// Frames first, first + step, ... up to last, inclusive.
struct FrameRange {
    int first = 0, last = 0, step = 1;
};

} // namespace lfprep

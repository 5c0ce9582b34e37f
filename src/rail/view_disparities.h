// The disparities of a light field's scene points between neighbouring
// views, measured by tracking corners from one slice of a stack to the
// next: what "fInput auto" and "DepthRange auto" derive their values from.
#pragma once

#include "stack/image_stack.h"

#include <string>

namespace lfprep {

struct ViewDisparities {
    int points = 0;       // tracked, over all pairs measured
    // Columns per slice, positive for points in front of infinity in a
    // stack in the camera order (points move to higher columns from one
    // slice to the next).
    double median = 0.0, low = 0.0, high = 0.0; // the median, 2nd and 98th percentiles
};

// Tracks the corners of slices firstSlice .. lastSlice - 1 into the slice
// after each; every point on its own, so the result does not depend on the
// thread count.
ViewDisparities measureDisparities(const ImageStack &stack, int firstSlice, int lastSlice);

// Fewer points than this, or percentiles closer than kFlatSpread columns
// (or kFlatShare of the median, what tracking noise spreads a plane to),
// make a scene too flat to derive a depth from.
inline constexpr int kFewestDisparities = 30;
inline constexpr double kFlatSpread = 0.1;
inline constexpr double kFlatShare = 0.02;

} // namespace lfprep

// Which way the parallax of a stack runs, measured on a few rows of its
// middle views: the check that catches views read in the wrong camera order.
//
// For a row of parallel cameras read left to right (file 0 the leftmost),
// every scene point moves to lower columns from one file to the next. The
// stack stores the last file read first, so such a stack's points move to
// higher columns from one slice to the next: its shift per slice is positive.
// Read in the other order (a negative step, or files numbered right to left),
// the shift per slice is negative. The same holds in the transposed
// arrangement, and reversing the order of the files turns the sign round in
// both.
#pragma once

#include "stack/image_stack.h"

namespace lfprep {

class ParallaxEstimate {
  public:
    enum class Direction {
        Unclear,  // flat or too few views, no match, or one that does not say which way
        RightWay, // points move to higher columns from slice to slice
        Reversed, // points move to lower columns: the views run the wrong way
    };

    // Measures slices firstSlice() .. lastSlice() of the stack; the other
    // slices are not read, so a check may load only those views.
    explicit ParallaxEstimate(const ImageStack &stack);

    Direction direction() const { return result; }
    bool clear() const { return result != Direction::Unclear; }
    bool reversed() const { return result == Direction::Reversed; }

    // The dominant shift, in columns, of a scene point from one slice to the
    // next, to a fraction of a column; 0 when nothing matched. For a stack in
    // the normal arrangement a point moves -shiftPerSlice() columns from one
    // file read to the next.
    double shiftPerSlice() const { return shift; }
    // The correlation of the neighbouring slices' rows at that shift, and the
    // best one at any shift the other way (both -1 .. 1; the same when the
    // shift is 0, both 0 for flat views): the estimate is clear only when the
    // first stands well above the second.
    double correlation() const { return peak; }
    double oppositeCorrelation() const { return opposite; }
    // Rows (of all pairs of neighbouring slices measured) that matched well
    // at some shift of their own, and of these the ones whose shift has the
    // dominant sign.
    int matchedRows() const { return matched; }
    int agreeingRows() const { return agreeing; }

    // The slices measured, around the middle of a stack of numViews slices.
    static int firstSlice(int numViews);
    static int lastSlice(int numViews);

  private:
    Direction result = Direction::Unclear;
    double shift = 0.0;
    double peak = 0.0;
    double opposite = 0.0;
    int matched = 0;
    int agreeing = 0;
};

} // namespace lfprep

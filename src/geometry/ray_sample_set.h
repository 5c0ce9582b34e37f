// The rays one output view shows along an image row: point j is the ray that
// output column j samples. Generated in convenient coordinates, then carried
// into stack positions by transform() and offset() before rendering.
#pragma once

#include "geometry/ray_sample_grid.h"
#include "geometry/wml_matrix.h"

#include <memory>

namespace lfprep {

class RaySampleSet {
  public:
    // count points evenly on a segment, first and last on its ends. Note the
    // argument order.
    RaySampleSet(int count, float baseV, float extentV, float extentX, float centreV, float centreX);
    // A copy of one row (alongRow) or one column of a grid.
    RaySampleSet(const RaySampleGrid &grid, int index, bool alongRow);
    // Point i is (v, xs[i]); the caller keeps xs.
    RaySampleSet(int count, float v, const float *xs);

    RaySampleSet(const RaySampleSet &) = delete;
    RaySampleSet &operator=(const RaySampleSet &) = delete;

    // Applied in call order: the first transform is the innermost map.
    void transform(Mat2 m);
    void offset(Vec2 o);

    int getCount() const { return count; }
    const Vec2 *getPoints() const { return points.get(); }

  private:
    void generate();

    float extentV = 0.0f;
    float centreV = 0.0f;
    float extentX = 0.0f;
    float centreX = 0.0f;
    float baseV = 0.0f;
    int count;
    std::unique_ptr<Vec2[]> points;
};

} // namespace lfprep

// The rays of every sample of a sampling at once, each carried through one
// affine map: rows along v, columns along x, point (r, c) at r * cols + c.
#pragma once

#include "geometry/wml_matrix.h"

#include <memory>

namespace lfprep {

class RaySampleGrid {
  public:
    RaySampleGrid(int rows, float dRow, int cols, float dCol, const Mat2 &m, const Vec2 &offset);
    RaySampleGrid(RaySampleGrid &&) = default;
    RaySampleGrid(const RaySampleGrid &) = delete;
    RaySampleGrid &operator=(const RaySampleGrid &) = delete;

    const Vec2 *getPoints() const { return points.get(); }
    int getRows() const { return rows; }
    int getCols() const { return cols; }
    int getCount() const { return count; }

  private:
    int count;
    int rows;
    int cols;
    std::unique_ptr<Vec2[]> points;
};

} // namespace lfprep

#include "geometry/ray_sample_grid.h"

namespace lfprep {

RaySampleGrid::RaySampleGrid(int rows_, float dRow, int cols_, float dCol, const Mat2 &m, const Vec2 &offset)
    : count(rows_ > 0 && cols_ > 0 ? rows_ * cols_ : 0), rows(rows_), cols(cols_),
      points(new Vec2[count > 0 ? count : 0]) {
    // The half counts stay fractional: an even count puts its two middle
    // samples at plus and minus half a spacing.
    double halfRows = (double)(rows - 1) / 2.0, halfCols = (double)(cols - 1) / 2.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            float a = (float)(((double)r - halfRows) * (double)dRow);
            float b = (float)(((double)c - halfCols) * (double)dCol);
            points[r * cols + c] = m * Vec2(a, b) + offset;
        }
}

} // namespace lfprep

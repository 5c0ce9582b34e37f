// Ray sample grids: the centred lattice of a sampling, carried through a map
// and an offset, stored row by row.

#include "geometry/ray_sample_grid.h"
#include "geometry/ray_sample_set.h"
#include "geometry/two_plane_sampling.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lfprep::Mat2;
using lfprep::RaySampleGrid;
using lfprep::RaySampleSet;
using lfprep::TwoPlaneSampling;
using lfprep::Vec2;

struct GridCase {
  const char* name;
  Mat2 m;
  Vec2 offset;
  std::vector<Vec2> expected;  // row by row
};

// rows 3, dRow 1, cols 2, dCol 2: before the map the lattice is
// (-1, -1) (-1, 1) / (0, -1) (0, 1) / (1, -1) (1, 1).
TEST(RaySampleGrid, ThreeByTwoLatticeThroughIdentityOffsetAndSwap) {
  const std::vector<GridCase> cases = {
      {"identity",
       Mat2::identity(),
       Vec2(0.0f, 0.0f),
       {Vec2(-1, -1), Vec2(-1, 1), Vec2(0, -1), Vec2(0, 1), Vec2(1, -1), Vec2(1, 1)}},
      {"offset",
       Mat2::identity(),
       Vec2(10.0f, 20.0f),
       {Vec2(9, 19), Vec2(9, 21), Vec2(10, 19), Vec2(10, 21), Vec2(11, 19), Vec2(11, 21)}},
      {"swap then offset",
       Mat2(0.0f, 1.0f, 1.0f, 0.0f),
       Vec2(10.0f, 20.0f),
       {Vec2(9, 19), Vec2(11, 19), Vec2(9, 20), Vec2(11, 20), Vec2(9, 21), Vec2(11, 21)}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RaySampleGrid grid(3, 1.0f, 2, 2.0f, c.m, c.offset);
    ASSERT_EQ(grid.getRows(), 3);
    ASSERT_EQ(grid.getCols(), 2);
    ASSERT_EQ(grid.getCount(), 6);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(grid.getPoints()[k][0], c.expected[k][0]) << "point " << k;
      EXPECT_EQ(grid.getPoints()[k][1], c.expected[k][1]) << "point " << k;
    }
  }
}

// A reference written from the construction, with its own roundings: the
// lattice coordinates in double rounded once, the matrix product accumulated
// in double, then the float sum with the offset.
Vec2 referencePoint(int r, int c, int rows, float dRow, int cols, float dCol, const Mat2& m, const Vec2& o) {
  const float a = (float)(((double)r - (double)(rows - 1) / 2.0) * (double)dRow);
  const float b = (float)(((double)c - (double)(cols - 1) / 2.0) * (double)dCol);
  const float p0 = (float)(0.0 + (double)a * m.m[0] + (double)b * m.m[1]);
  const float p1 = (float)(0.0 + (double)a * m.m[2] + (double)b * m.m[3]);
  return Vec2(p0 + o.c[0], p1 + o.c[1]);
}

TEST(RaySampleGrid, MatchesTheReferenceAndStoresPointRCAtRTimesColsPlusC) {
  struct Case {
    int rows;
    float dRow;
    int cols;
    float dCol;
    Mat2 m;
    Vec2 offset;
  };
  const std::vector<Case> cases = {
      {4, 0.3f, 5, 0.7f, Mat2(0.3f, -1.7f, 2.2f, 0.9f), Vec2(0.1f, -4.0f)},
      {5, 0.5f, 101, 0.04f, Mat2(1.0f, 0.25f, 0.0f, 1.5f), Vec2(12.5f, 3.0f)},
      {7, 1.0f / 3.0f, 6, 1.6076951f / 47.0f, Mat2(-2.0f, 0.1f, 0.3f, 4.0f), Vec2(0.0f, 0.0f)},
      {2, 3.0f, 3, -1.0f, Mat2::identity(), Vec2(-1.0f, 1.0f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    const RaySampleGrid grid(c.rows, c.dRow, c.cols, c.dCol, c.m, c.offset);
    ASSERT_EQ(grid.getCount(), c.rows * c.cols);
    for (int r = 0; r < c.rows; ++r)
      for (int col = 0; col < c.cols; ++col) {
        const Vec2 expected = referencePoint(r, col, c.rows, c.dRow, c.cols, c.dCol, c.m, c.offset);
        const Vec2& actual = grid.getPoints()[r * c.cols + col];
        EXPECT_EQ(actual[0], expected[0]) << "(" << r << ", " << col << ")";
        EXPECT_EQ(actual[1], expected[1]) << "(" << r << ", " << col << ")";
      }
    // A view is one column, read with stride cols.
    const RaySampleSet column(grid, c.cols - 1, false);
    ASSERT_EQ(column.getCount(), c.rows);
    for (int r = 0; r < c.rows; ++r) {
      EXPECT_EQ(column.getPoints()[r][0], grid.getPoints()[r * c.cols + c.cols - 1][0]);
      EXPECT_EQ(column.getPoints()[r][1], grid.getPoints()[r * c.cols + c.cols - 1][1]);
    }
  }
}

// The half count is not truncated: an even count puts its middle pair at
// plus and minus half a spacing, an odd one its middle sample at 0, and
// the lattice is symmetric about the origin.
TEST(RaySampleGrid, LatticeIsCentredOnTheOrigin) {
  for (int n : {1, 2, 3, 4, 7, 10}) {
    SCOPED_TRACE(n);
    const RaySampleGrid grid(n, 0.5f, n, 0.25f, Mat2::identity(), Vec2(0.0f, 0.0f));
    const Vec2* p = grid.getPoints();
    for (int i = 0; i < n; ++i) {
      const int mirror = n - 1 - i;
      EXPECT_EQ(p[i * n][0], -p[mirror * n][0]);  // along rows (v)
      EXPECT_EQ(p[i][1], -p[mirror][1]);          // along columns (x)
    }
    if (n % 2 == 0) {
      EXPECT_EQ(p[(n / 2) * n][0], 0.25f);
      EXPECT_EQ(p[n / 2][1], 0.125f);
    } else {
      EXPECT_EQ(p[(n / 2) * n][0], 0.0f);
      EXPECT_EQ(p[n / 2][1], 0.0f);
    }
  }
}

TEST(RaySampleGrid, OneRowHasNoVAndEmptyGridsHaveNoPoints) {
  for (float dRow : {0.0f, 7.5f, -3.0f, 1e30f}) {
    const RaySampleGrid grid(1, dRow, 4, 1.0f, Mat2::identity(), Vec2(0.0f, 0.0f));
    ASSERT_EQ(grid.getCount(), 4);
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(grid.getPoints()[c][0], 0.0f) << "dRow " << dRow;
      EXPECT_EQ(grid.getPoints()[c][1], (float)c - 1.5f);
    }
  }
  EXPECT_EQ(RaySampleGrid(0, 1.0f, 5, 1.0f, Mat2::identity(), Vec2(0.0f, 0.0f)).getCount(), 0);
  EXPECT_EQ(RaySampleGrid(5, 1.0f, 0, 1.0f, Mat2::identity(), Vec2(0.0f, 0.0f)).getCount(), 0);
}

// makeGrid places the sampling's nV x nX samples with its own spacings.
TEST(RaySampleGrid, MakeGridUsesTheSamplingsCountsAndSpacings) {
  const TwoPlaneSampling display(5, 2.0f, 101, 4.0f, 3.0f);  // dV 0.5, dX 0.04
  const Mat2 m(1.0f, 0.5f, -0.25f, 2.0f);
  const Vec2 o(3.0f, -1.0f);
  const RaySampleGrid grid = display.makeGrid(m, o);
  ASSERT_EQ(grid.getRows(), 5);
  ASSERT_EQ(grid.getCols(), 101);
  ASSERT_EQ(grid.getCount(), 505);
  const RaySampleGrid direct(5, 0.5f, 101, 0.04f, m, o);
  for (int k = 0; k < 505; ++k) {
    EXPECT_EQ(grid.getPoints()[k][0], direct.getPoints()[k][0]) << k;
    EXPECT_EQ(grid.getPoints()[k][1], direct.getPoints()[k][1]) << k;
  }
  // Under the identity, corners are the extents' ends.
  const RaySampleGrid plain = display.makeGrid(Mat2::identity(), Vec2(0.0f, 0.0f));
  EXPECT_EQ(plain.getPoints()[0][0], -1.0f);
  EXPECT_EQ(plain.getPoints()[0][1], -2.0f);
  EXPECT_EQ(plain.getPoints()[504][0], 1.0f);
  EXPECT_EQ(plain.getPoints()[504][1], 2.0f);
  EXPECT_EQ(plain.getPoints()[2 * 101 + 50][0], 0.0f);
  EXPECT_EQ(plain.getPoints()[2 * 101 + 50][1], 0.0f);
}

}  // namespace

// Ray sample sets: evenly spaced lines of rays, lines taken out of a grid,
// constant-v sets, and the order in which maps apply.

#include "geometry/ray_sample_grid.h"
#include "geometry/ray_sample_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using lfprep::Mat2;
using lfprep::RaySampleGrid;
using lfprep::RaySampleSet;
using lfprep::Vec2;

uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void expectPoints(const RaySampleSet& set, const std::vector<Vec2>& expected) {
  ASSERT_EQ(set.getCount(), (int)expected.size());
  for (int i = 0; i < set.getCount(); ++i) {
    EXPECT_EQ(set.getPoints()[i][0], expected[i][0]) << "point " << i;
    EXPECT_EQ(set.getPoints()[i][1], expected[i][1]) << "point " << i;
  }
}

// ---- Line constructor ----------------------------------------------------

struct LineCase {
  const char* name;
  int count;
  float baseV, extentV, extentX, centreV, centreX;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// The points as the line generation defines them, computed so that no
// optimiser can drop a rounding: each stored float passes through a volatile,
// so it is read back from memory as a float before it enters the next
// product.
std::vector<Vec2> referenceLine(const LineCase& c) {
  volatile float stepV = (float)((double)c.extentV / (double)(c.count - 1));
  volatile float stepX = (float)((double)c.extentX / (double)(c.count - 1));
  volatile float halfV = (float)((double)c.extentV / 2.0);
  volatile float halfX = (float)((double)c.extentX / 2.0);
  std::vector<Vec2> points;
  for (int i = 0; i < c.count; ++i) {
    volatile float v = (float)((double)c.baseV + (double)c.centreV - (double)halfV + (double)i * (double)stepV);
    volatile float x = (float)((double)c.centreX - (double)halfX + (double)i * (double)stepX);
    points.emplace_back(v, x);
  }
  return points;
}

// The same points with the steps left in double: what the line generation
// produces when an optimiser drops the roundings of the steps.
std::vector<Vec2> unroundedStepLine(const LineCase& c) {
  volatile double stepV = (double)c.extentV / (double)(c.count - 1);
  volatile double stepX = (double)c.extentX / (double)(c.count - 1);
  volatile float halfV = (float)((double)c.extentV / 2.0);
  volatile float halfX = (float)((double)c.extentX / 2.0);
  std::vector<Vec2> points;
  for (int i = 0; i < c.count; ++i) {
    volatile float v = (float)((double)c.baseV + (double)c.centreV - (double)halfV + (double)i * stepV);
    volatile float x = (float)((double)c.centreX - (double)halfX + (double)i * stepX);
    points.emplace_back(v, x);
  }
  return points;
}

class LineConstructor : public testing::TestWithParam<LineCase> {};

TEST_P(LineConstructor, MatchesTheReferenceBitForBit) {
  const LineCase& c = GetParam();
  // The parameters reach the constructor at run time, as they do in a run.
  volatile int count = c.count;
  volatile float baseV = c.baseV, extentV = c.extentV, extentX = c.extentX, centreV = c.centreV,
                 centreX = c.centreX;
  const RaySampleSet set(count, baseV, extentV, extentX, centreV, centreX);
  const std::vector<Vec2> expected = referenceLine(c);
  ASSERT_EQ(set.getCount(), c.count);
  for (int i = 0; i < c.count; ++i) {
    EXPECT_EQ(bitsOf(set.getPoints()[i][0]), bitsOf(expected[i][0])) << "v of point " << i;
    EXPECT_EQ(bitsOf(set.getPoints()[i][1]), bitsOf(expected[i][1])) << "x of point " << i;
  }
}

// With extent 1.6076951 over 47 intervals, keeping the step in double moves
// several points by an ulp. This is the shape in which g++'s SLP vectoriser
// silently keeps a stored float in double, so these cases are the proof that
// the library is built in a way that keeps the step's rounding.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineConstructor,
    testing::Values(LineCase{"vectoriserTrap", 48, 0.0f, 1.6076951f, 1.6076951f, 0.0f, 0.0f},
                    LineCase{"vectoriserTrapFromZero", 48, 0.0f, 1.6076951f, 1.6076951f, 1.6076951f / 2.0f, 1.6076951f / 2.0f},
                    LineCase{"vectoriserTrapShifted", 48, 3.25f, 1.6076951f, 1.6076951f, -0.5f, 0.125f},
                    LineCase{"sheared", 48, 0.3f, 0.0f, 1.6076951f, 0.0f, 0.3f},
                    LineCase{"displayRow", 201, -1.1f, 0.0f, 2.2360680f, 0.0f, -1.1f},
                    LineCase{"thirds", 4, 0.1f, 1.0f, -1.0f, 0.2f, 0.7f},
                    LineCase{"two", 2, 0.0f, 3.0f, 5.0f, 0.0f, 0.0f}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LineConstructor, TheTrapCaseSeparatesRoundedFromUnroundedSteps) {
  const LineCase c{"vectoriserTrap", 48, 0.0f, 1.6076951f, 1.6076951f, 1.6076951f / 2.0f, 1.6076951f / 2.0f};
  const std::vector<Vec2> rounded = referenceLine(c), unrounded = unroundedStepLine(c);
  int differing = 0;
  for (int i = 0; i < c.count; ++i) differing += rounded[i][1] != unrounded[i][1];
  EXPECT_GT(differing, 0);

  // The reference is the literal product of i and the float step.
  volatile float step = (float)(1.6076951 / 47.0);
  const RaySampleSet set(48, 0.0f, 1.6076951f, 1.6076951f, 1.6076951f / 2.0f, 1.6076951f / 2.0f);
  for (int i = 0; i < 48; ++i) {
    const float expected = (float)((double)i * (double)step);
    EXPECT_EQ(set.getPoints()[i][0], expected) << "point " << i;
    EXPECT_EQ(set.getPoints()[i][1], expected) << "point " << i;
  }
}

// The smallest loop known to lose the rounding of a stored float under g++'s
// SLP vectoriser. This file is compiled with the project's own options, so a
// build that drops the option guarding against it fails here even while the
// library's loops happen not to be vectorised.
[[gnu::noinline]] void stepProducts(const float* extents, int n, float* out) {
  float s0 = (float)((double)extents[0] / (double)(n - 1));
  float s1 = (float)((double)extents[1] / (double)(n - 1));
  for (int i = 0; i < n; i++) {
    out[2 * i] = (float)((double)i * (double)s0);
    out[2 * i + 1] = (float)((double)i * (double)s1);
  }
}

TEST(LineConstructor, TheBuildKeepsStoredFloatsRoundedInVectorisedLoops) {
  for (int n : {47, 48}) {
    const float extents[2] = {1.6076951f, 1.6076951f};
    std::vector<float> out(2 * n);
    stepProducts(extents, n, out.data());
    volatile float step = (float)(1.6076951 / (double)(n - 1));
    for (int i = 0; i < n; ++i) {
      const float expected = (float)((double)i * (double)step);
      EXPECT_EQ(bitsOf(out[2 * i]), bitsOf(expected)) << "n " << n << " point " << i;
      EXPECT_EQ(bitsOf(out[2 * i + 1]), bitsOf(expected)) << "n " << n << " point " << i;
    }
  }
}

TEST(LineConstructor, ExamplesWithExactSteps) {
  // count, baseV, extentV, extentX, centreV, centreX
  expectPoints(RaySampleSet(5, 1.0f, 0.0f, 4.0f, 0.0f, 0.0f),
               {Vec2(1.0f, -2.0f), Vec2(1.0f, -1.0f), Vec2(1.0f, 0.0f), Vec2(1.0f, 1.0f), Vec2(1.0f, 2.0f)});
  expectPoints(RaySampleSet(3, 0.0f, 2.0f, 2.0f, 1.0f, 5.0f), {Vec2(0.0f, 4.0f), Vec2(1.0f, 5.0f), Vec2(2.0f, 6.0f)});
  // baseV and centreV both shift v; only centreX shifts x.
  expectPoints(RaySampleSet(3, 10.0f, 2.0f, 4.0f, -3.0f, 0.5f),
               {Vec2(6.0f, -1.5f), Vec2(7.0f, 0.5f), Vec2(8.0f, 2.5f)});
}

// A line starts and ends on the segment's ends and stays evenly spaced.
TEST(LineConstructor, EndsOnTheSegmentAndIsEvenlySpaced) {
  const RaySampleSet set(101, 0.5f, 3.0f, -6.0f, 0.25f, 2.0f);
  const Vec2* p = set.getPoints();
  EXPECT_FLOAT_EQ(p[0][0], 0.5f + 0.25f - 1.5f);
  EXPECT_FLOAT_EQ(p[0][1], 2.0f + 3.0f);
  EXPECT_FLOAT_EQ(p[100][0], 0.5f + 0.25f + 1.5f);
  EXPECT_FLOAT_EQ(p[100][1], 2.0f - 3.0f);
  for (int i = 1; i < 101; ++i) {
    EXPECT_NEAR(p[i][0] - p[i - 1][0], 0.03, 1e-6);
    EXPECT_NEAR(p[i][1] - p[i - 1][1], -0.06, 1e-6);
  }
}

// ---- Other constructors --------------------------------------------------

TEST(GridLineConstructor, CopiesOneColumnTopToBottomOrOneRowLeftToRight) {
  // 3 rows, 4 columns; point (r, c) = (r - 1, 2c - 3).
  auto grid = std::make_unique<RaySampleGrid>(3, 1.0f, 4, 2.0f, Mat2::identity(), Vec2(0.0f, 0.0f));
  const RaySampleSet column(*grid, 2, false);
  const RaySampleSet row(*grid, 1, true);
  const RaySampleSet firstColumn(*grid, 0, false);
  grid.reset();  // the sets hold copies

  expectPoints(column, {Vec2(-1.0f, 1.0f), Vec2(0.0f, 1.0f), Vec2(1.0f, 1.0f)});
  expectPoints(row, {Vec2(0.0f, -3.0f), Vec2(0.0f, -1.0f), Vec2(0.0f, 1.0f), Vec2(0.0f, 3.0f)});
  expectPoints(firstColumn, {Vec2(-1.0f, -3.0f), Vec2(0.0f, -3.0f), Vec2(1.0f, -3.0f)});
}

TEST(ConstantVConstructor, PairsTheVWithEachXAndCopiesThem) {
  std::vector<float> xs = {0.0f, 1.0f, 2.0f};
  const RaySampleSet set(3, 2.5f, xs.data());
  xs.assign(3, -7.0f);  // the caller keeps its array
  expectPoints(set, {Vec2(2.5f, 0.0f), Vec2(2.5f, 1.0f), Vec2(2.5f, 2.0f)});
}

// ---- Maps ----------------------------------------------------------------

TEST(RaySampleSetMaps, ApplyInCallOrder) {
  const float one[1] = {1.0f};
  {
    RaySampleSet set(1, 1.0f, one);
    set.transform(Mat2(2.0f, 0.0f, 0.0f, 3.0f));
    set.offset(Vec2(1.0f, 1.0f));
    expectPoints(set, {Vec2(3.0f, 4.0f)});
  }
  {
    RaySampleSet set(1, 1.0f, one);
    set.offset(Vec2(1.0f, 1.0f));
    set.transform(Mat2(2.0f, 0.0f, 0.0f, 3.0f));
    expectPoints(set, {Vec2(4.0f, 6.0f)});
  }
  {
    // The first transform is the innermost map: scale(2, 3) · swap.
    const float zero[1] = {0.0f};
    RaySampleSet set(1, 1.0f, zero);
    set.transform(Mat2(0.0f, 1.0f, 1.0f, 0.0f));
    set.transform(Mat2(2.0f, 0.0f, 0.0f, 3.0f));
    expectPoints(set, {Vec2(0.0f, 3.0f)});
  }
}

// transform is the matrix-vector product and offset the vector sum, point by
// point, for every point of the set.
TEST(RaySampleSetMaps, EveryPointGoesThroughTheSameMap) {
  const Mat2 m(0.3f, -1.7f, 2.2f, 0.9f);
  const Vec2 o(0.1f, -4.0f);
  RaySampleSet set(48, 0.2f, 1.6076951f, 2.5f, -0.3f, 0.7f);
  const RaySampleSet original(48, 0.2f, 1.6076951f, 2.5f, -0.3f, 0.7f);
  set.transform(m);
  set.offset(o);
  ASSERT_EQ(set.getCount(), 48);
  for (int i = 0; i < 48; ++i) {
    const Vec2 expected = m * original.getPoints()[i] + o;
    EXPECT_EQ(set.getPoints()[i][0], expected[0]) << "point " << i;
    EXPECT_EQ(set.getPoints()[i][1], expected[1]) << "point " << i;
  }
}

}  // namespace

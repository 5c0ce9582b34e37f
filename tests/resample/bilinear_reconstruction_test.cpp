// reconstructBilinear and renderBilinear: stored pixels at integral
// positions, black rays, the line of a disparity, and wrapping into the
// neighbouring slices.
#include "resample/bilinear_reconstruction.h"

#include "stack_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lfprep::ImageStack;
using lfprep::Vec2;
using lfprep::Vec3;

bool isBlack(const Vec3& c) { return c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f; }

std::string show(const Vec3& c) {
  std::ostringstream text;
  text << "(" << c[0] << ", " << c[1] << ", " << c[2] << ")";
  return text.str();
}

// With zero disparity or none needed, an integral ray reads its own sample,
// the last slice and the last column included: the neighbours beyond them
// carry no weight.
TEST(BilinearReconstruction, IntegralPositionsReturnTheStoredPixel) {
  auto stack = lftest::randomStack(5, 8, 3, 51u);
  for (float disparity : {0.0f, 1.0f, -2.0f, 0.37f})
    for (bool wrap : {false, true})
      for (int s = 0; s < 5; ++s)
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 8; ++x) {
            Vec3 got = lfprep::reconstructBilinear(*stack, (float)s, (float)x, disparity, y, wrap);
            ASSERT_TRUE(lftest::sameBits(got, stack->getPixel(s, x, y)))
                << "slice " << s << " column " << x << " row " << y << " disparity " << disparity << " wrap "
                << wrap << ": " << show(got);
          }
}

TEST(BilinearReconstruction, RaysWithAWeightedNeighbourOutsideAreBlack) {
  auto stack = lftest::uniformStack(5, 8, 2, qRgb(90, 120, 250));
  struct Case {
    const char* name;
    float v, x, disparity;
    bool alsoWithWrap;  // the slice itself is outside, so wrapping cannot help
  };
  const Case cases[] = {
      {"v = -0.5", -0.5f, 3.0f, 0.0f, true},
      {"v = -1", -1.0f, 3.0f, 0.0f, true},
      {"v = -0.001", -0.001f, 3.0f, 0.0f, true},
      {"v = -2.75", -2.75f, 3.5f, 0.0f, true},
      {"between the last slice and the one after", 4.5f, 3.0f, 0.0f, true},
      {"beyond the last slice", 5.0f, 3.0f, 0.0f, true},
      {"between the last column and the one after", 2.0f, 7.5f, 0.0f, false},
      {"left of column 0", 2.0f, -0.5f, 0.0f, false},
      {"just left of column 0", 2.0f, -0.001f, 0.0f, false},
      {"disparity moves slice s1 left of column 0", 1.5f, 0.2f, 1.0f, false},
      {"disparity moves slice s1 beyond the last column", 1.5f, 6.8f, -1.0f, false},
      {"disparity moves slice s0 beyond the last column", 2.5f, 7.0f, 0.5f, false},
      {"far outside", 2.0f, 1000.0f, 0.0f, false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, c.v, c.x, c.disparity, 1, false))) << c.name;
    if (c.alsoWithWrap) {
      EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, c.v, c.x, c.disparity, 1, true))) << c.name;
    }
  }
  // Rays inside interpolate a uniform stack to its colour.
  for (Vec2 p : {Vec2(0.0f, 0.0f), Vec2(3.25f, 6.5f), Vec2(4.0f, 7.0f), Vec2(0.9f, 0.1f)}) {
    Vec3 got = lfprep::reconstructBilinear(*stack, p[0], p[1], 0.0f, 0, false);
    EXPECT_NEAR(got[0], 90.0f, 1e-4);
    EXPECT_NEAR(got[1], 120.0f, 1e-4);
    EXPECT_NEAR(got[2], 250.0f, 1e-4);
  }
}

// On slice s the line passes through column x - (s - v) disparity. A stack
// that is constant along such lines (a linear ramp a j + b s with
// disparity b / a) is reconstructed exactly along them, at any fractional
// ray; a line of the wrong sign or position would mix different values.
TEST(BilinearReconstruction, DisparityMovesTheLine) {
  struct Ramp {
    int a, b, base;
  };
  const Ramp ramps[] = {{2, 3, 10}, {2, -3, 40}, {1, 2, 0}, {4, 1, 5}};
  std::mt19937 random(61u);
  for (const Ramp& ramp : ramps) {
    SCOPED_TRACE("ramp " + std::to_string(ramp.a) + " j + " + std::to_string(ramp.b) + " s");
    auto stack = lftest::makeStack(5, 40, 1, [&](int s, int x, int) {
      int value = ramp.base + ramp.a * x + ramp.b * s;
      return qRgb(value, 255 - value, value / 2 * 2);
    });
    float disparity = (float)ramp.b / (float)ramp.a;
    std::uniform_real_distribution<float> v(0.0f, 3.999f), x(8.0f, 30.0f);
    for (int i = 0; i < 300; ++i) {
      float rv = v(random), rx = x(random);
      Vec3 got = lfprep::reconstructBilinear(*stack, rv, rx, disparity, 0, false);
      double expected = ramp.base + ramp.a * (double)rx + ramp.b * (double)rv;
      ASSERT_NEAR(got[0], expected, 2e-4 * expected + 1e-4) << rv << ", " << rx;
      ASSERT_NEAR(got[1], 255.0 - expected, 2e-4 * expected + 1e-4) << rv << ", " << rx;
    }
  }
}

TEST(BilinearReconstruction, WrapExamples) {
  const int w = 6;
  for (int numViews : {4, 5}) {
    SCOPED_TRACE(std::to_string(numViews) + " slices");
    auto stack = lftest::randomStack(numViews, w, 2, 71u + numViews);
    // Half of column 0 of slice 2 and half of the last column of slice 3.
    Vec3 got = lfprep::reconstructBilinear(*stack, 2.0f, -0.5f, 0.0f, 1, true);
    Vec3 a = stack->getPixel(2, 0, 1), b = stack->getPixel(3, w - 1, 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], (a[ch] + b[ch]) / 2.0f) << "channel " << ch;
    EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, 2.0f, -0.5f, 0.0f, 1, false)));
  }
  auto stack = lftest::randomStack(5, w, 2, 73u);
  // Columns 2W + 3 and 2W + 4 of slice 4 are read on slice 2.
  Vec3 got = lfprep::reconstructBilinear(*stack, 4.0f, 2.0f * w + 3.25f, 0.0f, 0, true);
  Vec3 c3 = stack->getPixel(2, 3, 0), c4 = stack->getPixel(2, 4, 0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], (float)(0.75 * c3[ch] + 0.25 * c4[ch])) << "channel " << ch;
  // One slice width to the right of slice 1 is slice 0.
  got = lfprep::reconstructBilinear(*stack, 1.0f, w + 1.5f, 0.0f, 1, true);
  Vec3 d1 = stack->getPixel(0, 1, 1), d2 = stack->getPixel(0, 2, 1);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], (d1[ch] + d2[ch]) / 2.0f) << "channel " << ch;
  // The line of slice s1 = 2 runs left of column 0 and continues on slice 3.
  got = lfprep::reconstructBilinear(*stack, 1.5f, 0.25f, 1.0f, 0, true);
  for (int ch = 0; ch < 3; ++ch) {
    double slice1 = 0.75 * stack->getPixel(1, 1, 0)[ch] + 0.25 * stack->getPixel(1, 0, 0)[ch];
    double slice2 = 0.25 * stack->getPixel(3, w - 1, 0)[ch] + 0.75 * stack->getPixel(2, 0, 0)[ch];
    EXPECT_EQ(got[ch], (float)(0.5 * slice1 + 0.5 * slice2)) << "channel " << ch;
  }
  // Wrapping past the first slice leaves the stack.
  EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, 0.0f, w + 0.5f, 0.0f, 0, true)));
  EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, 4.0f, -0.5f, 0.0f, 0, true)));
}

// With wrapping the slices of a row form one long row: column c of slice s
// is column c - W floor(c / W) of slice s - floor(c / W), for every c.
TEST(BilinearReconstruction, WrapReadsTheUnrolledRow) {
  const int n = 6, w = 5;
  auto stack = lftest::randomStack(n, w, 2, 79u);
  std::mt19937 random(83u);
  std::uniform_real_distribution<float> xs(-3.0f * w, 3.0f * w);
  int black = 0, inside = 0;
  for (int i = 0; i < 600; ++i) {
    int s = (int)(random() % n), row = (int)(random() % 2);
    float x = xs(random);
    double a0 = std::floor((double)x);
    double wa1 = (float)(1.0 - (a0 + 1.0 - x)), wa0 = (float)(1.0 - wa1);
    bool outside = false;
    double expected[3] = {0.0, 0.0, 0.0};
    for (auto [column, weight] : {std::pair<double, double>(a0 + 1.0, wa1), std::pair<double, double>(a0, wa0)}) {
      if (weight == 0.0) continue;
      int turns = (int)std::floor(column / w);
      int slice = s - turns, c = (int)column - w * turns;
      if (slice < 0 || slice >= n) {
        outside = true;
        continue;
      }
      for (int ch = 0; ch < 3; ++ch) expected[ch] += stack->getPixel(slice, c, row)[ch] * weight;
    }
    Vec3 got = lfprep::reconstructBilinear(*stack, (float)s, x, 0.0f, row, true);
    if (outside) {
      ++black;
      ASSERT_TRUE(isBlack(got)) << s << ", " << x;
      continue;
    }
    ++inside;
    for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], expected[ch], 1e-3) << s << ", " << x << " channel " << ch;
  }
  EXPECT_GT(black, 20);
  EXPECT_GT(inside, 200);
}

// Columns one, two and three slice widths to either side, exact multiples
// among them, read on slice 4 of nine. Each case lists the neighbours that
// carry weight, as (slice, column, weight) after the wrap.
TEST(BilinearReconstruction, WrapByFloorDivision) {
  const int w = 6, n = 9, s = 4;
  auto stack = lftest::randomStack(n, w, 2, 101u);
  struct Read {
    int slice, column;
    double weight;
  };
  struct Case {
    float x;
    std::vector<Read> reads;
  };
  const Case cases[] = {
      {-1.0f, {{5, 5, 1.0}}},
      {-6.0f, {{5, 0, 1.0}}},
      {-6.5f, {{5, 0, 0.5}, {6, 5, 0.5}}},
      {-9.0f, {{6, 3, 1.0}}},
      {-12.0f, {{6, 0, 1.0}}},
      {-13.0f, {{7, 5, 1.0}}},
      {6.0f, {{3, 0, 1.0}}},
      {15.0f, {{2, 3, 1.0}}},
  };
  for (const Case& c : cases)
    for (int row = 0; row < 2; ++row) {
      Vec3 got = lfprep::reconstructBilinear(*stack, (float)s, c.x, 0.0f, row, true);
      for (int ch = 0; ch < 3; ++ch) {
        double expected = 0.0;
        for (const Read& r : c.reads) expected += stack->getPixel(r.slice, r.column, row)[ch] * r.weight;
        EXPECT_EQ(got[ch], (float)expected) << "column " << c.x << " row " << row << " channel " << ch;
      }
    }
  // Past the last slice to the left, past the first to the right: black.
  EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, (float)s, -5.0f * w, 0.0f, 0, true)));
  EXPECT_TRUE(isBlack(lfprep::reconstructBilinear(*stack, (float)s, 5.0f * w, 0.0f, 0, true)));
}

TEST(BilinearReconstruction, RenderIsReconstructionPerPixel) {
  auto stack = lftest::randomStack(6, 11, 4, 89u);
  std::mt19937 random(97u);
  std::uniform_real_distribution<float> v(-1.0f, 6.5f), x(-12.0f, 24.0f);
  std::vector<Vec2> points;
  for (int i = 0; i < 150; ++i) points.push_back(Vec2(v(random), x(random)));
  for (int s = 0; s < 6; ++s) points.push_back(Vec2((float)s, 10.0f));
  auto samples = lftest::sampleSet(points);
  for (float disparity : {0.0f, 0.8f, -2.3f})
    for (bool wrap : {false, true}) {
      SCOPED_TRACE("disparity " + std::to_string(disparity) + (wrap ? " with wrap" : ""));
      QImage image = lfprep::renderBilinear(*stack, *samples, disparity, wrap);
      ASSERT_EQ(image.width(), (int)points.size());
      ASSERT_EQ(image.height(), 4);
      ASSERT_EQ(image.format(), QImage::Format_RGB32);
      int blackPixels = 0;
      for (int y = 0; y < 4; ++y)
        for (int j = 0; j < image.width(); ++j) {
          Vec3 c = lfprep::reconstructBilinear(*stack, points[j][0], points[j][1], disparity, y, wrap);
          blackPixels += isBlack(c);
          QRgb want = qRgb((int)c[0], (int)c[1], (int)c[2]);  // channels lie in [0, 255]
          ASSERT_EQ(image.pixel(j, y), want) << "sample " << j << " row " << y;
        }
      EXPECT_GT(blackPixels, 0);
      EXPECT_LT(blackPixels, 4 * image.width());
      // A view kept in memory renders packed, with the same pixels.
      QImage packed = lfprep::renderBilinear(*stack, *samples, disparity, wrap, QImage::Format_RGB888);
      ASSERT_EQ(packed.format(), QImage::Format_RGB888);
      EXPECT_EQ(packed, image.convertToFormat(QImage::Format_RGB888));
    }
}

}  // namespace

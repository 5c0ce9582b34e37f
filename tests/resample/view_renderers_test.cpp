// FilterTaps, renderFiltered and renderStewart against per-pixel
// reconstructFiltered, and the Stewart renderer's clamps.
#include "resample/view_renderers.h"

#include "resample/filter_taps.h"
#include "resample/filtered_reconstruction.h"
#include "stack_fixture.h"
#include "test_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using lfprep::GaussianFilter;
using lfprep::ImageStack;
using lfprep::Vec2;
using lfprep::Vec3;

// Truncation toward zero; not finite or outside the 32-bit range gives the
// smallest 32-bit integer.
int32_t truncated(float value) {
  double d = value;
  return d > -2147483649.0 && d < 2147483648.0 ? (int32_t)std::trunc(d) : std::numeric_limits<int32_t>::min();
}

// The single-filter conversion: clamped at the top only; qRgb keeps the low
// 8 bits.
int filteredChannel(float value) {
  int32_t n = truncated(value);
  return n >= 256 ? 255 : n;
}

// The Stewart conversion, step by step: clamp at the top, convert again and
// clamp at the bottom, truncate once more.
int stewartReference(float value) {
  if (truncated(value) >= 256) value = 255.0f;
  if (truncated(value) < 0) value = 0.0f;
  return truncated(value);
}

// Sample positions over the stack and beyond it, and a few far outside.
std::vector<Vec2> samplePositions(const ImageStack& stack, uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> v(-2.0f, (float)stack.getNumViews() + 1.0f);
  std::uniform_real_distribution<float> x(-3.0f, (float)stack.getWidth() + 2.0f);
  std::vector<Vec2> points;
  for (int i = 0; i < count; ++i) points.push_back(Vec2(v(random), x(random)));
  points.insert(points.begin() + count / 3, Vec2(-100.0f, 5.0f));
  points.insert(points.begin() + count / 2, Vec2(3.0f, 1000.0f));
  points.push_back(Vec2(500.0f, -500.0f));
  points.push_back(Vec2(2.0f, 3.0f));
  return points;
}

bool isFar(const Vec2& p) { return std::fabs(p[0]) >= 100.0f || std::fabs(p[1]) >= 500.0f; }

void expectBlackColumn(const QImage& image, int column) {
  for (int y = 0; y < image.height(); ++y) ASSERT_EQ(image.pixel(column, y), qRgb(0, 0, 0)) << column << ", " << y;
}

TEST(FilterTaps, ReproduceReconstructFilteredToTheBit) {
  auto stack = lftest::randomStack(7, 23, 4, 23u);
  std::vector<Vec2> points = samplePositions(*stack, 2u, 300);
  auto samples = lftest::sampleSet(points);
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    lfprep::FilterTaps taps(*stack, *samples, c.filter);
    for (int j = 0; j < samples->getCount(); ++j)
      for (int y = 0; y < stack->getHeight(); ++y) {
        Vec3 want = lfprep::reconstructFiltered(*stack, points[j][0], points[j][1], c.filter, y);
        ASSERT_TRUE(lftest::sameBits(taps.reconstruct(j, y), want)) << "sample " << j << " row " << y;
      }
  }
}

// Blocks of rows, on the vector path where the processor has one, give the
// bits of one row at a time; 19 rows hold blocks at every start.
TEST(FilterTaps, RowBlocksReproduceSingleRowsToTheBit) {
  constexpr int kRows = lfprep::FilterTaps::kWideRows;
  auto stack = lftest::randomStack(6, 17, 19, 41u);
  std::vector<Vec2> points = samplePositions(*stack, 9u, 120);
  auto samples = lftest::sampleSet(points);
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    lfprep::FilterTaps taps(*stack, *samples, c.filter);
    SCOPED_TRACE(taps.usesWideRows() ? "vector path" : "scalar path");
    for (int j = 0; j < samples->getCount(); ++j)
      for (int y = 0; y + kRows <= stack->getHeight(); ++y) {
        Vec3 block[kRows];
        taps.reconstructRows<kRows>(j, y, block);
        for (int r = 0; r < kRows; ++r)
          ASSERT_TRUE(lftest::sameBits(block[r], taps.reconstruct(j, y + r)))
              << "sample " << j << " rows from " << y << ", row " << y + r;
      }
  }
}

TEST(ViewRenderers, RenderFilteredIsReconstructFilteredPerPixel) {
  auto stack = lftest::randomStack(7, 23, 11, 29u);  // a whole block of rows and a rest
  std::vector<Vec2> points = samplePositions(*stack, 4u, 200);
  auto samples = lftest::sampleSet(points);
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    QImage image = lfprep::renderFiltered(*stack, *samples, c.filter);
    ASSERT_EQ(image.width(), (int)points.size());
    ASSERT_EQ(image.height(), stack->getHeight());
    ASSERT_EQ(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
      for (int j = 0; j < image.width(); ++j) {
        Vec3 colour = lfprep::reconstructFiltered(*stack, points[j][0], points[j][1], c.filter, y);
        QRgb want = qRgb(filteredChannel(colour[0]), filteredChannel(colour[1]), filteredChannel(colour[2]));
        ASSERT_EQ(image.pixel(j, y), want) << "sample " << j << " row " << y;
      }
    for (int j = 0; j < image.width(); ++j)
      if (isFar(points[j])) expectBlackColumn(image, j);
  }
}

TEST(ViewRenderers, RenderStewartIsTheClampedCombinationPerPixel) {
  auto stack = lftest::randomStack(7, 23, 11, 31u);
  std::vector<Vec2> points = samplePositions(*stack, 6u, 200);
  auto samples = lftest::sampleSet(points);
  std::vector<lftest::FilterCase> filters = lftest::filterCases();
  struct Triple {
    int b, w, wb;
  };
  // Narrow plus narrow minus wide overshoots on a random stack at both ends.
  const Triple triples[] = {{3, 0, 4}, {1, 2, 6}, {5, 7, 1}};
  int clampedHigh = 0, clampedLow = 0;
  for (const Triple& t : triples) {
    const GaussianFilter &b = filters[t.b].filter, &w = filters[t.w].filter, &wb = filters[t.wb].filter;
    SCOPED_TRACE(filters[t.b].name + " + " + filters[t.w].name + " - " + filters[t.wb].name);
    QImage image = lfprep::renderStewart(*stack, *samples, b, w, wb);
    ASSERT_EQ(image.width(), (int)points.size());
    ASSERT_EQ(image.height(), stack->getHeight());
    for (int y = 0; y < image.height(); ++y)
      for (int j = 0; j < image.width(); ++j) {
        float v = points[j][0], x = points[j][1];
        Vec3 bs = lfprep::reconstructFiltered(*stack, v, x, b, y);
        Vec3 ws = lfprep::reconstructFiltered(*stack, v, x, w, y);
        Vec3 wbs = lfprep::reconstructFiltered(*stack, v, x, wb, y);
        int channel[3];
        for (int ch = 0; ch < 3; ++ch) {
          float s = (float)((float)(bs[ch] + ws[ch]) - wbs[ch]);
          channel[ch] = stewartReference(s);
          if (std::isfinite(s) && std::fabs(s) < 1e30f) {
            clampedHigh += s >= 256.0f;
            clampedLow += s <= -1.0f;
          }
        }
        ASSERT_EQ(image.pixel(j, y), qRgb(channel[0], channel[1], channel[2])) << "sample " << j << " row " << y;
      }
    for (int j = 0; j < image.width(); ++j)
      if (isFar(points[j])) expectBlackColumn(image, j);
  }
  EXPECT_GT(clampedHigh, 0);
  EXPECT_GT(clampedLow, 0);
}

// (c + c) - c is c exactly in float, and a ray without support is black
// either way, so three identical filters give the single-filter image.
TEST(ViewRenderers, StewartWithThreeIdenticalFiltersIsRenderFiltered) {
  auto stack = lftest::randomStack(7, 23, 4, 37u);
  auto samples = lftest::sampleSet(samplePositions(*stack, 8u, 150));
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    QImage filtered = lfprep::renderFiltered(*stack, *samples, c.filter);
    QImage stewart = lfprep::renderStewart(*stack, *samples, c.filter, c.filter, c.filter);
    EXPECT_EQ(stewart, filtered);
  }
}

// Views kept in memory render packed: the same bytes as the 32-bit image
// packed afterwards, rays without support (black) and rows past the last
// full block of rows included.
TEST(ViewRenderers, PackedRendersHoldTheSamePixels) {
  auto stack = lftest::randomStack(7, 23, 19, 41u);
  auto samples = lftest::sampleSet(samplePositions(*stack, 9u, 90));
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    QImage filtered = lfprep::renderFiltered(*stack, *samples, c.filter);
    QImage packed = lfprep::renderFiltered(*stack, *samples, c.filter, QImage::Format_RGB888);
    ASSERT_EQ(packed.format(), QImage::Format_RGB888);
    EXPECT_EQ(packed, filtered.convertToFormat(QImage::Format_RGB888));
    QImage stewart = lfprep::renderStewart(*stack, *samples, c.filter, c.filter, c.filter);
    QImage stewartPacked =
        lfprep::renderStewart(*stack, *samples, c.filter, c.filter, c.filter, QImage::Format_RGB888);
    EXPECT_EQ(stewartPacked, stewart.convertToFormat(QImage::Format_RGB888));
  }
}

TEST(ViewRenderers, StewartChannelClamps) {
  const float kNoSupport = 3.4028235e38f;
  struct Case {
    float value;
    int expected;
  };
  const Case cases[] = {
      {300.0f, 255},  {-5.5f, 0},     {-0.5f, 0},        {255.9f, 255},     {254.999f, 254},
      {256.0f, 255},  {0.0f, 0},      {0.99f, 0},        {127.5f, 127},     {kNoSupport, 0},
      {-kNoSupport, 0}, {INFINITY, 0}, {-INFINITY, 0},   {NAN, 0},          {3e9f, 0},
      {2147483520.0f, 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lfprep::stewartChannel(c.value), c.expected) << c.value;
    EXPECT_EQ(stewartReference(c.value), c.expected) << c.value;
  }
}

// The single-filter renderer truncates and clamps only from above; its
// weighted means never leave [0, 255], so 254.999 is the case that matters.
TEST(ViewRenderers, FilteredChannelConversion) {
  const float kNoSupport = 3.4028235e38f;
  struct Case {
    float value;
    int byte;
  };
  const Case cases[] = {{254.999f, 254}, {255.0f, 255}, {255.9f, 255}, {256.0f, 255}, {1e9f, 255},
                        {0.5f, 0},       {kNoSupport, 0}, {INFINITY, 0}, {NAN, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(lfprep::channelByte(c.value), c.byte) << c.value;
    EXPECT_EQ(qRed(qRgb(filteredChannel(c.value), 0, 0)), c.byte) << c.value;
  }
}

// Between the samples a very narrow filter has no support; the pixel is then
// black whichever of the three reconstructions lacks it, also when the
// missing ones cancel ((bs + max) - max is 0, not bs).
TEST(ViewRenderers, StewartIsBlackWhereAnyReconstructionLacksSupport) {
  auto stack = lftest::uniformStack(5, 9, 2, qRgb(200, 180, 160));
  auto samples = lftest::sampleSet({Vec2(1.5f, 3.5f), Vec2(2.5f, 6.5f), Vec2(2.0f, 4.0f)});
  GaussianFilter narrow(lfprep::Mat2(400.0f, 0.0f, 0.0f, 400.0f), 2.0f);
  narrow.align(1.0f, 0.0f);
  GaussianFilter wide(lfprep::Mat2(1.0f, 0.0f, 0.0f, 1.0f), 2.0f);
  wide.align(1.0f, 0.0f);
  const GaussianFilter* n = &narrow;
  const GaussianFilter* w = &wide;
  const GaussianFilter* combinations[][3] = {{n, w, w}, {w, n, w}, {w, w, n}, {w, n, n},
                                             {n, w, n}, {n, n, w}, {n, n, n}};
  for (const auto& f : combinations) {
    QImage image = lfprep::renderStewart(*stack, *samples, *f[0], *f[1], *f[2]);
    for (int j = 0; j < 2; ++j) expectBlackColumn(image, j);
    // At the integral ray every filter has support: 200 + 200 - 200, or one
    // lower where the means fall just below the whole number.
    QRgb p = image.pixel(2, 1);
    EXPECT_TRUE(qRed(p) == 200 || qRed(p) == 199) << qRed(p);
    EXPECT_TRUE(qGreen(p) == 180 || qGreen(p) == 179) << qGreen(p);
    EXPECT_TRUE(qBlue(p) == 160 || qBlue(p) == 159) << qBlue(p);
  }
}

TEST(ViewRenderers, DegenerateFilterRendersBlack) {
  auto stack = lftest::randomStack(5, 9, 2, 43u);
  auto samples = lftest::sampleSet({Vec2(2.0f, 4.0f), Vec2(0.5f, 0.5f), Vec2(4.0f, 8.0f)});
  GaussianFilter zero(lfprep::Mat2(0.0f, 0.0f, 0.0f, 0.0f), 2.0f);
  zero.align(1.0f, 0.0f);
  GaussianFilter infinite(lfprep::Mat2(1e-4f, 0.0f, 0.0f, 1e-4f), 2.0f);
  infinite.align(1.0f, 0.0f);
  for (const GaussianFilter* f : {&zero, &infinite}) {
    QImage filtered = lfprep::renderFiltered(*stack, *samples, *f);
    QImage stewart = lfprep::renderStewart(*stack, *samples, *f, *f, *f);
    for (int j = 0; j < 3; ++j) {
      expectBlackColumn(filtered, j);
      expectBlackColumn(stewart, j);
    }
  }
}

}  // namespace

// reconstructFiltered and its band walk: checked against a brute-force sum
// over every sample of the stack, and on stacks whose answer is known.
#include "resample/filtered_reconstruction.h"

#include "stack_fixture.h"
#include "test_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

using lfprep::GaussianFilter;
using lfprep::ImageStack;
using lfprep::Mat2;
using lfprep::Vec3;

const float kNoSupport = 3.4028235e38f;

struct Reference {
  Vec3 colour;
  // Some sample lies at cutoff^2 < d^2 <= 256/255 cutoff^2 (with a margin),
  // where the table still has weight but the band need not reach.
  bool sampleInSliver = false;
  // Samples well inside the support, which the band walk must visit.
  std::vector<std::pair<int, int>> inside;
};

// The weighted mean over every sample of the stack, slice by slice and
// column by column, each sum rounded to float after every addition.
Reference bruteForce(const ImageStack& stack, const GaussianFilter& f, float v, float x, int row) {
  Reference ref;
  double c2 = (double)f.cutoff * f.cutoff;
  float r = 0.0f, g = 0.0f, b = 0.0f, wsum = 0.0f;
  for (int s = 0; s < stack.getNumViews(); ++s)
    for (int j = 0; j < stack.getWidth(); ++j) {
      float dv = (float)((double)s - (double)v), dx = (float)((double)j - (double)x);
      double d2 = (double)dv * dv * f.q00 + 2.0 * dv * dx * f.q01 + (double)dx * dx * f.q11;
      if (d2 > c2 * (1.0 - 1e-5) && d2 <= c2 * 256.0 / 255.0 * (1.0 + 1e-5)) ref.sampleInSliver = true;
      if (d2 <= c2 * (1.0 - 1e-5)) ref.inside.emplace_back(s, j);
      float w = f.lookup(dv, dx);
      Vec3 p = stack.getPixel(s, j, row);
      r = (float)((double)r + (double)p[0] * (double)w);
      g = (float)((double)g + (double)p[1] * (double)w);
      b = (float)((double)b + (double)p[2] * (double)w);
      wsum = (float)((double)wsum + (double)w);
    }
  if (wsum == 0.0f) {
    ref.colour = Vec3(kNoSupport, kNoSupport, kNoSupport);
  } else {
    double q = (float)(1.0 / (double)wsum);
    ref.colour = Vec3((float)((double)r * q), (float)((double)g * q), (float)((double)b * q));
  }
  return ref;
}

struct Ray {
  float v, x;
  int row;
};

// Random rays over the stack and beyond its borders, every integer position
// of one row, and rays on the first slice.
std::vector<Ray> testRays(const ImageStack& stack, uint32_t seed, int randomCount) {
  int n = stack.getNumViews(), w = stack.getWidth(), h = stack.getHeight();
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> v(-3.0f, (float)n + 2.0f), x(-4.0f, (float)w + 3.0f);
  std::vector<Ray> rays;
  for (int i = 0; i < randomCount; ++i) rays.push_back({v(random), x(random), (int)(random() % (unsigned)h)});
  for (int s = 0; s < n; ++s)
    for (int c = 0; c < w; ++c) rays.push_back({(float)s, (float)c, h - 1});
  for (int i = 0; i < 40; ++i) rays.push_back({0.0f, x(random), (int)(random() % (unsigned)h)});
  return rays;
}

std::string describe(const Ray& ray) {
  return "ray (" + std::to_string(ray.v) + ", " + std::to_string(ray.x) + ") row " + std::to_string(ray.row);
}

// The band walk may skip only the sliver just outside the cutoff; everything
// else it sums exactly as a sum over the whole stack would. A dropped column
// or slice at either end of a range, a wrong centre line or a wrong order of
// summation all show here.
TEST(FilteredReconstruction, MatchesBruteForceOverEveryStackSample) {
  auto stack = lftest::randomStack(7, 23, 3, 17u);
  int n = stack->getNumViews(), w = stack->getWidth();
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    const GaussianFilter& f = c.filter;
    std::vector<Ray> rays = testRays(*stack, 5u, 2500);
    int compared = 0, supported = 0, unsupported = 0;
    for (const Ray& ray : rays) {
      // The walk stays inside the stack and visits each sample once, in order.
      std::vector<std::pair<int, int>> visited;
      lfprep::walkFilterBand(n, w, ray.v, ray.x, f, [&](int s, int j, float) { visited.emplace_back(s, j); });
      for (size_t i = 0; i < visited.size(); ++i) {
        auto [s, j] = visited[i];
        ASSERT_TRUE(s >= 0 && s < n && j >= 0 && j < w) << describe(ray) << " visits " << s << ", " << j;
        if (i > 0) {
          ASSERT_LT(visited[i - 1], visited[i]) << describe(ray);
        }
      }
      Reference ref = bruteForce(*stack, f, ray.v, ray.x, ray.row);
      for (const auto& sample : ref.inside)
        ASSERT_TRUE(std::binary_search(visited.begin(), visited.end(), sample))
            << describe(ray) << " misses sample " << sample.first << ", " << sample.second
            << " inside the support";
      if (ref.sampleInSliver) continue;
      ++compared;
      Vec3 got = lfprep::reconstructFiltered(*stack, ray.v, ray.x, f, ray.row);
      ASSERT_TRUE(lftest::sameBits(got, ref.colour))
          << describe(ray) << ": got (" << got[0] << ", " << got[1] << ", " << got[2] << "), expected ("
          << ref.colour[0] << ", " << ref.colour[1] << ", " << ref.colour[2] << ")";
      (ref.colour[0] == kNoSupport ? unsupported : supported)++;
    }
    EXPECT_GT(compared, (int)rays.size() * 6 / 10);
    EXPECT_GT(supported, 300);
    EXPECT_GT(unsupported, 10);
  }
}

// A uniform light field stays uniform through any filter, wherever the
// filter has support; a channel may come out one lower after truncation.
TEST(FilteredReconstruction, UniformStackStaysUniform) {
  auto stack = lftest::uniformStack(7, 23, 2, qRgb(100, 150, 200));
  const float colour[3] = {100.0f, 150.0f, 200.0f};
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    int supported = 0;
    for (const Ray& ray : testRays(*stack, 9u, 500)) {
      Vec3 got = lfprep::reconstructFiltered(*stack, ray.v, ray.x, c.filter, ray.row);
      bool inside = ray.v >= 0.0f && ray.v <= 6.0f && ray.x >= 0.0f && ray.x <= 22.0f;
      bool integral = ray.v == std::floor(ray.v) && ray.x == std::floor(ray.x);
      if (got[0] == kNoSupport) {
        // The sample under an integral ray always has weight.
        ASSERT_FALSE(inside && integral) << describe(ray);
        ASSERT_EQ(got[1], kNoSupport);
        ASSERT_EQ(got[2], kNoSupport);
        continue;
      }
      ++supported;
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NEAR(got[ch], colour[ch], 1e-3) << describe(ray) << " channel " << ch;
        int byte = lfprep::channelByte(got[ch]);
        ASSERT_TRUE(byte == (int)colour[ch] || byte == (int)colour[ch] - 1) << describe(ray) << " gives " << byte;
      }
    }
    EXPECT_GT(supported, 200);
  }
}

// Rays whose slice range or column range misses the stack altogether.
TEST(FilteredReconstruction, FarRaysHaveNoSupport) {
  auto stack = lftest::randomStack(7, 23, 2, 3u);
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    float ev = (float)(int)c.filter.halfExtentV;
    const Ray rays[] = {
        {-(ev + 2.0f), 11.0f, 0},  {-(ev + 2.0f) - 10.5f, 11.0f, 1}, {7.0f + ev, 11.0f, 0},
        {7.0f + ev + 3.3f, 5.0f, 1}, {3.0f, -200.0f, 0},              {3.5f, 250.0f, 1},
        {-1e30f, 0.0f, 0},          {1e30f, 0.0f, 0},
    };
    for (const Ray& ray : rays) {
      Vec3 got = lfprep::reconstructFiltered(*stack, ray.v, ray.x, c.filter, ray.row);
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(got[ch], kNoSupport) << describe(ray) << " channel " << ch;
    }
  }
}

std::vector<std::pair<int, int>> columnsOfSlice(int numViews, int width, float v, float x, const GaussianFilter& f,
                                                int slice) {
  std::vector<std::pair<int, int>> range;  // (first, last) of the slice, or empty when not visited
  lfprep::walkFilterBand(numViews, width, v, x, f, [&](int s, int j, float) {
    if (s != slice) return;
    if (range.empty()) range.emplace_back(j, j);
    range.back().second = j;
  });
  return range;
}

std::pair<int, int> sliceRange(int numViews, int width, float v, float x, const GaussianFilter& f) {
  std::pair<int, int> range{1 << 30, -1};
  lfprep::walkFilterBand(numViews, width, v, x, f, [&](int s, int, float) {
    range.first = std::min(range.first, s);
    range.second = std::max(range.second, s);
  });
  return range;
}

TEST(FilteredReconstruction, BandWalkRanges) {
  // Identity with cutoff 2 aligned with slope 2: ev = 2, and the band's half
  // height is 2 sqrt(5) = 4.47, so ex = 4.
  GaussianFilter f(Mat2(1.0f, 0.0f, 0.0f, 1.0f), 2.0f);
  f.align(1.0f, 2.0f);
  ASSERT_EQ((int)f.halfExtentV, 2);
  ASSERT_EQ((int)f.halfExtentX, 4);
  EXPECT_EQ(sliceRange(12, 30, 5.0f, 10.0f, f), std::make_pair(3, 8));
  // On slice 7 the centre line is at 14: columns trunc(14 - 4) to trunc(14 + 4) + 1.
  EXPECT_EQ(columnsOfSlice(12, 30, 5.0f, 10.0f, f, 7), (std::vector<std::pair<int, int>>{{10, 19}}));
  EXPECT_EQ(columnsOfSlice(12, 30, 5.0f, 10.0f, f, 3), (std::vector<std::pair<int, int>>{{2, 11}}));
  // A ray on the first slice visits slices 0 to ev + 1 only.
  EXPECT_EQ(sliceRange(12, 30, 0.0f, 10.0f, f), std::make_pair(0, 3));
  // Clipped at both ends of the columns and at the last slice.
  EXPECT_EQ(columnsOfSlice(12, 30, 5.0f, 1.5f, f, 5), (std::vector<std::pair<int, int>>{{0, 6}}));
  EXPECT_EQ(columnsOfSlice(12, 30, 5.0f, 27.5f, f, 5), (std::vector<std::pair<int, int>>{{23, 29}}));
  EXPECT_EQ(sliceRange(12, 30, 11.0f, 10.0f, f), std::make_pair(9, 11));

  // Narrower than one slice along v (ev = 0): slices v and v + 1, and the
  // second has no weight.
  GaussianFilter thin(Mat2(25.0f, 0.0f, 0.0f, 1.0f), 2.0f);
  thin.align(1.0f, 0.0f);
  ASSERT_EQ((int)thin.halfExtentV, 0);
  EXPECT_EQ(sliceRange(12, 30, 3.0f, 10.0f, thin), std::make_pair(3, 4));
  float weightOnSlice4 = 0.0f;
  lfprep::walkFilterBand(12, 30, 3.0f, 10.0f, thin, [&](int s, int, float w) {
    if (s == 4) weightOnSlice4 += w;
  });
  EXPECT_EQ(weightOnSlice4, 0.0f);
}

// A filter so narrow that no other sample lies in its support gives back the
// stored pixel at every integral position.
TEST(FilteredReconstruction, NarrowFilterReturnsTheStoredPixel) {
  auto stack = lftest::randomStack(5, 9, 3, 41u);
  GaussianFilter f(Mat2(400.0f, 0.0f, 0.0f, 400.0f), 2.0f);
  f.align(1.0f, 0.0f);
  for (int s = 0; s < 5; ++s)
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) {
        Vec3 got = lfprep::reconstructFiltered(*stack, (float)s, (float)x, f, y);
        Vec3 stored = stack->getPixel(s, x, y);
        for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], stored[ch], 1e-4) << s << ", " << x << ", " << y;
      }
}

// A degenerate filter: infinite weights give colours that are not finite;
// extents that are not finite visit nothing.
TEST(FilteredReconstruction, DegenerateFilters) {
  auto stack = lftest::randomStack(5, 9, 2, 8u);
  GaussianFilter infinite(Mat2(1e-4f, 0.0f, 0.0f, 1e-4f), 2.0f);
  infinite.align(1.0f, 0.0f);
  Vec3 a = lfprep::reconstructFiltered(*stack, 2.0f, 4.0f, infinite, 0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_FALSE(std::isfinite(a[ch]));
  GaussianFilter zero(Mat2(0.0f, 0.0f, 0.0f, 0.0f), 2.0f);
  zero.align(1.0f, 0.0f);
  Vec3 b = lfprep::reconstructFiltered(*stack, 2.0f, 4.0f, zero, 0);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(b[ch], kNoSupport);
}

}  // namespace

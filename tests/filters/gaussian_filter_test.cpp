// GaussianFilter: its numbers, the weight table and its lookup, alignment
// with a direction, and the pictures.
#include "filters/gaussian_filter.h"

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using lfprep::GaussianFilter;
using lfprep::Mat2;
using Picture = GaussianFilter::PictureResult;

// The float nearest to pi, worked out here rather than read from the library.
const float kPi = (float)(4.0 * std::atan(1.0));

Mat2 identity() { return Mat2(1.0f, 0.0f, 0.0f, 1.0f); }

// The inverse covariance of a Gaussian with standard deviations sigmaV and
// sigmaX and correlation rho, inverted in double and rounded once.
Mat2 fromCovariance(double sigmaV, double sigmaX, double rho) {
  double a = sigmaV * sigmaV, b = rho * sigmaV * sigmaX, d = sigmaX * sigmaX;
  double det = a * d - b * b;
  float off = (float)(-b / det);
  return Mat2((float)(d / det), off, off, (float)(a / det));
}

// d^2 = p^T Q p of a float offset, exactly enough to place it in a table bin.
double mahalanobis2(const GaussianFilter& f, float v, float x) {
  double dv = v, dx = x;
  return dv * dv * f.q00 + 2.0 * dv * dx * f.q01 + dx * dx * f.q11;
}

bool isRed(QRgb p) { return qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 0; }
bool isGrey(QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p); }

TEST(GaussianFilter, IdentityWithCutoffTwo) {
  GaussianFilter f(identity(), 2.0f);
  float normalisation = (float)(1.0 / (2.0 * (double)kPi));
  EXPECT_EQ(f.normalisation, normalisation);
  EXPECT_EQ(f.halfExtentV, 2.0f);
  EXPECT_EQ(f.halfExtentX, 2.0f);
  EXPECT_EQ(f.tableScale, 63.75f);
  EXPECT_EQ(f.cutoff, 2.0f);
  EXPECT_EQ(f.weightTable[0], normalisation);
  // The double exp, rounded to float, then scaled.
  EXPECT_EQ(f.weightTable[255], (float)((double)(float)std::exp(-2.0) * (double)normalisation));
  EXPECT_EQ(f.q00, 1.0f);
  EXPECT_EQ(f.q01, 0.0f);
  EXPECT_EQ(f.q10, 0.0f);
  EXPECT_EQ(f.q11, 1.0f);
}

TEST(GaussianFilter, NormalisationAndTableOfAnyMatrix) {
  struct Case {
    Mat2 q;
    float cutoff;
  };
  std::vector<Case> cases = {
      {identity(), 2.0f},
      {identity(), 4.0f},
      {fromCovariance(0.7, 1.9, 0.6), 2.0f},
      {fromCovariance(2.5, 0.4, -0.8), 1.5f},
      {fromCovariance(0.3, 0.3, 0.0), 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("q00 " + std::to_string(c.q.m[0]) + " cutoff " + std::to_string(c.cutoff));
    GaussianFilter f(c.q, c.cutoff);
    // The value at the centre of a normalised 2-D Gaussian, sqrt(det Q) / 2 pi.
    double det = (double)c.q.m[0] * c.q.m[3] - (double)c.q.m[1] * c.q.m[2];
    EXPECT_NEAR(f.normalisation, std::sqrt(det) / (2.0 * M_PI), 1e-6 * f.normalisation);
    EXPECT_NEAR(f.halfExtentV, c.cutoff * std::sqrt(c.q.m[3] / det), 1e-5 * f.halfExtentV);
    EXPECT_NEAR(f.halfExtentX, c.cutoff * std::sqrt(c.q.m[0] / det), 1e-5 * f.halfExtentX);
    EXPECT_EQ(f.tableScale, (float)(255.0 / ((double)c.cutoff * (double)c.cutoff)));
    EXPECT_EQ(f.lookup(0.0f, 0.0f), f.normalisation);
    EXPECT_EQ(f.evaluate(0.0f, 0.0f), f.normalisation);
    for (int i = 0; i < 256; ++i) {
      double e = std::exp((double)c.cutoff * (double)c.cutoff * -0.5 * ((double)i / 255.0));
      ASSERT_EQ(f.weightTable[i], (float)((double)(float)e * (double)f.normalisation)) << "entry " << i;
      if (i > 0) {
        ASSERT_LT(f.weightTable[i], f.weightTable[i - 1]) << "entry " << i;
      }
    }
  }
}

TEST(GaussianFilter, LookupAtTheCutoff) {
  GaussianFilter f(identity(), 2.0f);
  EXPECT_EQ(f.lookup(0.0f, 0.0f), f.normalisation);
  EXPECT_EQ(f.evaluate(0.0f, 0.0f), f.normalisation);
  EXPECT_EQ(f.lookup(2.0f, 0.0f), f.weightTable[255]);
  EXPECT_EQ(f.lookup(0.0f, -2.0f), f.weightTable[255]);
  EXPECT_EQ(f.lookup(-2.0f, 0.0f), f.weightTable[255]);
  EXPECT_EQ(f.lookup(2.01f, 0.0f), 0.0f);  // index 257
  EXPECT_EQ(f.lookup(0.0f, 2.01f), 0.0f);
  EXPECT_EQ(f.lookup(1.5f, 1.5f), 0.0f);
  EXPECT_EQ(f.lookup(1e20f, 0.0f), 0.0f);
  EXPECT_EQ(f.lookup(NAN, 0.0f), 0.0f);
  // The exact value falls off between bins; the table holds each bin's lower edge.
  EXPECT_EQ(f.evaluate(2.0f, 0.0f), f.weightTable[255]);
  EXPECT_LT(f.evaluate(2.001f, 0.0f), f.weightTable[255]);
}

// Every bin of the table is a step: just above d^2 = cutoff^2 i / 255 the
// lookup gives entry i, just below it entry i - 1, never a value between.
TEST(GaussianFilter, LookupIsPiecewiseConstantOverTheBins) {
  struct Case {
    Mat2 q;
    float cutoff;
  };
  std::vector<Case> cases = {
      {identity(), 2.0f},
      {fromCovariance(0.8, 1.6, 0.7), 2.0f},
      {fromCovariance(1.5, 0.5, -0.4), 4.0f},
  };
  const double directions[][2] = {{1.0, 0.0}, {0.0, 1.0}, {0.6, -0.8}, {-0.3, -0.95}, {0.9, 0.45}};
  for (const Case& c : cases) {
    GaussianFilter f(c.q, c.cutoff);
    double binWidth = (double)c.cutoff * c.cutoff / 255.0;
    for (const auto& u : directions) {
      float unitV = (float)u[0], unitX = (float)u[1];
      double unit2 = mahalanobis2(f, unitV, unitX);
      for (int i = 1; i <= 256; ++i) {
        for (double nudge : {1.0 + 1e-5, 1.0 - 1e-5}) {
          double t = std::sqrt(binWidth * i * nudge / unit2);
          float v = (float)(t * u[0]), x = (float)(t * u[1]);
          int bin = nudge > 1.0 ? i : i - 1;
          double position = mahalanobis2(f, v, x) / binWidth;
          ASSERT_TRUE(position > bin + 1e-7 && position < bin + 1 - 1e-7) << "test point not inside bin " << bin;
          float expected = bin <= 255 ? f.weightTable[bin] : 0.0f;
          ASSERT_EQ(f.lookup(v, x), expected) << "bin " << bin << " at (" << v << ", " << x << ")";
        }
      }
    }
  }
}

// A matrix that is not positive definite gives a negative quadratic form; the
// lookup must then give 0 rather than read before the table.
TEST(GaussianFilter, NegativeFormLooksUpZero) {
  GaussianFilter f(Mat2(1.0f, 2.0f, 2.0f, 1.0f), 2.0f);
  EXPECT_EQ(f.lookup(1.0f, -1.0f), 0.0f);     // d^2 = -2
  EXPECT_EQ(f.lookup(0.5f, -0.25f), 0.0f);    // d^2 = -0.1875
  EXPECT_EQ(f.lookup(100.0f, -100.0f), 0.0f);
  GaussianFilter g(Mat2(-1.0f, 0.0f, 0.0f, 1.0f), 2.0f);
  EXPECT_EQ(g.lookup(1.0f, 0.0f), 0.0f);
}

struct AlignCase {
  const char* name;
  Mat2 q;
  float cutoff;
  float dv, dx;
};

// The band half height along x as the quadratic form defines it, from the
// compact form det (q00 dv^2 + 2 q01 dv dx + q11 dx^2) of the six-term sum.
double expectedBandHalfHeight(const AlignCase& c) {
  double q00 = c.q.m[0], q01 = c.q.m[1], q11 = c.q.m[3], dv = c.dv, dx = c.dx;
  double det = q00 * q11 - q01 * q01;
  double u = det * (q00 * dv * dv + 2.0 * q01 * dv * dx + q11 * dx * dx);
  double r = std::sqrt(u) * c.cutoff;
  double tX = (q01 * dv + q11 * dx) * r / u, tV = (q00 * dv + q01 * dx) * r / u;
  return std::fabs(tX * dx / dv) + tV;
}

// The largest x-distance of the support ellipse from the line x = k v:
// cutoff sqrt(n^T Q^-1 n) with n = (-k, 1).
double widestDistanceFromLine(const Mat2& q, float cutoff, double k) {
  double q00 = q.m[0], q01 = q.m[1], q11 = q.m[3];
  double det = q00 * q11 - q01 * q01;
  double svv = q11 / det, svx = -q01 / det, sxx = q00 / det;
  return cutoff * std::sqrt(sxx - 2.0 * k * svx + k * k * svv);
}

TEST(GaussianFilter, AlignEnclosesTheSupportInABand) {
  std::vector<AlignCase> cases = {
      {"identity, slope 0", identity(), 2.0f, 1.0f, 0.0f},
      {"identity, slope 2", identity(), 2.0f, 1.0f, 2.0f},
      {"diagonal, slope -1.5", Mat2(4.0f, 0.0f, 0.0f, 0.25f), 2.0f, 1.0f, -1.5f},
      {"diagonal, slope 0.3, cutoff 4", Mat2(0.5f, 0.0f, 0.0f, 3.0f), 4.0f, 1.0f, 0.3f},
      {"correlated, slope 0", fromCovariance(0.8, 1.6, 0.7), 2.0f, 1.0f, 0.0f},
      {"correlated, along its own shear", fromCovariance(0.8, 1.6, 0.7), 2.0f, 1.0f, 1.4f},
      {"correlated, against its shear", fromCovariance(0.8, 1.6, 0.7), 2.0f, 1.0f, -2.0f},
      // Between 0 and its shear: the band is wider than the support needs.
      {"correlated, slope 0.5", fromCovariance(0.8, 1.6, 0.7), 2.0f, 1.0f, 0.5f},
      {"anti-correlated, slope -0.2", fromCovariance(1.2, 0.5, -0.6), 2.0f, 1.0f, -0.2f},
      {"anti-correlated, slope 3", fromCovariance(1.2, 0.5, -0.6), 2.0f, 1.0f, 3.0f},
      {"direction vector", fromCovariance(1.2, 0.5, -0.6), 2.0f, 0.25f, 0.75f},
      {"long direction vector", fromCovariance(0.6, 2.0, 0.3), 2.0f, 2.0f, -7.0f},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.name);
    GaussianFilter f(c.q, c.cutoff);
    float constructedV = f.halfExtentV, constructedX = f.halfExtentX;
    f.align(c.dv, c.dx);
    double k = (double)c.dx / c.dv;
    EXPECT_EQ(f.bandSlope, (float)k);
    EXPECT_EQ(f.halfExtentV, constructedV);
    EXPECT_NEAR(f.halfExtentX, expectedBandHalfHeight(c), 2e-6 * f.halfExtentX);
    double widest = widestDistanceFromLine(c.q, c.cutoff, f.bandSlope);
    EXPECT_GE(f.halfExtentX, widest * (1.0 - 2e-6));
    double tX = (double)c.q.m[1] * c.dv + (double)c.q.m[3] * c.dx;  // the sign of tX
    if (tX * k >= 0.0) {
      EXPECT_NEAR(f.halfExtentX, widest, 2e-6 * widest);
    }
    if (c.dx == 0.0f) {
      EXPECT_NEAR(f.halfExtentX, constructedX, 1e-6 * constructedX);
    }
    if (c.q.m[1] == 0.0f) {
      double q00 = c.q.m[0], q11 = c.q.m[3];
      EXPECT_NEAR(f.halfExtentX, c.cutoff * std::sqrt(1.0 / q11 + k * k / q00), 2e-6 * f.halfExtentX);
    }
    // A second alignment depends only on the new direction.
    GaussianFilter again(c.q, c.cutoff);
    again.align(1.0f, 5.0f);
    again.align(c.dv, c.dx);
    EXPECT_EQ(again.halfExtentX, f.halfExtentX);
    EXPECT_EQ(again.bandSlope, f.bandSlope);
  }
}

// Scaling the direction does not change the band.
TEST(GaussianFilter, AlignDependsOnlyOnTheDirection) {
  Mat2 q = fromCovariance(0.9, 1.7, 0.55);
  GaussianFilter unit(q, 2.0f), scaled(q, 2.0f);
  unit.align(1.0f, -0.75f);
  scaled.align(4.0f, -3.0f);
  EXPECT_EQ(unit.bandSlope, scaled.bandSlope);
  EXPECT_NEAR(unit.halfExtentX, scaled.halfExtentX, 1e-6 * unit.halfExtentX);

  // The reversed direction is the same line: a negative depth compression
  // scale hands the display prefilter such a direction, and its band must
  // still hold the whole support.
  GaussianFilter reversed(q, 2.0f);
  reversed.align(-1.0f, 0.75f);
  EXPECT_EQ(reversed.bandSlope, unit.bandSlope);
  EXPECT_EQ(reversed.halfExtentX, unit.halfExtentX);
  EXPECT_GE(reversed.halfExtentX, widestDistanceFromLine(q, 2.0f, reversed.bandSlope) * (1.0 - 2e-6));
}

QImage loadPicture(const std::filesystem::path& path) {
  QImage image(QString::fromStdString(path.string()), "PNG");
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

TEST(GaussianFilterPicture, IdentityBoundingBox) {
  lftest::TempDir dir("filter-picture");
  GaussianFilter f(identity(), 2.0f);
  std::string name = (dir / "box.png").string();
  ASSERT_EQ(f.savePicture(name, 10.0f), Picture::Written);
  QImage image = loadPicture(name);
  ASSERT_EQ(image.width(), 43);
  ASSERT_EQ(image.height(), 43);
  EXPECT_EQ(image.pixel(21, 21), qRgb(255, 255, 255));
  for (int i = 0; i < 43; ++i)
    for (int j = 0; j < 43; ++j) {
      QRgb p = image.pixel(i, j);
      ASSERT_TRUE(isGrey(p)) << i << ", " << j;
      double v = (i - 21) / 10.0, x = (j - 21) / 10.0;
      ASSERT_NEAR(qRed(p), 255.0 * std::exp(-0.5 * (v * v + x * x)), 1.0) << i << ", " << j;
      ASSERT_EQ(p, image.pixel(42 - i, j));
      ASSERT_EQ(p, image.pixel(i, 42 - j));
    }
}

// A correlated filter is not symmetric under v -> -v alone, so its picture
// shows which way the axes run: columns along v, row 0 at the most negative x.
TEST(GaussianFilterPicture, BoundingBoxOfACorrelatedFilter) {
  lftest::TempDir dir("filter-picture");
  GaussianFilter f(fromCovariance(0.6, 1.4, 0.8), 2.0f);
  std::string name = (dir / "box.png").string();
  ASSERT_EQ(f.savePicture(name, 10.0f), Picture::Written);
  QImage image = loadPicture(name);
  // Products in double: in float, 10 x 2.7999999 would round up to 28.
  int cv = (int)(10.0 * (double)f.halfExtentV) + 1, cx = (int)(10.0 * (double)f.halfExtentX) + 1;
  ASSERT_EQ(image.width(), 2 * cv + 1);
  ASSERT_EQ(image.height(), 2 * cx + 1);
  EXPECT_EQ(image.pixel(cv, cx), qRgb(255, 255, 255));
  for (int i = 0; i < image.width(); ++i)
    for (int j = 0; j < image.height(); ++j) {
      float v = (float)((i - cv) / 10.0), x = (float)((j - cx) / 10.0);
      double expected = 255.0 * std::exp(-0.5 * mahalanobis2(f, v, x));
      ASSERT_NEAR(qRed(image.pixel(i, j)), expected, 1.0) << i << ", " << j;
    }
}

TEST(GaussianFilterPicture, IdentityBand) {
  lftest::TempDir dir("filter-picture");
  GaussianFilter f(identity(), 2.0f);
  f.align(1.0f, 0.0f);
  std::string name = (dir / "band.png").string();
  ASSERT_EQ(f.saveBandPicture(name, 10.0f), Picture::Written);
  QImage image = loadPicture(name);
  ASSERT_EQ(image.width(), 43);
  ASSERT_EQ(image.height(), 43);
  for (int i = 0; i < 43; ++i) {
    EXPECT_TRUE(isRed(image.pixel(i, 0))) << "column " << i;
    for (int j = 1; j < 43; ++j) ASSERT_TRUE(isGrey(image.pixel(i, j))) << i << ", " << j;
  }
  EXPECT_EQ(image.pixel(21, 21), qRgb(255, 255, 255));
}

// The band drawn for a sheared alignment covers the whole support and leaves
// red ground above and below it in every column.
TEST(GaussianFilterPicture, ShearedBandCoversTheSupport) {
  struct Case {
    Mat2 q;
    float slope;
  };
  std::vector<Case> cases = {
      {identity(), 1.5f},
      {fromCovariance(0.8, 1.6, 0.7), 1.4f},
      {fromCovariance(0.8, 1.6, 0.7), -0.8f},
      {fromCovariance(1.2, 0.5, -0.6), 3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slope " + std::to_string(c.slope));
    lftest::TempDir dir("filter-picture");
    GaussianFilter f(c.q, 2.0f);
    f.align(1.0f, c.slope);
    std::string name = (dir / "band.png").string();
    ASSERT_EQ(f.saveBandPicture(name, 10.0f), Picture::Written);
    QImage image = loadPicture(name);
    float slant = (float)((double)f.halfExtentV * f.bandSlope);
    int cv = (int)(10.0 * (double)f.halfExtentV) + 1;
    int cx = (int)(((double)std::fabs(slant) + f.halfExtentX) * 10.0) + 1;
    ASSERT_EQ(image.width(), 2 * cv + 1);
    ASSERT_EQ(image.height(), 2 * cx + 1);
    int redPixels = 0;
    for (int i = 0; i < image.width(); ++i)
      for (int j = 0; j < image.height(); ++j) {
        QRgb p = image.pixel(i, j);
        float v = (float)((i - cv) / 10.0), x = (float)((j - cx) / 10.0);
        if (mahalanobis2(f, v, x) <= 4.0 * 0.999) {
          ASSERT_TRUE(isGrey(p)) << i << ", " << j;
        }
        ASSERT_TRUE(isGrey(p) || isRed(p));
        redPixels += isRed(p);
      }
    EXPECT_GT(redPixels, 0);
  }
}

// A filter whose extents are not finite, or would need a picture of more
// than 2^28 pixels, draws nothing.
TEST(GaussianFilterPicture, DegenerateFiltersDrawNothing) {
  struct Case {
    const char* name;
    Mat2 q;
    Picture expected;
  };
  std::vector<Case> cases = {
      {"zero matrix", Mat2(0.0f, 0.0f, 0.0f, 0.0f), Picture::NotFinite},
      {"singular", Mat2(1.0f, 1.0f, 1.0f, 1.0f), Picture::NotFinite},
      {"huge covariance", Mat2(1e-10f, 0.0f, 0.0f, 1e-10f), Picture::TooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lftest::TempDir dir("filter-picture");
    GaussianFilter f(c.q, 2.0f);
    // The inverse of Q is the zero matrix, so the normalisation is infinite.
    EXPECT_TRUE(std::isinf(f.normalisation));
    EXPECT_TRUE(std::isinf(f.weightTable[0]) && std::isinf(f.weightTable[255]));
    EXPECT_EQ(f.savePicture((dir / "box.png").string(), 10.0f), c.expected);
    f.align(1.0f, 0.5f);
    EXPECT_EQ(f.saveBandPicture((dir / "band.png").string(), 10.0f), c.expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "box.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "band.png"));
  }
}

TEST(GaussianFilterPicture, UnwritableFileIsReported) {
  GaussianFilter f(identity(), 2.0f);
  f.align(1.0f, 0.0f);
  EXPECT_EQ(f.savePicture("/nonexistent-folder/box.png", 10.0f), Picture::WriteFailed);
  EXPECT_EQ(f.saveBandPicture("/nonexistent-folder/band.png", 10.0f), Picture::WriteFailed);
}

}  // namespace

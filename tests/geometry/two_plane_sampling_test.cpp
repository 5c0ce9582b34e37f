// Two-plane samplings: spacings, the plane distance from a field of view, and
// the reparameterisation from one pair of planes to another.

#include "geometry/two_plane_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using lfprep::Mat2;
using lfprep::TwoPlaneSampling;
using lfprep::Vec2;

constexpr float kEps = std::numeric_limits<float>::epsilon();

// A sampling that only carries a plane distance; counts and spacings are
// irrelevant to reparameterisation.
TwoPlaneSampling planes(float f) { return TwoPlaneSampling(3, 2.0f, 3, 2.0f, f); }

TEST(TwoPlaneSampling, SpacingsDivideTheExtentsOverCountMinusOneIntervals) {
  const TwoPlaneSampling s(5, 2.0f, 101, 4.0f, 3.0f);
  EXPECT_EQ(s.getDV(), 0.5f);
  EXPECT_EQ(s.getDX(), 0.04f);
  EXPECT_EQ(s.getF(), 3.0f);
  EXPECT_EQ(s.nV, 5);
  EXPECT_EQ(s.nX, 101);

  const TwoPlaneSampling t(2, 1.0f, 48, 1.6076951f, 0.5f);
  EXPECT_EQ(t.getDV(), 1.0f);
  EXPECT_EQ(t.getDX(), (float)(1.6076951 / 47.0));
  EXPECT_EQ(t.getF(), 0.5f);
}

// tanf is the run-time single-precision one: the angles come in through
// volatile variables so that the compiler cannot fold it.
TEST(TwoPlaneSampling, PlaneDistanceFromAFieldOfView) {
  struct Case {
    double fov;
    float extentX;
    double exactF;  // (extentX / 2) / tan(fov / 2)
    float ulps;     // how far the single-precision tangent may move f
  };
  const double pi = std::numbers::pi;
  const std::vector<Case> cases = {
      {pi / 2, 2.0f, 1.0, 0.0f},
      {pi / 3, 2.0f, std::sqrt(3.0), 2.0f},
      {pi / 3, 5.0f, 2.5 * std::sqrt(3.0), 2.0f},
      {0.7, 2.0f, 1.0 / std::tan(0.35), 2.0f},
      {2.5, 3.0f, 1.5 / std::tan(1.25), 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fov " << c.fov << " extentX " << c.extentX);
    volatile float fov = (float)c.fov;
    const TwoPlaneSampling s(7, 3.0f, fov, 11, c.extentX);
    EXPECT_EQ(s.getDV(), 0.5f);
    EXPECT_EQ(s.getDX(), (float)((double)c.extentX / 10.0));

    volatile float half = (float)((double)fov / 2.0);
    const float tangent = tanf(half);
    EXPECT_EQ(s.getF(), (float)(((double)c.extentX / 2.0) / (double)tangent));
    EXPECT_LE(std::fabs((double)s.getF() - c.exactF), (c.ulps + 0.5) * kEps * c.exactF);
  }

  // glibc's tanf(0.52359879f) is 0.577350318, one ulp above the correctly
  // rounded tangent; the plane distance follows the run-time value.
  volatile float third = (float)(pi / 3);
  EXPECT_EQ(TwoPlaneSampling(2, 2.0f, third, 2, 2.0f).getF(), (float)(1.0 / (double)0.577350318f));
}

// A reference written from the construction: t between absolute crossing
// positions, then invShear * t * shear with every element accumulated in
// double and rounded once.
Mat2 referenceReparameterisation(float fA, float fB, float d) {
  const double a = fA, b = fB, dd = d;
  const float t[4] = {(float)(1.0 - dd / a), (float)(dd / a), (float)(1.0 - (b + dd) / a), (float)((b + dd) / a)};
  const float invShear[4] = {1.0f, 0.0f, -1.0f, 1.0f};
  const float shear[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  auto product = [](const float* l, const float* r, float* out) {
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        out[2 * i + j] = (float)(0.0 + (double)l[2 * i] * r[j] + (double)l[2 * i + 1] * r[2 + j]);
  };
  float left[4], result[4];
  product(invShear, t, left);
  product(left, shear, result);
  return Mat2(result[0], result[1], result[2], result[3]);
}

struct PlanePair {
  float fA, fB, d;
};

const std::vector<PlanePair> kPlanePairs = {
    {1.0f, 1.0f, 0.0f},   {1.0f, 2.0f, 3.0f},      {3.0f, 3.0f, -1.5f},  {0.75f, 2.5f, 10.0f},
    {5.0f, 0.2f, -4.0f},  {1.7320508f, 2.0f, 1.25f}, {100.0f, 1.0f, 37.0f}, {0.3f, 0.7f, 0.1f},
    {2.0f, 0.9f, -2.9f},  {1.1f, 1.3f, 0.0f},
    // Cases whose roundings depend on the order of the two products and on
    // fB + d staying in double.
    {0.3f, 0.5f, 0.1f},   {0.5f, 1.1f, 0.3f},      {0.7f, 1.1f, 0.1f},
};

TEST(Reparameterisation, FollowsTheThreeStepConstructionBitForBit) {
  int offClosedForm = 0;
  for (const PlanePair& p : kPlanePairs) {
    SCOPED_TRACE(testing::Message() << "fA " << p.fA << " fB " << p.fB << " d " << p.d);
    const Mat2 r = planes(p.fA).reparameterisation(planes(p.fB), p.d);
    const Mat2 expected = referenceReparameterisation(p.fA, p.fB, p.d);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r.m[k], expected.m[k]) << "element " << k;

    // Close to the closed form (1, d/fA, 0, fB/fA), but not necessarily on it.
    const double closed[4] = {1.0, (double)p.d / p.fA, 0.0, (double)p.fB / p.fA};
    const double scale = 1.0 + (std::fabs((double)p.d) + p.fB) / p.fA;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(r.m[k], closed[k], 4.0 * kEps * scale) << "element " << k;
      if (r.m[k] != (float)closed[k]) ++offClosedForm;
    }
  }
  EXPECT_GT(offClosedForm, 0) << "no case separates the construction from the closed form";
}

TEST(Reparameterisation, ExactCases) {
  // Equal plane distances and no displacement: the identity.
  for (float f : {1.0f, 3.0f, 0.1f, 7.3f, 1.7320508f}) {
    const Mat2 r = planes(f).reparameterisation(planes(f), 0.0f);
    EXPECT_EQ(r(0, 0), 1.0f) << f;
    EXPECT_EQ(r(0, 1), 0.0f) << f;
    EXPECT_EQ(r(1, 0), 0.0f) << f;
    EXPECT_EQ(r(1, 1), 1.0f) << f;
  }

  // fA = 1, fB = 2, d = 3 is exact in every step.
  const Mat2 r = planes(1.0f).reparameterisation(planes(2.0f), 3.0f);
  EXPECT_EQ(r(0, 0), 1.0f);
  EXPECT_EQ(r(0, 1), 3.0f);
  EXPECT_EQ(r(1, 0), 0.0f);
  EXPECT_EQ(r(1, 1), 2.0f);
  const Vec2 ray = r * Vec2(0.0f, 1.0f);
  EXPECT_EQ(ray[0], 3.0f);
  EXPECT_EQ(ray[1], 2.0f);

  // Only the plane distances take part, not counts or spacings.
  const TwoPlaneSampling a(5, 2.0f, 101, 4.0f, 1.3f), a2(2, 9.0f, 7, 0.5f, 1.3f);
  const TwoPlaneSampling b(3, 1.0f, 3, 1.0f, 2.1f), b2(40, 0.1f, 2, 6.0f, 2.1f);
  const Mat2 r1 = a.reparameterisation(b, 0.7f), r2 = a2.reparameterisation(b2, 0.7f);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r1.m[k], r2.m[k]);
}

TEST(Reparameterisation, WithoutDisplacementScalesXByTheRatioOfPlaneDistances) {
  for (const PlanePair& p : kPlanePairs) {
    SCOPED_TRACE(testing::Message() << "fA " << p.fA << " fB " << p.fB);
    const Mat2 r = planes(p.fA).reparameterisation(planes(p.fB), 0.0f);
    const double ratio = (double)p.fB / p.fA;
    EXPECT_EQ(r(0, 0), 1.0f);
    EXPECT_EQ(r(0, 1), 0.0f);
    EXPECT_NEAR(r(1, 0), 0.0, 2.0 * kEps * (1.0 + ratio));
    EXPECT_NEAR(r(1, 1), ratio, kEps * ratio);
  }
}

// A ray followed from A's planes to B's and back lands where it started.
TEST(Reparameterisation, ThereAndBackIsTheIdentity) {
  for (const PlanePair& p : kPlanePairs) {
    SCOPED_TRACE(testing::Message() << "fA " << p.fA << " fB " << p.fB << " d " << p.d);
    const TwoPlaneSampling a = planes(p.fA), b = planes(p.fB);
    const Mat2 there = a.reparameterisation(b, p.d);
    const Mat2 back = b.reparameterisation(a, -p.d);
    const double scale = (1.0 + (std::fabs((double)p.d) + p.fB) / p.fA) *
                         (1.0 + (std::fabs((double)p.d) + p.fA) / p.fB);
    const Mat2 roundTrip = back * there;
    const Mat2 otherWay = there * back;
    const float identity[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(roundTrip.m[k], identity[k], 8.0 * kEps * scale) << "element " << k;
      EXPECT_NEAR(otherWay.m[k], identity[k], 8.0 * kEps * scale) << "element " << k;
    }
  }
}

// The geometric meaning: a ray crossing A's planes at v and v + x crosses a
// plane at depth z beyond A's first plane at v + x·z/fA; B's planes sit at
// depths d and d + fB.
TEST(Reparameterisation, CarriesARayToWhereItCrossesTheOtherPlanes) {
  const std::vector<Vec2> rays = {Vec2(0.0f, 1.0f), Vec2(1.0f, 0.0f), Vec2(-0.4f, 0.25f), Vec2(2.0f, -3.0f)};
  for (const PlanePair& p : kPlanePairs)
    for (const Vec2& ray : rays) {
      SCOPED_TRACE(testing::Message() << "fA " << p.fA << " fB " << p.fB << " d " << p.d << " ray ("
                                      << ray[0] << ", " << ray[1] << ")");
      const Vec2 q = planes(p.fA).reparameterisation(planes(p.fB), p.d) * ray;
      const double v = ray[0], x = ray[1];
      const double crossFirst = v + x * p.d / p.fA;
      const double crossSecond = v + x * ((double)p.d + p.fB) / p.fA;
      const double scale = (1.0 + std::fabs(v) + std::fabs(x)) * (1.0 + (std::fabs((double)p.d) + p.fB) / p.fA);
      EXPECT_NEAR(q[0], crossFirst, 8.0 * kEps * scale);
      EXPECT_NEAR((double)q[0] + q[1], crossSecond, 8.0 * kEps * scale);
    }
}

}  // namespace

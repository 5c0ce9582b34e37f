// Vec2, Vec3 and Mat2: layout, arithmetic, the roundings of the products and
// of the inverse, and the checked indices.

#include "geometry/wml_matrix.h"
#include "geometry/wml_vector.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using lfprep::Mat2;
using lfprep::Vec2;
using lfprep::Vec3;

// The inverse cases below place determinants exactly on this value and one float above it, so it
// has to equal the float epsilon bit for bit. The inverse test asserts that before using it.
constexpr float kEps = 1.1920929e-7f;  // 2^-23
// The value each component is expected to take when a Vec3 is divided by zero.
const float kFloatMax = std::numeric_limits<float>::max();

// Exact comparison without a tolerance. It still accepts -0.0 for 0.0, which matters for inverses
// of diagonal matrices, where negating a zero element can give -0.0. A NaN element fails even
// against NaN.
void expectMatEq(const Mat2& actual, const Mat2& expected) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(actual.m[k], expected.m[k]) << "element " << k;
}

// Both signs of zero pass, and one NaN element is enough to make this false, so the NaN cases of
// the inverse must really yield zeros.
bool isZero(const Mat2& a) {
  return a.m[0] == 0.0f && a.m[1] == 0.0f && a.m[2] == 0.0f && a.m[3] == 0.0f;
}

// ---- Layout ----------------------------------------------------------------

TEST(Mat2, IsRowMajorThroughEveryAccessor) {
  Mat2 a(1.0f, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(a(0, 1), 2.0f);
  EXPECT_EQ(a(1, 0), 3.0f);
  EXPECT_EQ(a[1][0], 3.0f);
  EXPECT_EQ(a[0][1], 2.0f);
  // Writing through one accessor and reading through m shows that the accessors refer to the
  // stored elements and not to copies. Row 1, column 0 lies at m[2 * 1 + 0].
  a(1, 0) = 9.0f;
  a[0][1] = 7.0f;
  EXPECT_EQ(a.m[2], 9.0f);
  EXPECT_EQ(a.m[1], 7.0f);
  const Mat2& c = a;
  EXPECT_EQ(c(1, 1), 4.0f);
  EXPECT_EQ(c[1][1], 4.0f);

  static_assert(sizeof(Vec2) == 2 * sizeof(float), "a ray array has a stride of two floats");
  static_assert(sizeof(Vec3) == 3 * sizeof(float));
  static_assert(sizeof(Mat2) == 4 * sizeof(float));
  Vec2 rays[2] = {Vec2(1.0f, 2.0f), Vec2(3.0f, 4.0f)};
  // With a stride of two floats, flat[2] is rays[1][0].
  const float* flat = &rays[0][0];
  EXPECT_EQ(flat[2], 3.0f);
  EXPECT_EQ(flat[3], 4.0f);
}

TEST(Mat2, TransposeSumAndSetZero) {
  const Mat2 a(1.0f, 2.0f, 3.0f, 4.0f);
  expectMatEq(a.transpose(), Mat2(1.0f, 3.0f, 2.0f, 4.0f));
  expectMatEq(a + Mat2(10.0f, 20.0f, 30.0f, 40.0f), Mat2(11.0f, 22.0f, 33.0f, 44.0f));
  // Starts with no zero element, so setZero has to clear each of the four.
  Mat2 z(1.0f, 2.0f, 3.0f, 4.0f);
  z.setZero();
  EXPECT_TRUE(isZero(z));
  // Two-operand operations leave their operands alone.
  expectMatEq(a, Mat2(1.0f, 2.0f, 3.0f, 4.0f));
}

// ---- Products ----------------------------------------------------------------

TEST(Mat2, ProductsOfSmallIntegers) {
  const Mat2 a(1.0f, 2.0f, 3.0f, 4.0f), b(5.0f, 6.0f, 7.0f, 8.0f);
  // The first row is 1·5 + 2·7 = 19 and 1·6 + 2·8 = 22. The product in the other order differs in
  // each element, so swapped operands would show.
  expectMatEq(a * b, Mat2(19.0f, 22.0f, 43.0f, 50.0f));
  expectMatEq(b * a, Mat2(23.0f, 34.0f, 31.0f, 46.0f));
  const Vec2 p = a * Vec2(1.0f, 1.0f);
  EXPECT_EQ(p[0], 3.0f);
  EXPECT_EQ(p[1], 7.0f);
  // A product with the transposed matrix would give (1, 2) here instead of (1, 3).
  const Vec2 q = a * Vec2(1.0f, 0.0f);  // the first column
  EXPECT_EQ(q[0], 1.0f);
  EXPECT_EQ(q[1], 3.0f);
  EXPECT_EQ(Vec2(1.0f, 2.0f).dot(Vec2(3.0f, 4.0f)), 11.0f);
  EXPECT_EQ(a.determinant(), -2.0f);
}

// u·u − 1 with u = 1 + 2^-12 is 2^-11 + 2^-24 exactly. Rounding u·u to float
// first (a tie, to even) loses the 2^-24, so an element accumulated in float
// comes out as 2^-11 and one accumulated in double as 2^-11 + 2^-24.
TEST(Mat2, ProductsAccumulateInDoubleAndRoundOnce) {
  const float u = 1.0f + 0x1p-12f;
  const float exact = 0x1p-11f + 0x1p-24f;
  // The volatile makes the multiplication happen at run time in float. If uu kept the extra 2^-24,
  // the assertion below would stop the test, because the expectations after it would no longer
  // tell the two ways of accumulating apart.
  volatile float vu = u;
  const float uu = vu * vu;  // the float product
  ASSERT_EQ(uu - 1.0f, 0x1p-11f) << "the case no longer separates float and double accumulation";

  // The sensitive product u·u comes first in the sum for element (0, 0) and last in the sum for
  // (1, 1), so rounding either term early is noticed.
  const Mat2 a(u, -1.0f, -1.0f, u);
  const Mat2 b(u, 1.0f, 1.0f, u);
  const Mat2 ab = a * b;
  EXPECT_EQ(ab(0, 0), exact);  // u·u + (−1)·1
  EXPECT_EQ(ab(1, 1), exact);  // (−1)·1 + u·u
  EXPECT_EQ(ab(0, 1), 0.0f);   // u − u
  EXPECT_EQ(ab(1, 0), 0.0f);

  const Vec2 p = a * Vec2(u, 1.0f);
  EXPECT_EQ(p[0], exact);
  EXPECT_EQ(p[1], -u + u);
  EXPECT_EQ(Vec2(u, -1.0f).dot(Vec2(u, 1.0f)), exact);

  EXPECT_EQ(Mat2(u, 1.0f, 1.0f, u).determinant(), exact);
}

// ---- Inverse -------------------------------------------------------------

TEST(Mat2, InverseIsZeroUnlessTheDeterminantIsAboveTheFloatEpsilon) {
  ASSERT_EQ(kEps, std::numeric_limits<float>::epsilon());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Mat2 m;
    bool invertible;
  };
  // The cases sit on both sides of the threshold and use both signs, so it is the magnitude of the
  // determinant that counts. For example, 1·(1 + eps) − 1·1 is exactly eps and still gives the
  // zero matrix. A NaN determinant must give zero too, which a test of the form "magnitude <= eps"
  // would miss, because comparisons with NaN are false.
  const std::vector<Case> cases = {
      {"diagonal", Mat2(2.0f, 0.0f, 0.0f, 4.0f), true},
      {"singular", Mat2(1.0f, 2.0f, 2.0f, 4.0f), false},
      {"determinant exactly epsilon", Mat2(kEps, 0.0f, 0.0f, 1.0f), false},
      {"determinant exactly epsilon, off the diagonal", Mat2(1.0f, 1.0f, 1.0f, 1.0f + kEps), false},
      {"determinant exactly minus epsilon", Mat2(1.0f, 1.0f, 1.0f + kEps, 1.0f), false},
      {"determinant just above epsilon", Mat2(std::nextafter(kEps, 1.0f), 0.0f, 0.0f, 1.0f), true},
      {"determinant 2.5e-7", Mat2(2.5e-7f, 0.0f, 0.0f, 1.0f), true},
      {"determinant minus 2.5e-7", Mat2(0.0f, 2.5e-7f, 1.0f, 0.0f), true},
      {"not a number", Mat2(1.0f, nan, 0.0f, 1.0f), false},
      {"all not a number", Mat2(nan, nan, nan, nan), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat2 inv = c.m.inverse();
    if (!c.invertible) {
      EXPECT_TRUE(isZero(inv)) << inv.m[0] << " " << inv.m[1] << " " << inv.m[2] << " " << inv.m[3];
      continue;
    }
    // The diagonal gets a tolerance because the reciprocal of the determinant is rounded. The
    // off-diagonal elements can be compared exactly: each invertible case has a single nonzero
    // element per row and column, so those sums contain only zero terms.
    const Mat2 product = c.m * inv;
    EXPECT_NEAR(product(0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(product(1, 1), 1.0f, 1e-6f);
    EXPECT_EQ(product(0, 1), 0.0f);
    EXPECT_EQ(product(1, 0), 0.0f);
  }
  // The determinant is 8 and its reciprocal 0.125 is exact, giving 4 · 0.125 = 0.5 and 2 · 0.125 =
  // 0.25.
  expectMatEq(Mat2(2.0f, 0.0f, 0.0f, 4.0f).inverse(), Mat2(0.5f, 0.0f, 0.0f, 0.25f));
  EXPECT_EQ(Mat2(2.5e-7f, 0.0f, 0.0f, 1.0f).inverse()(0, 0), (float)(1.0 / (double)2.5e-7f));
}

// The inverse multiplies by the rounded reciprocal of the determinant rather
// than dividing: for diag(5, 3), 3 · (float)(1/15) is 0.200000018 where 3/15
// would be 0.2f.
TEST(Mat2, InverseMultipliesByTheRoundedReciprocal) {
  const float inv = (float)(1.0 / 15.0);
  // The diagonal elements trade places in the inverse, so the 3 produces element (0, 0) and the 5
  // element (1, 1).
  const float e00 = (float)(3.0 * (double)inv), e11 = (float)(5.0 * (double)inv);
  ASSERT_NE(e00, 0.2f);
  expectMatEq(Mat2(5.0f, 0.0f, 0.0f, 3.0f).inverse(), Mat2(e00, 0.0f, 0.0f, e11));

  // The determinants are about -2, 4.01, 3 and -1, far from the epsilon threshold. The last matrix
  // has a zero diagonal, which an elimination without row exchange could not handle.
  for (const Mat2& m : {Mat2(1.0f, 2.0f, 3.0f, 4.0f), Mat2(0.3f, -1.7f, 2.2f, 0.9f),
                        Mat2(1e3f, 1.0f, -2.0f, 1e-3f), Mat2(0.0f, 1.0f, 1.0f, 0.0f)}) {
    const Mat2 inv2 = m.inverse();
    const float det = m.determinant();
    const float r = (float)(1.0 / (double)det);
    // Swapped diagonal, negated off-diagonal, each multiplied in double by the float reciprocal
    // and rounded once. For (1, 2, 3, 4), r is -0.5 and the result is (-2, 1, 1.5, -0.5).
    expectMatEq(inv2, Mat2((float)((double)m(1, 1) * r), (float)(-(double)m(0, 1) * r),
                           (float)(-(double)m(1, 0) * r), (float)((double)m(0, 0) * r)));
    // Inverting twice returns to m only up to rounding. The 1 added to the magnitude keeps a
    // usable tolerance for elements that are zero.
    const Mat2 back = inv2.inverse();
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back.m[k], m.m[k], 1e-5f * (1.0f + std::fabs(m.m[k])));
  }
}

// ---- Vectors -------------------------------------------------------------

TEST(Vec2, SumsInPlaceAndByValue) {
  const Vec2 p(1.0f, 2.0f), q(10.0f, 20.0f);
  const Vec2 s = p + q;
  EXPECT_EQ(s[0], 11.0f);
  EXPECT_EQ(s[1], 22.0f);
  EXPECT_EQ(p[0], 1.0f);
  Vec2 r = p;
  // Adding twice shows that the sum accumulates in r: 1 + 10 + 10 = 21.
  r += q;
  r += q;
  EXPECT_EQ(r[0], 21.0f);
  EXPECT_EQ(r[1], 42.0f);
  r[1] = 5.0f;
  EXPECT_EQ(r[1], 5.0f);
}

TEST(Vec3, SumDifferenceAndDivision) {
  const Vec3 a(2.0f, 4.0f, 6.0f), b(1.0f, 1.5f, 10.0f);
  const Vec3 s = a + b, d = a - b;
  EXPECT_EQ(s[0], 3.0f);
  EXPECT_EQ(s[2], 16.0f);
  EXPECT_EQ(d[0], 1.0f);  // left minus right
  EXPECT_EQ(d[1], 2.5f);
  EXPECT_EQ(d[2], -4.0f);

  const Vec3 h = a / 2.0f;
  EXPECT_EQ(h[0], 1.0f);
  EXPECT_EQ(h[1], 2.0f);
  EXPECT_EQ(h[2], 3.0f);
  // Negative zero compares equal to zero, so both divisors must take the same path and give the
  // largest finite float, not an infinity.
  for (float zero : {0.0f, -0.0f}) {
    const Vec3 z = a / zero;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(z[k], kFloatMax) << "divisor " << zero;
  }
  // The numerator plays no part when the divisor is zero: 0 gives no NaN and -1 gives no negative
  // result.
  const Vec3 z = Vec3(0.0f, -1.0f, 1e30f) / 0.0f;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(z[k], kFloatMax);
}

// 5, 7 and 10 divided by 3 differ in the last bit from their products with
// the float reciprocal of 3; division is that product.
TEST(Vec3, DivisionMultipliesByTheFloatReciprocal) {
  const float q = (float)(1.0 / 3.0);
  const Vec3 r = Vec3(5.0f, 7.0f, 10.0f) / 3.0f;
  const float expected[3] = {(float)(5.0 * q), (float)(7.0 * q), (float)(10.0 * q)};
  // Guards the case itself: if the product and the true quotient agreed, the comparison below
  // could not tell which one the division uses.
  EXPECT_NE(expected[0], 5.0f / 3.0f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r[k], expected[k]) << "channel " << k;
  EXPECT_EQ(r[0], 1.66666675f);
}

TEST(Pi, IsTheFloatNearestPi) {
  EXPECT_EQ(lfprep::PI, static_cast<float>(std::numbers::pi));
  uint32_t bits;
  std::memcpy(&bits, &lfprep::PI, sizeof bits);
  EXPECT_EQ(bits, 0x40490fdbu);
  const double pi = std::numbers::pi;
  // Neither neighbouring float, one step up or one step down, may lie closer to the double value
  // of pi.
  EXPECT_LT(std::fabs((double)lfprep::PI - pi), std::fabs((double)std::nextafter(lfprep::PI, 4.0f) - pi));
  EXPECT_LT(std::fabs((double)lfprep::PI - pi), std::fabs((double)std::nextafter(lfprep::PI, 3.0f) - pi));
}

// ---- Checked indices -------------------------------------------------------

// An index that the compiler cannot see.
int runtimeIndex(int i) {
  volatile int v = i;
  return v;
}

// The assertion stops the program with a message on standard output. Death
// tests read standard error, so the child sends its standard output there
// and its standard error nowhere: the message matches only if it comes on
// standard output.
void readStandardOutputOnly() {
  // The order matters: the descriptor that the death test captures must be duplicated before
  // standard error is pointed at /dev/null, or the capture would be lost. Call this only in the
  // child, since it redirects the streams of the whole process.
  const int captured = dup(STDERR_FILENO);
  dup2(captured, STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, STDERR_FILENO);
}

// Accepts the source name and the condition in either order, as assertion formats differ. Both are
// inserted unescaped, so they must not contain characters that are special in a regular
// expression.
std::string messagePattern(const std::string& source, const std::string& condition) {
  return "(" + source + ".*" + condition + "|" + condition + ".*" + source + ")";
}

TEST(CheckedIndexDeathTest, AnOutOfRangeIndexStopsTheProgramNamingConditionAndSource) {
  // In this style the child runs the test binary again and reaches the death statement by itself,
  // so the case list is rebuilt there and must come out the same.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // These strings repeat the text of the checked conditions, so rewording a check or renaming its
  // index variables means changing them too.
  const std::string vectorCondition = "0 <= i && i < N";
  const std::string rowCondition = "0 <= iRow && iRow < N";
  const std::string elementCondition = "0 <= iRow && iRow < N && 0 <= iCol && iCol < N";
  struct Case {
    const char* name;
    std::function<float()> access;
    std::string pattern;
  };
  // The cases go one past the end and one below zero, on const and non-const objects. For the row
  // cases the check must fire on the row index, before the column is applied.
  const std::vector<Case> cases = {
      {"Vec2 index 2", [] { Vec2 p(1.0f, 2.0f); return p[runtimeIndex(2)]; },
       messagePattern("wmlvector", vectorCondition)},
      {"const Vec2 index -1", [] { const Vec2 p(1.0f, 2.0f); return p[runtimeIndex(-1)]; },
       messagePattern("wmlvector", vectorCondition)},
      {"Vec3 index 3", [] { Vec3 c(1.0f, 2.0f, 3.0f); return c[runtimeIndex(3)]; },
       messagePattern("wmlvector", vectorCondition)},
      {"Mat2 row 2", [] { Mat2 m(1.0f, 2.0f, 3.0f, 4.0f); return m[runtimeIndex(2)][0]; },
       messagePattern("wmlmatrix", rowCondition)},
      {"const Mat2 row -1", [] { const Mat2 m(1.0f, 2.0f, 3.0f, 4.0f); return m[runtimeIndex(-1)][0]; },
       messagePattern("wmlmatrix", rowCondition)},
      {"Mat2 element (0, 2)", [] { Mat2 m(1.0f, 2.0f, 3.0f, 4.0f); return m(0, runtimeIndex(2)); },
       messagePattern("wmlmatrix", elementCondition)},
      {"const Mat2 element (2, 0)",
       [] { const Mat2 m(1.0f, 2.0f, 3.0f, 4.0f); return m(runtimeIndex(2), 0); },
       messagePattern("wmlmatrix", elementCondition)},
      {"Mat2 element (-1, 1)", [] { Mat2 m(1.0f, 2.0f, 3.0f, 4.0f); return m(runtimeIndex(-1), 1); },
       messagePattern("wmlmatrix", elementCondition)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The streams are redirected before the access, so that the message is already routed to the
    // capture. The volatile sink keeps the read from being discarded. If the access returned
    // normally, the statement would finish and the expectation would fail.
    EXPECT_DEATH(
        {
          readStandardOutputOnly();
          volatile float sink = c.access();
          (void)sink;
        },
        c.pattern);
  }
  // The last valid indices pass.
  Mat2 m(1.0f, 2.0f, 3.0f, 4.0f);
  // Guards against a check that is too strict: 1 is the last index for two elements and 2 for
  // three.
  EXPECT_EQ(m(runtimeIndex(1), runtimeIndex(1)), 4.0f);
  EXPECT_EQ(Vec3(1.0f, 2.0f, 3.0f)[runtimeIndex(2)], 3.0f);
}

}  // namespace

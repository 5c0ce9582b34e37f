// The filtered EPI: the filtered reconstruction at every stack position of a
// row, one column per slice and one row per stack column.
#include "stack/filtered_epi.h"

#include "resample/filtered_reconstruction.h"
#include "stack_fixture.h"
#include "test_filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using lfprep::GaussianFilter;
using lfprep::Vec3;

// The low 8 bits of the truncated value: no clamp at either end.
int lowBits(float value) {
  double d = value;
  int32_t n = d > -2147483649.0 && d < 2147483648.0 ? (int32_t)std::trunc(d) : std::numeric_limits<int32_t>::min();
  return (int)((uint32_t)n & 0xffu);
}

TEST(FilteredEPI, IsTheReconstructionAtEveryStackPosition) {
  auto stack = lftest::randomStack(7, 23, 3, 101u);
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    for (int row : {0, 2}) {
      QImage epi = lfprep::filteredEPI(*stack, c.filter, row);
      ASSERT_EQ(epi.width(), 7);
      ASSERT_EQ(epi.height(), 23);
      for (int s = 0; s < 7; ++s)
        for (int x = 0; x < 23; ++x) {
          Vec3 colour = lfprep::reconstructFiltered(*stack, (float)s, (float)x, c.filter, row);
          ASSERT_EQ(epi.pixel(s, x), qRgb(lowBits(colour[0]), lowBits(colour[1]), lowBits(colour[2])))
              << "slice " << s << " column " << x;
        }
    }
  }
}

TEST(FilteredEPI, UniformStackGivesAUniformEPI) {
  auto stack = lftest::uniformStack(6, 15, 2, qRgb(100, 150, 200));
  for (const lftest::FilterCase& c : lftest::filterCases()) {
    SCOPED_TRACE(c.name);
    QImage epi = lfprep::filteredEPI(*stack, c.filter, 1);
    for (int s = 0; s < epi.width(); ++s)
      for (int x = 0; x < epi.height(); ++x) {
        QRgb p = epi.pixel(s, x);
        ASSERT_TRUE(qRed(p) == 100 || qRed(p) == 99) << s << ", " << x << ": " << qRed(p);
        ASSERT_TRUE(qGreen(p) == 150 || qGreen(p) == 149) << s << ", " << x << ": " << qGreen(p);
        ASSERT_TRUE(qBlue(p) == 200 || qBlue(p) == 199) << s << ", " << x << ": " << qBlue(p);
      }
  }
}

// Weighted means of bytes never reach 256, so the missing clamp shows only
// where there is no support: the no-support value keeps its low 8 bits, 0.
TEST(FilteredEPI, NoSupportIsBlack) {
  auto stack = lftest::uniformStack(4, 6, 1, qRgb(255, 255, 255));
  GaussianFilter zero(lfprep::Mat2(0.0f, 0.0f, 0.0f, 0.0f), 2.0f);
  zero.align(1.0f, 0.0f);
  QImage epi = lfprep::filteredEPI(*stack, zero, 0);
  for (int s = 0; s < 4; ++s)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(epi.pixel(s, x), qRgb(0, 0, 0)) << s << ", " << x;
  EXPECT_EQ(lowBits(256.0f), 0);
  EXPECT_EQ(lowBits(3.4028235e38f), 0);
  EXPECT_EQ(lowBits(257.9f), 1);
}

TEST(FilteredEPI, SaveWritesTheEPI) {
  auto stack = lftest::randomStack(5, 9, 2, 103u);
  lftest::TempDir dir("filtered-epi");
  lftest::FilterCase c = lftest::filterCases()[1];
  std::string name = (dir / "epi.png").string();
  ASSERT_TRUE(lfprep::saveFilteredEPI(*stack, c.filter, name, 1));
  QImage saved(QString::fromStdString(name), "PNG");
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), lfprep::filteredEPI(*stack, c.filter, 1));
  EXPECT_FALSE(lfprep::saveFilteredEPI(*stack, c.filter, (dir / "missing" / "epi.png").string(), 1));
}

}  // namespace

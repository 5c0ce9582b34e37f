// Float-to-integer conversion and the conversion of a colour channel to the
// byte that ends up in a pixel.

#include "util/numerics.h"

#include <QRgb>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using lfprep::channelByte;
using lfprep::channelValue;
using lfprep::kNoSupport;
using lfprep::toInt32;

constexpr int32_t kSentinel = std::numeric_limits<int32_t>::min();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ToInt32, TruncatesTowardZeroAndMapsWhatDoesNotFitToTheSentinel) {
  struct Case {
    double value;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {0.0, 0},
      {-0.0, 0},
      {1e-310, 0},  // subnormal
      {0.999999, 0},
      {-0.999999, 0},
      {1.9, 1},
      {-1.9, -1},
      {254.999, 254},
      {-5.5, -5},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {2147483648.0, kSentinel},
      {2147483648.5, kSentinel},
      {-2147483647.9, -2147483647},
      {-2147483648.0, kSentinel},  // in range: the same bits as the sentinel
      {-2147483648.9, kSentinel},  // truncates into range
      {-2147483649.0, kSentinel},
      {1e300, kSentinel},
      {-1e300, kSentinel},
      {static_cast<double>(kNoSupport), kSentinel},
      {kInf, kSentinel},
      {-kInf, kSentinel},
      {kNaN, kSentinel},
      {-kNaN, kSentinel},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toInt32(c.value), c.expected) << "value " << c.value;
}

// channelValue is what a renderer hands to qRgb; channelByte is what qRgb
// then keeps. The byte is checked against Qt's own qRgb so that negative and
// sentinel values keep exactly the bits a pixel would.
TEST(ChannelConversion, TruncatesClampsAboveAndKeepsTheLowByteLikeQRgb) {
  struct Case {
    float value;
    int32_t expectedValue;
    int expectedByte;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {0.0f, 0, 0},
      {0.5f, 0, 0},
      {99.99999f, 99, 99},
      {254.999f, 254, 254},
      {255.0f, 255, 255},
      {255.9f, 255, 255},
      {256.0f, 255, 255},
      {300.0f, 255, 255},
      {1e20f, kSentinel, 0},  // beyond the 32-bit range: the sentinel, not 255
      {kNoSupport, kSentinel, 0},
      {inf, kSentinel, 0},
      {-inf, kSentinel, 0},
      {nan, kSentinel, 0},
      {-0.5f, 0, 0},
      {-1.0f, -1, 255},
      {-5.5f, -5, 251},
      {-255.0f, -255, 1},
      {-256.7f, -256, 0},
      {-257.0f, -257, 255},
      {-kNoSupport, kSentinel, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "channel " << c.value);
    EXPECT_EQ(channelValue(c.value), c.expectedValue);
    EXPECT_EQ(channelByte(c.value), c.expectedByte);
    const int n = channelValue(c.value);
    const QRgb pixel = qRgb(n, n, n);
    EXPECT_EQ(channelByte(c.value), qRed(pixel));
    EXPECT_EQ(channelByte(c.value), qBlue(pixel));
  }
}

}  // namespace

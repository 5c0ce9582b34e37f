// Small image stacks for the resampling tests. ImageStack loads only from
// PNG files, so the views are written into a temporary folder of their own
// and loaded back in the normal arrangement (the last file read becomes
// slice 0).
#pragma once

#include "geometry/ray_sample_set.h"
#include "stack/image_stack.h"
#include "support/lightfield.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace lftest {

// The colour of slice s, column x, row y.
using StackContent = std::function<QRgb(int s, int x, int y)>;

inline std::unique_ptr<lfprep::ImageStack> makeStack(int numViews, int width, int height,
                                                     const StackContent& content) {
  TempDir dir("stack");
  for (int k = 0; k < numViews; ++k) {
    QImage image(width, height, QImage::Format_RGB32);
    int s = numViews - 1 - k;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.setPixel(x, y, content(s, x, y));
    image.save(QString::fromStdString(viewFile(dir.path(), "view", k).string()), "PNG");
  }
  auto stack = std::make_unique<lfprep::ImageStack>((dir.path() / "view").string(), numViews, 1, false,
                                                    1.0f, 0, 3);
  EXPECT_EQ(stack->loadError(), "");
  EXPECT_EQ(stack->getNumViews(), numViews);
  EXPECT_EQ(stack->getWidth(), width);
  EXPECT_EQ(stack->getHeight(), height);
  for (int s = 0; s < stack->getNumViews(); ++s)
    for (int y = 0; y < stack->getHeight(); ++y)
      for (int x = 0; x < stack->getWidth(); ++x) {
        lfprep::Vec3 p = stack->getPixel(s, x, y);
        QRgb want = content(s, x, y);
        if (p[0] != qRed(want) || p[1] != qGreen(want) || p[2] != qBlue(want)) {
          ADD_FAILURE() << "stack fixture: slice " << s << " column " << x << " row " << y << " not loaded";
          return stack;
        }
      }
  return stack;
}

inline std::unique_ptr<lfprep::ImageStack> uniformStack(int numViews, int width, int height, QRgb colour) {
  return makeStack(numViews, width, height, [colour](int, int, int) { return colour; });
}

// Every channel of every pixel drawn independently from [0, 255].
inline std::unique_ptr<lfprep::ImageStack> randomStack(int numViews, int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<QRgb> pixels((size_t)numViews * width * height);
  for (QRgb& p : pixels) p = qRgb((int)(random() & 255u), (int)(random() & 255u), (int)(random() & 255u));
  return makeStack(numViews, width, height, [&](int s, int x, int y) {
    return pixels[((size_t)s * height + y) * width + x];
  });
}

// A sample set holding exactly the given points (the constructors only make
// lines): built from the column constructor, then overwritten.
inline std::unique_ptr<lfprep::RaySampleSet> sampleSet(const std::vector<lfprep::Vec2>& points) {
  std::vector<float> xs(points.size(), 0.0f);
  auto set = std::make_unique<lfprep::RaySampleSet>((int)points.size(), 0.0f, xs.data());
  lfprep::Vec2* writable = const_cast<lfprep::Vec2*>(set->getPoints());
  for (size_t i = 0; i < points.size(); ++i) writable[i] = points[i];
  return set;
}

inline uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Bitwise equality of two colours (NaN and the no-support value included).
inline bool sameBits(const lfprep::Vec3& a, const lfprep::Vec3& b) {
  return bits(a[0]) == bits(b[0]) && bits(a[1]) == bits(b[1]) && bits(a[2]) == bits(b[2]);
}

}  // namespace lftest

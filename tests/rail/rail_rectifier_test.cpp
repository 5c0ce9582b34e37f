// The warp's code paths against the portable one on noise, where any slip
// in a tap, a weight or a lane shows: the same bytes for rotations, zooms,
// a keystone and crops of every width modulo four.
#include "rail/rail_rectifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using lfprep::CameraRotation;
using lfprep::CropRect;
using lfprep::Homography;
using lfprep::WarpCode;

// The fixed seed gives the same image on every run, so a mismatch can be reproduced.
QImage noise(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed through scanLine because QImage pads each to a multiple of four
        // bytes: 203 pixels take 609 bytes, stored as 612.
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = (uchar)(random() & 0xff);
    }
    return image;
}

bool sameBytes(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return false;
    // Only the width * 3 pixel bytes count; the padding after them may differ between equal
    // images.
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), (size_t)a.width() * 3) != 0)
            return false;
    return true;
}

TEST(RailRectifier, EveryCodePathGivesThePortableBytes) {
    const int width = 203, height = 117;
    // Focal length in pixels for a 40 degree horizontal field of view, about 279 here.
    const double focal = 0.5 * width / std::tan(20.0 * M_PI / 180.0);
    QImage frame = noise(width, height);
    std::vector<Homography> maps;
    maps.push_back(Homography{});
    maps.push_back(CameraRotation{0.002, 0.004, 1.0015}.toFrame(focal));
    maps.push_back(CameraRotation{-0.01, -0.006, 0.997}.toFrame(focal));
    Homography shifted;
    shifted.m[2] = 0.3712;
    shifted.m[5] = -1.618;
    maps.push_back(shifted);
    std::vector<WarpCode> codes = {WarpCode::Portable};
    // Asked at run time, since calling a path the CPU lacks would stop the test on an illegal
    // instruction.
    if (__builtin_cpu_supports("sse4.1"))
        codes.push_back(WarpCode::Sse41);
    if (__builtin_cpu_supports("avx2"))
        codes.push_back(WarpCode::Avx2);
    if (codes.size() == 1)
        GTEST_SKIP() << "this CPU runs only the portable warp";
    CropRect full = lfprep::commonCrop(maps, width, height);
    ASSERT_GT(full.width, 100);
    for (const Homography &map : maps)
        for (int narrower = 0; narrower < 4; ++narrower) {
            CropRect crop = full;
            // Four consecutive widths cover all remainders modulo four whatever the full width:
            // 190 to 187 leave 2, 1, 0, 3.
            crop.width -= narrower;
            // The reference; codes also holds Portable, so that path must repeat its own bytes.
            QImage portable = lfprep::rectifyFrame(frame, map, crop, WarpCode::Portable);
            for (WarpCode code : codes)
                EXPECT_TRUE(sameBytes(lfprep::rectifyFrame(frame, map, crop, code), portable))
                    << "code path " << (int)code << ", crop width " << crop.width;
        }
}

} // namespace

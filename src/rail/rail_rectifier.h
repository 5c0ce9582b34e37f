// Warping the picked frames of a rail onto the level rail through its
// reference frame, and the crop that every warped view fills.
#pragma once

#include "rail/camera_rotation.h"

#include <QImage>
#include <vector>

namespace lfprep {

struct CropRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The largest rectangle of output pixels that every map (output centred
// coordinates to frame centred coordinates, width x height frames) takes at
// least kCropMargin pixels inside its frame, with room for the cubic
// kernel's taps; empty (0 x 0) when there is none.
inline constexpr int kCropMargin = 2;
CropRect commonCrop(const std::vector<Homography> &outputToFrame, int width, int height);

// The crop of frame (8-bit RGB) warped by outputToFrame: cubic (Keys,
// a = -1/2) interpolation of the decoded bytes at positions quantised to
// 1/1024 of a pixel, with weights of 1/2048, summed exactly in integers and
// rounded once. Rows run in parallel, each on its own.
QImage rectifyFrame(const QImage &frame, const Homography &outputToFrame, const CropRect &crop);

// The warp's code paths, each giving the same bytes: the best this CPU
// runs, or one named (the tests compare them).
enum class WarpCode { Portable, Sse41, Avx2 };
WarpCode bestWarpCode();
QImage rectifyFrame(const QImage &frame, const Homography &outputToFrame, const CropRect &crop, WarpCode code);

} // namespace lfprep

// The camera's motion along a rail, fitted to its tracked points.
//
// A camera that only slides moves every point sideways by an amount that
// depends on the point's depth, and no point vertically. So each frame's
// pitch, roll and zoom come from the points' vertical motion (a robust
// Tukey-weighted fit, in image-centred coordinates, through the rotation
// homography), and the rail's slant from how the remaining vertical offsets
// follow the horizontal displacement, pooled over all frames. The positions
// along the rail then come from a rank-1 fit of every point's aligned
// horizontal position, x_i(k) = c_i + w_i * s_k, robust and iterated: each
// frame's position is pinned by all the points it shares with any frame,
// not by the points that happen to be tracked in it.
#pragma once

#include "rail/camera_rotation.h"
#include "rail/rail_tracks.h"

#include <vector>

namespace lfprep {

// A frame whose tracked points fit no one camera motion within this RMS
// residual (pixels) shows a cut or a bump, not the rail.
inline constexpr double kDisagreeingResidual = 1.0;

struct FrameMotion {
    CameraRotation rotation; // of the frame against the reference frame
    double position = 0.0;   // along the rail, in columns of the median point; up is to the right
    double residual = 0.0;   // RMS vertical residual of the frame's inliers, pixels
    int inliers = 0;
};

struct RailMotion {
    std::vector<FrameMotion> frames;
    double slant = 0.0;        // radians: the rail's direction in the reference frame, from +x towards +y
    double residual = 0.0;     // RMS vertical residual over all frames
    double positionError = 0.0; // RMS residual of the rank-1 fit, columns
    // The largest vertical residual that follows depth within one frame:
    // the spread, between the near and the far points, of the residual's
    // fit against each point's parallax (pixels). A vertical translation of
    // the camera does that, and one warp corrects it at one depth only.
    double depthResidual = 0.0;
    // How far apart the near and the far points' motions lie (the 2nd to
    // the 98th percentile of w, a pan's perspective divided out, in units
    // of the median point's): near 0 when every point moves alike, as in a
    // pan or a scene far away.
    double parallaxSpread = 0.0;
    int depthResidualFrame = -1;

    // The map from output (level-rail, centred) coordinates to frame k's.
    Homography outputToFrame(int k, double focal) const;
    // Frame k's roll against the level rail (radians, counter-clockwise on
    // screen as CameraRotation's): its roll against the reference frame,
    // and the reference frame's against the rail.
    double levelRoll(int k) const { return frames[(size_t)k].rotation.roll - slant; }
};

RailMotion fitRailMotion(const RailTracks &tracks, double focal);

} // namespace lfprep

// The tracked points of a rail: every corner of the reference frame, where
// it was found in each frame considered, in full-size image-centred pixel
// coordinates (x to the right, y down, the frame's centre at 0).
#pragma once

#include "rail/grey_pyramid.h"
#include "rail/point_tracker.h"

#include <cstdint>
#include <vector>

namespace lfprep {

struct RailTracks {
    int reference = 0;                 // index into frames
    std::vector<TrackPoint> points;    // in the reference frame
    // found[k][i]: point i in frame k, valid where tracked[k][i].
    std::vector<std::vector<TrackPoint>> found;
    std::vector<std::vector<uint8_t>> tracked;

    int frameCount() const { return (int)found.size(); }
    int trackedCount(int k) const;
};

// Tracks the reference frame's corners into every frame. Each point walks
// out from the reference in both directions, seeded from where it was found
// in the neighbouring frame, but is always matched against the reference
// frame itself, so that errors do not add up along the rail. Points are
// tracked in parallel; each on its own, so the result does not depend on the
// thread count. factor and the full frame size turn pyramid pixels into
// full-size centred coordinates.
RailTracks trackRail(const std::vector<GreyPyramid> &frames, int reference, int factor, int width, int height);

} // namespace lfprep

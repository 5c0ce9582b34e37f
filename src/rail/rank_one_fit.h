// The positions along a rail from every tracked point's horizontal
// position in every frame: the rank-1 model x_i(k) = c_i + w_i * s_k, fitted
// robustly by alternating least squares with Tukey weights. Each frame's
// position is pinned by all the points it shares with any frame, not by the
// points that happen to be tracked in it.
#pragma once

#include <cstdint>
#include <vector>

namespace lfprep {

// The rank-1 fit of the aligned horizontal positions h[k][i] (valid where
// ok[k][i]): positions s_k, with s at the reference 0 and the median point's
// w at -1, so that s grows as the camera moves right and counts the median
// point's columns. rms gets the RMS residual of the fit's inliers, in
// columns, and pointWeights every point's w (NaN for a point seen in too
// few frames).
std::vector<double> rankOnePositions(const std::vector<std::vector<double>> &h,
                                     const std::vector<std::vector<uint8_t>> &ok, int reference, double &rms,
                                     std::vector<double> &pointWeights);

} // namespace lfprep

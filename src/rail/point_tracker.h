// Pyramidal Lucas-Kanade tracking of corner points from a reference frame.
//
// Corners are the strongest minimum-eigenvalue responses of the reference
// frame's level 0, at least kCornerDistance apart. A point is tracked into
// another frame from a guess (its place in a neighbouring frame), level by
// level from the coarsest, and kept only if tracking back from where it was
// found lands within kForwardBackward of where it started and, where asked,
// the window found looks like the reference's. Every point is
// tracked on its own, in double arithmetic, so the result of a point does not
// depend on which thread runs it or on the other points.
#pragma once

#include "rail/grey_pyramid.h"

#include <memory>
#include <vector>

namespace lfprep {

struct TrackPoint {
    double x = 0.0, y = 0.0; // level-0 pixel coordinates (pixel centres at whole numbers)
};

inline constexpr int kMaxCorners = 1000;
inline constexpr double kCornerDistance = 8.0;
inline constexpr int kTrackWindowRadius = 10; // a 21 px window
inline constexpr double kForwardBackward = 0.5;

// The corners of image, strongest first (ties in raster order).
std::vector<TrackPoint> findCorners(const GreyImage &image, int maxCorners = kMaxCorners,
                                    double minDistance = kCornerDistance);

// The least normalised correlation of a found window with its template,
// where the window must match. The forward-backward check alone passes false
// matches in a repeating texture, or in another scene after a cut: the way
// back starts at the right answer.
inline constexpr double kLeastCorrelation = 0.8;
enum class WindowMatch { Any, Correlated };

// Where the reference pyramid's point `from` lies in pyramid `to`, starting
// from guess; false when the window leaves the image or the texture is too
// weak, and with WindowMatch::Correlated when the window found correlates
// with the reference's by less than kLeastCorrelation.
bool trackPoint(const GreyPyramid &reference, const GreyPyramid &to, const TrackPoint &from,
                const TrackPoint &guess, TrackPoint &found, WindowMatch match = WindowMatch::Any);

// trackPoint, then back from found to the reference: false unless both
// succeed and the way back ends within kForwardBackward of from.
bool trackChecked(const GreyPyramid &reference, const GreyPyramid &to, const TrackPoint &from,
                  const TrackPoint &guess, TrackPoint &found, WindowMatch match = WindowMatch::Any);

// One of two trackChecked calls from the same point that run at once.
struct CheckedTrack {
    const GreyPyramid *to = nullptr;
    TrackPoint from, guess;
    WindowMatch match = WindowMatch::Any;
};

// The reference pyramid's windows about one point, at every level, made
// once for a point tracked into many frames: trackChecked with them finds
// what it finds without.
class ReferenceWindows {
  public:
    ReferenceWindows(const GreyPyramid &reference, const TrackPoint &from);
    ~ReferenceWindows();
    ReferenceWindows(const ReferenceWindows &) = delete;
    ReferenceWindows &operator=(const ReferenceWindows &) = delete;

    struct Level;

  private:
    friend bool trackChecked(const ReferenceWindows &windows, const GreyPyramid &reference, const GreyPyramid &to,
                             const TrackPoint &from, const TrackPoint &guess, TrackPoint &found, WindowMatch match);
    friend void trackCheckedTogether(const ReferenceWindows &windows, const GreyPyramid &reference,
                                     const CheckedTrack track[2], TrackPoint found[2], bool ok[2]);
    std::unique_ptr<Level[]> levels;
};

// trackChecked from the point windows were made for, in reference.
bool trackChecked(const ReferenceWindows &windows, const GreyPyramid &reference, const GreyPyramid &to,
                  const TrackPoint &from, const TrackPoint &guess, TrackPoint &found,
                  WindowMatch match = WindowMatch::Any);

// trackChecked(windows, reference, ...) for two tracks from windows' point
// (into two frames, from two guesses), side by side: ok[j] and found[j] are
// what track[j] alone gives. Tracking is bound by the latency of its sums,
// so two at once take little longer than one.
void trackCheckedTogether(const ReferenceWindows &windows, const GreyPyramid &reference, const CheckedTrack track[2],
                          TrackPoint found[2], bool ok[2]);

} // namespace lfprep

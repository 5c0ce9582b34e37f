/*
 * Turns one frame's corners into per-frame positions in two stages. First, workers each take a run
 * of points and fill column i of the grey and tracked tables, in reduced pyramid pixels. Once they
 * have all finished, a serial pass converts both tables' coordinates to full-size centred ones.
 * Within a point the frames must be visited in order, since a successful match supplies the guess
 * for the next frame.
 */
#include "rail/rail_tracks.h"

#include "util/parallel.h"

namespace lfprep {

namespace {

// A point lost in a frame (a cut, a bump, a passing occlusion) is looked for
// again from where it was last found, in up to this many frames further on,
// so that the rail beyond a short cut is not lost with it.
constexpr int kLongestGap = 6;

} // namespace

// The flags are stored as 0 or 1, so their plain sum is the number of points found in frame k.
int RailTracks::trackedCount(int k) const {
    int n = 0;
    for (uint8_t t : tracked[(size_t)k])
        n += t;
    return n;
}

RailTracks trackRail(const std::vector<GreyPyramid> &frames, int reference, int factor, int width, int height) {
    RailTracks tracks;
    tracks.reference = reference;
    int count = (int)frames.size();
    const GreyPyramid &ref = frames[(size_t)reference];
    std::vector<TrackPoint> corners = findCorners(ref.level(0));
    int n = (int)corners.size();
    // Both tables get their full size before the workers start, so each worker writes to elements
    // of its own and needs no lock. Flags are whole bytes because a packed std::vector<bool> would
    // let two threads write to the same byte.
    std::vector<std::vector<TrackPoint>> grey((size_t)count, std::vector<TrackPoint>((size_t)n));
    tracks.tracked.assign((size_t)count, std::vector<uint8_t>((size_t)n, 0));
    parallelForChunks(0, n, 16, [&](int lo, int hi) {
        for (int i = lo; i < hi; ++i) {
            const TrackPoint &from = corners[(size_t)i];
            const ReferenceWindows windows(ref, from);
            grey[(size_t)reference][(size_t)i] = from;
            tracks.tracked[(size_t)reference][(size_t)i] = 1;
            // The two directions from the reference, each frame from the
            // one before it, step by step side by side.
            struct Walk {
                // Here k is the next frame to try, misses the failures since the last success, and
                // guess the last position found.
                int direction, k, misses = 0;
                TrackPoint guess;
                // With a limit of 6, a point last found in frame 10 and walking right is tried in
                // frames 11 to 17. A match in 17 resets the count, while a seventh miss in a row
                // ends the walk.
                bool going(int count) const { return k >= 0 && k < count && misses <= kLongestGap; }
            } walks[2] = {{-1, reference - 1, 0, from}, {1, reference + 1, 0, from}};
            auto record = [&](Walk &w, bool ok, const TrackPoint &found) {
                if (ok) {
                    grey[(size_t)w.k][(size_t)i] = found;
                    tracks.tracked[(size_t)w.k][(size_t)i] = 1;
                    w.guess = found;
                    w.misses = 0;
                } else {
                    ++w.misses;
                }
                w.k += w.direction;
            };
            // While both walks are alive they advance in pairs through the joint call. When one
            // runs out of frames or misses, the other goes on alone below.
            while (walks[0].going(count) || walks[1].going(count)) {
                if (walks[0].going(count) && walks[1].going(count)) {
                    CheckedTrack both[2];
                    for (int j = 0; j < 2; ++j)
                        both[j] = CheckedTrack{&frames[(size_t)walks[j].k], from, walks[j].guess,
                                               WindowMatch::Correlated};
                    TrackPoint found[2];
                    bool ok[2];
                    trackCheckedTogether(windows, ref, both, found, ok);
                    for (int j = 0; j < 2; ++j)
                        record(walks[j], ok[j], found[j]);
                    continue;
                }
                Walk &w = walks[0].going(count) ? walks[0] : walks[1];
                TrackPoint found;
                bool ok = trackChecked(windows, ref, frames[(size_t)w.k], from, w.guess, found,
                                       WindowMatch::Correlated);
                record(w, ok, found);
            }
        }
    });
    auto centred = [&](const TrackPoint &p) {
        // The 0.5 moves from pixel index to pixel centre before scaling. With factor 2 and width
        // 1920, x = 479.5 gives 480 * 2 - 960 = 0, the middle of the frame.
        return TrackPoint{(p.x + 0.5) * factor - 0.5 * width, (p.y + 0.5) * factor - 0.5 * height};
    };
    for (const TrackPoint &p : corners)
        tracks.points.push_back(centred(p));
    tracks.found.resize((size_t)count);
    // Entries without a match are converted too, which keeps the tables rectangular; their
    // coordinates mean nothing unless the tracked flag is set.
    for (int k = 0; k < count; ++k) {
        tracks.found[(size_t)k].resize((size_t)n);
        for (int i = 0; i < n; ++i)
            tracks.found[(size_t)k][(size_t)i] = centred(grey[(size_t)k][(size_t)i]);
    }
    return tracks;
}

} // namespace lfprep

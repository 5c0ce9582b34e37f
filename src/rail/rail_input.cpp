/*
 * Turns a video of a sliding camera into evenly spaced, levelled views, with run() carrying the
 * whole sequence and stopping at the first failure, whose text goes into message. Tracking,
 * fitting and picking work on indices that start at 0 for firstFrame; frameNumber() turns them
 * into the video's own numbers for the reader and for messages. The fitted motion, the picks and
 * the crop stay in members, and report(), viewTable() and stack() only read them, so they mean
 * something only after run() has returned true.
 */
#include "rail/rail_input.h"

#include "io/file_replace.h"
#include "rail/grey_pyramid.h"
#include "rail/rail_tracks.h"
#include "util/formatted.h"
#include "util/numerics.h"
#include "util/parallel.h"
#include "video/video_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

namespace lfprep {

namespace {

constexpr int kPyramidLevels = 3;
// Fewer tracked points than this leave the fits without a majority to
// stand on: a flat or textureless scene.
constexpr int kFewestPoints = 30;

double degrees(double radians) { return radians * 180.0 / kPi; }

// Frame numbers as runs of consecutive numbers: "3-5, 9".
std::string frameList(const std::vector<int> &frames) {
    // The numbers must come in ascending order, since a run grows only while the next is exactly
    // one more. For {3, 4, 5, 9}, j stops at 2 and "3-5" is written, then i jumps to 3 and 9
    // stands alone without a dash. An empty list gives an empty string.
    std::string text;
    for (size_t i = 0; i < frames.size();) {
        size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(frames[i]);
        if (j > i) {
            text += '-';
            text += std::to_string(frames[j]);
        }
        i = j + 1;
    }
    return text;
}

} // namespace

RailInput::RailInput(const RailSettings &settings) : settings(settings) {}

// The larger of two phases counts, not their sum, because run() clears the pyramids before any
// view is made. The 4/3 bounds a pyramid whose levels each hold a quarter of the one below (1 +
// 1/4 + 1/16 ...). Ten views of 1920 x 1080 give a warping phase of 3 x 2073600 x 14, about 87
// million bytes. Doubles keep the products from overflowing int.
int64_t RailInput::memoryEstimate(int frames, int width, int height, int views, int64_t decoder) {
    int factor = GreyPyramid::reductionFactor(width);
    double grey = (double)(width / factor) * (double)(height / factor) * 4.0 / 3.0;
    double frame = (double)width * (double)height;
    double tracking = grey * frames + frame * std::max(threadCount(), 1);
    double warping = 3.0 * frame * (views + 4);
    return (int64_t)std::max(tracking, warping) + decoder;
}

bool RailInput::decodeForTracking(VideoReader &reader, std::vector<GreyPyramid> &pyramids) {
    int count = lastFrame - firstFrame + 1;
    int factor = GreyPyramid::reductionFactor(width);
    pyramids.resize((size_t)count);
    // Frames decode in order, their brightness alone; each batch's
    // pyramids are built side by side.
    int batch = std::max(threadCount(), 1);
    // The same buffers serve each batch, so full-size brightness frames in memory are bounded by
    // the thread count and not by the clip's length. Ten frames with four threads go as batches of
    // 4, 4 and 2.
    std::vector<std::vector<uint8_t>> frames((size_t)batch, std::vector<uint8_t>((size_t)width * height));
    for (int start = 0; start < count; start += batch) {
        int n = std::min(batch, count - start);
        // The reader is used by this thread alone and in frame order. On a failure the pyramids
        // are left partly filled, and run() gives up without using them.
        for (int j = 0; j < n; ++j)
            if (!reader.readLuma(frameNumber(start + j), frames[(size_t)j].data(), width)) {
                message = reader.error();
                return false;
            }
        // Each index writes its own element of pyramids, which was sized beforehand, so no lock is
        // needed. The whole batch must be finished before the next one overwrites the buffers.
        parallelFor(0, n, [&](int j) {
            pyramids[(size_t)(start + j)] = GreyPyramid(
                GreyPyramid::reduceLuma(frames[(size_t)j].data(), width, width, height, factor), kPyramidLevels);
        });
    }
    return true;
}

// Views are decoded in frame order but stored by view number, which differ when the camera slid
// the other way. With picks at frames {40, 25, 10}, order becomes {2, 1, 0}: frame 10 is read
// first and ends up in rectified[2].
bool RailInput::decodePicked(VideoReader &reader) {
    std::vector<int> order((size_t)settings.views);
    for (int v = 0; v < settings.views; ++v)
        order[(size_t)v] = v;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return picks.frames[(size_t)a] < picks.frames[(size_t)b]; });
    // Frames not picked that no other frame needs are not decoded again.
    std::vector<int> pickedFrames;
    for (int k : picks.frames)
        pickedFrames.push_back(frameNumber(k));
    reader.readOnly(pickedFrames);
    // Full size from the start: the workers assign to separate elements, and growing the vector
    // while they run would move those elements under them.
    rectified.assign((size_t)settings.views, QImage());
    // One forward pass (a short clip may hold a single keyframe, so no view
    // seeks). With more than one thread, a frame's colour conversion and
    // warp run beside the reader, which decodes on: two frames at a time,
    // each in a slot with its own converter. The conversion holds one of
    // the run's thread slots, the warp's rows take their own.
    HeldFrame held[2];
    // Each slot converts into the same image frame after frame: a new one
    // would cost its pages again every time.
    QImage converted[2];
    std::future<void> working[2];
    std::string failures[2];
    bool beside = threadCount() > 1;
    // Waits for the slot's task, if one is running, and takes over its failure. Workers write only
    // to their slot's string, so message is touched by this thread alone, and the first failure
    // collected is the one kept. After get() the future is no longer valid, so finishing a slot
    // twice does no harm.
    auto finish = [&](int slot) {
        if (working[slot].valid())
            working[slot].get();
        if (!failures[slot].empty() && message.empty())
            message = failures[slot];
    };
    auto convertAndWarp = [this, &held, &converted, &failures](int slot, int v, int k) {
        bool ok = false;
        withThreadSlot([&] { ok = held[slot].toImage(converted[slot], failures[slot]); });
        if (ok)
            rectified[(size_t)v] = rectifyFrame(converted[slot], motion.outputToFrame(k, focal), crop);
    };
    for (size_t i = 0; i < order.size(); ++i) {
        int slot = (int)(i % 2), v = order[i], k = picks.frames[(size_t)v];
        // The slot's previous task, from two frames back, still reads held[slot] and
        // converted[slot]; it must end before holdFrame refills them. A conversion failure
        // therefore shows up two frames later, or after the loop.
        finish(slot);
        if (!message.empty())
            break;
        if (!reader.holdFrame(frameNumber(k), held[slot])) {
            // The other slot's task refers to this function's locals, so it has to end before they
            // go out of scope. The reader's error then replaces any conversion failure just
            // collected.
            finish(1 - slot);
            message = reader.error();
            return false;
        }
        // With a single thread the work is done inline; the slot's future is then never valid, and
        // finish() only looks at the failure string.
        if (beside)
            working[slot] = std::async(std::launch::async, convertAndWarp, slot, v, k);
        else
            convertAndWarp(slot, v, k);
    }
    finish(0);
    finish(1);
    return message.empty();
}

// Warnings are appended and the largest drift and roll only grow, with nothing reset at the start,
// so one object serves one run.
bool RailInput::run() {
    // One reader for both passes: the second decodes with the buffers the
    // first has already faulted in.
    VideoReader reader(settings.file, settings.decoderThreads);
    if (!reader.error().empty()) {
        message = reader.error();
        return false;
    }
    frameCount = reader.frameCount();
    width = reader.width();
    height = reader.height();
    decoderBytes = reader.memoryEstimate();
    std::string where = "Could not read video " + settings.file + ": ";
    // A negative setting stands for that end of the video, and both ends are included: 10 to 59 is
    // 50 frames.
    firstFrame = settings.first < 0 ? 0 : settings.first;
    lastFrame = settings.last < 0 ? frameCount - 1 : settings.last;
    if (lastFrame >= frameCount) {
        message = where + formatted("\"RailVideo\" asks for frames %d to %d, but it holds %d frames (0 to %d)",
                                    firstFrame, lastFrame, frameCount, frameCount - 1);
        return false;
    }
    int count = lastFrame - firstFrame + 1;
    if (count < settings.views) {
        // The inner formatted() string is a temporary that lives until the end of this statement,
        // which keeps its c_str() valid while the outer call reads it.
        message = where + formatted("it holds %d frames%s, fewer than the %d views \"RailVideo\" asks for", count,
                                    settings.first < 0 ? "" : formatted(" from %d to %d", firstFrame, lastFrame).c_str(),
                                    settings.views);
        return false;
    }
    // Focal length in pixels, from half the width and half the angle; dividing by 360 both halves
    // the angle and turns it into radians. A width of 1920 at 90 degrees gives 960 / tan(45
    // degrees) = 960.
    focal = 0.5 * width / std::tan((double)settings.fovInput * kPi / 360.0);

    std::vector<GreyPyramid> pyramids;
    if (!decodeForTracking(reader, pyramids))
        return false;
    int factor = GreyPyramid::reductionFactor(width);
    // The reference is the middle of the moving part, which only the
    // positions show: tracked from the middle frame first, and again from
    // the moving part's middle when that lies elsewhere.
    int reference = count / 2;
    RailTracks tracks;
    for (int attempt = 0; attempt < 2; ++attempt) {
        tracks = trackRail(pyramids, reference, factor, width, height);
        if ((int)tracks.points.size() < kFewestPoints) {
            message = where + formatted("only %d points of frame %d can be tracked; the scene needs more texture",
                                        (int)tracks.points.size(), frameNumber(reference));
            return false;
        }
        motion = fitRailMotion(tracks, focal);
        std::vector<double> positions;
        for (const FrameMotion &m : motion.frames)
            positions.push_back(m.position);
        // "distinct" does not end the loop as other errors do: the moving range is still usable
        // then, and tracking again from its middle may separate more positions. If it persists, it
        // is reported after the loop.
        picks = pickViews(positions, settings.views, placedFrames(reference));
        if (!picks.error.empty() && picks.error != "distinct")
            break;
        int middle = (picks.firstMoving + picks.lastMoving) / 2;
        int moving = picks.lastMoving - picks.firstMoving + 1;
        // The reference may be off by a tenth of the moving part, but at least 2 frames. With 300
        // frames the first reference is 150; if frames 20 to 119 move, the middle is 69, and 81
        // exceeds the allowed 10, so tracking is repeated from 69. The second result stands
        // wherever its middle lies, and reference may then differ from the one tracked.
        if (std::abs(middle - reference) <= std::max(2, moving / 10))
            break;
        reference = middle;
    }
    pyramids.clear();
    if (picks.error == "distinct") {
        message = where + formatted("its moving part, frames %d to %d, has %d distinct positions, fewer than the "
                                    "%d views \"RailVideo\" asks for",
                                    frameNumber(picks.firstMoving), frameNumber(picks.lastMoving),
                                    picks.distinctPositions, settings.views);
        return false;
    }
    if (!picks.error.empty()) {
        message = where + "the camera does not move along the rail (no frame lies apart from its still ends)";
        return false;
    }
    std::vector<Homography> maps;
    for (int k : picks.frames)
        maps.push_back(motion.outputToFrame(k, focal));
    crop = commonCrop(maps, width, height);
    if (crop.width < 2 || crop.height < 2) {
        message = where + "the picked views, once rectified, share no common area";
        return false;
    }
    // Without any correction the output's origin would map to (0, 0), so y is the vertical offset
    // corrected in that frame.
    for (int k : picks.frames) {
        double x, y;
        motion.outputToFrame(k, focal).apply(0.0, 0.0, x, y);
        largestDrift = std::max(largestDrift, std::fabs(y));
        largestRoll = std::max(largestRoll, std::fabs(degrees(motion.levelRoll(k))));
    }
    noteWarnings(tracks);
    return decodePicked(reader);
}

std::vector<uint8_t> RailInput::placedFrames(int reference) const {
    // A frame too few of whose points track has no measured motion (its
    // position would read as the reference's), and one whose points fit no
    // camera motion shows a cut or a bump: neither is a view of the rail.
    std::vector<uint8_t> placed(motion.frames.size());
    for (size_t k = 0; k < placed.size(); ++k) {
        const FrameMotion &m = motion.frames[k];
        // fitRailMotion never fits the reference, so its inlier count says nothing and it is
        // admitted by index.
        placed[k] = (int)k == reference || (m.inliers > 0 && m.residual <= kDisagreeingResidual);
    }
    return placed;
}

void RailInput::noteWarnings(const RailTracks &tracks) {
    std::string name = "Rail video " + settings.file + ": ";
    double slant = std::fabs(degrees(motion.slant));
    if (slant > 10.0)
        cautions.push_back(name + formatted("the camera moved %.1f degrees off the horizontal; a rail captures "
                                            "views side by side, so level the rail or turn the camera",
                                            slant));
    int points = (int)tracks.points.size();
    std::vector<int> few, jumps;
    for (int k = picks.firstMoving; k <= picks.lastMoving; ++k) {
        int n = tracks.trackedCount(k);
        if (n < kFewestPoints)
            few.push_back(frameNumber(k));
        // Tracking loses points slowly as they leave the frame; a sudden
        // loss against either neighbour is a cut or a bump: where it starts
        // and where the points come back. So are points that still track
        // (a repeating texture matches anywhere) but fit no one camera
        // motion.
        bool jumped = motion.frames[(size_t)k].residual > kDisagreeingResidual;
        // The neighbours are bounded by all tracked frames, not by the moving part, so its first
        // and last frames are also compared with the still ends. If a neighbour keeps 400 points,
        // 199 here count as a jump and 200 do not.
        for (int neighbour : {k - 1, k + 1})
            if (neighbour >= 0 && neighbour < tracks.frameCount() && n < tracks.trackedCount(neighbour) / 2)
                jumped = true;
        if (jumped)
            jumps.push_back(frameNumber(k));
    }
    if (!few.empty())
        cautions.push_back(name + formatted("fewer than %d of the %d points track in frames ", kFewestPoints, points) +
                           frameList(few) + "; their positions and drift are uncertain (a flat scene, or motion blur)");
    if (!jumps.empty())
        cautions.push_back(name + "tracking jumps at frames " + frameList(jumps) +
                           " (a cut or a bump?); check the views picked near them");
    std::vector<int> left;
    std::vector<uint8_t> placed = placedFrames(tracks.reference);
    for (int k = picks.firstMoving; k <= picks.lastMoving; ++k)
        if (!placed[(size_t)k])
            left.push_back(frameNumber(k));
    if (!left.empty())
        cautions.push_back(name + "frames " + frameList(left) +
                           " fit no one camera motion (too few points track, or they disagree) and are not "
                           "picked as views");
    if (!picks.wideGaps.empty()) {
        std::vector<int> frames;
        for (int k : picks.wideGaps)
            frames.push_back(frameNumber(k));
        cautions.push_back(name + "frames N and N + 1 lie more than half a step apart for N = " + frameList(frames) +
                           formatted(": the camera moved too fast there for %d views (fewer views, or a slower "
                                     "slide)",
                                     settings.views));
    }
    // The fit divides out how a pan's motion grows towards the frame's sides before it measures
    // the spread, so a pure pan comes out near zero even with a wide lens. Ratios from 0.98 to
    // 1.01 about a median of 1 give 0.03 and warn.
    if (motion.parallaxSpread < 0.05)
        cautions.push_back(name + formatted("all points moved alike (their motions spread by %.3f of the median "
                                            "point's): the camera may have turned instead of sliding, which moves "
                                            "the zero-parallax plane, or the scene is far away and flat",
                                            motion.parallaxSpread));
    // The figure is the slope of vertical offset against horizontal displacement times the range
    // of displacements: 0.02 over 40 px is 0.8 px, which warns.
    if (motion.depthResidual > 0.5)
        cautions.push_back(name + formatted("vertical offsets follow depth in frame %d (%.1f px between near and "
                                            "far points): the camera moved up or down, which one warp corrects at "
                                            "one depth only",
                                            frameNumber(motion.depthResidualFrame), motion.depthResidual));
}

std::string RailInput::report() const {
    return formatted("Rail: %s, frames %d-%d of %d moving (still ends dropped), %s; %d views picked, spacing "
                     "within %.2f of a step; vertical drift up to %.1f px and roll up to %.2f degrees corrected, "
                     "residual %.1f px; views cropped to %d x %d at (%d, %d)",
                     settings.file.c_str(), frameNumber(picks.firstMoving), frameNumber(picks.lastMoving),
                     frameCount, picks.reversed ? "right to left (reversed)" : "left to right", settings.views,
                     picks.largestError, largestDrift, largestRoll, motion.residual, crop.width, crop.height,
                     crop.x, crop.y);
}

// Has to be called before releaseViews(), which leaves no views to build from.
std::unique_ptr<ImageStack> RailInput::stack() const { return std::make_unique<ImageStack>(rectified, false); }

// Built from the picks and the fitted motion, not from the images, so it still works after
// releaseViews(). The dy column keeps its sign, while the drift in report() is a magnitude.
std::string RailInput::viewTable() const {
    std::string text = formatted("# crop %d x %d at (%d, %d) of %d x %d frames\n", crop.width, crop.height, crop.x,
                                 crop.y, width, height);
    text += "view,frame,position,dy,roll_degrees,scale\n";
    for (int v = 0; v < (int)picks.frames.size(); ++v) {
        int k = picks.frames[(size_t)v];
        const FrameMotion &m = motion.frames[(size_t)k];
        double x, y;
        motion.outputToFrame(k, focal).apply(0.0, 0.0, x, y);
        text += formatted("%d,%d,%.4f,%.4f,%.5f,%.6f\n", v, frameNumber(k), m.position, y,
                          degrees(motion.levelRoll(k)), m.rotation.scale);
    }
    return text;
}

// The table comes last and is recorded only once it is in place. A failure stops at once and
// leaves the images already written. Call it while the views are still held, or only the table is
// written.
bool writeRailViews(const RailInput &rail, OutputFolder &out) {
    if (!out.writesFiles)
        return true;
    for (size_t v = 0; v < rail.views().size(); ++v)
        if (!out.write(rail.views()[v], out.name(ImageStack::fileName("rail_", (int)v, 3))))
            return false;
    std::string table = rail.viewTable();
    std::string name = out.name("rail_views.csv");
    if (!replaceFile(name, table.data(), table.size())) {
        std::printf("Could not write file %s\n", name.c_str());
        return false;
    }
    out.recordFile(name);
    return true;
}

std::string railViewsNote(const std::string &outPath, int views) {
    return "Rail views: " + outPath + "/rail_000.png ... and rail_views.csv; to use them again without tracking, "
           "read them with \"ImageStack " + outPath + "/rail_ " + std::to_string(views) + " 1 0 1 0 3\"";
}

} // namespace lfprep

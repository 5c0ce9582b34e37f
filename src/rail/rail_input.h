// A rail capture: one video of a camera sliding sideways, made into the
// views of one still light field.
//
// The frames considered are decoded once into small grey pyramids and
// tracked against the reference frame (the middle of the moving part); the
// camera's motion is fitted to the tracks; the views are picked from the
// moving part at evenly spaced positions; then the picked frames are decoded
// again at full size in one forward pass (a short clip may hold a single
// keyframe, so no view seeks) and each is warped onto the level rail as it
// arrives. Memory holds the grey pyramids, then the rectified views, never
// the whole video at full size. The video is only ever read.
#pragma once

#include "io/output_folder.h"
#include "rail/rail_motion.h"
#include "rail/rail_rectifier.h"
#include "rail/view_picks.h"
#include "stack/image_stack.h"

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

class VideoReader;

struct RailSettings {
    std::string file;
    int views = 0;
    int first = -1, last = -1; // the frames considered; -1 for the video's ends
    float fovInput = 0.0f;     // degrees, across the frame's width
    int decoderThreads = 1;
};

class RailInput {
  public:
    explicit RailInput(const RailSettings &settings);

    // Does all the work; false with error() set when the rail cannot give
    // its views.
    bool run();
    const std::string &error() const { return message; }

    // One line saying what was found and done, and the warnings (without
    // "Warning: ") about the capture.
    std::string report() const;
    const std::vector<std::string> &warnings() const { return cautions; }

    int viewWidth() const { return crop.width; }
    int viewHeight() const { return crop.height; }
    // The rectified views, view 0 the leftmost.
    const std::vector<QImage> &views() const { return rectified; }
    // The light field of the views, in the normal arrangement.
    std::unique_ptr<ImageStack> stack() const;

    // "view,frame,position,dy,roll_degrees,scale" lines, after a comment
    // line with the crop.
    std::string viewTable() const;

    // What the rail step holds at most: the grey pyramids of every frame
    // considered with a batch of decoded brightness frames, then the views
    // with two frames being converted and warped; and the decoder.
    static int64_t memoryEstimate(int frames, int width, int height, int views, int64_t decoder);
    int64_t memoryHeld() const {
        return memoryEstimate(lastFrame - firstFrame + 1, width, height, settings.views, decoderBytes);
    }
    // Frees the views, once the light field holds them.
    void releaseViews() { std::vector<QImage>().swap(rectified); }

  private:
    bool decodeForTracking(VideoReader &reader, std::vector<class GreyPyramid> &pyramids);
    // Which frames the views may be picked from: those whose motion was
    // measured, and the reference.
    std::vector<uint8_t> placedFrames(int reference) const;
    bool decodePicked(VideoReader &reader);
    void noteWarnings(const RailTracks &tracks);
    int frameNumber(int index) const { return firstFrame + index; }

    RailSettings settings;
    std::string message;
    std::vector<std::string> cautions;
    int frameCount = 0, firstFrame = 0, lastFrame = 0;
    int width = 0, height = 0;
    double focal = 0.0;
    RailMotion motion;
    ViewPicks picks;
    CropRect crop;
    std::vector<QImage> rectified;
    double largestDrift = 0.0, largestRoll = 0.0;
    int64_t decoderBytes = 0;
};

// "RailViews 1": the views as rail_000.png ... and their table as
// rail_views.csv in the folder; false (with the message printed) when a
// file cannot be written.
bool writeRailViews(const RailInput &rail, OutputFolder &out);
// The line that names the ImageStack entry reading those views back.
std::string railViewsNote(const std::string &outPath, int views);

} // namespace lfprep

// The videos a run writes, settled with the rest of its plan: each one's
// file name (with the frames the run covers), encoding and picture size, so
// that a size the codec cannot take or an input without a rate for fps 0 is
// refused before any work.
#pragma once

#include "config/configuration.h"
#include "config/frame_range.h"
#include "plan/run_geometry.h"
#include "stack/video_input.h"
#include "video/video_encoding.h"

#include <optional>
#include <string>
#include <vector>

namespace lfprep {

struct PlannedVideo {
    bool panel = false; // the panel images, else the quilts
    std::string tag;    // the scale tag of the set of views it holds
    std::string fileName;
    VideoEncoding encoding;
    int width = 0, height = 0;
};

// The last frame a run of frames actually runs: FIRST + k STEP <= LAST.
int lastFrameRun(const FrameRange &frames);

// Every video of cfg for a run of frames (frame 0 alone without --frames),
// for ShearedPerspectiveViews one per compression scale with its own tag,
// each name once. input is the video input, whose rate fps 0 takes, or
// null for PNG files. Empty on success; otherwise the run's one message.
std::string planVideos(const Configuration &cfg, const RunGeometry &run, const std::optional<FrameRange> &frames,
                       const VideoInput *input, const std::string &configPath, std::vector<PlannedVideo> &videos);

// The videos' file names, in the plan's order.
std::vector<std::string> videoFileNames(const std::vector<PlannedVideo> &videos);

} // namespace lfprep

// "fInput auto" and "DepthRange auto": the input's plane distance, or its
// depth range, measured from the disparities of its scene points between
// neighbouring views. A point at depth z moves K / z columns from one view
// to the next, K = (W - 1) / ((N - 1) tan(fovInput / 2)) for N views of W
// columns, so the median point lies on the display surface at fInput =
// K / median, and the depths of the 2nd and 98th percentile points bound
// the scene.
#pragma once

#include "plan/run_plan.h"

#include <memory>
#include <string>

namespace lfprep {

// Measures once, on the input's frame 0 (the rail's picked views, a video's
// first frame, a sequence's first files), so that every chunk of a sequence
// and every resumed run derives the same values; sets them in plan.cfg and
// adds them to plan.derived. The message when the input cannot give them.
std::string measureAutoDepth(RunPlan &plan, const std::string &configPath);

// The views a parallax measurement reads, and no more: in the normal
// arrangement the files of the stack's middle slices; otherwise every file,
// since each slice takes a column of every file, and of a video input or a
// rail the whole frame. The slices to measure are firstSlice .. lastSlice.
std::unique_ptr<ImageStack> loadMiddleViews(const RunPlan &plan, const Configuration &cfg, int frame,
                                            int &firstSlice, int &lastSlice);

} // namespace lfprep

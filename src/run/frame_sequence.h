// A sequence of light fields, one per frame, in one run: the frames of
// --frames FIRST:LAST[:STEP], with {frame} in the configuration's paths
// standing for each frame's number. Every frame is made as a run of its own
// would make it, into a folder of its own, and marked done there last.
#pragma once

#include "plan/run_plan.h"
#include "run/run.h"

#include <string>

namespace lfprep {

// The marker a finished frame's folder holds.
extern const char *const kFrameDoneFile;

// What a marker holds for these settings: a digest of the configuration
// text and of the options that change what a frame's folder holds.
std::string frameDoneText(const std::string &configText, const RunOptions &options);

// frameDoneText of the configuration file as it is now, with what the run
// takes from a display's calibration file; false when the file cannot be
// read.
bool settingsDoneText(const RunOptions &options, const Configuration &cfg, std::string &done);

// What a finished video's marker holds: a digest of the settings' marker
// text, of the build of each encoder cfg's videos use and of the class of
// CPU x264 and x265 run on, then the frames first, first + step, ... last
// it holds.
std::string videoDoneText(const std::string &settingsDone, const Configuration &cfg, int first, int last, int step);

// The configuration of one frame: cfg, with the frame's number in the
// template's stack prefix (or quilt file) and OutPath. The template was
// checked, so its placeholders are well formed.
Configuration frameConfiguration(const Configuration &cfg, const Configuration &templ, int frame);

// Runs every frame of options.frames; plan holds the checked configuration
// (planConfiguration). The exit status, as run() gives it.
int runFrames(const RunOptions &options, RunPlan &plan);

} // namespace lfprep

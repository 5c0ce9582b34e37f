// One run of lfprep: read the configuration, load the light field, derive
// the geometry, write the input EPIs, then for every depth compression scale
// design the filters and render the views, and for the default task fold the
// viewing zones and simulate the display.
#pragma once

#include "config/run_options.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lfprep {

// The exit status: 0 when every file the run should write was written, 1 on
// any failure (after one message on standard output).
int run(const RunOptions &options);

struct RunPlan;
class ImageStack;
class RunOutput;
class VideoOutputs;

// Everything a run makes of one loaded light field: the input EPIs, per
// compression scale the filters and views, the display tasks and the
// preview page, and the next frame of each video, where videos is given.
// viewsDone, if given, is called once every view is queued, before the
// display tasks. With finish, every file is written when it returns, and
// the last lines (finished, or the summary of what out wrote when it is not
// given) come before the final empty line; without, the last files may
// still be queued on out. False once a stage failed (its message printed).
bool renderLightField(const RunOptions &options, const RunPlan &plan, std::unique_ptr<ImageStack> stack,
                      RunOutput &out, const std::function<bool()> &viewsDone, bool finish,
                      VideoOutputs *videos = nullptr, const std::function<void()> &finished = nullptr);

// Prints the message of a run that stops, and gives its exit status, 1.
int fail(const std::string &message);
// Prints each as "Warning: " and the line.
void printWarnings(const std::vector<std::string> &warnings);
// The values derived for "auto" keys, then the plan's warnings.
void printPlanLines(const RunPlan &plan);
// Measures "fInput auto" and "DepthRange auto" (measureAutoDepth); false,
// with what the plan found and the message printed, when the input cannot
// give them.
bool planAutoDepth(const RunOptions &options, RunPlan &plan);
// Prints the warning of a stack whose parallax runs the wrong way; true if
// it did.
class Configuration;
bool warnOfParallax(const Configuration &cfg, const ImageStack &stack);

// A load's failure, or a stack whose shape is not the plan's, as the
// message to print; empty when the stack is the one planned.
std::string checkLoadedStack(const ImageStack &stack, const RunPlan &plan);

} // namespace lfprep

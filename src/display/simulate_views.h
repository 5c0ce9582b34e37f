// What viewers in front of the display see: 60 viewers spread evenly across
// the display's field of view at the viewing distance, each following the
// rays from the eye to every display column into the optimised views.
// Directions beyond the field of view wrap into the neighbouring display
// column, as the display's repeating zones do.
#pragma once

#include "display/optimize_views.h"
#include "io/output_folder.h"
#include "geometry/ray_sample_set.h"

#include <QImage>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

class ImageStack;

constexpr int kSimulatedViewers = 60;

// The rays of viewer i (0 .. 59), in stack positions of a stack loaded
// transposed from the optimised views.
// Sets the stack's canonical map for the display first, as viewerRaysInStack
// expects it.
std::unique_ptr<RaySampleSet> viewerRays(ImageStack &stack, int i, const DisplayGeometry &display);
std::unique_ptr<RaySampleSet> viewerRaysInStack(const ImageStack &stack, int i, const DisplayGeometry &display);

// Loads optimizedFiles + "%03i.png", writes "EPI_display_bottom.png",
// "EPI_display_middle.png", "EPI_display_top.png" and an empty "log.txt" into
// the working directory, and the simulated views OutPath/simulatedview_%03i.png:
// numbers i and 119 - i hold viewer i, a sweep across the field of view and
// back. False (with the message printed) on a read or write failure.
bool simulateViews(const std::string &optimizedFiles, int nOptimizedViews, int step, const DisplayGeometry &display,
                   bool wrap, OutputFolder &out);

// The same on optimised views the run still holds, as optimizeViews hands
// them back: the stack is the one their files would load into, so the
// simulation need not wait for those files to be written. The files are
// queued on out; out.finish() waits for them.
bool simulateViews(std::vector<QImage> optimizedViews, const DisplayGeometry &display, bool wrap, OutputFolder &out);

} // namespace lfprep

// What a run can see of a likely slip and still runs as told: the fill rule
// broken at a compression scale, a depth range that inverts depth, views
// stretched or squeezed onto a panel, a quilt with empty tiles, files of an
// earlier run in the output folder, and views whose parallax runs the wrong
// way. Each is one line, printed as "Warning: " and the text; no output
// changes for it.
#pragma once

#include "config/configuration.h"
#include "plan/output_files.h"
#include "plan/run_geometry.h"
#include "stack/parallax_estimate.h"

#include <string>
#include <vector>

namespace lfprep {

// From the configuration and the geometry alone, in the order: each scale's
// fill rule, the depth range, the panel, a quilt with more tiles than views.
std::vector<std::string> geometryWarnings(const Configuration &cfg, const RunGeometry &run);

// How far the task's outermost rays reach at one compression scale, as the
// two sums of the README's "Choosing the geometry" give it at scale 1: the
// camera row is reached within `rowSum` < 1, the views' columns within
// `columnSum` < `columnLimit` (fInput·tan(fovInput/2)). `rowTerms` and
// `columnTerms` are the parts of each sum. The FilterViews task's views lie
// on the cameras and always fill.
struct FillReach {
    double rowTerms[2] = {0.0, 0.0}, rowSum = 0.0;
    double columnTerms[2] = {0.0, 0.0}, columnSum = 0.0, columnLimit = 0.0;
};
FillReach fillReach(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale);

// Names the files of an earlier run in folder; empty when there are none.
std::string leftoverWarning(const std::string &folder, const Configuration &cfg,
                            const std::vector<PlannedFile> &planned);

// Empty unless the estimate is clear that the views run the wrong way. The
// entry it suggests is cfg's input entry with its order reversed: cfg as
// written, with a sequence's frame placeholders.
std::string parallaxWarning(const Configuration &cfg, const ParallaxEstimate &estimate);

} // namespace lfprep

// The settings a display and its content determine, given as "auto": the
// number of views from the quilt's tiles, the views' field of view from the
// display's aspect, and the viewing distance from the fill rule. Each is
// derived before any work and said in one line, "KEY auto: VALUE (reason)",
// whose value, pinned in the configuration, gives the same run.
#pragma once

#include "config/configuration.h"
#include "plan/run_geometry.h"

#include <string>
#include <vector>

namespace lfprep {

// A derived value as the configuration would give it, and the line that
// says where it came from.
struct DerivedSetting {
    std::string key;
    std::string value; // printed at %.6g; it reads back as the value used
    std::string line;  // "KEY auto: VALUE (reason)"
};

// The refusals that need no input: an "auto" the task or the other keys
// leave nothing to derive from. Empty when every "auto" can be derived.
std::string checkAutoSettings(const Configuration &cfg);

// nOptimizedViews from the Quilt's columns x rows, before the configuration
// is checked. Empty, or the refusal.
std::string deriveViewCount(Configuration &cfg, std::vector<DerivedSetting> &derived);

// fovViewing from the display's aspect, for views of W x H input columns and
// rows: the views' width is the aspect times H, rounded half up, or, when the
// input is too narrow for that, the widest it gives (with a warning).
std::string deriveFovViewing(Configuration &cfg, int W, int H, std::vector<DerivedSetting> &derived,
                             std::vector<std::string> &warnings);

// fViewing from the fill rule on the completed geometry: 0.98 of the largest
// value that keeps both sums below their limits at every compression scale.
// Sets cfg.fViewing and run.fViewing.
std::string deriveFViewing(Configuration &cfg, RunGeometry &run, std::vector<DerivedSetting> &derived);

// The derived values as the lines "KEY VALUE" that enter a frame's marker.
std::string derivedSettingsText(const std::vector<DerivedSetting> &derived);

} // namespace lfprep

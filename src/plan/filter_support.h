// Which pixels of the task's views a filtered render leaves black for want
// of support: no input sample with a non-zero weight within the filter's
// reach. A filter's weights depend only on a ray's offsets from the stack's
// samples, never on the image row or the pixels, so one row of every view,
// walked as the renderer walks it, tells exactly which pixels go black. Rays
// that miss the stack are left out: the fill rule names them, and no filter
// scale brings them back.
#pragma once

#include "config/configuration.h"
#include "plan/run_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lfprep {

// One compression scale: the rays of one row of every view that land on the
// input, and how many of them lack support.
struct SupportGaps {
    int64_t onInput = 0, lacking = 0;
    int views = 0, viewsLacking = 0; // views, and views with a pixel that lacks support
    double share() const { return onInput > 0 ? (double)lacking / (double)onInput : 0.0; }
};

// Whether the reconstruction in use can lack support: every filtered one;
// bilinear interpolation never does.
bool checksSupport(const Configuration &cfg);

// With the configuration's filters as they are.
SupportGaps supportGaps(const Configuration &cfg, const RunGeometry &run, float s);

// One line per compression scale at which more than 0.5 % of the pixels
// that land on the input lack support, each with its remedy.
std::vector<std::string> supportWarnings(const Configuration &cfg, const RunGeometry &run);

// "prefilterScaleV auto": the smallest scale of at least 1, to 0.05, at
// which no pixel of the views that lands on the input lacks support, at
// every compression scale. Either the value and the note the run prints
// ("prefilterScaleV auto: VALUE (reason)"), or the refusal.
struct DerivedScale {
    float value = 1.0f;
    std::string note, error;
};
DerivedScale derivePrefilterScaleV(const Configuration &cfg, const RunGeometry &run);

} // namespace lfprep

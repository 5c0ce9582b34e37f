// The ray-space filters of one compression scale: the display prefilter,
// built from the display's sample spacings and carried into stack positions,
// and the wide-aperture, chai and stewart reconstruction filters given by
// the configuration in sheared stack coordinates.
#pragma once

#include "driver/configuration.h"
#include "driver/run_geometry.h"
#include "driver/run_output.h"
#include "filters/gaussian_filter.h"
#include "stack/image_stack.h"

#include <optional>

namespace lfprep {

struct FilterSet {
    GaussianFilter gaussian; // aligned with slope
    GaussianFilter wideApertureG;
    GaussianFilter chaiG;
    GaussianFilter stewartG;
    // Stack direction of the input ray-space direction (1, 1) after depth
    // compression: the bilinear reconstruction's disparity.
    Vec2 slope;
};

// The filters in their order of construction; nothing is written.
FilterSet designFilters(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale,
                        const ImageStack &stack);

// designFilters, writing the five filter pictures and the filtered EPI of the
// middle row as it goes. Empty when a write failed (the message is printed).
std::optional<FilterSet> designAndDrawFilters(const Configuration &cfg, const RunGeometry &run,
                                              const ScaleGeometry &scale, const ImageStack &stack, RunOutput &out);

// The pixels of the largest filter picture designAndDrawFilters would draw,
// from the run's geometry alone.
int64_t largestFilterPicture(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale);

} // namespace lfprep

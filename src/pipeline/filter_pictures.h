// The pictures of one compression scale's filters, drawn while they are
// designed, and the filtered EPI of the middle row.
#pragma once

#include "config/configuration.h"
#include "pipeline/run_output.h"
#include "plan/filter_design.h"
#include "plan/run_geometry.h"
#include "stack/image_stack.h"

#include <optional>

namespace lfprep {

// designFilters, writing the five filter pictures and the filtered EPI of the
// middle row as it goes (drawing none when out writes no files). Empty when a write failed (the message is printed).
std::optional<FilterSet> designAndDrawFilters(const Configuration &cfg, const RunGeometry &run,
                                              const ScaleGeometry &scale, const ImageStack &stack, RunOutput &out);

} // namespace lfprep

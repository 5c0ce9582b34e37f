// An optional page, OutPath/index.html, that shows a run's settings, EPIs,
// filter pictures and views together.
#pragma once

#include "driver/configuration.h"
#include "driver/run_geometry.h"
#include "driver/run_output.h"

#include <vector>

namespace lfprep {

// False (with the message printed) when the page cannot be written.
bool writePreviewPage(const Configuration &cfg, const RunGeometry &run, const std::vector<ScaleGeometry> &scales,
                      RunOutput &out);

} // namespace lfprep

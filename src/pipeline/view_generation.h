// The output views of one compression scale: one sample set per view, in
// stack positions, rendered with the reconstruction UseFilter selects (or
// the FilterViews task's own filter) and written into OutPath.
#pragma once

#include "config/configuration.h"
#include "pipeline/run_output.h"
#include "plan/filter_design.h"
#include "plan/output_files.h"
#include "plan/run_geometry.h"
#include "stack/image_stack.h"

#include <QImage>
#include <string>
#include <vector>

namespace lfprep {

// False when a write failed (the message is printed). With `views` given,
// every view is also handed back in it, in view order. With writeViews
// false as well, the views are rendered packed (QImage::Format_RGB888, 3
// bytes a pixel) and not written: the caller writes them, as viewFileName
// names them, when it suits its memory (once the light field is released).
bool generateViews(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale,
                   const FilterSet &filters, const ImageStack &stack, RunOutput &out,
                   std::vector<QImage> *views = nullptr, bool writeViews = true);

} // namespace lfprep

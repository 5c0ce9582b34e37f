// The EPI of one stack row seen through a filter: the filtered
// reconstruction at every stack position of the row.
#pragma once

#include "filters/gaussian_filter.h"
#include "stack/image_stack.h"

#include <QImage>
#include <string>

namespace lfprep {

// numViews columns, width rows; channels keep their low 8 bits without a
// clamp, so a position without support is black.
QImage filteredEPI(const ImageStack &stack, const GaussianFilter &filter, int row);

bool saveFilteredEPI(const ImageStack &stack, const GaussianFilter &filter, const std::string &fileName, int row);

} // namespace lfprep

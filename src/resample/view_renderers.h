// Renderers that turn a sample set into an output view through Gaussian
// filters: one pixel per sample, one row per stack row.
#pragma once

#include "filters/gaussian_filter.h"
#include "geometry/ray_sample_set.h"
#include "stack/image_stack.h"

#include <QImage>

namespace lfprep {

// The image is in QImage::Format_RGB32, or in Format_RGB888 (format) for a
// view kept packed; the pixels are the same.
QImage renderFiltered(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &filter,
                      QImage::Format format = QImage::Format_RGB32);

// The sum of the first two filtered reconstructions minus the third, clamped
// to 0..255 at both ends.
QImage renderStewart(const ImageStack &stack, const RaySampleSet &samples, const GaussianFilter &bFilter,
                     const GaussianFilter &wFilter, const GaussianFilter &wbFilter,
                     QImage::Format format = QImage::Format_RGB32);

// The Stewart renderer's conversion of one combined channel.
int32_t stewartChannel(float value);

} // namespace lfprep

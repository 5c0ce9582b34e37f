// The ray-space filters of one compression scale: the display prefilter,
// built from the display's sample spacings and carried into stack positions,
// and the wide-aperture, chai and stewart reconstruction filters given by
// the configuration in sheared stack coordinates.
#pragma once

#include "config/configuration.h"
#include "filters/gaussian_filter.h"
#include "plan/run_geometry.h"
#include "stack/image_stack.h"

#include <functional>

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

// The filter pictures' scale, in pixels per unit of stack position.
constexpr float kFilterPicturePixelsPerUnit = 10.0f;

// Sees each filter in the state its picture shows, in the order the pictures
// are drawn, with the picture's file name and whether it is a band picture.
// A configured filter the file does not give has no picture, and neither
// has stewart without both.
using FilterPictureVisitor = std::function<void(const GaussianFilter &filter, const char *fileName, bool band)>;

// designFilters with the stack's map given, handing each filter to visit.
FilterSet designFilters(const Configuration &cfg, const ScaleGeometry &scale, const Mat2 &canonicToImageStack,
                        const FilterPictureVisitor &visit);

// The pixels of the largest filter picture designAndDrawFilters would draw,
// from the run's geometry alone.
int64_t largestFilterPicture(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale);

// FilterViews' filter: as wide along the camera axis as the spacing of its
// nViews positions over N views, as narrow along x as prefilterScaleX says.
GaussianFilter viewPositionFilter(const Configuration &cfg, int N, int nViews);

} // namespace lfprep

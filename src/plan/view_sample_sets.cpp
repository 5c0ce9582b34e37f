/*
 * Builds the ray samples of one output view at a time, by one of three routes that the task
 * selects: the W image columns at one slice position for FilterViews, a column of the display grid
 * for the default task, and a transformed line of samples for ShearedPerspectiveViews.
 */
#include "plan/view_sample_sets.h"

#include <cmath>

namespace lfprep {

// Keeps references to run and scale, so both must outlive this object.
ViewSampleSets::ViewSampleSets(const Configuration &cfg, const RunGeometry &run_, const ScaleGeometry &scale_,
                               Vec2 toImageStackTranslation)
    : run(run_), scale(scale_), translation(toImageStackTranslation), filterViews(cfg.Task == "FilterViews"),
      sheared(cfg.Task == "ShearedPerspectiveViews"),
      nViews(filterViews || sheared ? run_.nOptimizedViews : run_.nRecViews),
      dispSP_imgStack(scale_.displayGrid.makeGrid(scale_.combined, toImageStackTranslation)) {
    if (filterViews) {
        columns.resize(run.W);
        for (int k = 0; k < run.W; ++k)
            columns[k] = (float)k;
    }
}

float ViewSampleSets::filterViewPosition(int j) const {
    return (float)((double)(run.N - 1) * ((double)j / (double)(nViews - 1)));
}

std::unique_ptr<RaySampleSet> ViewSampleSets::view(int j) const {
    if (filterViews)
        return std::make_unique<RaySampleSet>(run.W, filterViewPosition(j), columns.data());
    if (!sheared)
        return std::make_unique<RaySampleSet>(dispSP_imgStack, j, false);
    // Positions evenly from -t·fViewing (view 0) to +t·fViewing.
    float t = tanf((float)((double)run.fovPhysDisplay / 2.0));
    double tf = (double)t * run.fViewing;
    // With five views, j = 1 gives -tf + 2 / 4 * tf = -tf / 2 and j = 2 gives 0. The division
    // needs at least two views.
    float o = (float)(-tf + (2.0 * (double)j / (double)(run.nOptimizedViews - 1)) * (double)t * (double)run.fViewing);
    auto set = std::make_unique<RaySampleSet>(run.nViewPixels, o, 0.0f, run.imageExtent, 0.0f, o);
    set->transform(scale.shrink);
    set->transform(scale.inputToCanonic);
    set->transform(run.canonicToImageStack);
    set->offset(translation);
    return set;
}

} // namespace lfprep

// The rays each output view of the task shows along an image row, in stack
// positions: one set per view, built as the renderer reads it. The support
// check of the plan walks the same sets, so that it says exactly which
// pixels a render leaves black.
#pragma once

#include "config/configuration.h"
#include "geometry/ray_sample_grid.h"
#include "geometry/ray_sample_set.h"
#include "plan/run_geometry.h"

#include <memory>
#include <vector>

namespace lfprep {

class ViewSampleSets {
  public:
    // toImageStackTranslation is the stack's (ImageStack::canonicTranslation
    // for one not loaded yet).
    ViewSampleSets(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale,
                   Vec2 toImageStackTranslation);

    // nOptimizedViews for ShearedPerspectiveViews and FilterViews, nRecViews
    // for the default task.
    int count() const { return nViews; }
    // FilterViews' view j lies at this slice position.
    float filterViewPosition(int j) const;
    std::unique_ptr<RaySampleSet> view(int j) const;

  private:
    const RunGeometry &run;
    const ScaleGeometry &scale;
    Vec2 translation;
    bool filterViews, sheared;
    int nViews;
    // Every display sample of the pass; the default task's view j is its column j.
    RaySampleGrid dispSP_imgStack;
    std::vector<float> columns; // FilterViews: 0, 1, ..., W - 1
};

} // namespace lfprep

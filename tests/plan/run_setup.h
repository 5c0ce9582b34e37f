// A run's geometry from a handful of numbers: writes a small light field of
// N views W columns wide, loads it, and derives the run geometry as the run
// does.
#pragma once

#include "config/configuration.h"
#include "plan/run_geometry.h"
#include "stack/image_stack.h"

#include "stack/test_views.h"
#include "support/lightfield.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lftest {

struct RunSetup {
    int N = 9, W = 40;
    float fovInput = 30.0f, fovViewing = 30.0f, fovPhysDisplay = 20.0f; // degrees
    float fInput = 1.0f, fViewing = 2.0f;
    int nOptimizedViews = 8;
};

inline lfprep::Configuration configFor(const RunSetup &r) {
    lfprep::Configuration cfg;
    cfg.stackCount = r.N;
    cfg.fovInput = r.fovInput;
    cfg.fovViewing = r.fovViewing;
    cfg.fovPhysDisplay = r.fovPhysDisplay;
    cfg.fInput = r.fInput;
    cfg.fViewing = r.fViewing;
    cfg.nOptimizedViews = r.nOptimizedViews;
    cfg.wideApertureMatrix = lfprep::Mat2(1.0f, 0.0f, 0.0f, 1.0f);
    cfg.wideApertureSlope = 0.0f;
    cfg.chaiMatrix = lfprep::Mat2(1.0f, 0.0f, 0.0f, 1.0f);
    cfg.chaiSlope = 0.0f;
    cfg.depthMin = cfg.depthMax = cfg.fViewing_fInput = 0.0f;
    return cfg;
}

// Loaded light fields of any size, one folder for the whole test.
class Stacks {
  public:
    const lfprep::ImageStack &get(int n, int w) {
        std::string prefix = (dir / ("v" + std::to_string(n) + "x" + std::to_string(w) + "_")).string();
        for (auto &[p, stack] : loaded)
            if (p == prefix)
                return *stack;
        writeViews(prefix, n, w, 1, 0, 1, 3, [](int k, int x, int) { return qRgb(k & 0xff, x & 0xff, 0); });
        loaded.emplace_back(prefix, std::make_unique<lfprep::ImageStack>(prefix, n, 1, false, 1.0f, 0, 3));
        return *loaded.back().second;
    }

  private:
    TempDir dir{"run-geometry"};
    std::vector<std::pair<std::string, std::unique_ptr<lfprep::ImageStack>>> loaded;
};

inline lfprep::RunGeometry runFor(lfprep::Configuration &cfg, const lfprep::ImageStack &stack) {
    lfprep::RunGeometry run = lfprep::startRunGeometry(cfg);
    lfprep::completeRunGeometry(run, cfg, stack);
    return run;
}

} // namespace lftest

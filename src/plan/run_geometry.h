// The numbers and coordinate maps a run derives from its configuration and
// the loaded stack's size: the display's field of view and view counts, the
// size of an output view, the canonical sampling of the input and, per depth
// compression scale, the chain of maps that carries display rays into
// continuous stack positions.
#pragma once

#include "config/configuration.h"
#include "geometry/two_plane_sampling.h"
#include "stack/image_stack.h"

#include <string>
#include <vector>

namespace lfprep {

struct RunGeometry {
    // From the configuration, before the load. Angles in radians.
    float fovInput = 0.0f, fovPhysDisplay = 0.0f, fovViewing = 0.0f;
    float fInput = 0.0f, fViewing = 0.0f;
    int nOptimizedViews = 0;
    // From the stack's size.
    int N = 0, W = 0, H = 0;
    float zoneFactor = 3.0f;
    float fovDisplay = 0.0f;
    int nRecViews = 0;
    int nViewPixels = 0;
    TwoPlaneSampling canonicGrid;
    Mat2 canonicToImageStack;
    float imageExtent = 0.0f;
    // Filled by the depth-range derivation only.
    bool depthRangeDerived = false;
    float depthSlopeNear = 0.0f, depthSlopeFar = 0.0f, displayViewStep = 0.0f;
};

struct ScaleGeometry {
    float s = 1.0f;
    TwoPlaneSampling displayGrid;
    TwoPlaneSampling inputGrid;
    Mat2 inputToCanonic;
    Mat2 displayToScaledDisplay;
    Mat2 displayToInput;
    Mat2 shrink;
    // Display ray q lies at stack position combined * q + the stack's translation.
    Mat2 combined;
};

// The width of an output view, nViewPixels, for views W columns wide and
// the two angles in degrees, as the run derives it.
int viewPixelsFor(int W, float fovInputDegrees, float fovViewingDegrees);

// The angles in radians and the run's copies of fInput, fViewing and nOptimizedViews.
RunGeometry startRunGeometry(const Configuration &cfg);

// Everything else, in order: zoneFactor, fovDisplay, nRecViews, nViewPixels,
// canonicGrid, canonicToImageStack, the "DepthRange" derivation when
// RangeSpec asks for it (which replaces cfg.compressDepth, fInput and
// fViewing), then imageExtent.
void completeRunGeometry(RunGeometry &run, Configuration &cfg, const ImageStack &stack);
// The same for a stack of N slices, W columns and H rows that is not loaded
// yet, with the map a loaded stack of that shape has.
void completeRunGeometry(RunGeometry &run, Configuration &cfg, int N, int W, int H);

// Values that make a divisor zero or a sampling meaningless, as one message
// naming the value; empty when the geometry is usable.
std::string checkRunGeometry(const RunGeometry &run, const Configuration &cfg);

ScaleGeometry scaleGeometry(const RunGeometry &run, float s);

} // namespace lfprep

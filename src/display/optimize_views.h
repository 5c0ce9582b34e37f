// Folding of the outer viewing zones into the views the display shows.
//
// The display repeats its views in zones: beyond its field of view a display
// column shows the views of its neighbour. The rec views cover the central
// zone and one zone on each side; for every display column, the outer-zone
// views whose rays still reach a viewer inside the field of view are copied
// into the central view the display really shows in that direction, at the
// neighbouring column. The central views are then written as the optimised
// views.
#pragma once

#include "io/output_folder.h"

#include <QImage>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

struct DisplayGeometry {
    float fovPhysDisplay; // radians
    float zoneFactor;
    float imageExtent;
    float fViewing;
};

class ImageStack;

// The fold itself, in place on a stack loaded transposed from the rec views
// (a slice is a pixel column of the views, a stack column one view).
void foldViewingZones(ImageStack &stack, int nRecViews, int nOptimizedViews, const DisplayGeometry &display);

// Loads the rec views recFiles + "%03i.png", writes the EPIs "EPI_bottom.png",
// "EPI_middle.png" and "EPI_top.png" and an empty "log.txt" into the working
// directory, folds, and writes optimizedFiles + "%03i.png". False (with the
// message printed) when a view cannot be read or a file cannot be written.
//
// It returns once every file is written, unless `views` is given: the
// optimised views are then handed back in it, in file order, while their
// writes may still be running (out.finish() waits for them).
bool optimizeViews(const std::string &recFiles, int nRecViews, int step, const DisplayGeometry &display,
                   int nOptimizedViews, const std::string &optimizedFiles, OutputFolder &out,
                   std::vector<QImage> *views = nullptr);

// The same on the rec views the run still holds, in file order (rec view
// k is the file recFiles + k): the stack is the one their files would load
// into, the very pixels, so the fold need not wait for those files.
//
// With recNames given (one name per rec view), the rec views are written
// under them once they are stacked: a run that has just released its light
// field writes them here, so that their encoding buffers and this stack
// take the light field's memory instead of adding to it.
bool optimizeViews(std::vector<QImage> recViews, const DisplayGeometry &display, int nOptimizedViews,
                   const std::string &optimizedFiles, OutputFolder &out, std::vector<QImage> *views = nullptr,
                   const std::vector<std::string> &recNames = {});

// The display tasks' common start, on a stack in the transposed arrangement
// of views: writes the EPIs of its rows 0, H/2 and H-1 as epiPrefix +
// "bottom.png", "middle.png", "top.png" and an empty "log.txt" into the
// working directory (nothing when out writes no files). False (with the
// message printed) when the stack could not be made or a file cannot be
// written.
bool startDisplayStack(const ImageStack &stack, const std::string &epiPrefix, OutputFolder &out);

// The same after loading the views prefix + "%03i.png" transposed. Empty
// (with the message printed) on a failure.
std::unique_ptr<ImageStack> loadDisplayStack(const std::string &prefix, int count, int step,
                                             const std::string &epiPrefix, OutputFolder &out);

} // namespace lfprep

// The files a run writes, by name and size, settled before anything is
// rendered: the names every stage writes under, the list the plan counts and
// a dry run shows, and the files in an output folder that look like a run's
// outputs but are not this run's.
#pragma once

#include "config/configuration.h"
#include "plan/output_names.h"
#include "plan/run_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lfprep {

// "rec_%03i.png", or "rec_%4f_%03i.png" with the scale for ShearedPerspectiveViews.
std::string viewFileName(const std::string &task, double scale, int j);

// One file of a run, or a numbered family of them: its name (for a family,
// the prefix of name + "%03i.png", numbers 0 to count - 1), the folder it
// goes into and its size.
struct PlannedFile {
    std::string name;
    bool workingDirectory = false; // the default task's display EPIs and log.txt
    int width = 0, height = 0;     // pixels; 0 x 0 for log.txt and the preview page
    int count = 0;                 // 0 for a single file, else a family of count files

    int64_t files() const { return count > 0 ? count : 1; }
    bool holds(const std::string &fileName) const;
};

// Every file the run writes (none with "WriteViews 0"; videos aside), once per name, with the size of what the last
// write leaves: a file written once per compression scale holds the last
// scale's image. Filter pictures that cannot be drawn (a degenerate filter)
// are not in it. A family's names are never made unless asked for, so a
// plan of millions of views stays small.
std::vector<PlannedFile> plannedFiles(const Configuration &cfg, const RunGeometry &run, bool preview);

// The number of files and of their pixels.
int64_t plannedFileCount(const std::vector<PlannedFile> &files);
double plannedPixels(const std::vector<PlannedFile> &files);

// The files in folder named as this task's outputs are (its views, filter
// pictures, EPIs, quilts, panel images and preview page) that are not among
// planned, in name order: left over from an earlier run.
std::vector<std::string> leftoverFiles(const std::string &folder, const Configuration &cfg,
                                       const std::vector<PlannedFile> &planned);

} // namespace lfprep

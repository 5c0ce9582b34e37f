// The names of the display-ready files of a run, known before it starts:
// the quilt and panel images of one set of views, and the videos that hold
// them frame after frame.
#pragma once

#include "config/configuration.h"
#include "display/quilt.h"

#include <string>

namespace lfprep {

// "" or, for ShearedPerspectiveViews, "_" and the scale as the views' names
// print it: what tells the sets of views apart.
std::string scaleTag(const Configuration &cfg, double scale);

// The quilt that "Quilt" asks for: its grid, and its size when given.
Quilt configuredQuilt(const Configuration &cfg);

// "quilt" + scaleTag + "_qs…" + ".png" and "panel" + scaleTag + "_{w}x{h}.png".
// The quilts' names take the aspect of the views (tileWidth x tileHeight
// is the views' size), also when the tiles are resampled to another.
std::string quiltFileName(const Configuration &cfg, const std::string &scaleTag, int tileWidth, int tileHeight);
std::string panelFileName(const Configuration &cfg, const std::string &scaleTag);

// The videos of the same images: the video's name (its frames already in
// it) where the images' names have "quilt" and "panel"_, with the video's
// extension: name + scaleTag + "_qs…" + ".mp4", name + "_panel" + scaleTag
// + "_{w}x{h}" + ".mkv".
std::string quiltVideoFileName(const Configuration &cfg, const std::string &name, const std::string &scaleTag,
                               int tileWidth, int tileHeight, const char *extension);
std::string panelVideoFileName(const Configuration &cfg, const std::string &name, const std::string &scaleTag,
                               const char *extension);

} // namespace lfprep

/*
 * Puts together the names of quilt and panel images and videos from a stem, the tag of the
 * compression scale, a part that tells the layout or size, and an extension. The quilt image takes
 * the video's path with the stem "quilt", so a change to the grid suffix reaches both.
 */
#include "plan/output_names.h"

#include "stack/quilt_layout.h"

#include <cstdio>

namespace lfprep {

namespace {

std::string panelSize(const Configuration &cfg) {
    return "_" + std::to_string(cfg.panelWidth) + "x" + std::to_string(cfg.panelHeight);
}

} // namespace

std::string scaleTag(const Configuration &cfg, double scale) {
    if (cfg.Task != "ShearedPerspectiveViews")
        return std::string();
    char text[64];
    // The 4 is only a minimum width; six decimals are printed, so 0.5 gives "_0.500000". Scales
    // that agree to six decimals share a tag, and so their file names.
    std::snprintf(text, sizeof(text), "_%4f", scale);
    return text;
}

Quilt configuredQuilt(const Configuration &cfg) {
    QuiltLayout layout(cfg.quiltColumns, cfg.quiltRows);
    // Without quiltSized, quiltWidth and quiltHeight are not read.
    return cfg.quiltSized ? Quilt(layout, cfg.quiltWidth, cfg.quiltHeight) : Quilt(layout);
}

std::string quiltFileName(const Configuration &cfg, const std::string &tag, int tileWidth, int tileHeight) {
    return quiltVideoFileName(cfg, "quilt", tag, tileWidth, tileHeight, ".png");
}

std::string panelFileName(const Configuration &cfg, const std::string &tag) {
    return "panel" + tag + panelSize(cfg) + ".png";
}

std::string quiltVideoFileName(const Configuration &cfg, const std::string &name, const std::string &tag,
                               int tileWidth, int tileHeight, const char *extension) {
    return name + tag + QuiltLayout(cfg.quiltColumns, cfg.quiltRows).suffix(tileWidth, tileHeight) + extension;
}

std::string panelVideoFileName(const Configuration &cfg, const std::string &name, const std::string &tag,
                               const char *extension) {
    return name + "_panel" + tag + panelSize(cfg) + extension;
}

} // namespace lfprep

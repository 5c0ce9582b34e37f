#include "pipeline/display_outputs.h"

#include "display/lenticular_panel.h"
#include "display/quilt.h"

#include <cstdio>

namespace lfprep {

bool wantsDisplayOutputs(const Configuration &cfg) { return cfg.hasQuilt() || cfg.hasLenticularPanel(); }

std::string scaleTag(const Configuration &cfg, double scale) {
    if (cfg.Task != "ShearedPerspectiveViews")
        return std::string();
    char text[64];
    std::snprintf(text, sizeof(text), "_%4f", scale);
    return text;
}

std::string quiltFileName(const Configuration &cfg, const std::string &tag, int tileWidth, int tileHeight) {
    return Quilt(QuiltLayout(cfg.quiltColumns, cfg.quiltRows)).fileName("quilt" + tag, tileWidth, tileHeight);
}

std::string panelFileName(const Configuration &cfg, const std::string &tag) {
    return "panel" + tag + "_" + std::to_string(cfg.panelWidth) + "x" + std::to_string(cfg.panelHeight) + ".png";
}

bool writeDisplayOutputs(const Configuration &cfg, const std::vector<QImage> &views, bool mirrored,
                         const std::string &tag, RunOutput &out) {
    if (!wantsDisplayOutputs(cfg) || views.empty())
        return true;
    auto outOfMemory = [&](const std::string &name) {
        std::printf("Could not write image %s: out of memory\n", out.name(name).c_str());
        return false;
    };
    std::vector<QImage> ordered = inDisplayOrder(views, mirrored);
    int w = ordered[0].width(), h = ordered[0].height();
    if (cfg.hasQuilt()) {
        std::string name = quiltFileName(cfg, tag, w, h);
        QImage quilt = Quilt(QuiltLayout(cfg.quiltColumns, cfg.quiltRows)).compose(ordered);
        if (quilt.isNull())
            return outOfMemory(name);
        if (!out.write(std::move(quilt), out.name(name)))
            return false;
    }
    if (cfg.hasLenticularPanel()) {
        std::string name = panelFileName(cfg, tag);
        LenticularPanel panel(cfg.panelWidth, cfg.panelHeight, cfg.panelPitch, cfg.panelSlope, cfg.panelCenter,
                              cfg.panelInvert != 0, cfg.panelBgr != 0);
        QImage image = panel.compose(ordered);
        if (image.isNull())
            return outOfMemory(name);
        if (!out.write(std::move(image), out.name(name)))
            return false;
    }
    return true;
}

} // namespace lfprep

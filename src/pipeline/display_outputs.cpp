/*
 * Composes the quilt and the lenticular panel image from one set of views and hands each to up to
 * two takers, the video of its tag and the output folder. wantsDisplayOutputs looks at the
 * configuration alone, while writeDisplayOutputs also skips an image that neither files nor a
 * video would use. The quilt comes first, and the first failure ends the call, so the panel is
 * then not attempted.
 */
#include "pipeline/display_outputs.h"

#include "display/lenticular_panel.h"
#include "display/quilt.h"

#include <cstdio>

namespace lfprep {

bool wantsDisplayOutputs(const Configuration &cfg) { return cfg.hasQuilt() || cfg.hasLenticularPanel(); }

bool writeDisplayOutputs(const Configuration &cfg, const std::vector<QImage> &views, bool mirrored,
                         const std::string &tag, RunOutput &out, VideoOutputs *videos) {
    bool quiltVideo = videos && videos->wants(false, tag), panelVideo = videos && videos->wants(true, tag);
    bool quiltWanted = cfg.hasQuilt() && (out.writesFiles || quiltVideo);
    bool panelWanted = cfg.hasLenticularPanel() && (out.writesFiles || panelVideo);
    // An empty set must leave here, since the size is read from ordered[0] below.
    if (!(quiltWanted || panelWanted) || views.empty())
        return true;
    auto outOfMemory = [&](const std::string &name) {
        std::printf("Could not write image %s: out of memory\n", out.name(name).c_str());
        return false;
    };
    // The quilt reads the views mirrored as it places them; the panel takes
    // mirrored copies.
    std::vector<QImage> ordered = inDisplayOrder(views, false);
    int w = ordered[0].width(), h = ordered[0].height();
    if (quiltWanted) {
        std::string name = quiltFileName(cfg, tag, w, h);
        QImage quilt = configuredQuilt(cfg).compose(ordered, mirrored);
        if (quilt.isNull())
            return outOfMemory(name);
        // The video gets the image before out.write moves it away, so this order must stay; when
        // add fails, the file is not queued.
        if ((quiltVideo && !videos->add(false, tag, quilt)) || !out.write(std::move(quilt), out.name(name)))
            return false;
    }
    if (panelWanted) {
        std::string name = panelFileName(cfg, tag);
        LenticularPanel panel(cfg.panelWidth, cfg.panelHeight, cfg.panelPitch, cfg.panelSlope, cfg.panelCenter,
                              cfg.panelInvert != 0, cfg.panelBgr != 0);
        QImage image = panel.compose(mirrored ? inDisplayOrder(views, true) : ordered);
        if (image.isNull())
            return outOfMemory(name);
        if ((panelVideo && !videos->add(true, tag, image)) || !out.write(std::move(image), out.name(name)))
            return false;
    }
    return true;
}

} // namespace lfprep

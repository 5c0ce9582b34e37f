/*
 * Runs the filter design with a visitor that draws each filter as it passes, then writes the
 * filtered EPI of row H / 2.
 */
#include "pipeline/filter_pictures.h"

#include "stack/filtered_epi.h"
#include "util/out_of_memory.h"

namespace lfprep {

std::optional<FilterSet> designAndDrawFilters(const Configuration &cfg, const RunGeometry &run,
                                              const ScaleGeometry &scale, const ImageStack &stack, RunOutput &out) {
    bool ok = true;
    FilterSet filters = designFilters(cfg, scale, stack.getCanonicToImageStack(),
                                      [&](const GaussianFilter &filter, const char *file, bool band) {
        // The visitor has no way to stop the design, so after a failed write ok stays false and
        // the remaining filters pass through undrawn.
        if (!ok || !out.writesFiles)
            return;
        std::string name = out.name(file);
        GaussianFilter::PictureResult why;
        QImage image = band ? filter.bandPicture(kFilterPicturePixelsPerUnit, why)
                            : filter.picture(kFilterPicturePixelsPerUnit, why);
        ok = out.picture(std::move(image), why, name);
    });
    if (!ok)
        return std::nullopt;
    if (!out.writesFiles)
        return filters;
    // The EPI has to wait for the design to end, because the gaussian gets its final alignment
    // only in the last step.
    QImage epi = inStage("for the filtered EPI", [&] { return filteredEPI(stack, filters.gaussian, run.H / 2); });
    if (!out.write(std::move(epi), out.name("EPI_InputViews_middle_filtered.png")))
        return std::nullopt;
    return filters;
}

} // namespace lfprep

#include "pipeline/view_generation.h"

#include "geometry/ray_sample_set.h"
#include "plan/view_sample_sets.h"
#include "resample/bilinear_reconstruction.h"
#include "resample/view_renderers.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lfprep {

namespace {

QImage reconstruct(const std::string &useFilter, const ImageStack &stack, const RaySampleSet &set, const FilterSet &f,
                   QImage::Format format) {
    if (useFilter == "bilinear")
        return renderBilinear(stack, set, (float)(-(double)f.slope[1] / (double)f.slope[0]), false, format);
    if (useFilter == "display_prefilter")
        return renderFiltered(stack, set, f.gaussian, format);
    if (useFilter == "stewart")
        return renderStewart(stack, set, f.chaiG, f.wideApertureG, f.stewartG, format);
    if (useFilter == "chai")
        return renderFiltered(stack, set, f.chaiG, format);
    if (useFilter == "wide_aperture")
        return renderFiltered(stack, set, f.wideApertureG, format);
    return QImage();
}

} // namespace

bool generateViews(const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale,
                   const FilterSet &filters, const ImageStack &stack, RunOutput &out, std::vector<QImage> *views,
                   bool writeViews) {
    bool held = views && !writeViews;
    ViewSampleSets sets(cfg, run, scale, stack.getToImageStackTranslation());
    bool filterViews = cfg.Task == "FilterViews";
    int nViews = sets.count();
    GaussianFilter filter = viewPositionFilter(cfg, stack.getNumViews(), std::max(nViews, 2));
    // Views held in memory render straight into packed images.
    QImage::Format format = held ? QImage::Format_RGB888 : QImage::Format_RGB32;

    auto render = [&](int j) {
        std::unique_ptr<RaySampleSet> set = sets.view(j);
        if (filterViews)
            return renderFiltered(stack, *set, filter, format);
        return reconstruct(cfg.UseFilter, stack, *set, filters, format);
    };

    // Views held in memory (the default task's rec views, all kept for the
    // fold) render side by side, one view per worker, taken in view order
    // as workers come free: a view's rows are too few to keep every worker
    // busy over the band walk's setup. Each is announced once it and every
    // view before it are done.
    if (held) {
        std::vector<QImage> images((size_t)nViews);
        std::vector<char> rendered((size_t)nViews, 0);
        std::mutex announcing;
        int announced = 0;
        inStage("to render " + std::to_string(nViews) + " views", [&] {
            parallelFor(0, nViews, [&](int j) {
                images[(size_t)j] = inStage("to render view " + std::to_string(j) + " of " + std::to_string(nViews),
                                            [&] { return render(j); });
                std::lock_guard<std::mutex> lock(announcing);
                rendered[(size_t)j] = 1;
                for (; announced < nViews && rendered[(size_t)announced]; ++announced)
                    std::printf("View %i of %i\n", announced, nViews);
                std::fflush(stdout);
            });
        });
        for (QImage &image : images)
            views->push_back(std::move(image));
        return true;
    }
    // One view after another, each over every worker (the renderers split
    // their rows), announced and written in view order: no worker waits for
    // the last views of a batch, and one view's image is held at a time.
    for (int j = 0; j < nViews; ++j) {
        QImage image =
            inStage("to render view " + std::to_string(j) + " of " + std::to_string(nViews), [&] { return render(j); });
        if (filterViews && out.writesFiles) {
            std::string name = out.name("filter.png");
            GaussianFilter::PictureResult why;
            QImage picture = filter.bandPicture(10.0f, why);
            if (!out.picture(std::move(picture), why, name))
                return false;
        }
        std::printf("View %i of %i\n", j, nViews);
        std::fflush(stdout);
        if (views)
            views->push_back(image);
        if (!out.write(std::move(image), out.name(viewFileName(cfg.Task, scale.s, j))))
            return false;
    }
    return true;
}

} // namespace lfprep

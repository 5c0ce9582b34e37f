#include "display/quilt.h"

#include "display/tile_resampler.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace lfprep {

std::vector<QImage> inDisplayOrder(const std::vector<QImage> &views, bool mirrored) {
    std::vector<QImage> ordered;
    ordered.reserve(views.size());
    for (auto view = views.rbegin(); view != views.rend(); ++view)
        ordered.push_back(mirrored ? view->mirrored(true, false) : *view);
    return ordered;
}

QImage Quilt::compose(const std::vector<QImage> &views) const {
    if (views.empty() || views[0].isNull())
        return QImage();
    int w = views[0].width(), h = views[0].height();
    int tw = tileWidth(w), th = tileHeight(h);
    QImage quilt(quiltWidth(w), quiltHeight(h), QImage::Format_RGB32);
    if (quilt.isNull())
        return quilt;
    quilt.fill(Qt::black);
    std::optional<TileResampler> resampler;
    if (sized())
        resampler.emplace(w, h, tw, th);
    int n = std::min((int)views.size(), layout.tiles());
    for (int i = 0; i < n; ++i) {
        QImage view = views[i].convertToFormat(QImage::Format_RGB32);
        if (view.isNull())
            return QImage();
        int left = layout.tileLeft(i, tw), top = layout.tileTop(i, th, quilt.height());
        if (resampler) {
            if (view.size() == views[0].size())
                resampler->resample(view, quilt, left, top);
            else
                TileResampler(view.width(), view.height(), tw, th).resample(view, quilt, left, top);
            continue;
        }
        int columns = std::min(w, view.width()), rows = std::min(h, view.height());
        for (int y = 0; y < rows; ++y)
            std::memcpy(quilt.scanLine(top + y) + 4 * left, view.constScanLine(y), 4 * (size_t)columns);
    }
    return quilt;
}

} // namespace lfprep

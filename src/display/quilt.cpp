#include "display/quilt.h"

#include "display/tile_resampler.h"
#include "util/parallel.h"

#include <algorithm>
#include <cstring>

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
    int n = std::min((int)views.size(), layout.tiles());
    if (sized()) {
        // One view per worker: each writes its own tile, and the rows of a
        // view then resample on that worker alone.
        TileResampler resampler(w, h, tw, th);
        uchar *bits = quilt.bits();
        qsizetype stride = quilt.bytesPerLine();
        parallelFor(0, n, [&](int i) {
            const QImage &view = views[i];
            int left = layout.tileLeft(i, tw), top = layout.tileTop(i, th, quilt.height());
            uchar *tile = bits + (qsizetype)top * stride + 4 * (qsizetype)left;
            if (view.size() == views[0].size())
                resampler.resample(view, tile, stride);
            else
                TileResampler(view.width(), view.height(), tw, th).resample(view, tile, stride);
        });
        return quilt;
    }
    for (int i = 0; i < n; ++i) {
        QImage view = views[i].convertToFormat(QImage::Format_RGB32);
        if (view.isNull())
            return QImage();
        int left = layout.tileLeft(i, tw), top = layout.tileTop(i, th, quilt.height());
        int columns = std::min(w, view.width()), rows = std::min(h, view.height());
        for (int y = 0; y < rows; ++y)
            std::memcpy(quilt.scanLine(top + y) + 4 * left, view.constScanLine(y), 4 * (size_t)columns);
    }
    return quilt;
}

} // namespace lfprep

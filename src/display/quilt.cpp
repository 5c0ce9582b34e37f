/*
 * Reverses the views, mirroring them left to right on request, and separately copies views into
 * the tiles of one image. The layout places the tiles and the first view sets their size.
 */
#include "display/quilt.h"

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
    QImage quilt(w * layout.columns, h * layout.rows, QImage::Format_RGB32);
    if (quilt.isNull())
        return quilt;
    quilt.fill(Qt::black);
    // Surplus views are dropped, and tiles without a view stay black.
    int n = std::min((int)views.size(), layout.tiles());
    for (int i = 0; i < n; ++i) {
        QImage view = views[i].convertToFormat(QImage::Format_RGB32);
        if (view.isNull())
            return QImage();
        int left = layout.tileLeft(i, w), top = layout.tileTop(i, h);
        // A view larger than the tile is cropped at the right and bottom, so it cannot spill into
        // its neighbours.
        int columns = std::min(w, view.width()), rows = std::min(h, view.height());
        for (int y = 0; y < rows; ++y)
            std::memcpy(quilt.scanLine(top + y) + 4 * left, view.constScanLine(y), 4 * (size_t)columns);
    }
    return quilt;
}

} // namespace lfprep

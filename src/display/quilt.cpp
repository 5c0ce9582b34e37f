#include "display/quilt.h"

#include "display/tile_resampler.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>
#include <cstring>

namespace lfprep {

namespace {

// The view mirrored left to right, as QImage::mirrored(true, false) gives
// it, but a 32-bit one in an image of newImage's: every frame of a sequence
// mirrors its views again, at the same size.
QImage mirroredView(const QImage &view) {
    if (view.depth() != 32)
        return view.mirrored(true, false);
    const int w = view.width(), h = view.height();
    QImage out = newImage(w, h, view.format());
    if (out.isNull())
        return out;
    for (int y = 0; y < h; ++y) {
        const QRgb *from = reinterpret_cast<const QRgb *>(view.constScanLine(y)) + (w - 1);
        QRgb *to = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            to[x] = from[-x];
    }
    return out;
}

} // namespace

std::vector<QImage> inDisplayOrder(const std::vector<QImage> &views, bool mirrored) {
    std::vector<QImage> ordered;
    ordered.reserve(views.size());
    for (auto view = views.rbegin(); view != views.rend(); ++view)
        ordered.push_back(mirrored ? mirroredView(*view) : *view);
    return ordered;
}

QImage Quilt::compose(const std::vector<QImage> &views) const {
    if (views.empty() || views[0].isNull())
        return QImage();
    int w = views[0].width(), h = views[0].height();
    int tw = tileWidth(w), th = tileHeight(h);
    QImage quilt = newImage(quiltWidth(w), quiltHeight(h));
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

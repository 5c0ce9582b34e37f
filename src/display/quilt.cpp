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
    const int n = (int)views.size();
    std::vector<QImage> ordered((size_t)n);
    if (!mirrored) {
        for (int i = 0; i < n; ++i)
            ordered[(size_t)i] = views[(size_t)(n - 1 - i)];
        return ordered;
    }
    parallelFor(0, n, [&](int i) { ordered[(size_t)i] = mirroredView(views[(size_t)(n - 1 - i)]); });
    return ordered;
}

QImage Quilt::compose(const std::vector<QImage> &views, bool mirrored) const {
    if (views.empty() || views[0].isNull())
        return QImage();
    int w = views[0].width(), h = views[0].height();
    int tw = tileWidth(w), th = tileHeight(h);
    QImage quilt = newImage(quiltWidth(w), quiltHeight(h));
    if (quilt.isNull())
        return quilt;
    int n = std::min((int)views.size(), layout.tiles());
    if (sized()) {
        // Black first, over the workers: the pixels past the last whole
        // tile and the tiles no view fills stay so.
        uchar *rows = quilt.bits();
        parallelForChunks(0, quilt.height(), 64, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::fill_n(reinterpret_cast<QRgb *>(rows + (qsizetype)y * quilt.bytesPerLine()), quilt.width(),
                            qRgb(0, 0, 0));
        });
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
                resampler.resample(view, tile, stride, mirrored);
            else
                TileResampler(view.width(), view.height(), tw, th).resample(view, tile, stride, mirrored);
        });
        return quilt;
    }
    std::vector<QImage> packed((size_t)n);
    for (int i = 0; i < n; ++i) {
        packed[(size_t)i] = views[i].convertToFormat(QImage::Format_RGB32);
        if (packed[(size_t)i].isNull())
            return QImage();
    }
    // Row by row: each quilt row is its tiles' rows side by side, black
    // where no view reaches.
    uchar *bits = quilt.bits();
    const qsizetype stride = quilt.bytesPerLine();
    const int quiltRows = quilt.height();
    parallelForChunks(0, quiltRows, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(bits + (qsizetype)y * stride);
            // The quilt is whole tiles: row y is row y % th of the tiles in
            // the y / th-th row of tiles from the top.
            int first = (layout.rows - 1 - y / th) * layout.columns, r = y % th;
            for (int c = 0; c < layout.columns; ++c) {
                int i = first + c;
                QRgb *to = row + layout.tileLeft(i, tw);
                int columns = 0;
                if (i < n && r < packed[(size_t)i].height()) {
                    const QImage &view = packed[(size_t)i];
                    const QRgb *from = reinterpret_cast<const QRgb *>(view.constScanLine(r));
                    columns = std::min(w, view.width());
                    if (mirrored) {
                        from += view.width() - 1;
                        for (int x = 0; x < columns; ++x)
                            to[x] = from[-x];
                    } else {
                        std::memcpy(to, from, 4 * (size_t)columns);
                    }
                }
                std::fill(to + columns, to + w, qRgb(0, 0, 0));
            }
        }
    });
    return quilt;
}

} // namespace lfprep

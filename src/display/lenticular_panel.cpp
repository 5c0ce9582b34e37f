#include "display/lenticular_panel.h"

#include "util/numerics.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"

#include <algorithm>
#include <cmath>

namespace lfprep {

int LenticularPanel::viewOf(int x, int y, int c, int n) const {
    double k = 3.0 * (double)x + (double)c;
    // With pitch 6, slope 0 and center 0, sub-pixel 1 of pixel (1, 0) has k = 4 and p = 0.667; of
    // 4 views it shows view 2, or view 1 when inverted.
    double t = (k + 3.0 * (double)y * slope) / pitch + center;
    double p = t - std::floor(t);
    // p can round up to 1 just below a whole t; NaN (from parameters the
    // configuration check refuses) goes to view 0.
    int v = std::clamp(toInt32(std::floor(p * (double)n)), 0, n - 1);
    return invert ? n - 1 - v : v;
}

QImage LenticularPanel::compose(const std::vector<QImage> &views) const {
    int n = (int)views.size();
    if (n < 1)
        return QImage();
    // One view per worker: each view's scaling is its own.
    std::vector<QImage> scaled(n);
    parallelFor(0, n, [&](int i) {
        scaled[i] = views[i]
                        .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    });
    for (const QImage &view : scaled)
        if (view.isNull() || view.width() != width || view.height() != height)
            return QImage();
    QImage panel = newImage(width, height);
    if (panel.isNull())
        return panel;
    // The colour channel that sub-pixel c carries: 0 red, 1 green, 2 blue.
    const int channelAt[3] = {bgr ? 2 : 0, 1, bgr ? 0 : 2};
    parallelForChunks(0, height, 16, [&](int y0, int y1) {
        std::vector<const QRgb *> lines(n);
        for (int y = y0; y < y1; ++y) {
            for (int i = 0; i < n; ++i)
                lines[i] = reinterpret_cast<const QRgb *>(scaled[i].constScanLine(y));
            QRgb *out = reinterpret_cast<QRgb *>(panel.scanLine(y));
            for (int x = 0; x < width; ++x) {
                int rgb[3];
                for (int c = 0; c < 3; ++c) {
                    QRgb from = lines[viewOf(x, y, c, n)][x];
                    int channel = channelAt[c];
                    rgb[channel] = channel == 0 ? qRed(from) : channel == 1 ? qGreen(from) : qBlue(from);
                }
                out[x] = qRgb(rgb[0], rgb[1], rgb[2]);
            }
        }
    });
    return panel;
}

} // namespace lfprep

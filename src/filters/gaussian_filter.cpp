/*
 * Builds an elliptical Gaussian from its inverse covariance, tabulates its weights for lookup() in
 * the header, and draws it as grey pictures. The constructor sizes the support's bounding box.
 * align() then replaces those extents with those of a sheared band, so it has to run before a band
 * picture is drawn along a direction. Both drawing methods take their size or their refusal from
 * pictureSize() and colour pixels through grey(), and the save methods add the PNG write.
 */
#include "filters/gaussian_filter.h"

#include "io/png_file.h"
#include "util/numerics.h"
#include "util/parallel.h"

#include <QImage>
#include <cmath>

namespace lfprep {

namespace {

// Only a degenerate filter reaches pictures this large, and drawing one takes
// gigabytes.
constexpr double kMaxPicturePixels = 268435456.0; // 2^28

} // namespace

GaussianFilter::GaussianFilter(const Mat2 &m, float cutoff_) : invCovariance(m), cutoff(cutoff_) {
    float sq = sqrtf(m.inverse().determinant());
    normalisation = (float)(1.0 / ((double)sq * (double)PI * 2.0));
    // The form is taken as symmetric: q01 stands in for q10 here and in align(). Entry 3 over det
    // is the variance along v and entry 0 over det the variance along x, so each half extent is
    // cutoff standard deviations.
    float det = (float)((double)m.m[0] * m.m[3] - (double)m.m[1] * m.m[1]);
    halfExtentV = (float)((double)sqrtf((float)((double)m.m[3] / det)) * cutoff);
    halfExtentX = (float)((double)sqrtf((float)((double)m.m[0] / det)) * cutoff);
    q00 = m.m[0];
    q01 = m.m[1];
    q10 = m.m[2];
    q11 = m.m[3];
    // Entry i is the weight at squared distance cutoff^2 * i / 255. With cutoff 2, entry 0 is the
    // peak and entry 255 is exp(-2), about 0.135 of it. tableScale is the inverse mapping, so the
    // two must change together.
    for (int i = 0; i < 256; ++i) {
        float e = (float)std::exp((double)cutoff * cutoff * -0.5 * ((double)i / 255.0));
        weightTable[i] = (float)((double)e * normalisation);
    }
    tableScale = (float)(255.0 / ((double)cutoff * cutoff));
}

void GaussianFilter::align(float dv, float dx) {
    // (dv, dx) and (-dv, -dx) are the same line; the band is built from the
    // direction with dv > 0, for which the tangent point below lies on the
    // band's upper side. A negative depth compression scale turns the
    // display prefilter's direction round, and would otherwise give a band
    // too narrow to hold the support.
    if (dv < 0.0f) {
        dv = -dv;
        dx = -dx;
    }
    float det = (float)((double)q00 * q11 - (double)q01 * q01);
    bandSlope = (float)((double)dx / dv);
    // The six terms of det * (q00 dv^2 + 2 q01 dv dx + q11 dx^2), each
    // multiplied left to right with its powers written out, summed in order.
    double a = q00, b = q01, d = q11, p = dv, q = dx;
    double sum = -a * b * b * p * p;
    sum += 2.0 * a * b * p * d * q;
    sum += a * d * d * q * q;
    sum -= 2.0 * b * b * b * q * p;
    sum -= b * b * q * q * d;
    sum += d * a * a * p * p;
    float u = (float)sum;
    double r = (double)sqrtf(u) * cutoff;
    // (-tX, tV) is where the support ellipse has its tangent along (dv, dx).
    float tX = (float)((b * p + d * q) * r / u);
    float tV = (float)((a * p + b * q) * r / u);
    halfExtentV = (float)((double)sqrtf((float)((double)q11 / det)) * cutoff);
    // From here on halfExtentX is the band's half height at a fixed v, no longer that of the
    // bounding box. For the identity form, cutoff 2 and direction (1, 1), u is 2, tX and tV are
    // both 1.41, and the result is 2.83.
    halfExtentX = (float)(std::fabs((double)tX * q / p) + (double)tV);
}

// Not cut off at the support, unlike lookup().
float GaussianFilter::evaluate(float v, float x) const {
    Vec2 p(v, x);
    float d2 = p.dot(invCovariance * p);
    float e = (float)std::exp(-0.5 * (double)d2);
    return (float)((double)e * normalisation);
}

uint32_t GaussianFilter::grey(float v, float x) const {
    // Dividing the normalisation out makes the centre 255 whatever the filter's size.
    float ratio = (float)((double)evaluate(v, x) / normalisation);
    int32_t g = toInt32(255.0 * (double)ratio);
    return qRgb(g, g, g);
}

GaussianFilter::PictureResult GaussianFilter::pictureSize(float pixelsPerUnit, bool band, int &width,
                                                         int &height) const {
    double extentV = (double)pixelsPerUnit * halfExtentV, extentX = (double)pixelsPerUnit * halfExtentX;
    // The band's centre line climbs by halfExtentV * bandSlope towards the sides, which adds to
    // the band's own half height.
    if (band)
        extentX = ((double)std::fabs((float)((double)halfExtentV * bandSlope)) + halfExtentX) * pixelsPerUnit;
    if (!std::isfinite(extentV) || !std::isfinite(extentX) || (band && !std::isfinite(bandSlope)))
        return PictureResult::NotFinite;
    // One pixel of margin on each side, in 64 bits so that the additions cannot overflow. Half
    // extents of 10 and 4 pixels give 23 x 11; odd sizes leave a pixel exactly on the centre.
    int64_t cv = (int64_t)toInt32(extentV) + 1, cx = (int64_t)toInt32(extentX) + 1;
    if (cv < 0 || cx < 0 || (double)(2 * cv + 1) * (double)(2 * cx + 1) > kMaxPicturePixels)
        return PictureResult::TooLarge;
    width = (int)(2 * cv + 1);
    height = (int)(2 * cx + 1);
    return PictureResult::Written;
}

int64_t GaussianFilter::picturePixels(float pixelsPerUnit, bool band) const {
    int w = 0, h = 0;
    return pictureSize(pixelsPerUnit, band, w, h) == PictureResult::Written ? (int64_t)w * h : 0;
}

QImage GaussianFilter::picture(float pixelsPerUnit, PictureResult &why) const {
    int w = 0, h = 0;
    why = pictureSize(pixelsPerUnit, false, w, h);
    if (why != PictureResult::Written)
        return QImage();
    int64_t cv = (w - 1) / 2, cx = (h - 1) / 2;
    QImage image(w, h, QImage::Format_RGB32);
    if (image.isNull()) {
        why = PictureResult::NoMemory;
        return image;
    }
    // bits() may detach the image, so it is called once, before the threads start. Each row then
    // belongs to a single chunk.
    uchar *bits = image.bits();
    int64_t stride = image.bytesPerLine();
    parallelForChunks(0, h, 16, [&](int j0, int j1) {
        for (int j = j0; j < j1; ++j) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + j * stride);
            float x = (float)((double)(j - cx) / pixelsPerUnit);
            for (int i = 0; i < w; ++i)
                line[i] = grey((float)((double)(i - cv) / pixelsPerUnit), x);
        }
    });
    return image;
}

QImage GaussianFilter::bandPicture(float pixelsPerUnit, PictureResult &why) const {
    int wp = 0, hp = 0;
    why = pictureSize(pixelsPerUnit, true, wp, hp);
    if (why != PictureResult::Written)
        return QImage();
    QImage image(wp, hp, QImage::Format_RGB32);
    if (image.isNull()) {
        why = PictureResult::NoMemory;
        return image;
    }
    image.fill(qRgb(255, 0, 0));
    float mv = (float)((wp - 1) / 2), mx = (float)((hp - 1) / 2);
    double halfBand = (double)pixelsPerUnit * halfExtentX;
    uchar *bits = image.bits();
    int64_t stride = image.bytesPerLine();
    // Each column's band is its own: the columns draw in any order.
    parallelForChunks(0, wp, 16, [&](int i0, int i1) {
        for (int i = i0; i < i1; ++i) {
            // Both axes share one scale, so the slope holds in pixels as it stands.
            double centre = ((double)i - mv) * bandSlope + mx;
            int64_t lo = toInt32(centre - halfBand);
            int64_t hi = (int64_t)toInt32(centre + halfBand) + 1;
            // The margin added to hi can pass the last row, and clamping keeps the writes inside
            // the image.
            if (lo < 0)
                lo = 0;
            if (hi >= hp)
                hi = hp - 1;
            float v = (float)(((double)i - mv) / pixelsPerUnit);
            for (int64_t j = lo; j <= hi; ++j) {
                float x = (float)(((double)j - mx) / pixelsPerUnit);
                reinterpret_cast<QRgb *>(bits + j * stride)[i] = grey(v, x);
            }
        }
    });
    return image;
}

namespace {

GaussianFilter::PictureResult save(const QImage &image, GaussianFilter::PictureResult why,
                                   const std::string &fileName) {
    // A null image was never drawn, and why already holds the reason.
    if (image.isNull())
        return why;
    return savePng(image, fileName) ? GaussianFilter::PictureResult::Written
                                    : GaussianFilter::PictureResult::WriteFailed;
}

} // namespace

GaussianFilter::PictureResult GaussianFilter::savePicture(const std::string &fileName, float pixelsPerUnit) const {
    PictureResult why;
    QImage image = picture(pixelsPerUnit, why);
    return save(image, why, fileName);
}

GaussianFilter::PictureResult GaussianFilter::saveBandPicture(const std::string &fileName,
                                                              float pixelsPerUnit) const {
    PictureResult why;
    QImage image = bandPicture(pixelsPerUnit, why);
    return save(image, why, fileName);
}

} // namespace lfprep

// Small numbered PNG views for the stack and driver tests: every pixel of
// every file gets a colour of its own, so a test can tell exactly which file
// and pixel ended up where.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace lftest {

// A colour that differs for every (file, x, y) of the small light fields
// used here (up to 12 files of up to 50 x 5 pixels).
inline QRgb distinctColour(int k, int x, int y) {
    return qRgb((17 * k + 3 * x + 5 * y) & 0xff, (40 + 11 * x + 29 * y + k) & 0xff, (200 - 7 * k + 13 * y + x) & 0xff);
}

using ColourFn = std::function<QRgb(int k, int x, int y)>;

inline std::string numberedName(const std::string &prefix, int number, int digits = 3) {
    char name[32];
    std::snprintf(name, sizeof name, digits == 3 ? "%03i.png" : "%04i.png", number);
    return prefix + name;
}

inline QImage makeView(int k, int w, int h, const ColourFn &colour) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, colour(k, x, y));
    return image;
}

inline bool savePngFile(const QImage &image, const std::string &fileName) {
    return image.save(QString::fromStdString(fileName), "PNG");
}

// Writes file k (k = 0 .. count-1) as prefix + number first + k * step.
inline void writeViews(const std::string &prefix, int count, int w, int h, int first = 0, int step = 1,
                       int digits = 3, const ColourFn &colour = distinctColour) {
    for (int k = 0; k < count; ++k)
        savePngFile(makeView(k, w, h, colour), numberedName(prefix, first + k * step, digits));
}

inline QImage readPng(const std::string &fileName) {
    QImage image(QString::fromStdString(fileName), "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Equal size and equal colour (alpha ignored) at every pixel.
inline bool sameColours(const QImage &a, const QImage &b) {
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffffu) != (b.pixel(x, y) & 0xffffffu))
                return false;
    return true;
}

} // namespace lftest

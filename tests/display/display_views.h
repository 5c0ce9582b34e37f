// Views for the display tests: every pixel says which file, image column and
// row it came from, so a copied or interpolated pixel shows its origin.
#pragma once

#include "support/lightfield.h"

#include <QImage>
#include <QString>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace disptest {

// Angles reach the library as run-time values, as they do from the
// configuration; a literal could be folded into a correctly rounded tanf.
inline float runtime(float value) {
    volatile float v = value;
    return v;
}

inline constexpr double kPi = 3.14159265358979323846;

// Pixel (x, y) of file k. Distinct for k < 25, x < 146 and y < 6.
inline QRgb viewPixel(int k, int x, int y) { return qRgb(10 * k + 5, x + 10, 50 + 40 * y); }

// Files prefix + "%03i.png" numbered 0, step, 2 step, ... (k = 0 .. count-1).
inline void writeViews(const std::string &prefix, int count, int step, int width, int height) {
    for (int k = 0; k < count; ++k) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, viewPixel(k, x, y));
        char number[16];
        std::snprintf(number, sizeof number, "%03i.png", k * step);
        ASSERT_TRUE(image.save(QString::fromStdString(prefix + number), "PNG")) << prefix + number;
    }
}

// A plain colour stack indexed like a transposed load of the files above:
// slice s is image column nSlices-1-s, column c is file nCols-1-c.
struct Colours {
    int nSlices, nCols, height;
    std::vector<QRgb> value;

    Colours(int nSlices, int nCols, int height)
        : nSlices(nSlices), nCols(nCols), height(height), value((size_t)nSlices * nCols * height) {
        for (int s = 0; s < nSlices; ++s)
            for (int c = 0; c < nCols; ++c)
                for (int y = 0; y < height; ++y)
                    at(s, c, y) = viewPixel(nCols - 1 - c, nSlices - 1 - s, y);
    }
    QRgb &at(int s, int c, int y) { return value[((size_t)s * nCols + c) * height + y]; }
    QRgb at(int s, int c, int y) const { return value[((size_t)s * nCols + c) * height + y]; }
};

inline std::string rgbText(QRgb p) {
    return "(" + std::to_string(qRed(p)) + ", " + std::to_string(qGreen(p)) + ", " + std::to_string(qBlue(p)) + ")";
}

// Runs the display tasks inside a working directory of their own, restoring
// the previous one afterwards: they write fixed names into it.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path &dir) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

  private:
    std::filesystem::path previous;
};

// What one call prints on each stream.
struct Printed {
    std::string out, err;
};

template <typename F>
Printed printedBy(F &&call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    Printed printed;
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

// An EPI of a transposed stack of the views above, as loaded: column s, row c
// shows stack slice s, column c at the given image row.
inline void expectUnchangedEpi(const std::filesystem::path &file, int nSlices, int nCols, int row) {
    QImage epi = lftest::loadPng(file);
    ASSERT_FALSE(epi.isNull()) << file;
    ASSERT_EQ(epi.width(), nSlices) << file;
    ASSERT_EQ(epi.height(), nCols) << file;
    Colours colours(nSlices, nCols, row + 1);
    int wrong = 0;
    for (int s = 0; s < nSlices; ++s)
        for (int c = 0; c < nCols; ++c)
            if ((epi.pixel(s, c) & 0xffffff) != (colours.at(s, c, row) & 0xffffff) && wrong++ < 3)
                ADD_FAILURE() << file << " at (" << s << ", " << c << "): " << rgbText(epi.pixel(s, c)) << " instead of "
                              << rgbText(colours.at(s, c, row));
    EXPECT_EQ(wrong, 0) << file;
}

} // namespace disptest

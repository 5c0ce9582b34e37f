// Shared by the fuzz targets: a temporary folder for the life of the fuzzing
// process, the input written there as a configuration file, and the small
// light field both targets work on.
#pragma once

#include <QImage>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lffuzz {

// The library reports everything itself on standard output; Qt's own
// complaints (a decoder's, say) would only fill the fuzzer's log.
inline void quietQtMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// A fault of the target itself or a broken promise of the library: said on
// standard error (the fuzzer closes standard output), then a crash, which
// the fuzzer reports with the input.
[[noreturn]] inline void fail(const std::string &what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}

class FuzzFolder {
  public:
    explicit FuzzFolder(const std::string &tag) {
        std::string pattern = (std::filesystem::temp_directory_path() / ("lfprep-fuzz-" + tag + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr)
            fail("cannot create a temporary folder from " + pattern);
        path = pattern;
    }
    ~FuzzFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    FuzzFolder(const FuzzFolder &) = delete;
    FuzzFolder &operator=(const FuzzFolder &) = delete;

    std::filesystem::path path;
};

inline void writeBytes(const std::filesystem::path &file, const void *data, size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        fail("cannot write " + file.string());
}

// 4 views of 8 x 6 pixels: a scene whose columns shift by one pixel from view
// to view, so that the filters and resamplers see structure, not a flat field.
inline constexpr int kViews = 4, kWidth = 8, kHeight = 6;

inline std::vector<QImage> smallLightField() {
    std::vector<QImage> views;
    for (int k = 0; k < kViews; ++k) {
        QImage image(kWidth, kHeight, QImage::Format_RGB888);
        for (int y = 0; y < kHeight; ++y) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                int u = x + k;
                row[3 * x + 0] = static_cast<uchar>(u % 2 ? 230 : 20);
                row[3 * x + 1] = static_cast<uchar>(40 * y);
                row[3 * x + 2] = static_cast<uchar>(30 * u + 10 * y);
            }
        }
        views.push_back(image);
    }
    return views;
}

} // namespace lffuzz

// Shared pieces of the end-to-end image tests: a synthetic light field made
// by lfgen, the configuration of one lfprep run, running lfprep in a folder
// of its own, and the few pixel measures the tests make on what it wrote.
#pragma once

#include "support/lightfield.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace lftest::images {

inline std::string lfprepExe() {
#ifdef LFPREP_EXE
    return LFPREP_EXE;
#else
    return "lfprep";
#endif
}

// ---- Light fields ----------------------------------------------------------

// One lfgen light field in a folder of its own, with its report and views.
struct Scene {
    explicit Scene(const std::string &tag) : dir(tag) {}
    TempDir dir;
    LfgenReport report;
    std::vector<QImage> files; // files[k] is lfgen's file k (file 0 leftmost)

    std::string prefix() const { return (dir.path() / "views" / "cam_").string(); }
    int views() const { return report.views; }
    int width() const { return report.width; }
    int height() const { return report.height; }
};

// Runs lfgen with `arguments` and loads every view; ADD_FAILURE and a scene
// without files when lfgen fails.
inline std::unique_ptr<Scene> makeScene(const std::string &tag, const std::string &arguments) {
    auto scene = std::make_unique<Scene>(tag);
    CommandResult run = runLfgen(scene->dir / "views", arguments);
    if (run.exitStatus != 0) {
        ADD_FAILURE() << "lfgen " << arguments << " failed: " << run.output;
        return scene;
    }
    scene->report = parseLfgenReport(run.output);
    for (int k = 0; k < scene->report.views; ++k) {
        scene->files.push_back(loadPng(viewFile(scene->dir / "views", "cam_", k)));
        if (scene->files.back().isNull()) ADD_FAILURE() << "lfgen wrote no view " << k;
    }
    return scene;
}

// ---- Runs ----------------------------------------------------------------

// The configuration of one run. The defaults are a display that every ray of
// finds a camera for (see coversEveryRay), with the display plane at depth 4.
struct Settings {
    std::string prefix; // the views' prefix, as ImageStack reads it
    int views = 0;
    double fovInput = 30.0;
    double fInput = 4.0;
    int nOptimizedViews = 4;
    double fovPhysDisplay = 8.0;
    double fovViewing = 16.0;
    double fViewing = 1.5;
    double prefilterScaleV = 1.0;
    double prefilterScaleX = 1.0;
    std::string useFilter = "display_prefilter";
    std::string task; // empty: the default task
    std::string input; // the input's entry; empty: ImageStack of prefix and views
    std::string extra; // further entries, each ending its line
    bool writeFovPhysDisplay = true; // false: no fovPhysDisplay entry (a display calibration may give it)

    std::string text() const {
        std::ostringstream out;
        if (input.empty())
            out << "ImageStack " << prefix << " " << views << " 1 0 1.0 0 3\n";
        else
            out << input << "\n";
        out << extra
            << "fovInput " << fovInput << "\n"
            << "fInput " << fInput << "\n"
            << "nOptimizedViews " << nOptimizedViews << "\n";
        if (writeFovPhysDisplay) out << "fovPhysDisplay " << fovPhysDisplay << "\n";
        out << "fovViewing " << fovViewing << "\n"
            << "fViewing " << fViewing << "\n"
            << "prefilterScaleV " << prefilterScaleV << "\n"
            << "prefilterScaleX " << prefilterScaleX << "\n"
            << "compressDepth 1 1.0\n"
            << "WideApertureFilter 1 0 0 1 0.2\n"
            << "ChaiFilter 1 0 0 1 0.1\n"
            << "UseFilter " << useFilter << "\n";
        if (!task.empty()) out << "Task " << task << "\n";
        out << "OutPath out\n";
        return out.str();
    }

    static double tanHalf(double degrees) { return std::tan(degrees * std::numbers::pi / 360.0); }

    // Every display ray of the widened field of view lands between the outer
    // cameras (with `margin` to spare) and inside the input's field of view.
    bool coversEveryRay(double margin = 0.05) const {
        double spread = 3.0 * tanHalf(fovPhysDisplay) * fViewing;
        return fInput * tanHalf(fovViewing) + spread < 1.0 - margin &&
               spread < fInput * tanHalf(fovInput) * (1.0 - margin);
    }

    // trunc(W / tanf(fovInput/2) * tanf(fovViewing/2)), the angles passed
    // through run-time values so that the tangents are the library's tanf.
    int viewPixels(int width) const {
        return static_cast<int>(static_cast<double>(width) / static_cast<double>(tanfHalf(fovInput)) *
                                static_cast<double>(tanfHalf(fovViewing)));
    }

    // tanf of half an angle converted to radians as the run converts it: the
    // float PI, the angle in float, then its half in float. The angle goes
    // through a volatile so that g++ cannot fold the tangent.
    static float tanfHalf(double degrees) {
        volatile float configured = static_cast<float>(degrees);
        float pi = static_cast<float>(4.0 * std::atan(1.0));
        float radians = static_cast<float>(static_cast<double>(configured) * static_cast<double>(pi) / 180.0);
        return std::tan(static_cast<float>(static_cast<double>(radians) / 2.0));
    }
};

// Runs lfprep on `settings` with the folder `work` as working directory
// (the default task writes fixed names there) and `work`/out as OutPath.
inline CommandResult runLfprep(const TempDir &work, const Settings &settings) {
    std::filesystem::create_directories(work / "out");
    writeFile(work / "run.cfg", settings.text());
    return takeSummaries(runCommand("cd " + shellQuote(work.path().string()) + " && " + shellQuote(lfprepExe()) +
                                    " run.cfg"));
}

// Every file under dir (recursively) but the configuration, by its path
// relative to dir.
inline std::map<std::string, std::string> filesUnder(const std::filesystem::path &dir) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename() != "run.cfg")
            files[std::filesystem::relative(entry.path(), dir).string()] = readFile(entry.path());
    return files;
}

inline std::string numbered(const char *format, int number) {
    char name[64];
    std::snprintf(name, sizeof name, format, number);
    return name;
}

// ---- Pixels ----------------------------------------------------------------

inline double luma(const QImage &image, int x, int y) {
    const uchar *p = image.constScanLine(y) + 3 * x;
    return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
}

// Largest difference of any channel between two images of the same size.
inline int maxChannelDifference(const QImage &a, const QImage &b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *pa = a.constScanLine(y), *pb = b.constScanLine(y);
        for (int i = 0; i < 3 * a.width(); ++i)
            worst = std::max(worst, std::abs(pa[i] - pb[i]));
    }
    return worst;
}

inline bool samePixel(const QImage &a, int xa, int ya, const QImage &b, int xb, int yb) {
    const uchar *pa = a.constScanLine(ya) + 3 * xa, *pb = b.constScanLine(yb) + 3 * xb;
    return pa[0] == pb[0] && pa[1] == pb[1] && pa[2] == pb[2];
}

// The first column of `image` in which every pixel is black, or -1.
inline int firstBlackColumn(const QImage &image) {
    for (int x = 0; x < image.width(); ++x) {
        bool black = true;
        for (int y = 0; y < image.height() && black; ++y) {
            const uchar *p = image.constScanLine(y) + 3 * x;
            black = p[0] == 0 && p[1] == 0 && p[2] == 0;
        }
        if (black) return x;
    }
    return -1;
}

// Normalised correlation of two equally long signals.
inline double correlation(const std::vector<double> &a, const std::vector<double> &b) {
    return correlationAt(a, b, 0);
}

} // namespace lftest::images

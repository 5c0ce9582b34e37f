// Fuzz target: a whole run, single-threaded, on a small light field made once
// per process. The input is the configuration text; its light field and
// output folder are forced into the target's own temporary folder, which is
// also the working directory.
#include "fuzz_folder.h"
#include "plan/run_plan.h"
#include "run/run.h"

#include <QImage>
#include <QImageWriter>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

using namespace lfprep;

namespace {

// Inputs past these limits are legal but too slow to fuzz with. Under the
// sanitizers a run renders about a million pixels a second, so the pixels
// written bound its time: at most some seconds.
constexpr uint64_t kMaxMemoryBytes = 256ull << 20;
constexpr int64_t kMaxOutputFiles = 500;
constexpr double kMaxPixelsWritten = 8e6;

// No file of the run is larger than its largest view, EPI or filter picture.
double pixelsWritten(const RunPlan &plan) {
    const RunGeometry &g = plan.geometry;
    double columns = plan.cfg.Task == "FilterViews" ? g.W : g.nViewPixels;
    double largest = std::max({columns * g.H, (double)g.N * g.W, (double)g.nViewPixels * g.nRecViews,
                               (double)plan.largestPicturePixels});
    return largest * (double)plan.outputFiles;
}

// A scene whose columns shift by one pixel from view to view, so that the
// filters and resamplers see structure, not a flat field.
std::vector<QImage> smallLightField() {
    std::vector<QImage> views;
    for (int k = 0; k < lffuzz::kViews; ++k) {
        QImage image(lffuzz::kWidth, lffuzz::kHeight, QImage::Format_RGB888);
        for (int y = 0; y < lffuzz::kHeight; ++y) {
            uchar *row = image.scanLine(y);
            for (int x = 0; x < lffuzz::kWidth; ++x) {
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

struct RunFolder {
    lffuzz::FuzzFolder folder{"run"};
    std::filesystem::path views = folder.path / "views";
    std::filesystem::path out = folder.path / "out";
    std::string config = (folder.path / "fuzz.cfg").string();
    // A later entry overrides an earlier one, so these lines win. The first
    // line may be swallowed by an unfinished entry of the input (a key
    // without its values, values that run on over lines); it stands there
    // only to be swallowed.
    std::string overrides = "\nx x\nImageStack " + (views / "cam_").string() + " " + std::to_string(lffuzz::kViews) +
                            " 1 0 1.0 0 3\nOutPath " + out.string() + "\n";

    RunFolder() {
        std::filesystem::create_directories(views);
        std::filesystem::create_directories(out);
        std::vector<QImage> images = smallLightField();
        for (int k = 0; k < lffuzz::kViews; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "cam_%03d.png", k);
            if (!QImageWriter(QString::fromStdString((views / name).string()), "png").write(images[k]))
                lffuzz::fail(std::string("cannot write the view ") + name);
        }
        // Relative names in the input land here.
        if (chdir(folder.path.c_str()) != 0)
            lffuzz::fail("cannot change into " + folder.path.string());
    }

    // What the run wrote: into OutPath and, for the display tasks, into the
    // working directory.
    int64_t filesWritten() const {
        int64_t files = 0;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder.path))
            files += entry.is_regular_file() && entry.path().parent_path() != views && entry.path() != config;
        return files;
    }

    // Everything but the light field goes, so that no input sees another's files.
    void clean() const {
        for (const auto &entry : std::filesystem::directory_iterator(folder.path))
            if (entry.path() != views && entry.path() != out)
                std::filesystem::remove_all(entry.path());
        for (const auto &entry : std::filesystem::directory_iterator(out))
            std::filesystem::remove_all(entry.path());
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    qInstallMessageHandler(lffuzz::quietQtMessages);
    return 0;
}

// The input's videos, kept with their codec, quality and rate but named
// into the output folder.
std::string videoOverrides(const RunFolder &folder) {
    Configuration cfg;
    if (!readConfiguration(folder.config, cfg))
        lffuzz::fail("cannot read back " + folder.config);
    std::string lines;
    for (const auto &[key, video, wanted] :
         {std::tuple{"QuiltVideo", cfg.quiltVideo, cfg.hasQuiltVideo()},
          std::tuple{"PanelVideo", cfg.panelVideo, cfg.hasPanelVideo()}})
        if (wanted)
            lines += std::string("\nx x\n") + key + " " + (folder.out / key).string() + " " +
                     (video.codec.empty() ? std::string("x") : video.codec) + " " + std::to_string(video.quality) +
                     " " + std::to_string(video.fps.num) + "/" + std::to_string(std::max(video.fps.den, 1)) + "\n";
    return lines;
}

bool insideOut(const RunFolder &folder, const std::string &fileName) {
    return fileName.rfind(folder.out.string() + "/", 0) == 0 && fileName.find("..") == std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const RunFolder folder;
    std::string text(reinterpret_cast<const char *>(data), size);
    text += folder.overrides;
    lffuzz::writeBytes(folder.config, text.data(), text.size());
    text += videoOverrides(folder);
    lffuzz::writeBytes(folder.config, text.data(), text.size());

    RunOptions options;
    options.configPath = folder.config;
    options.threads = 1;
    RunPlan plan;
    // The page shows files, which a run of videos alone has none of.
    if (planConfiguration(options, plan).empty())
        options.preview = plan.cfg.writesFiles();
    if (planRun(options, plan).empty()) {
        if (plan.cfg.OutPath != folder.out.string() || plan.cfg.stackPrefix != (folder.views / "cam_").string())
            lffuzz::fail("the input escaped the forced ImageStack or OutPath; the run could write anywhere");
        for (const PlannedVideo &video : plan.videos)
            if (!insideOut(folder, video.fileName))
                lffuzz::fail("the video " + video.fileName + " escaped the forced names; the run could write anywhere");
        if (plan.memoryBytes <= kMaxMemoryBytes && plan.outputFiles <= kMaxOutputFiles &&
            pixelsWritten(plan) <= kMaxPixelsWritten) {
            run(options);
            // The plan's count is what the file limit relies on; a skipped
            // filter picture may leave it above the files written, never below.
            int64_t written = folder.filesWritten();
            if (written > plan.outputFiles)
                lffuzz::fail("the run wrote " + std::to_string(written) + " files, the plan counted " +
                             std::to_string(plan.outputFiles));
        }
    }
    folder.clean();
    return 0;
}

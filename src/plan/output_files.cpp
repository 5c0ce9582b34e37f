/*
 * Works out, from the configuration and the run's geometry, which files a run writes and how large
 * their pictures are, and answers questions about that list. plannedFiles gathers the entries
 * through FileList; an entry is either one file, with count 0, or a numbered series whose name is
 * only the prefix. plannedFileCount and plannedPixels total the list, while leftoverFiles uses it
 * to pick out matching names in a folder that the plan does not cover. Output names are spelled in
 * one place and matched in another, so a renamed output has to change in both.
 */
#include "plan/output_files.h"

#include "display/simulate_views.h"
#include "plan/filter_design.h"
#include "stack/image_stack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>

namespace lfprep {

std::string viewFileName(const std::string &task, double scale, int j) {
    char buffer[64];
    // %4f prints six decimals, so scale 0.5 and view 7 give rec_0.500000_007.png; the scale
    // pattern in leftoverFiles relies on those six digits.
    if (task == "ShearedPerspectiveViews")
        std::snprintf(buffer, sizeof(buffer), "rec_%4f_%03i.png", scale, j);
    else
        std::snprintf(buffer, sizeof(buffer), "rec_%03i.png", j);
    return buffer;
}

namespace {

// The list in the order the run writes, each name once with its last size.
class FileList {
  public:
    void add(const std::string &name, int width, int height, bool workingDirectory = false, int count = 0) {
        PlannedFile file{name, workingDirectory, width, height, count};
        // The "%" keeps a series apart from a single file whose name equals its prefix. The index
        // stored is files.size() before the push, which is where the new entry lands.
        auto [at, added] = index.emplace(name + (count > 0 ? "%" : ""), files.size());
        if (added)
            files.push_back(file);
        else
            files[at->second] = file;
    }
    std::vector<PlannedFile> files;

  private:
    std::map<std::string, size_t> index;
};

void addFilterPictures(FileList &list, const Configuration &cfg, const RunGeometry &run, const ScaleGeometry &scale) {
    designFilters(cfg, scale, run.canonicToImageStack, [&](const GaussianFilter &filter, const char *name, bool band) {
        // Only the size is computed, and a picture whose result is not Written gets no entry.
        int w = 0, h = 0;
        if (filter.pictureSize(kFilterPicturePixelsPerUnit, band, w, h) == GaussianFilter::PictureResult::Written)
            list.add(name, w, h);
    });
}

// The quilt and panel image of one set of nOptimizedViews views.
void addDisplayOutputs(FileList &list, const Configuration &cfg, const std::string &tag, int viewWidth,
                       int viewHeight) {
    if (cfg.hasQuilt()) {
        Quilt quilt = configuredQuilt(cfg);
        list.add(quiltFileName(cfg, tag, viewWidth, viewHeight), quilt.quiltWidth(viewWidth),
                 quilt.quiltHeight(viewHeight));
    }
    if (cfg.hasLenticularPanel())
        list.add(panelFileName(cfg, tag), cfg.panelWidth, cfg.panelHeight);
}

} // namespace

std::vector<PlannedFile> plannedFiles(const Configuration &cfg, const RunGeometry &run, bool preview) {
    FileList list;
    if (!cfg.writesFiles())
        return list.files;
    for (const char *name : {"EPI_InputViews_bottom.png", "EPI_InputViews_bottom_2.png", "EPI_InputViews_middle.png",
                             "EPI_InputViews_top.png"})
        list.add(name, run.N, run.W);
    bool filterViews = cfg.Task == "FilterViews", sheared = cfg.Task == "ShearedPerspectiveViews";
    int viewWidth = filterViews ? run.W : run.nViewPixels;
    // Names without the scale in them repeat from one scale to the next, and FileList then
    // replaces the entry: with scales 1 and then 0.5, rec_ stays one series and gaussian.png one
    // file, sized for 0.5 if that scale draws it.
    for (float s : cfg.compressDepth) {
        ScaleGeometry scale = scaleGeometry(run, s);
        addFilterPictures(list, cfg, run, scale);
        list.add("EPI_InputViews_middle_filtered.png", run.N, run.W);
        int nViews = filterViews || sheared ? run.nOptimizedViews : run.nRecViews;
        if (filterViews) {
            int w = 0, h = 0;
            // viewPositionFilter divides by nViews - 1, so a single view is treated as two; with
            // one, the inverse variance along the cameras would come out as 0.
            GaussianFilter filter = viewPositionFilter(cfg, run.N, std::max(nViews, 2));
            if (nViews > 0 &&
                filter.pictureSize(kFilterPicturePixelsPerUnit, true, w, h) == GaussianFilter::PictureResult::Written)
                list.add("filter.png", w, h);
        }
        // viewFileName(cfg.Task, s, j) for every j.
        if (nViews > 0)
            list.add(sheared ? "rec" + scaleTag(cfg, s) + "_" : "rec_", viewWidth, run.H, false, nViews);
        if (!cfg.isDefaultTask())
            addDisplayOutputs(list, cfg, scaleTag(cfg, s), viewWidth, run.H);
    }
    if (cfg.isDefaultTask()) {
        // The display tasks' EPIs: one column per pixel column, one row per view.
        for (const char *row : {"bottom.png", "middle.png", "top.png"})
            list.add(std::string("EPI_") + row, run.nViewPixels, run.nRecViews, true);
        list.add("log.txt", 0, 0, true);
        // A count of 0 means a single file, so an empty series must be skipped or it would be
        // listed as a file named "optimized_".
        if (run.nOptimizedViews > 0)
            list.add("optimized_", run.nViewPixels, run.H, false, run.nOptimizedViews);
        addDisplayOutputs(list, cfg, "", run.nViewPixels, run.H);
        for (const char *row : {"bottom.png", "middle.png", "top.png"})
            list.add(std::string("EPI_display_") + row, run.nViewPixels, run.nOptimizedViews, true);
        list.add("simulatedview_", run.nViewPixels, run.H, false, 2 * kSimulatedViewers);
    }
    if (cfg.hasRailVideo() && cfg.railViews == 1) {
        list.add("rail_", run.W, run.H, false, cfg.stackCount);
        list.add("rail_views.csv", 0, 0);
    }
    if (preview)
        list.add("index.html", 0, 0);
    return list.files;
}

bool PlannedFile::holds(const std::string &fileName) const {
    if (count == 0)
        return fileName == name;
    // name + at least three digits + ".png", the number below count.
    if (fileName.size() < name.size() + 7 || fileName.compare(0, name.size(), name) != 0 ||
        fileName.compare(fileName.size() - 4, 4, ".png") != 0)
        return false;
    // The length check above leaves at least three digits. Nine at most keep std::stoi within int,
    // and a leading zero is refused beyond three because %03i pads no further: with count 45, 044
    // is held, while 045 and 0044 are not.
    std::string digits = fileName.substr(name.size(), fileName.size() - name.size() - 4);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
        (digits.size() > 3 && digits[0] == '0'))
        return false;
    return std::stoi(digits) < count;
}

int64_t plannedFileCount(const std::vector<PlannedFile> &files) {
    int64_t n = 0;
    for (const PlannedFile &file : files)
        n += file.files();
    return n;
}

// Entries of size 0 x 0, such as log.txt, add nothing. Each factor is converted before
// multiplying, so large series cannot overflow an integer.
double plannedPixels(const std::vector<PlannedFile> &files) {
    double pixels = 0.0;
    for (const PlannedFile &file : files)
        pixels += (double)file.files() * (double)file.width * (double)file.height;
    return pixels;
}

std::vector<std::string> leftoverFiles(const std::string &folder, const Configuration &cfg,
                                       const std::vector<PlannedFile> &planned) {
    // The names of this task's outputs, whatever the counts and sizes.
    std::string scale = "-?[0-9]+\\.[0-9]{6}";
    std::vector<std::string> patterns = {"EPI_InputViews_(bottom|bottom_2|middle|top|middle_filtered)\\.png",
                                         "gaussian(|_wideaperture|_chai|_stewart|Sheared)\\.png", "index\\.html"};
    std::string tag = cfg.Task == "ShearedPerspectiveViews" ? "_" + scale : "";
    patterns.push_back("quilt" + tag + "_qs[0-9]+x[0-9]+a[0-9.]+\\.png");
    patterns.push_back("panel" + tag + "_[0-9]+x[0-9]+\\.png");
    if (cfg.Task == "ShearedPerspectiveViews") {
        patterns.push_back("rec_" + scale + "_[0-9]{3,}\\.png");
    } else {
        patterns.push_back("rec_[0-9]{3,}\\.png");
        if (cfg.Task == "FilterViews")
            patterns.push_back("filter\\.png");
        else
            patterns.push_back("(optimized|simulatedview)_[0-9]{3,}\\.png");
    }
    // Each pattern gets its own parentheses, so an alternation inside one cannot spill into its
    // neighbours.
    std::string all;
    for (const std::string &p : patterns)
        all += (all.empty() ? "(" : "|(") + p + ")";
    std::regex outputName(all);

    auto mine = [&](const std::string &name) {
        return std::any_of(planned.begin(), planned.end(), [&](const PlannedFile &file) { return file.holds(name); });
    };
    std::vector<std::string> leftover;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty result instead of an
    // exception. regex_match needs the whole name to fit, so a file that merely contains an
    // output's name is not reported.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && std::regex_match(name, outputName) && !mine(name))
            leftover.push_back(name);
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(leftover.begin(), leftover.end());
    return leftover;
}

} // namespace lfprep

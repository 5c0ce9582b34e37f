#include "pipeline/run_output.h"

#include <cstdio>
#include <filesystem>

namespace lfprep {

bool RunOutput::picture(QImage image, GaussianFilter::PictureResult why, const std::string &fullName) {
    if (!image.isNull())
        return write(std::move(image), fullName);
    if (why == GaussianFilter::PictureResult::NotFinite)
        std::printf("Filter picture %s not drawn: the filter's extent is not finite (degenerate filter)\n",
                    fullName.c_str());
    else if (why == GaussianFilter::PictureResult::NoMemory)
        std::printf("Filter picture %s not drawn: not enough memory\n", fullName.c_str());
    else
        std::printf("Filter picture %s not drawn: it would exceed 2^28 pixels (degenerate filter)\n",
                    fullName.c_str());
    return true;
}

std::vector<WrittenFile> RunOutput::writtenWithSizes() const {
    std::vector<WrittenFile> files;
    for (const std::string &name : writtenFiles()) {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(name, error);
        files.emplace_back(name, error ? 0 : (uint64_t)size);
    }
    return files;
}

double RunOutput::secondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string RunOutput::summary() const { return writtenSummary(outPath, writtenWithSizes(), secondsSinceStart()); }

namespace {

std::string megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MB", (double)bytes / 1e6);
    return text;
}

std::string filesText(int64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", seconds);
    return text;
}

bool isVideo(const std::string &name) {
    std::string extension = std::filesystem::path(name).extension().string();
    for (const char *video : {".mp4", ".mkv", ".mov", ".webm", ".avi", ".m4v"})
        if (extension == video)
            return true;
    return false;
}

std::string listed(const std::vector<std::string> &names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

} // namespace

std::string writtenSummary(const std::string &outPath, const std::vector<WrittenFile> &files, double seconds) {
    std::string prefix = outPath + "/";
    int64_t inFolder = 0;
    uint64_t folderBytes = 0, elsewhereBytes = 0;
    std::vector<std::string> elsewhere, videos;
    for (const auto &[name, bytes] : files) {
        if (name.rfind(prefix, 0) == 0) {
            ++inFolder;
            folderBytes += bytes;
        } else {
            elsewhere.push_back(name);
            elsewhereBytes += bytes;
        }
        if (isVideo(name))
            videos.push_back(name);
    }
    std::string text = "Wrote " + filesText(inFolder) + " (" + megabytes(folderBytes) + ") to " + outPath + " in " +
                       secondsText(seconds);
    if (!elsewhere.empty())
        text += ", and " + std::to_string(elsewhere.size()) + " (" + megabytes(elsewhereBytes) +
                ") to the working directory: " + listed(elsewhere);
    if (!videos.empty())
        text += std::string(videos.size() == 1 ? "; the video: " : "; the videos: ") + listed(videos);
    return text;
}

std::string sequenceSummary(const std::string &first, const std::string &last, int frames, int64_t files,
                            uint64_t bytes, double seconds) {
    std::string folders = first == last ? first : first + " ... " + last;
    return "Wrote " + filesText(files) + " (" + megabytes(bytes) + ") to " + folders + " (" + std::to_string(frames) +
           (frames == 1 ? " frame" : " frames") + ") in " + secondsText(seconds);
}

} // namespace lfprep

/*
 * Passes filter pictures on to the output folder or says why one is missing, and builds the
 * closing line that tells what a run wrote. The summaries work on pairs of name and size:
 * withSizes reads the sizes from disk, and writtenSummary and sequenceSummary turn them into text
 * through the small helpers between them. Sizes are taken at the moment of the call, so files
 * still waiting to be written would be counted wrongly.
 */
#include "pipeline/run_output.h"

#include "util/formatted.h"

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
    // A skipped picture counts as success, so a degenerate filter costs the run its picture and
    // not its views.
    return true;
}

std::vector<WrittenFile> withSizes(const std::vector<std::string> &names) {
    std::vector<WrittenFile> files;
    for (const std::string &name : names) {
        std::error_code error;
        uintmax_t size = std::filesystem::file_size(name, error);
        // The error_code overload does not throw for a file that is missing; such a file stays in
        // the list with size 0, so it still counts in the number of files.
        files.emplace_back(name, error ? 0 : (uint64_t)size);
    }
    return files;
}

std::vector<WrittenFile> RunOutput::writtenWithSizes() const { return withSizes(writtenFiles()); }

double RunOutput::secondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string RunOutput::summary(const std::vector<std::string> &videos) const {
    return writtenSummary(outPath, writtenWithSizes(), secondsSinceStart(), withSizes(videos));
}

namespace {

std::string megabytes(uint64_t bytes) {
    char text[32];
    // Decimal megabytes: 2,500,000 bytes give "2.5 MB". Even the largest 64-bit count has only 14
    // digits before the point here, which fits the buffer.
    std::snprintf(text, sizeof(text), "%.1f MB", (double)bytes / 1e6);
    return text;
}

std::string filesText(int64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f s", seconds);
    return text;
}

// "the video V (X MB)" or "the videos V (X MB) and W (Y MB)".
std::string videosText(const std::vector<WrittenFile> &videos) {
    std::vector<std::string> named;
    for (const auto &[name, bytes] : videos)
        named.push_back(name + " (" + megabytes(bytes) + ")");
    return (videos.size() == 1 ? "the video " : "the videos ") + listed(named);
}

} // namespace

std::string writtenSummary(const std::string &outPath, const std::vector<WrittenFile> &files, double seconds,
                           const std::vector<WrittenFile> &videos) {
    // With no files, a line about "0 files" would only hide the videos; with neither files nor
    // videos the text below still reports 0 files.
    if (files.empty() && !videos.empty())
        return "Wrote " + videosText(videos) + " in " + secondsText(seconds);
    // The slash keeps a sibling folder out: with outPath "out", "out2/a.png" does not match
    // "out/".
    std::string prefix = outPath + "/";
    int64_t inFolder = 0;
    uint64_t folderBytes = 0, elsewhereBytes = 0;
    std::vector<std::string> elsewhere;
    for (const auto &[name, bytes] : files) {
        // rfind with position 0 tries the start of the name only, so this is a prefix test.
        if (name.rfind(prefix, 0) == 0) {
            ++inFolder;
            folderBytes += bytes;
        } else {
            elsewhere.push_back(name);
            elsewhereBytes += bytes;
        }
    }
    std::string text = "Wrote " + filesText(inFolder) + " (" + megabytes(folderBytes) + ") to " + outPath + " in " +
                       secondsText(seconds);
    if (!elsewhere.empty())
        text += ", and " + std::to_string(elsewhere.size()) + " (" + megabytes(elsewhereBytes) +
                ") to the working directory: " + listed(elsewhere);
    if (!videos.empty())
        text += "; and " + videosText(videos);
    return text;
}

std::string sequenceSummary(const std::string &first, const std::string &last, int frames, int64_t files,
                            uint64_t bytes, double seconds, const std::vector<WrittenFile> &videos) {
    std::string frameCount = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    if (files == 0 && !videos.empty())
        return "Wrote " + videosText(videos) + " (" + frameCount + ") in " + secondsText(seconds);
    // A sequence of one folder names it once instead of as a range.
    std::string folders = first == last ? first : first + " ... " + last;
    std::string text = "Wrote " + filesText(files) + " (" + megabytes(bytes) + ") to " + folders + " (" + frameCount +
                       ") in " + secondsText(seconds);
    if (!videos.empty())
        text += "; and " + videosText(videos);
    return text;
}

} // namespace lfprep

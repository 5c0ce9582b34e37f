// Small videos for the reader's tests, made in a temporary folder by the
// ffmpeg tool from lfgen frames, and what to compare their frames with.
#pragma once

#include "support/ffmpeg_tool.h"
#include "support/lightfield.h"
#include "stack/image_stack.h"
#include "video/video_reader.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lftest {

#define SKIP_WITHOUT_FFMPEG()                                                                                        \
    if (!lftest::ffmpegAvailable())                                                                                  \
    GTEST_SKIP() << "the ffmpeg and ffprobe tools cannot be started"

// count frames of a moving lfgen scene, width x height, as dir/0000/cam_000.png
// ...; returns the pattern that names them for the ffmpeg tool.
inline std::string makeFrames(const std::filesystem::path &dir, int count, int width, int height) {
    CommandResult made = runLfgen(dir, "--views 2 --frames " + std::to_string(count) + " --width " +
                                           std::to_string(width) + " --height " + std::to_string(height));
    if (made.exitStatus != 0)
        throw std::runtime_error("lfgen failed: " + made.output);
    return shellQuote((dir / "%04d" / "cam_000.png").string());
}

// The file as a video of the frames pattern names: ffmpeg -i pattern
// encoding file.
inline std::string encode(const std::string &pattern, const std::string &encoding, const std::filesystem::path &file) {
    ffmpeg("-i " + pattern + " " + encoding + " " + shellQuote(file.string()));
    return file.string();
}

// A PNG file as lfprep reads views: through ImageStack, 16-bit samples
// rounded to 8 bits. RGB888.
inline QImage viewAsLoaded(const std::filesystem::path &file) {
    lfprep::ImageStack stack(file.string(), lfprep::QuiltLayout(1, 1), 1);
    if (!stack.loadError().empty())
        throw std::runtime_error(stack.loadError());
    return stack.view(false, 0).convertToFormat(QImage::Format_RGB888);
}

inline bool samePixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return false;
    QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    for (int row = 0; row < x.height(); ++row)
        if (!std::equal(x.constScanLine(row), x.constScanLine(row) + 3 * x.width(), y.constScanLine(row)))
            return false;
    return true;
}

// Every frame, read in order.
inline std::vector<QImage> readAll(lfprep::VideoReader &reader) {
    std::vector<QImage> frames;
    for (int f = 0; f < reader.frameCount(); ++f) {
        QImage image;
        if (!reader.readFrame(f, image))
            throw std::runtime_error(reader.error());
        frames.push_back(image);
    }
    return frames;
}

// The presentation times of a file's packets in decode order, with their
// keyframe flags, as ffprobe reports them.
struct ProbedPacket {
    long long pts;
    bool keyframe;
};

inline std::vector<ProbedPacket> probePackets(const std::filesystem::path &file) {
    CommandResult probed = runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 " +
                                      shellQuote(file.string()));
    if (probed.exitStatus != 0)
        throw std::runtime_error("ffprobe failed: " + probed.errorOutput);
    std::vector<ProbedPacket> packets;
    std::istringstream lines(probed.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        packets.push_back({std::stoll(line.substr(0, comma)), line.find('K', comma) != std::string::npos});
    }
    return packets;
}

} // namespace lftest

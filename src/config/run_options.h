// What the command line asks of a run: the configuration, the thread
// budget, the preview page, the PNG compression and the frames of a
// sequence.
#pragma once

#include "config/frame_range.h"
#include "io/png_writer.h"

#include <optional>
#include <string>

namespace lfprep {

struct RunOptions {
    std::string configPath;
    int threads = 0; // 0: every core
    bool preview = false;
    PngWriter::Compression pngCompression = PngWriter::Compression::Default;
    std::optional<FrameRange> frames;
    bool resume = false; // skip the frames already done under the same settings
    bool check = false;  // plan and report, write nothing (--check)
};

} // namespace lfprep

// One run of lfprep: read the configuration, load the light field, derive
// the geometry, write the input EPIs, then for every depth compression scale
// design the filters and render the views, and for the default task fold the
// viewing zones and simulate the display.
#pragma once

#include "io/png_writer.h"

#include <string>

namespace lfprep {

struct RunOptions {
    std::string configPath;
    int threads = 0; // 0: every core
    bool preview = false;
    PngWriter::Compression pngCompression = PngWriter::Compression::Default;
};

// The exit status: 0 when every file the run should write was written, 1 on
// any failure (after one message on standard output).
int run(const RunOptions &options);

} // namespace lfprep

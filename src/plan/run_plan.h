// What a run settles before it loads a single view: the configuration read
// and checked, the geometry derived from the first view's header, the
// limits on the size of every image it would make, and how much memory it
// would hold at once, against what the machine allows. A run that cannot
// work is refused here, within a second and before it writes anything.
#pragma once

#include "config/configuration.h"
#include "config/run_options.h"
#include "io/png_file.h"
#include "plan/auto_settings.h"
#include "plan/output_files.h"
#include "plan/run_geometry.h"
#include "plan/video_plan.h"
#include "rail/rail_input.h"
#include "stack/image_stack.h"
#include "stack/video_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lfprep {

// No image a run writes may hold more pixels than an input view may, nor be
// wider or higher than a PNG decoder reads.
constexpr int64_t kMaxImagePixels = kMaxViewPixels;
constexpr int64_t kMaxImageSide = kMaxDecoderSide;

struct RunPlan {
    Configuration cfg;        // as read, with DepthRange's derived scale
    RunGeometry geometry;     // complete, from the first view's header
    int threads = 1;
    uint64_t memoryBytes = 0; // what the run holds at once, at most
    uint64_t memoryLimit = 0; // what the machine allows it, and which limit that is
    std::string memoryLimitSource;
    int64_t outputFiles = 0;  // files the run writes
    int64_t largestPicturePixels = 0; // of the filter pictures it draws, each name once
    std::vector<PlannedVideo> videos; // the videos it writes, open for the whole run
    // Lines the run prints once, before it loads anything: what it took from
    // a display's calibration.
    std::vector<std::string> notes;
    // Likely slips the run goes on with, each printed once as "Warning: "
    // and the line: the configuration's (planConfiguration), then the
    // geometry's and the output folder's (planGeometry).
    std::vector<std::string> warnings;
    std::vector<PlannedFile> files; // what the run writes (planGeometry)
    // The values derived for "auto" keys, each said once before the load:
    // the configuration's first (planConfiguration), then the geometry's.
    std::vector<DerivedSetting> derived;
    size_t derivedFromConfiguration = 0;
    // A video input (CameraVideos, or a QuiltStack file that is no PNG):
    // opened by openVideoInput, its readers shared by every frame's plan.
    bool videoInput = false;
    std::shared_ptr<VideoInput> video;
    // A rail video: tracked, picked and rectified by openRailInput, before
    // the geometry, which its crop sizes.
    std::shared_ptr<RailInput> rail;
};

// What the run took from a display's calibration file (the text after
// "Display calibration FILE: "), with its numbers at `digits` significant
// digits: "panel W x H, pitch P, slope S, center C, invert I, bgr B;
// fovPhysDisplay F from viewCone" or "... from the configuration".
std::string displayCalibrationSummary(const Configuration &cfg, int digits = 6);

// Reads and checks the configuration (with the display's calibration file
// it names), reads the first view's header,
// derives the geometry, checks the image-size limits and the memory. Empty
// on success; otherwise the run's one message.
std::string planRun(const RunOptions &options, RunPlan &plan);

// planRun's two halves, for a run that reports between them: the
// configuration alone, then everything that needs the first view's header.
// A video input is opened between them (openVideoInput).
std::string planConfiguration(const RunOptions &options, RunPlan &plan);

// Opens a video input's files and settles the frames it runs: without
// --frames all of them, 0 to the last. The message when a video cannot be
// read, or does not hold a frame asked for (naming the first missing one).
std::string openVideoInput(RunOptions &options, RunPlan &plan);
std::string planGeometry(const RunOptions &options, RunPlan &plan);
// Decodes, tracks, picks and rectifies a RailVideo's views; the message
// when the rail cannot give them.
std::string openRailInput(RunPlan &plan);
// planGeometry from a header already read (views of header.width x
// header.height pixels), which fuzzing uses without any file.
std::string planGeometry(const RunOptions &options, RunPlan &plan, const PngHeader &header);

// The estimate behind RunPlan::memoryBytes: the light field, the images
// decoded, rendered, queued and encoded at once by `threads` threads, and
// for the default task the display's stacks of rec and optimised views,
// which are held after the light field is freed. Views are imageWidth x
// imageHeight pixels as their files hold them.
struct RunMemory {
    double lightField = 0.0, inFlight = 0.0, display = 0.0; // bytes
    double outputs = 0.0; // the quilt and panel, in whichever phase makes them
    uint64_t total = 0; // the larger of the two phases, lightField + inFlight or display
};
// For a video input, videoDecoding is what its decoders hold; the frames
// they give are counted besides.
RunMemory estimateRunMemory(const Configuration &cfg, const RunGeometry &run, int threads, int imageWidth,
                            int imageHeight, double videoDecoding = -1.0);

// Whether the input is video: CameraVideos, or a QuiltStack file without a
// frame placeholder that does not begin with the PNG signature.
bool hasVideoInput(const Configuration &cfg);

// The first input file (the quilt for QuiltStack, the first camera video
// for CameraVideos), whose header sizes the run, and the light field loaded
// as the configuration says: for a video input, frame `frame` of the plan's
// videos.
std::string inputFileName(const Configuration &cfg);
std::unique_ptr<ImageStack> loadInputStack(const Configuration &cfg);
std::unique_ptr<ImageStack> loadInputStack(const RunPlan &plan, const Configuration &cfg, int frame);

// The number of files a run writes besides its videos and their markers
// (none with WriteViews 0); a name written more than once counts once.
int64_t countOutputFiles(const Configuration &cfg, const RunGeometry &run, bool preview);

} // namespace lfprep

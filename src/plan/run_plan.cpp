#include "plan/run_plan.h"

#include "config/configuration_check.h"
#include "config/frame_placeholder.h"
#include "display/display_calibration.h"
#include "io/png_file.h"
#include "plan/filter_design.h"
#include "plan/filter_support.h"
#include "plan/output_files.h"
#include "plan/run_warnings.h"
#include "stack/image_stack.h"
#include "util/formatted.h"
#include "util/memory_limit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace lfprep {

namespace {

// The address space each thread of the run maps besides its data: its stack
// (glibc reserves RLIMIT_STACK, 8 MB on Debian) and the 64 MB heap that
// malloc reserves for a thread's own arena. Only RLIMIT_AS counts it.
constexpr uint64_t kThreadAddressSpace = (uint64_t)72 << 20;

int runThreads(const RunOptions &options) {
    if (options.threads > 0)
        return options.threads;
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? (int)hw : 1;
}

std::string tooLarge(const char *what, double columns, double rows, const std::string &because) {
    bool sideTooLong = !(columns <= (double)kMaxImageSide && rows <= (double)kMaxImageSide);
    if (sideTooLong && columns * rows <= (double)kMaxImagePixels)
        return formatted("The %s would be %.0f x %.0f pixels (%s); at most %lld pixels per side", what, columns, rows,
                      because.c_str(), (long long)kMaxImageSide);
    return formatted("The %s would be %.0f x %.0f pixels (%s); at most %lld pixels per image", what, columns, rows,
                  because.c_str(), (long long)kMaxImagePixels);
}

// NaN, from an angle whose tangent is not finite, is too large as well.
bool overLimit(double columns, double rows) {
    return !(columns * rows <= (double)kMaxImagePixels && columns <= (double)kMaxImageSide &&
             rows <= (double)kMaxImageSide);
}

// Every image the run makes, against kMaxImagePixels. nViewPixels is taken
// before its conversion to an integer, which turns a value past the integers'
// range into a negative one.
std::string checkImageSizes(const RunGeometry &run, const Configuration &cfg) {
    double tanInput = tanf((float)((double)run.fovInput / 2.0));
    double tanViewing = tanf((float)((double)run.fovViewing / 2.0));
    double viewPixels = std::trunc(((double)run.W / tanInput) * tanViewing);
    std::string fromAngles = formatted("nViewPixels from fovInput %.7g and fovViewing %.7g", (double)cfg.fovInput,
                                    (double)cfg.fovViewing);
    if (cfg.Task == "FilterViews") {
        if (overLimit(run.W, run.H))
            return tooLarge("output views", run.W, run.H, "the input's columns and rows");
    } else if (overLimit(viewPixels, run.H)) {
        return tooLarge("output views", viewPixels, run.H, fromAngles);
    }
    if (overLimit(run.N, run.W))
        return tooLarge("input EPIs", run.N, run.W, formatted("%d slices of %d columns", run.N, run.W));
    if (cfg.hasQuilt() && cfg.quiltSized) {
        if (overLimit(cfg.quiltWidth, cfg.quiltHeight))
            return tooLarge("quilt", cfg.quiltWidth, cfg.quiltHeight, "Quilt's width and height");
    } else if (cfg.hasQuilt()) {
        double tileWidth = cfg.Task == "FilterViews" ? run.W : viewPixels;
        if (overLimit(tileWidth * cfg.quiltColumns, (double)run.H * cfg.quiltRows))
            return tooLarge("quilt", tileWidth * cfg.quiltColumns, (double)run.H * cfg.quiltRows,
                            formatted("%d x %d tiles of the views' size", cfg.quiltColumns, cfg.quiltRows));
    }
    if (cfg.hasLenticularPanel() && overLimit(cfg.panelWidth, cfg.panelHeight))
        return tooLarge("panel image", cfg.panelWidth, cfg.panelHeight, "LenticularPanel's width and height");
    if (cfg.isDefaultTask()) {
        double recViews = std::trunc((double)run.nOptimizedViews * (double)run.zoneFactor);
        if (overLimit(viewPixels, recViews))
            return tooLarge("display EPIs", viewPixels, recViews,
                            fromAngles + formatted(", and 3 x nOptimizedViews %d", run.nOptimizedViews));
    }
    return std::string();
}

// The panel's values from a display's calibration file, and its viewCone as
// fovPhysDisplay where the configuration does not set that.
std::string takeDisplayCalibration(Configuration &cfg, const std::string &where) {
    if (cfg.keysRead.count("LenticularPanel"))
        return where + "both \"LenticularPanel\" and \"DisplayCalibration\" are given; the panel would be defined "
                       "twice";
    DisplayCalibration calibration;
    std::string error;
    if (!DisplayCalibration::read(cfg.displayCalibrationFile, calibration, error))
        return error;
    cfg.panelWidth = calibration.width;
    cfg.panelHeight = calibration.height;
    cfg.panelPitch = calibration.pitch;
    cfg.panelSlope = calibration.slope;
    cfg.panelCenter = calibration.center;
    cfg.panelInvert = calibration.invert ? 1 : 0;
    cfg.panelBgr = calibration.bgr ? 1 : 0;
    if (!cfg.keysRead.count("fovPhysDisplay") && calibration.viewCone) {
        cfg.fovPhysDisplay = *calibration.viewCone;
        cfg.fovPhysDisplayFromViewCone = true;
    }
    return std::string();
}

} // namespace

std::string displayCalibrationSummary(const Configuration &cfg, int digits) {
    return formatted("panel %d x %d, pitch %.*g, slope %.*g, center %.*g, invert %d, bgr %d; fovPhysDisplay %.*g %s",
                  cfg.panelWidth, cfg.panelHeight, digits, cfg.panelPitch, digits, cfg.panelSlope, digits,
                  cfg.panelCenter, cfg.panelInvert, cfg.panelBgr, digits, (double)cfg.fovPhysDisplay,
                  cfg.fovPhysDisplayFromViewCone ? "from viewCone" : "from the configuration");
}

RunMemory estimateRunMemory(const Configuration &cfg, const RunGeometry &run, int threads, int imageWidth,
                            int imageHeight, double videoDecoding) {
    // In double: the terms of a refused run can pass the 64-bit range.
    RunMemory m;
    double t = std::max(threads, 1);
    double filePixels = (double)imageWidth * (double)imageHeight;
    m.lightField = 3.0 * (double)cfg.stackCount * filePixels;
    // A decoded file, up to 8 bytes a pixel for 16-bit files, and its 32-bit
    // copy; a quilt is decoded once, whole.
    double decoding = t * 12.0 * filePixels;
    if (cfg.hasQuiltStack())
        decoding = 12.0 * filePixels * (double)cfg.quiltStackColumns * (double)cfg.quiltStackRows;
    // A video input: the decoders, and every frame they give as 8-bit RGB
    // (a quilt's, until the stack is made of it; a camera video's, kept by
    // its reader where its format cannot go straight into the stack), with
    // 32-bit copies (the quilt's whole, one per thread for camera views).
    if (videoDecoding >= 0.0) {
        double frames = cfg.hasQuiltStack() ? (double)cfg.quiltStackColumns * (double)cfg.quiltStackRows
                                            : (double)cfg.stackCount;
        double copies = cfg.hasQuiltStack() ? frames : t;
        decoding = videoDecoding + 3.0 * frames * filePixels + 4.0 * copies * filePixels;
    }
    bool filterViews = cfg.Task == "FilterViews";
    double view = 4.0 * (filterViews ? (double)run.W : (double)run.nViewPixels) * (double)run.H;
    double inputEPI = 4.0 * (double)run.N * (double)run.W;
    // Each thread renders one image; with several threads each writer holds
    // one waiting image, one it encodes and that image's encoded copy.
    double perImage = threads > 1 ? 4.0 * t : 2.0;
    m.inFlight = std::max(decoding, perImage * std::max(view, inputEPI));
    // The quilt and panel of one set of views: the views kept and their
    // mirrored copies, the quilt and the panel with its stretched views,
    // each image queued with its encoded copy.
    double n = (double)run.nOptimizedViews;
    if (cfg.hasQuilt() || cfg.hasLenticularPanel())
        m.outputs = 2.0 * n * view;
    // A quilt of its own size also holds, on every thread, the view it
    // resamples, resampled across, in three float planes.
    if (cfg.hasQuilt() && cfg.quiltSized)
        m.outputs += 8.0 * (double)cfg.quiltWidth * (double)cfg.quiltHeight +
                     12.0 * t * (double)(cfg.quiltWidth / cfg.quiltColumns) * (double)run.H;
    else if (cfg.hasQuilt())
        m.outputs += 2.0 * view * (double)cfg.quiltColumns * (double)cfg.quiltRows;
    if (cfg.hasLenticularPanel())
        m.outputs += 4.0 * (n + 2.0) * (double)cfg.panelWidth * (double)cfg.panelHeight;
    double total = m.lightField + m.inFlight + (cfg.isDefaultTask() ? 0.0 : m.outputs);
    if (cfg.isDefaultTask()) {
        // The rec views of the scale being rendered are kept for the
        // display; they become a stack, then the optimised views become one,
        // while the optimised views' images are still being written.
        double viewPixels = (double)run.nViewPixels * (double)run.H;
        double rec = (double)run.nRecViews, opt = (double)run.nOptimizedViews;
        double displayEPI = 4.0 * (double)run.nViewPixels * rec;
        total += 4.0 * rec * viewPixels;
        m.display = std::max(7.0 * rec * viewPixels, 3.0 * rec * viewPixels + 7.0 * opt * viewPixels +
                                                         perImage * std::max(view, displayEPI)) +
                    m.outputs;
        total = std::max(total, m.display);
    }
    m.total = total < 1.8e19 ? (uint64_t)total : UINT64_MAX;
    return m;
}

int64_t countOutputFiles(const Configuration &cfg, const RunGeometry &run, bool preview) {
    return plannedFileCount(plannedFiles(cfg, run, preview));
}

namespace {

std::vector<std::string> cameraVideoFiles(const Configuration &cfg) {
    std::vector<std::string> files;
    for (int k = 0; k < cfg.stackCount; ++k)
        files.push_back(VideoInput::cameraFileName(cfg.cameraVideoPrefix, cfg.stackFirst + k * cfg.stackStep,
                                                   cfg.cameraVideoDigits, cfg.cameraVideoExtension));
    return files;
}

} // namespace

bool hasVideoInput(const Configuration &cfg) {
    if (cfg.hasCameraVideos())
        return true;
    if (!cfg.hasQuiltStack() || hasFramePlaceholder(cfg.quiltStackFile))
        return false;
    PngHeader header;
    std::string why;
    return !readPngHeader(cfg.quiltStackFile, header, why) && why == "not a PNG";
}

std::string inputFileName(const Configuration &cfg) {
    if (cfg.hasRailVideo())
        return cfg.railVideoFile;
    if (cfg.hasCameraVideos())
        return VideoInput::cameraFileName(cfg.cameraVideoPrefix, cfg.stackFirst, cfg.cameraVideoDigits,
                                          cfg.cameraVideoExtension);
    if (cfg.hasQuiltStack())
        return cfg.quiltStackFile;
    return ImageStack::fileName(cfg.stackPrefix, cfg.stackFirst, cfg.stackDigits);
}

std::unique_ptr<ImageStack> loadInputStack(const Configuration &cfg) {
    if (cfg.hasQuiltStack())
        return std::make_unique<ImageStack>(cfg.quiltStackFile, QuiltLayout(cfg.quiltStackColumns, cfg.quiltStackRows),
                                            cfg.stackCount);
    return std::make_unique<ImageStack>(cfg.stackPrefix, cfg.stackCount, cfg.stackStep, cfg.stackTransposed,
                                        cfg.stackScale, cfg.stackFirst, cfg.stackDigits);
}

std::unique_ptr<ImageStack> loadInputStack(const RunPlan &plan, const Configuration &cfg, int frame) {
    if (plan.rail)
        return plan.rail->stack();
    return plan.video ? plan.video->load(frame) : loadInputStack(cfg);
}

std::string openVideoInput(RunOptions &options, RunPlan &plan) {
    const Configuration &cfg = plan.cfg;
    if (cfg.hasCameraVideos())
        plan.video = std::make_shared<VideoInput>(cameraVideoFiles(cfg));
    else
        plan.video = std::make_shared<VideoInput>(cfg.quiltStackFile, QuiltLayout(cfg.quiltStackColumns, cfg.quiltStackRows),
                                                  cfg.stackCount, std::min(plan.threads, 16));
    if (!plan.video->error().empty())
        return plan.video->error();
    int count = plan.video->frameCount();
    if (!options.frames)
        options.frames = FrameRange{0, count - 1, 1};
    for (int f = options.frames->first; f <= options.frames->last; f += options.frames->step) {
        if (f >= count)
            return plan.video->missingFrame(f);
        if (f > options.frames->last - options.frames->step)
            break;
    }
    return std::string();
}

std::string openRailInput(RunPlan &plan) {
    const Configuration &cfg = plan.cfg;
    RailSettings settings{cfg.railVideoFile, cfg.stackCount, cfg.railFirst, cfg.railLast, cfg.fovInput,
                          std::min(plan.threads, 16)};
    plan.rail = std::make_shared<RailInput>(settings);
    return plan.rail->run() ? std::string() : plan.rail->error();
}

std::string planConfiguration(const RunOptions &options, RunPlan &plan) {
    plan = RunPlan();
    if (!readConfiguration(options.configPath, plan.cfg))
        return "Could not read configuration file " + options.configPath;
    plan.threads = runThreads(options);
    std::string where = "Configuration file " + options.configPath + ": ";
    const Configuration &cfg = plan.cfg;
    // A rail's frames are the views of one light field, not a sequence.
    if (cfg.hasRailVideo() && options.frames)
        return where + "\"RailVideo\" is one still light field, its frames are its views: --frames cannot "
                       "choose among them (give first and last on the \"RailVideo\" line)";
    if (cfg.hasRailVideo() && options.resume)
        return where + "\"RailVideo\" is one still light field, not a sequence: --resume has no frames to resume";
    // The page shows the files of a run.
    if (options.preview && !cfg.writesFiles())
        return where + "\"WriteViews\" 0 writes no file for --preview to show";
    plan.videoInput = hasVideoInput(cfg);
    if (!options.frames && !plan.videoInput) {
        if (options.resume)
            return "--resume needs --frames FIRST:LAST[:STEP]";
        for (const auto &[key, value] : {std::pair<const char *, const std::string &>{"ImageStack", cfg.stackPrefix},
                                         {"QuiltStack", cfg.quiltStackFile},
                                         {"OutPath", cfg.OutPath}})
            if (hasFramePlaceholder(value))
                return where + "\"" + key + "\" holds a frame placeholder, which needs --frames FIRST:LAST[:STEP]";
    } else {
        if (!hasFramePlaceholder(cfg.OutPath) && cfg.writesFiles())
            return where + (options.frames ? "with --frames" : "with a video input") +
                   ", \"OutPath\" must hold {frame} or {frame:0N}, so that every frame has a folder of its own";
        std::string ignored, error;
        for (const auto &[key, value] : {std::pair<const char *, const std::string &>{"ImageStack", cfg.stackPrefix},
                                         {"QuiltStack", cfg.quiltStackFile},
                                         {"OutPath", cfg.OutPath}})
            if (!substituteFrame(value, 0, ignored, error))
                return where + "\"" + key + "\": " + error;
    }
    if (cfg.hasDisplayCalibration()) {
        std::string problem = takeDisplayCalibration(plan.cfg, where);
        if (!problem.empty())
            return problem;
    }
    plan.warnings = configurationWarnings(plan.cfg, options.configPath);
    std::string problem = deriveViewCount(plan.cfg, plan.derived);
    if (!problem.empty())
        return where + problem;
    plan.derivedFromConfiguration = plan.derived.size();
    plan.cfg.derivedSettings = derivedSettingsText(plan.derived);
    problem = checkConfiguration(plan.cfg, options.configPath);
    if (!problem.empty())
        return problem;
    problem = checkAutoSettings(cfg);
    if (!problem.empty())
        return where + problem;
    if (cfg.hasDisplayCalibration())
        plan.notes.push_back("Display calibration " + cfg.displayCalibrationFile + ": " +
                             displayCalibrationSummary(cfg));
    if (!cfg.wideApertureFilterGiven || !cfg.chaiFilterGiven) {
        std::vector<std::string> missing, pictures;
        if (!cfg.wideApertureFilterGiven) {
            missing.push_back("\"WideApertureFilter\"");
            pictures.push_back("gaussian_wideaperture.png");
        }
        if (!cfg.chaiFilterGiven) {
            missing.push_back("\"ChaiFilter\"");
            pictures.push_back("gaussian_chai.png");
        }
        pictures.push_back("gaussian_stewart.png");
        std::string user = cfg.Task == "FilterViews" ? "\"Task FilterViews\"" : "\"UseFilter " + cfg.UseFilter + "\"";
        plan.notes.push_back("Filters: no " + listed(missing) + " given, which " + user + " does not use: " +
                             listed(pictures) + " are not drawn");
    }
    return std::string();
}

std::string planGeometry(const RunOptions &options, RunPlan &plan) {
    Configuration &cfg = plan.cfg;
    // A video's first frame is decoded to know that it decodes, at the
    // size planned.
    if (plan.rail)
        return planGeometry(options, plan, PngHeader{plan.rail->viewWidth(), plan.rail->viewHeight()});
    if (plan.video) {
        std::string problem = plan.video->checkFrame(options.frames ? options.frames->first : 0);
        if (!problem.empty())
            return problem;
        return planGeometry(options, plan, PngHeader{plan.video->viewWidth(), plan.video->viewHeight()});
    }
    std::string first = inputFileName(cfg);
    PngHeader header;
    std::string why;
    if (!readPngHeader(first, header, why))
        return "Could not read image " + first + ": " + why;
    // A quilt's tiles are the files.
    if (cfg.hasQuiltStack()) {
        QuiltLayout layout(cfg.quiltStackColumns, cfg.quiltStackRows);
        std::string problem = ImageStack::quiltGridProblem(first, header.width, header.height, layout);
        if (!problem.empty())
            return problem;
        header.width /= layout.columns;
        header.height /= layout.rows;
    }
    return planGeometry(options, plan, header);
}

std::string planGeometry(const RunOptions &options, RunPlan &plan, const PngHeader &header) {
    Configuration &cfg = plan.cfg;
    // The stack's slices are the files, or in the transposed arrangement
    // the files' columns.
    int N = cfg.stackTransposed ? header.width : cfg.stackCount;
    int W = cfg.stackTransposed ? cfg.stackCount : header.width;
    std::string where = "Configuration file " + options.configPath + ": ";
    // Every warning found is said before a refusal: the fill rule or the
    // views' shape often explains it.
    plan.warnings = configurationWarnings(cfg, options.configPath);
    if (plan.rail)
        plan.warnings.insert(plan.warnings.end(), plan.rail->warnings().begin(), plan.rail->warnings().end());
    plan.derived.resize(plan.derivedFromConfiguration);
    std::string problem = deriveFovViewing(cfg, W, header.height, plan.derived, plan.warnings);
    if (!problem.empty())
        return where + problem;
    plan.geometry = startRunGeometry(cfg);
    completeRunGeometry(plan.geometry, cfg, N, W, header.height);
    problem = checkImageSizes(plan.geometry, cfg);
    // An fViewing still to derive is no zero distance.
    RunGeometry probe = plan.geometry;
    if (cfg.isAuto("fViewing"))
        probe.fViewing = 1.0f;
    std::string unusable = checkRunGeometry(probe, cfg);
    if (unusable.empty()) {
        std::string derivation = deriveFViewing(cfg, plan.geometry, plan.derived);
        // The support check walks every view's rays: not for views too
        // large to make.
        bool sized = problem.empty();
        if (derivation.empty() && sized && cfg.isAuto("prefilterScaleV")) {
            DerivedScale scale = derivePrefilterScaleV(cfg, plan.geometry);
            derivation = scale.error;
            if (derivation.empty()) {
                cfg.prefilterScaleV = scale.value;
                plan.derived.push_back({"prefilterScaleV", formatted("%.6g", (double)scale.value), scale.note});
            }
        }
        if (derivation.empty()) {
            std::vector<std::string> geometry = geometryWarnings(cfg, plan.geometry);
            plan.warnings.insert(plan.warnings.end(), geometry.begin(), geometry.end());
            std::vector<std::string> gaps = sized ? supportWarnings(cfg, plan.geometry) : std::vector<std::string>();
            plan.warnings.insert(plan.warnings.end(), gaps.begin(), gaps.end());
        } else {
            unusable = where + derivation;
        }
    }
    cfg.derivedSettings = derivedSettingsText(plan.derived);
    if (problem.empty())
        problem = unusable;
    if (!problem.empty())
        return problem;

    problem = planVideos(cfg, plan.geometry, options.frames, plan.video.get(), options.configPath, plan.videos);
    if (!problem.empty())
        return problem;

    RunMemory memory = estimateRunMemory(cfg, plan.geometry, plan.threads, header.width, header.height,
                                         plan.video ? (double)plan.video->memoryEstimate() : -1.0);
    // The filter pictures are drawn at a size of their own, which a wide or
    // degenerate filter makes large: each is held while it is queued and
    // encoded, as 4 bytes a pixel and the encoder's 3.
    for (float s : cfg.compressDepth)
        plan.largestPicturePixels =
            std::max(plan.largestPicturePixels, largestFilterPicture(cfg, plan.geometry, scaleGeometry(plan.geometry, s)));
    int pictures = 5;
    if (cfg.Task == "FilterViews") {
        GaussianFilter filter = viewPositionFilter(cfg, plan.geometry.N, std::max(plan.geometry.nOptimizedViews, 2));
        plan.largestPicturePixels = std::max(plan.largestPicturePixels, filter.picturePixels(10.0f, true));
        pictures += plan.geometry.nOptimizedViews;
    }
    memory.inFlight += 7.0 * (double)plan.largestPicturePixels * (double)std::min(2 * plan.threads + 1, pictures);
    memory.total = std::max(memory.total, (uint64_t)std::min(1.8e19, memory.lightField + memory.inFlight));
    // A rail's tracking and rectification come first, and their views
    // become the light field.
    if (plan.rail)
        memory.total = std::max(memory.total, (uint64_t)plan.rail->memoryHeld());
    // A sequence loads the next frame's light field while one renders, and
    // writes the last files of one frame while the next one starts.
    bool sequence = options.frames && options.frames->last > options.frames->first;
    if (sequence) {
        memory.lightField *= 2.0;
        memory.inFlight *= 2.0;
        memory.total = std::max(memory.total, (uint64_t)std::min(1.8e19, memory.lightField + memory.inFlight));
    }
    // Every video's encoder is open from the first frame to the last.
    double encoders = 0.0;
    for (const PlannedVideo &video : plan.videos)
        encoders += video.encoding.memoryEstimate(video.width, video.height);
    memory.total = (uint64_t)std::min(1.8e19, (double)memory.total + encoders);
    plan.memoryBytes = memory.total;
    plan.files = plannedFiles(cfg, plan.geometry, options.preview);
    // Each video, and the marker beside it once it is finished.
    plan.outputFiles = plannedFileCount(plan.files) + 2 * (int64_t)plan.videos.size();
    // A sequence's folders are looked at frame by frame.
    std::string leftover = options.frames || !cfg.writesFiles() ? std::string()
                                                                 : leftoverWarning(cfg.OutPath, cfg, plan.files);
    if (!leftover.empty())
        plan.warnings.push_back(leftover);
    // With more than one thread the pool has threads - 1 workers beside the
    // run's own thread, and there are as many writers as threads (twice as
    // many in a sequence, and a thread that loads ahead); each video has
    // its encoder's threads.
    uint64_t spawned = plan.threads > 1 ? (uint64_t)((sequence ? 3 : 2) * plan.threads - 1) : (sequence ? 1 : 0);
    for (const PlannedVideo &video : plan.videos)
        spawned += (uint64_t)video.encoding.threads(video.width, video.height);
    MemoryLimit limit = availableMemory(spawned * kThreadAddressSpace);
    plan.memoryLimit = limit.bytes;
    plan.memoryLimitSource = limit.source;
    if (plan.memoryBytes > limit.bytes) {
        const RunGeometry &g = plan.geometry;
        std::string parts = formatted("the light field, %d views of %d x %d: %s; ", cfg.stackCount, header.width,
                                   header.height, formatBytes((uint64_t)memory.lightField).c_str()) +
                            formatted("images in flight on %d threads: %s", plan.threads,
                                   formatBytes((uint64_t)memory.inFlight).c_str());
        if (cfg.isDefaultTask())
            parts += formatted("; then the display's %d views of %d x %d: %s", g.nRecViews, g.nViewPixels, g.H,
                            formatBytes((uint64_t)memory.display).c_str());
        if (!plan.videos.empty())
            parts += formatted("; the encoders of %d videos: %s", (int)plan.videos.size(),
                            formatBytes((uint64_t)encoders).c_str());
        std::string limitText = limit.source;
        if (limit.addressSpace && spawned > 0)
            limitText += formatted(", after the stacks and heaps of the run's %d threads (%s),", (int)spawned,
                                formatBytes(spawned * kThreadAddressSpace).c_str());
        limitText += " is " + formatBytes(limit.bytes);
        if (limit.addressSpace && spawned > 0)
            limitText += "; fewer --threads need less";
        return "This run would hold about " + formatBytes(plan.memoryBytes) + " in memory at once (" + parts +
               "); " + limitText;
    }
    return std::string();
}

std::string planRun(const RunOptions &options, RunPlan &plan) {
    std::string problem = planConfiguration(options, plan);
    return problem.empty() ? planGeometry(options, plan) : problem;
}

} // namespace lfprep

#include "run/frame_sequence.h"

#include "config/frame_placeholder.h"
#include "io/file_replace.h"
#include "pipeline/run_output.h"
#include "pipeline/video_outputs.h"
#include "plan/run_warnings.h"
#include "stack/image_stack.h"
#include "util/numerics.h"
#include "util/page_block.h"
#include "util/parallel.h"
#include "video/encoder_identity.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace lfprep {

const char *const kFrameDoneFile = ".lfprep-done";

namespace {

bool readText(const std::string &fileName, std::string &text) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// m:ss, or h:mm:ss from an hour on.
std::string clockTime(double seconds) {
    int32_t total = std::max(toInt32(seconds + 0.5), 0);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof(text), "%d:%02d:%02d", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof(text), "%d:%02d", total / 60, total % 60);
    return text;
}

} // namespace

Configuration frameConfiguration(const Configuration &cfg, const Configuration &templ, int frame) {
    Configuration framed = cfg;
    std::string error;
    substituteFrame(templ.stackPrefix, frame, framed.stackPrefix, error);
    substituteFrame(templ.quiltStackFile, frame, framed.quiltStackFile, error);
    substituteFrame(templ.OutPath, frame, framed.OutPath, error);
    return framed;
}

std::string frameDoneText(const std::string &configText, const RunOptions &options) {
    // --threads changes nothing a frame's folder holds; the compression
    // changes the files' bytes, the preview adds a page.
    std::ostringstream settings;
    settings << "lfprep frame settings 1\npng-compression " << (int)options.pngCompression << "\npreview "
             << (options.preview ? 1 : 0) << "\nconfiguration\n"
             << configText;
    std::string all = settings.str();
    QByteArray digest = QCryptographicHash::hash(QByteArray(all.data(), (qsizetype)all.size()),
                                                 QCryptographicHash::Sha256)
                            .toHex();
    return "sha256 " + digest.toStdString() + "\n";
}

bool settingsDoneText(const RunOptions &options, const Configuration &cfg, std::string &done) {
    std::string configText;
    if (!readText(options.configPath, configText))
        return false;
    // The panel a display's calibration file gives is a setting as well.
    if (cfg.hasDisplayCalibration())
        configText += "\ndisplay calibration\n" + displayCalibrationSummary(cfg, 17) + "\n";
    // So are the values derived for "auto" keys: the input decides them.
    if (!cfg.derivedSettings.empty())
        configText += "\nderived\n" + cfg.derivedSettings;
    done = frameDoneText(configText, options);
    return true;
}

std::string videoDoneText(const std::string &settingsDone, const Configuration &cfg, int first, int last, int step) {
    // Besides the settings, a video's bytes depend on the encoder's build
    // and, for x264 and x265, on the code paths the CPU's instruction sets
    // select; ffv1's do not.
    std::ostringstream video;
    video << "lfprep video settings 3\n";
    bool simd = false;
    for (VideoCodec codec : {VideoCodec::H264, VideoCodec::H265, VideoCodec::Ffv1}) {
        bool used = false;
        if (cfg.hasQuiltVideo())
            used = used || VideoEncoding::codecNamed(cfg.quiltVideo.codec) == codec;
        if (cfg.hasPanelVideo())
            used = used || VideoEncoding::codecNamed(cfg.panelVideo.codec) == codec;
        if (!used)
            continue;
        video << "encoder " << VideoEncoding::codecName(codec) << " " << EncoderIdentity::build(codec) << "\n";
        simd = simd || codec != VideoCodec::Ffv1;
    }
    if (simd)
        video << "cpu " << EncoderIdentity::cpuClass() << "\n";
    video << settingsDone;
    std::string all = video.str();
    QByteArray digest = QCryptographicHash::hash(QByteArray(all.data(), (qsizetype)all.size()),
                                                 QCryptographicHash::Sha256)
                            .toHex();
    return "sha256 " + digest.toStdString() + "\nframes " + std::to_string(first) + ":" + std::to_string(last) + ":" +
           std::to_string(step) + "\n";
}

int runFrames(const RunOptions &options, RunPlan &plan) {
    auto started = std::chrono::steady_clock::now();
    if (!planAutoDepth(options, plan))
        return 1;
    const Configuration templ = plan.cfg;
    std::vector<int> frames;
    for (int f = options.frames->first; f <= options.frames->last; f += options.frames->step) {
        frames.push_back(f);
        if (f > options.frames->last - options.frames->step)
            break;
    }
    // The first frame's plan names the videos, from its quilt's tiles, and
    // gives the values derived for "auto", which are settings too: every
    // frame's views have its size, and so its derived values.
    bool firstPlanned = templ.hasVideo() || !templ.autoKeys.empty();
    if (firstPlanned) {
        plan.cfg = frameConfiguration(templ, templ, frames.front());
        std::string problem = planGeometry(options, plan);
        if (!problem.empty()) {
            printPlanLines(plan);
            return fail("Frame " + std::to_string(frames.front()) + ": " + problem);
        }
    }
    std::string done;
    if (!settingsDoneText(options, firstPlanned ? plan.cfg : templ, done))
        return fail("Could not read configuration file " + options.configPath);
    const std::string videoDone = videoDoneText(done, templ, frames.front(), frames.back(), options.frames->step);

    // A video is kept only when it was finished with these settings and
    // frames; otherwise it holds every frame of the run, and every frame is
    // made again.
    bool videosDone = true;
    if (templ.hasVideo()) {
        for (const PlannedVideo &video : plan.videos) {
            std::string text;
            videosDone = videosDone && options.resume && readText(videoDoneFile(video.fileName), text) &&
                         text == videoDone;
        }
    }
    auto finished = [&](int frame) {
        if (!videosDone)
            return false;
        // Without its files, a frame is in the videos alone.
        if (!templ.writesFiles())
            return true;
        std::string text;
        return options.resume &&
               readText(frameConfiguration(templ, templ, frame).OutPath + "/" + kFrameDoneFile, text) && text == done;
    };

    // The geometry, and with it every filter, comes from the first frame
    // that is not done yet; later frames must have views of its number and
    // size. The first frame, when it is that one, is planned already.
    size_t next = 0;
    while (next < frames.size() && finished(frames[next]))
        ++next;
    if (next < frames.size() && (next > 0 || !firstPlanned)) {
        plan.cfg = frameConfiguration(templ, templ, frames[next]);
        std::string problem = planGeometry(options, plan);
        printPlanLines(plan);
        if (!problem.empty())
            return fail("Frame " + std::to_string(frames[next]) + ": " + problem);
    } else {
        printPlanLines(plan);
    }
    VideoOutputs videos;
    if (!videosDone && !videos.open(plan.videos))
        return 1;
    // Without the files, a failed frame leaves nothing: the videos go.
    const char *finishedBefore = templ.writesFiles() ? "; the frames before it are finished" : "";
    setThreadCount(plan.threads);
    int threads = threadCount();
    const Configuration derived = plan.cfg; // with DepthRange's scale and distances
    if (frames.size() > 1)
        PageBlock::keepForSequence();

    // The next frame loads while this one renders: its loop of decodes
    // shares the run's threads with this frame's loops.
    std::future<std::unique_ptr<ImageStack>> ahead;
    auto loadAhead = [&](size_t from) {
        size_t k = from;
        while (k < frames.size() && finished(frames[k]))
            ++k;
        if (k < frames.size()) {
            Configuration cfg = frameConfiguration(derived, templ, frames[k]);
            int frame = frames[k];
            ahead = std::async(std::launch::async, [&plan, cfg, frame] { return loadInputStack(plan, cfg, frame); });
        }
        return k;
    };

    // A frame's last files are still being encoded while the next frame
    // starts; it is marked done once they are written, at the latest when
    // the next frame's views are rendered.
    struct Pending {
        std::unique_ptr<RunOutput> out;
        int frame;
    };
    std::optional<Pending> pending;
    int framesWritten = 0;
    int64_t filesWritten = 0;
    uint64_t bytesWritten = 0;
    std::string firstFolder, lastFolder;
    // A frame is done once its files are written and its marker is: then
    // the run says what it wrote there.
    auto completeFrame = [&](RunOutput &out, int frame) {
        bool written = out.finish();
        std::string marker = out.outPath + "/" + kFrameDoneFile;
        if (written && templ.writesFiles() && !replaceFile(marker, done.data(), done.size())) {
            std::printf("Could not write %s\n", marker.c_str());
            written = false;
        }
        if (!written) {
            std::printf("Frame %i failed%s\n", frame, finishedBefore);
        } else if (templ.writesFiles()) {
            std::vector<WrittenFile> files = out.writtenWithSizes();
            std::printf("%s\n", writtenSummary(out.outPath, files, out.secondsSinceStart()).c_str());
            filesWritten += (int64_t)files.size();
            for (const WrittenFile &file : files)
                bytesWritten += file.second;
            firstFolder = firstFolder.empty() ? out.outPath : firstFolder;
            lastFolder = out.outPath;
        }
        framesWritten += written ? 1 : 0;
        std::fflush(stdout);
        return written;
    };
    auto completePending = [&]() {
        if (!pending)
            return true;
        Pending p = std::move(*pending);
        pending.reset();
        return completeFrame(*p.out, p.frame);
    };
    // The last frame to render has nothing to overlap with: it finishes its
    // files before its final line, and so do the videos; the sequence's
    // summary comes there.
    size_t lastToRender = frames.size();
    for (size_t k = 0; k < frames.size(); ++k)
        if (!finished(frames[k]))
            lastToRender = k;

    int count = (int)frames.size();
    bool parallaxChecked = false;
    // On a terminal the frame line tells how long the sequence has run and
    // about how long the frames left will take, at the pace of those done.
    bool terminal = isatty(STDOUT_FILENO) != 0;
    int skipped = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        int frame = frames[i];
        std::string times;
        if (terminal) {
            double elapsed = secondsSince(started);
            int rendered = (int)i - skipped;
            times = ", " + clockTime(elapsed) + " elapsed";
            if (rendered > 0)
                times += ", about " + clockTime(elapsed / rendered * (double)(count - (int)i)) + " left";
        }
        std::printf("Frame %i of %i (%i)%s\n", (int)i + 1, count, frame, times.c_str());
        std::fflush(stdout);
        if (finished(frame)) {
            std::printf("Done before with these settings: skipped\n");
            ++skipped;
            continue;
        }
        auto frameStarted = std::chrono::steady_clock::now();
        RunPlan framePlan = plan;
        framePlan.cfg = frameConfiguration(derived, templ, frame);
        const std::string &folder = framePlan.cfg.OutPath;
        auto failed = [&](const std::string &message) {
            if (!message.empty())
                std::printf("%s\n", message.c_str());
            std::fflush(stdout);
            if (completePending()) {
                std::printf("Frame %i failed%s\n", frame, finishedBefore);
                std::fflush(stdout);
            }
            return 1;
        };

        if (templ.writesFiles()) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (!std::filesystem::is_directory(folder))
                return failed("Could not create the folder " + folder + (error ? ": " + error.message() : ""));
            // A frame that is redone is not done until it is finished again.
            std::filesystem::remove(folder + "/" + kFrameDoneFile, error);
            std::string leftover = leftoverWarning(folder, framePlan.cfg, plan.files);
            if (!leftover.empty())
                printWarnings({leftover});
        }

        std::printf("Loading image stack...");
        std::fflush(stdout);
        std::unique_ptr<ImageStack> stack;
        if (ahead.valid())
            stack = ahead.get();
        else
            stack = loadInputStack(plan, framePlan.cfg, frame);
        std::string problem = checkLoadedStack(*stack, framePlan);
        if (!problem.empty() && stack->loadError().empty())
            problem = "The views of frame " + std::to_string(frame) + " are not those of the first frame (" +
                      std::to_string(plan.cfg.stackCount) + " views of the same size): every frame needs the same";
        if (!problem.empty())
            return failed("\n" + problem);
        std::printf("done.\n");
        // The first frame's views tell which way the cameras run.
        if (!parallaxChecked) {
            warnOfParallax(templ, *stack);
            parallaxChecked = true;
        }
        loadAhead(i + 1);

        auto out = std::make_unique<RunOutput>(folder, threads > 1 ? threads : 0, options.pngCompression, folder,
                                               templ.writesFiles());
        out->started = frameStarted;
        bool earlierWritten = true;
        auto viewsDone = [&] { return earlierWritten = completePending(); };
        VideoOutputs *frameVideos = videosDone ? nullptr : &videos;
        if (i == lastToRender) {
            bool lastWritten = false;
            auto finishedLast = [&] {
                // No frame follows to take the kept blocks: the encoders'
                // last frames may take their memory instead.
                PageBlock::releaseKept();
                lastWritten = completeFrame(*out, frame) && (videosDone || videos.finish(videoDone));
                if (lastWritten)
                    std::printf("%s\n", sequenceSummary(firstFolder, lastFolder, framesWritten, filesWritten,
                                                        bytesWritten, secondsSince(started),
                                                        videosDone ? std::vector<WrittenFile>()
                                                                   : withSizes(videoFileNames(plan.videos)))
                                            .c_str());
            };
            if (!renderLightField(options, framePlan, std::move(stack), *out, viewsDone, true, frameVideos,
                                  finishedLast))
                return earlierWritten ? failed("") : 1;
            return lastWritten ? 0 : 1;
        }
        if (!renderLightField(options, framePlan, std::move(stack), *out, viewsDone, false, frameVideos))
            return earlierWritten ? failed("") : 1;
        pending = Pending{std::move(out), frame};
    }
    if (!completePending())
        return 1;
    return videosDone || videos.finish(videoDone) ? 0 : 1;
}

} // namespace lfprep

#include "stack/video_input.h"

#include "io/png_file.h"
#include "util/parallel.h"

#include <atomic>
#include <cstdio>

namespace lfprep {

namespace {

// Qt sets up its image readers and conversions on first use, and that
// set-up is not safe to run while other threads use images. A run from
// PNG files sets it up with its first load, before anything runs beside
// it; a run from videos reads its first PNG files (the rec views, back
// from disk) while the next frame decodes. So both are set up here, alone.
void prepareImageLibrary() {
    static const bool ready = [] {
        std::string ignored;
        loadPng(std::string(), ignored);
        QImage one(1, 1, QImage::Format_RGB888);
        one.fill(0);
        return !one.convertToFormat(QImage::Format_ARGB32).isNull();
    }();
    (void)ready;
}

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

} // namespace

std::string VideoInput::cameraFileName(const std::string &prefix, int number, int digits,
                                       const std::string &extension) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%0*d", digits, number);
    return prefix + buffer + extension;
}

VideoInput::VideoInput(const std::vector<std::string> &files) : views((int)files.size()) {
    prepareImageLibrary();
    readers.resize(files.size());
    // Each video is indexed in one pass over its packets; the passes run
    // side by side.
    parallelFor(0, views, [&](int k) { readers[k] = std::make_unique<VideoReader>(files[k], 1); });
    for (const auto &reader : readers)
        if (!reader->error().empty()) {
            message = reader->error();
            return;
        }
    if (views > 0) {
        width = readers[0]->width();
        height = readers[0]->height();
    }
    checkAgreement();
}

VideoInput::VideoInput(const std::string &file, const QuiltLayout &layout, int views, int decoderThreads)
    : quilt(layout), views(views) {
    prepareImageLibrary();
    readers.push_back(std::make_unique<VideoReader>(file, decoderThreads));
    const VideoReader &reader = *readers[0];
    if (!reader.error().empty()) {
        message = reader.error();
        return;
    }
    int w = reader.width(), h = reader.height();
    if (w < layout.columns || h < layout.rows) {
        message = "Could not read video " + file + ": its " + sizeText(w, h) + " pixels are too few for " +
                  sizeText(layout.columns, layout.rows) + " tiles";
        return;
    }
    width = layout.tileWidth(w);
    height = layout.tileHeight(h);
}

bool VideoInput::checkAgreement() {
    const VideoReader &first = *readers[0];
    for (const auto &reader : readers) {
        if (reader->width() != first.width() || reader->height() != first.height()) {
            message = "Could not read video " + reader->fileName() + ": its frames are " +
                      sizeText(reader->width(), reader->height()) + " pixels, not " +
                      sizeText(first.width(), first.height()) + " as those of " + first.fileName();
            return false;
        }
        if (reader->frameCount() != first.frameCount()) {
            message = "Could not read video " + reader->fileName() + ": it holds " +
                      std::to_string(reader->frameCount()) + " frames, not " + std::to_string(first.frameCount()) +
                      " as " + first.fileName() + " does";
            return false;
        }
    }
    return true;
}

bool VideoInput::sameFrameRate() const {
    for (const auto &reader : readers)
        if (reader->frameRate().num != frameRate().num || reader->frameRate().den != frameRate().den)
            return false;
    return true;
}

std::string VideoInput::missingFrame(int f) const { return readers[0]->missingFrame(f); }

int64_t VideoInput::memoryEstimate() const {
    int64_t bytes = 0;
    for (const auto &reader : readers)
        bytes += reader->memoryEstimate();
    return bytes;
}

std::string VideoInput::checkFrame(int f) {
    QImage image;
    return readers[0]->readFrame(f, image) ? std::string() : readers[0]->error();
}

std::unique_ptr<ImageStack> VideoInput::load(int f) {
    if (quilt.columns > 0) {
        QImage frame;
        if (!readers[0]->readFrame(f, frame))
            return std::make_unique<ImageStack>(readers[0]->error());
        return std::make_unique<ImageStack>(frame, readers[0]->fileName(), quilt, views);
    }
    // Each video's frame goes straight into its view's place in the stack.
    auto stack = std::make_unique<ImageStack>(views, width, height);
    // The lowest-numbered failure is the one reported, so the message does
    // not depend on timing.
    std::atomic<int> firstFailure{views};
    parallelFor(0, views, [&](int k) {
        int64_t at = stack->fileOffset(k);
        RgbPlanes planes{stack->redPlane() + at, stack->greenPlane() + at, stack->bluePlane() + at};
        if (k > firstFailure.load() || readers[k]->readFrame(f, planes))
            return;
        int seen = firstFailure.load();
        while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
        }
    });
    if (firstFailure.load() < views)
        return std::make_unique<ImageStack>(readers[firstFailure.load()]->error());
    return stack;
}

} // namespace lfprep

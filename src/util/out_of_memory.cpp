#include "util/out_of_memory.h"

#include "util/page_block.h"
#include "util/parallel.h"

#include <QImage>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <malloc.h>

namespace lfprep {

namespace {

// Rows a worker packs at once: about 60 KB of a 1280-pixel view.
constexpr int kPackedRows = 16;

// newImage's smallest page block: under it an image comes from the heap.
constexpr qsizetype kBlockImageBytes = qsizetype{64} << 10;

void releaseBlock(void *block) { delete static_cast<PageBlock *>(block); }

} // namespace

OutOfMemory::OutOfMemory(const std::string &stage) : message("Not enough memory " + stage) {}

const char *OutOfMemory::what() const noexcept { return message.what(); }

QImage newImage(int width, int height, QImage::Format format) {
    int depth = format == QImage::Format_RGB888                                    ? 24
                : format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ? 32
                                                                                    : 0;
    if (depth == 0 || width <= 0 || height <= 0)
        return QImage(width, height, format);
    // QImage's own rows: whole 32-bit words.
    const qsizetype rowBytes = ((qsizetype)width * depth + 31) / 32 * 4;
    if (rowBytes * height < kBlockImageBytes || rowBytes > (qsizetype)INT_MAX)
        return QImage(width, height, format);
    PageBlock *block = nullptr;
    try {
        block = new PageBlock((size_t)(rowBytes * height));
    } catch (const std::bad_alloc &) {
        return QImage();
    }
    QImage image(block->get(), width, height, rowBytes, format, releaseBlock, block);
    if (image.isNull())
        delete block;
    return image;
}


QImage allocateImage(int width, int height, QImage::Format format) {
    QImage image = newImage(width, height, format);
    if (image.isNull() && width > 0 && height > 0)
        throw std::bad_alloc();
    return image;
}

QImage packedImage(const QImage &image) {
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32) {
        QImage packed = image.convertToFormat(QImage::Format_RGB888);
        if (packed.isNull() && !image.isNull())
            throw std::bad_alloc();
        return packed;
    }
    // By hand: Qt converts a large image on threads of its own pool, each
    // of which would take memory (a malloc arena) of its own. The rows are
    // packed on the run's workers, into an image made here.
    const int w = image.width(), h = image.height();
    QImage packed = allocateImage(w, h, QImage::Format_RGB888);
    const uchar *fromRows = image.constBits();
    uchar *toRows = packed.bits();
    const qsizetype fromStride = image.bytesPerLine(), toStride = packed.bytesPerLine();
    parallelForChunks(0, h, kPackedRows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const QRgb *from = reinterpret_cast<const QRgb *>(fromRows + y * fromStride);
            uchar *to = toRows + y * toStride;
            for (int x = 0; x < w; ++x)
                storePixel<true>(to, x, from[x]);
        }
    });
    return packed;
}

namespace {

std::atomic<void *> gReserve{nullptr};
std::atomic<bool> gWatching{false};
std::atomic<bool> gShort{false};

// operator new's handler: called when an allocation fails, it either makes
// room, and operator new tries again, or throws.
void giveBackReserve() {
    noteMemoryShort();
    void *block = gReserve.exchange(nullptr);
    if (!block)
        throw std::bad_alloc();
    std::free(block);
}

} // namespace

void installMemoryReserve(size_t bytes) {
    // Never touched: the block holds address space (what RLIMIT_AS limits,
    // and what makes an allocation fail), not memory.
    void *block = std::malloc(bytes);
    if (void *old = gReserve.exchange(block))
        std::free(old);
    gWatching.store(true);
    std::set_new_handler(giveBackReserve);
}

void mapLargeBlocks(size_t bytes) {
    // Setting the threshold also turns glibc's own adjustment of it off.
    mallopt(M_MMAP_THRESHOLD, (int)bytes);
}

bool memoryShort() { return gShort.load(); }

void noteMemoryShort() {
    if (gWatching.load())
        gShort.store(true);
}

} // namespace lfprep

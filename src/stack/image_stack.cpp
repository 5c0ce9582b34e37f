#include "stack/image_stack.h"

#include "io/png_decoder.h"
#include "io/png_file.h"
#include "util/numerics.h"
#include "util/out_of_memory.h"
#include "util/parallel.h"
#include "util/plane_rows.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace lfprep {

namespace {

// The block of slices and rows a worker fills at once when images are
// placed transposed: a few tens of kilobytes of slice rows, filled from
// every image while they stay in the cache.
constexpr int kSlicesPerBlock = 16;
constexpr int kRowsPerBlock = 32;

// A decoded file in a layout that place() reads: packed RGB888 as it is,
// anything else in a 32-bit layout whose low 24 bits are the colour,
// whatever the PNG held: 16-bit samples v·257 become v, grey g becomes
// (g, g, g), palette indices their entries. Alpha is ignored, not blended:
// the conversion to ARGB32 (not premultiplied) keeps the colour of every
// pixel, even a transparent one.
QImage placeable(const QImage &image) {
    if (image.isNull() || image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32 ||
        image.format() == QImage::Format_RGB888)
        return image;
    // A conversion that cannot allocate its copy gives a null image.
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull())
        throw std::bad_alloc();
    return converted;
}

// File fileName as a placeable image; a null image and error set to the message
// when it cannot be read.
QImage readView(const std::string &fileName, std::string &error) {
    std::string why;
    QImage image = loadPng(fileName, why);
    // Running short of memory is not the file's fault: it ends the run with
    // the stage's own message.
    if (why == "out of memory")
        throw std::bad_alloc();
    if (!image.isNull())
        image = placeable(image);
    if (image.isNull())
        error = "Could not read image " + fileName + ": " + why;
    return image;
}

// The decoders of one load, one for each thread decoding at a time, so
// that their buffers are reused from view to view. Once the last file is
// taken up, each decoder goes as its thread finishes with it: freeing their
// buffers takes a while, and is then done in parallel, by threads that have
// nothing else to do, instead of after the load.
class DecoderPool {
  public:
    explicit DecoderPool(int files) : untaken(files) {}

    class Lease {
      public:
        explicit Lease(DecoderPool &pool) : pool(pool), decoder(pool.take()) {}
        ~Lease() { pool.give(std::move(decoder)); }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        PngDecoder &operator*() { return *decoder; }
        PngDecoder *operator->() { return decoder.get(); }

      private:
        DecoderPool &pool;
        std::unique_ptr<PngDecoder> decoder;
    };

  private:
    std::unique_ptr<PngDecoder> take() {
        untaken.fetch_sub(1);
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!idle.empty()) {
                std::unique_ptr<PngDecoder> decoder = std::move(idle.back());
                idle.pop_back();
                return decoder;
            }
        }
        return std::make_unique<PngDecoder>();
    }
    void give(std::unique_ptr<PngDecoder> decoder) noexcept {
        if (untaken.load() <= 0)
            return;
        std::lock_guard<std::mutex> hold(mutex);
        try {
            idle.push_back(std::move(decoder));
        } catch (const std::bad_alloc &) {
            // The decoder goes; the next view makes another.
        }
    }

    std::atomic<int> untaken;
    std::mutex mutex;
    std::vector<std::unique_ptr<PngDecoder>> idle;
};

} // namespace

std::string ImageStack::fileName(const std::string &prefix, int number, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), digits == 3 ? "%03i.png" : "%04i.png", number);
    return prefix + buffer;
}

ImageStack::ImageStack(const std::string &prefix, int count, int step, bool transposed, float scale, int first,
                       int digits) {
    canonicToImageStack = Mat2(0.0f, 0.0f, 0.0f, 0.0f);
    toImageStackTranslation = Vec2(0.0f, 0.0f);
    if (count < 1)
        return;
    QuietStandardError quiet;

    // The first file's header fixes the size; every file, the first one
    // too, is decoded in parallel and read over that area.
    std::string firstName = fileName(prefix, first, digits);
    PngHeader header;
    std::string why;
    if (!readPngHeader(firstName, header, why)) {
        error = "Could not read image " + firstName + ": " + why;
        return;
    }
    int w = header.width, h = header.height;
    if (transposed)
        allocate(w, count, h);
    else
        allocate(count, w, h);

    // The lowest-numbered failure is the one reported, so the message does
    // not depend on timing.
    std::vector<std::string> errors(count);
    std::atomic<int> firstFailure{count};
    DecoderPool decoders(count);
    auto load = [&](int k) {
        if (k > firstFailure.load())
            return;
        std::string name = fileName(prefix, first + k * step, digits);
        // The usual camera file decodes straight into the planes; any other
        // goes through the general decoder, which also says why a file
        // cannot be read.
        DecoderPool::Lease decoder(decoders);
        bool decoded = decoder->read(name);
        QImage image;
        if (!decoded)
            image = readView(name, errors[k]);
        int fileWidth = decoded ? decoder->width() : image.width();
        int fileHeight = decoded ? decoder->height() : image.height();
        if (errors[k].empty() && (fileWidth < w || fileHeight < h))
            errors[k] = "Could not read image " + name + ": it is " + std::to_string(fileWidth) + " x " +
                        std::to_string(fileHeight) + " pixels, smaller than the first view (" +
                        std::to_string(w) + " x " + std::to_string(h) + ")";
        if (!errors[k].empty()) {
            int seen = firstFailure.load();
            while (k < seen && !firstFailure.compare_exchange_weak(seen, k)) {
            }
            return;
        }
        if (decoded)
            place(*decoder, k, count, transposed, scale);
        else
            place(image, k, count, transposed, scale);
    };
    parallelFor(0, count, load);
    if (firstFailure.load() < count) {
        error = errors[firstFailure.load()];
        allocate(0, 0, 0);
        return;
    }
    setCanonicSquare();
}

ImageStack::ImageStack(const std::vector<QImage> &images, bool transposed) {
    canonicToImageStack = Mat2(0.0f, 0.0f, 0.0f, 0.0f);
    toImageStackTranslation = Vec2(0.0f, 0.0f);
    int count = (int)images.size();
    if (count < 1) {
        error = "No images to stack";
        return;
    }
    int w = images[0].width(), h = images[0].height();
    for (int k = 0; k < count; ++k)
        if (images[k].isNull() || images[k].width() < w || images[k].height() < h) {
            error = "Image " + std::to_string(k) + " of the stack is smaller than the first";
            return;
        }
    if (transposed)
        allocate(w, count, h);
    else
        allocate(count, w, h);
    if (!transposed) {
        parallelFor(0, count, [&](int k) { place(placeable(images[k]), k, count, false, 1.0f); });
    } else {
        // Every image fills one column of every slice: images placed side by
        // side would all write every cache line of the planes. Each worker
        // fills a block of slice rows instead, from every image; image k is
        // stack column count-1-k, image column x slice w-1-x.
        std::vector<QImage> sources(count);
        std::vector<const uint8_t *> pixels(count);
        std::vector<size_t> rowBytes(count);
        std::vector<PixelLayout> layouts(count);
        for (int k = 0; k < count; ++k) {
            int column = count - 1 - k;
            sources[k] = placeable(images[k]);
            pixels[column] = sources[k].constScanLine(0);
            rowBytes[column] = (size_t)sources[k].bytesPerLine();
            layouts[column] = sources[k].format() == QImage::Format_RGB888 ? PixelLayout::Rgb : PixelLayout::QRgb;
        }
        int64_t last = (int64_t)(w - 1) * sliceSize();
        int sliceBlocks = (w + kSlicesPerBlock - 1) / kSlicesPerBlock;
        int rowBlocks = (h + kRowsPerBlock - 1) / kRowsPerBlock;
        parallelFor(0, sliceBlocks * rowBlocks, [&](int b) {
            int x0 = b / rowBlocks * kSlicesPerBlock, y0 = b % rowBlocks * kRowsPerBlock;
            splitColumnsOfImages(pixels.data(), rowBytes.data(), layouts.data(), count, x0,
                                 std::min(x0 + kSlicesPerBlock, w), y0, std::min(y0 + kRowsPerBlock, h), &red[last],
                                 &green[last], &blue[last], -sliceSize(), width);
        });
    }
    setCanonicSquare();
}

std::string ImageStack::quiltGridProblem(const std::string &quiltFile, int width, int height,
                                         const QuiltLayout &layout) {
    // Pixels past the last whole tile are left over, not a fault: quilts of
    // a display's own size often have them.
    if (layout.columns >= 1 && layout.rows >= 1 && layout.tileWidth(width) >= 1 && layout.tileHeight(height) >= 1)
        return std::string();
    return "Could not read image " + quiltFile + ": its " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels are too few for " + std::to_string(layout.columns) + " x " + std::to_string(layout.rows) +
           " tiles";
}

ImageStack::ImageStack(const std::string &quiltFile, const QuiltLayout &layout, int count) {
    canonicToImageStack = Mat2(0.0f, 0.0f, 0.0f, 0.0f);
    toImageStackTranslation = Vec2(0.0f, 0.0f);
    if (count < 1 || count > layout.tiles()) {
        loadQuilt(QImage(), quiltFile, layout, count);
        return;
    }
    QuietStandardError quiet;
    QImage quilt = readView(quiltFile, error);
    if (!quilt.isNull())
        loadQuilt(quilt, quiltFile, layout, count);
}

ImageStack::ImageStack(const QImage &quilt, const std::string &quiltName, const QuiltLayout &layout, int count) {
    canonicToImageStack = Mat2(0.0f, 0.0f, 0.0f, 0.0f);
    toImageStackTranslation = Vec2(0.0f, 0.0f);
    loadQuilt(placeable(quilt), quiltName, layout, count);
}

void ImageStack::loadQuilt(const QImage &quilt, const std::string &quiltName, const QuiltLayout &layout, int count) {
    if (count < 1 || count > layout.tiles()) {
        error = "Could not read image " + quiltName + ": " + std::to_string(count) + " views do not fit its " +
                std::to_string(layout.columns) + " x " + std::to_string(layout.rows) + " tiles";
        return;
    }
    error = quiltGridProblem(quiltName, quilt.width(), quilt.height(), layout);
    if (!error.empty())
        return;
    int w = layout.tileWidth(quilt.width()), h = layout.tileHeight(quilt.height());
    allocate(count, w, h);
    parallelFor(0, count, [&](int k) {
        place(quilt, k, count, false, 1.0f, layout.tileLeft(k, w), layout.tileTop(k, h, quilt.height()));
    });
    setCanonicSquare();
}

ImageStack::ImageStack(int count, int w, int h) {
    allocate(count, w, h);
    setCanonicSquare();
}

ImageStack::ImageStack(const std::string &loadFailure) : error(loadFailure) {
    canonicToImageStack = Mat2(0.0f, 0.0f, 0.0f, 0.0f);
    toImageStackTranslation = Vec2(0.0f, 0.0f);
}

ImageStack::~ImageStack() = default;

void ImageStack::allocate(int nViews, int w, int h) {
    numViews = nViews;
    width = w;
    height = h;
    size_t n = (size_t)nViews * (size_t)w * (size_t)h;
    red = PageBlock(n);
    green = PageBlock(n);
    blue = PageBlock(n);
}

int64_t ImageStack::placeFirst(int k, int count, bool transposed) const {
    // In the normal arrangement file k fills slice count-1-k; in the
    // transposed one column count-1-k of every slice, image column x going to
    // slice W-1-x.
    return transposed ? (int64_t)(numViews - 1) * sliceSize() + (count - 1 - k)
                      : (int64_t)(count - 1 - k) * sliceSize();
}

void ImageStack::place(const QImage &image, int k, int count, bool transposed, float scale, int left, int top) {
    int64_t first = placeFirst(k, count, transposed);
    bool packed = image.format() == QImage::Format_RGB888;
    PixelLayout layout = packed ? PixelLayout::Rgb : PixelLayout::QRgb;
    const uint8_t *pixels = image.constScanLine(top) + (size_t)(packed ? 3 : 4) * left;
    size_t rowBytes = (size_t)image.bytesPerLine();
    if (transposed) {
        splitColumns(pixels, layout, numViews, height, rowBytes, &red[first], &green[first], &blue[first],
                     -sliceSize(), width, scale);
        return;
    }
    for (int y = 0; y < height; ++y) {
        int64_t at = first + (int64_t)y * width;
        splitRow(pixels + y * rowBytes, layout, width, &red[at], &green[at], &blue[at], scale);
    }
}

void ImageStack::place(PngDecoder &decoder, int k, int count, bool transposed, float scale) {
    int64_t first = placeFirst(k, count, transposed);
    PixelLayout layout = decoder.channels() == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
    if (transposed) {
        size_t rowBytes = (size_t)decoder.width() * (size_t)decoder.channels();
        splitColumns(decoder.pixels(height), layout, numViews, height, rowBytes, &red[first], &green[first],
                     &blue[first], -sliceSize(), width, scale);
        return;
    }
    decoder.forEachRow(height, [&](int y, const uint8_t *pixels) {
        int64_t at = first + (int64_t)y * width;
        splitRow(pixels, layout, width, &red[at], &green[at], &blue[at], scale);
    });
}

void ImageStack::setCanonicSquare() { setCanonicExtent(2.0f, 2.0f); }

Mat2 ImageStack::canonicMap(int numViews, int width, float extentSlice, float extentColumn) {
    return Mat2((float)((double)(numViews - 1) / (double)extentSlice), 0.0f, 0.0f,
                (float)((double)(width - 1) / (double)extentColumn));
}

void ImageStack::setCanonicExtent(float extentSlice, float extentColumn) {
    canonicToImageStack = canonicMap(numViews, width, extentSlice, extentColumn);
    toImageStackTranslation = canonicTranslation(numViews, width);
}

Vec2 ImageStack::canonicTranslation(int numViews, int width) {
    return Vec2((float)((double)(numViews - 1) / 2.0), (float)((double)(width - 1) / 2.0));
}

Vec3 ImageStack::getPixel(int slice, int column, int row) const {
    int64_t at = (int64_t)slice * sliceSize() + (int64_t)row * width + column;
    return Vec3((float)red[at], (float)green[at], (float)blue[at]);
}

void ImageStack::setPixel(int slice, int column, int row, const Vec3 &colour) {
    int64_t at = (int64_t)slice * sliceSize() + (int64_t)row * width + column;
    red[at] = lowByte(toInt32(colour[0]));
    green[at] = lowByte(toInt32(colour[1]));
    blue[at] = lowByte(toInt32(colour[2]));
}

QImage ImageStack::epi(int row) const {
    QImage image = allocateImage(numViews, width);
    uchar *bits = image.bits();
    int64_t stride = image.bytesPerLine();
    // Each chunk reads a run of columns of the row in every slice, a few
    // cache lines per slice.
    parallelForChunks(0, width, 64, [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            QRgb *line = reinterpret_cast<QRgb *>(bits + x * stride);
            for (int s = 0; s < numViews; ++s) {
                int64_t at = (int64_t)s * sliceSize() + (int64_t)row * width + x;
                line[s] = qRgb(red[at], green[at], blue[at]);
            }
        }
    });
    return image;
}

bool ImageStack::saveEPI(const std::string &fileName, int row) const { return savePng(epi(row), fileName); }

QImage ImageStack::view(bool transposed, int index) const {
    if (!transposed) {
        QImage image = allocateImage(width, height);
        int64_t base = (int64_t)(numViews - 1 - index) * sliceSize();
        for (int y = 0; y < height; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                int64_t at = base + (int64_t)y * width + x;
                line[x] = qRgb(red[at], green[at], blue[at]);
            }
        }
        return image;
    }
    QImage image = allocateImage(numViews, height);
    int column = width - 1 - index;
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < numViews; ++x) {
            int64_t at = (int64_t)(numViews - 1 - x) * sliceSize() + (int64_t)y * width + column;
            line[x] = qRgb(red[at], green[at], blue[at]);
        }
    }
    return image;
}

std::string ImageStack::saveViews(const std::string &prefix, bool transposed, int first, int count) const {
    int begin = 0, n = numViews;
    if (transposed) {
        begin = first;
        n = count == -1 ? width : count;
    }
    for (int j = 0; j < n; ++j) {
        std::string name = fileName(prefix, j, 3);
        if (!savePng(view(transposed, begin + j), name))
            return name;
    }
    return std::string();
}

} // namespace lfprep

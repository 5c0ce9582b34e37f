// Running out of memory part way through a run. Any std::bad_alloc ends the
// run with one message; an OutOfMemory also says which stage was short, so
// that the message can tell a view that is too large from a light field
// that is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <QImage>

namespace lfprep {

class OutOfMemory : public std::bad_alloc {
  public:
    // stage completes "Not enough memory ...", e.g. "to render view 3 of 24".
    explicit OutOfMemory(const std::string &stage);
    // The whole message, "Not enough memory " + stage.
    const char *what() const noexcept override;

  private:
    // A runtime_error's text is shared between copies, so copying the
    // exception (as throwing and exception_ptr do) cannot throw.
    std::runtime_error message;
};

// The image library and running out of memory. Qt's image reader and
// writer are built without exception support: a std::bad_alloc thrown
// inside them unwinds past their lock holders, the lock stays held, and
// every later read or write waits for it forever. So once memory has run
// short anywhere, lfprep stops calling into them (see memoryShort), and a
// reserve of address space makes it less likely that the shortage first
// shows inside them: the first operator new that fails gets the reserve
// back and goes on, and the run ends at the next image read or write.
// For the program; without installMemoryReserve, memoryShort() stays false.
void installMemoryReserve(size_t bytes);
// Makes every block of `bytes` or more a mapping of its own, handed back to
// the kernel when it is freed. By default glibc raises that threshold to
// the size of the largest such block freed so far, and blocks under it come
// from the threads' heaps, which keep them when freed: the views and the
// decoders' buffers a run frees would stay resident beside the light field.
void mapLargeBlocks(size_t bytes);
// Whether an allocation has failed since the reserve was installed.
bool memoryShort();
void noteMemoryShort();

// Runs work(). A std::bad_alloc from it that does not name its stage yet
// leaves as an OutOfMemory naming `stage`; one that does keeps its own,
// inner stage. Either way memoryShort() is true from then on.
template <typename Work>
decltype(auto) inStage(const std::string &stage, Work &&work) {
    try {
        return work();
    } catch (const OutOfMemory &) {
        throw;
    } catch (const std::bad_alloc &) {
        noteMemoryShort();
        throw OutOfMemory(stage);
    }
}

// A width x height image as QImage(width, height, format) would make it, the
// same rows the same bytes apart, but a large 24- or 32-bit one in a page
// block (util/page_block.h): a run's views, its quilt and its panel are made
// again for every frame of a sequence, at the same sizes, and then find the
// pages the last frame's had faulted in. The pixels are not set. A null
// image when the memory cannot be had, as QImage gives.
QImage newImage(int width, int height, QImage::Format format = QImage::Format_RGB32);

// A new width x height image, in QImage::Format_RGB32 unless told. QImage
// reports an allocation it could not make as a null image, whose pixels are
// a null pointer; this throws std::bad_alloc instead, so the one check per
// image keeps it out of the pixel loops. An empty size gives a null image,
// as QImage does.
QImage allocateImage(int width, int height, QImage::Format format = QImage::Format_RGB32);

// Pixel x of an image row: RGB32, or RGB888 (Packed, 3 bytes a pixel), as the
// renderers write views kept a while.
template <bool Packed> inline void storePixel(uchar *row, int x, QRgb c) {
    if constexpr (Packed) {
        uchar *p = row + 3 * (int64_t)x;
        p[0] = (uchar)qRed(c);
        p[1] = (uchar)qGreen(c);
        p[2] = (uchar)qBlue(c);
    } else {
        reinterpret_cast<QRgb *>(row)[x] = c;
    }
}

// The image's pixels packed in QImage::Format_RGB888, 3 bytes a pixel, as a
// PNG file's rows hold them: for images kept a while. std::bad_alloc when
// the copy cannot be had.
QImage packedImage(const QImage &image);

} // namespace lfprep

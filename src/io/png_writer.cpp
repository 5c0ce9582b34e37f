#include "io/png_writer.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace lfprep {

namespace {

// libdeflate's compressors, hundreds of KB of tables each, in page blocks:
// every frame of a sequence has writers of its own, which then find the
// pages the last frame's compressors had faulted in. A record before each
// allocation holds its page block, or an empty one for a small allocation
// from the heap. Set before anything is allocated, so that every free meets
// its own allocation.
constexpr size_t kDeflateRecord = 64;
constexpr size_t kDeflateBlockBytes = size_t{64} << 10;
static_assert(sizeof(PageBlock) <= kDeflateRecord);

void *deflateAllocate(size_t bytes) {
    if (bytes > SIZE_MAX - kDeflateRecord)
        return nullptr;
    if (bytes + kDeflateRecord < kDeflateBlockBytes) {
        auto *at = static_cast<uint8_t *>(std::malloc(bytes + kDeflateRecord));
        if (!at)
            return nullptr;
        new (at) PageBlock();
        return at + kDeflateRecord;
    }
    try {
        PageBlock block(bytes + kDeflateRecord);
        uint8_t *at = block.get();
        new (at) PageBlock(std::move(block));
        return at + kDeflateRecord;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void deflateFree(void *allocated) {
    if (!allocated)
        return;
    uint8_t *at = static_cast<uint8_t *>(allocated) - kDeflateRecord;
    auto *record = reinterpret_cast<PageBlock *>(at);
    if (!record->get()) {
        record->~PageBlock();
        std::free(at);
        return;
    }
    PageBlock block(std::move(*record));
    record->~PageBlock();
}

const bool gDeflateInPageBlocks = (libdeflate_set_memory_allocator(deflateAllocate, deflateFree), true);

void putBigEndian(uint8_t *at, uint32_t value) {
    at[0] = (uint8_t)(value >> 24);
    at[1] = (uint8_t)(value >> 16);
    at[2] = (uint8_t)(value >> 8);
    at[3] = (uint8_t)value;
}

// A chunk at `at`, whose data of `size` bytes is already in place behind
// its length and type: the length, the type and the CRC of type and data.
void sealChunk(uint8_t *at, const char type[4], size_t size) {
    putBigEndian(at, (uint32_t)size);
    std::memcpy(at + 4, type, 4);
    putBigEndian(at + 8 + size, (uint32_t)libdeflate_crc32(0, at + 4, 4 + size));
}

// Zeros before each RGB row (the missing left neighbours of its first pixel
// and more, so that rows stay aligned) and room after it.
constexpr size_t kRowLead = 32, kRowTail = 32;

} // namespace

PngWriter::Tuning PngWriter::tuningOf(Compression c) {
    // Chosen from the files of default-task runs, against Qt's writer
    // (zlib at level 6, libpng choosing each row's filter by the same
    // heuristic): on rendered views every row's own filter makes files 12 %
    // smaller than the row above does at any level, and costs about 3 % of
    // the encoding; on lfgen's flat synthetic layers the row above is a few
    // percent better, but no worse than 3 % off Qt's there at level 4. At
    // level 1 the files are 3 % (rendered) to 11 % (synthetic) larger than
    // Qt's for more than ten times its speed; level 4 is within 3.5 % of
    // Qt's everywhere at six times its speed; level 10, libdeflate's first
    // near-optimal level, is 4 to 6 % smaller than Qt's in 1.0 to 1.5 times
    // its time.
    switch (c) {
    case Compression::Fast:
        return {kEachRow, 1};
    case Compression::Small:
        return {kEachRow, 10};
    case Compression::Default:
        break;
    }
    return {kEachRow, 4};
}

PngWriter::PngWriter(Compression compression) : PngWriter(tuningOf(compression)) {}

PngWriter::PngWriter(Tuning tuning) : tuning(tuning) {}

PngWriter::~PngWriter() { libdeflate_free_compressor(compressor); }

void PngWriter::reserve(Buffer &buffer, size_t size) {
    // Not filled in advance: only the bytes written become resident memory,
    // so a buffer sized for the worst case costs what the image needs.
    if (buffer.bytes.size() < size) {
        buffer.bytes = PageBlock();
        buffer.bytes = PageBlock(size);
    }
}

std::span<const uint8_t> PngWriter::encode(const QImage &source) {
    if (source.isNull())
        return {};
    // RGB888 rows are already the bytes a PNG row holds; other formats go
    // through a 32-bit copy.
    const bool packed = source.format() == QImage::Format_RGB888;
    QImage image = packed || source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                       ? source
                       : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        throw std::bad_alloc();
    if (!compressor) {
        compressor = libdeflate_alloc_compressor(tuning.level);
        if (!compressor)
            throw std::bad_alloc();
    }
    const int w = image.width(), h = image.height(), n = 3 * w;
    const size_t rowBytes = (size_t)n + 1, rawSize = rowBytes * (size_t)h;
    const size_t stride = kRowLead + (size_t)n + kRowTail;
    reserve(raw, rawSize);
    reserve(rows, 2 * stride);
    uint8_t *current = rows.bytes.get() + kRowLead, *prior = current + stride;
    std::memset(current - kRowLead, 0, kRowLead);
    std::memset(prior - kRowLead, 0, kRowLead + (size_t)n);
    for (int y = 0; y < h; ++y) {
        if (packed)
            std::memcpy(current, image.constScanLine(y), (size_t)n);
        else
            filters.rgbOf(reinterpret_cast<const uint32_t *>(image.constScanLine(y)), w, current);
        uint8_t *out = raw.bytes.get() + rowBytes * (size_t)y;
        int type = tuning.filter == kEachRow ? filters.cheapest(current, prior, n) : tuning.filter;
        out[0] = (uint8_t)type;
        filters.apply(type, current, prior, out + 1, n);
        std::swap(current, prior);
    }

    // The signature, IHDR, then the zlib stream compressed straight into
    // the data of the IDAT chunk, and IEND.
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const size_t ihdrAt = 8, idatAt = ihdrAt + 12 + 13;
    size_t bound = libdeflate_zlib_compress_bound(compressor, rawSize);
    reserve(file, idatAt + 12 + bound + 12);
    uint8_t *f = file.bytes.get();
    size_t compressed = libdeflate_zlib_compress(compressor, raw.bytes.get(), rawSize, f + idatAt + 8, bound);
    if (compressed == 0 || compressed > 0x7fffffffu)
        return {}; // past PNG's chunk size, which no image under the size limit reaches
    std::memcpy(f, signature, 8);
    uint8_t *header = f + ihdrAt + 8;
    putBigEndian(header, (uint32_t)w);
    putBigEndian(header + 4, (uint32_t)h);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // colour type: RGB
    header[10] = 0; // deflate
    header[11] = 0; // adaptive filtering, a type per row
    header[12] = 0; // not interlaced
    sealChunk(f + ihdrAt, "IHDR", 13);
    sealChunk(f + idatAt, "IDAT", compressed);
    size_t iendAt = idatAt + 12 + compressed;
    sealChunk(f + iendAt, "IEND", 0);
    return {f, iendAt + 12};
}

} // namespace lfprep

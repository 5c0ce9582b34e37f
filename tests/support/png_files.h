// PNG files for the tests, written with libpng itself rather than with the
// toolkit that lfprep reads them with: every colour type and bit depth, with
// pixels whose 8-bit RGB reading is known, and files damaged in known ways.
// Header-only; a target that includes it links PNG::PNG.
#pragma once

#include <png.h>
#include <zlib.h>

#include <QColor>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lftest {

// One PNG as libpng takes it: rows of packed, big-endian samples.
struct PngPixels {
    int width = 0, height = 0;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<unsigned char> rows;    // height rows of rowBytes() bytes
    std::vector<png_color> palette;     // PLTE
    std::vector<png_byte> alphaEntries; // tRNS of a palette
    int transparentGrey = -1;           // tRNS of a grey file
    QRgb transparentColour = 0;         // tRNS of an RGB file, when hasTransparentColour,
    unsigned transparentScale = 1;      // times this
    bool hasTransparentColour = false;

    int channels() const {
        switch (colourType) {
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        default: return 1;
        }
    }
    size_t rowBytes() const { return ((size_t)width * channels() * bitDepth + 7) / 8; }

    // Sets channel c of pixel (x, y) to `sample` (at most 2^bitDepth - 1).
    void set(int x, int y, int c, unsigned sample) {
        unsigned char *row = rows.data() + (size_t)y * rowBytes();
        size_t index = (size_t)x * channels() + c;
        if (bitDepth == 16) {
            row[2 * index] = (unsigned char)(sample >> 8);
            row[2 * index + 1] = (unsigned char)sample;
        } else if (bitDepth == 8) {
            row[index] = (unsigned char)sample;
        } else {
            size_t bit = index * bitDepth;
            int shift = 8 - bitDepth - (int)(bit % 8);
            row[bit / 8] = (unsigned char)(row[bit / 8] | sample << shift);
        }
    }
};

inline PngPixels blankPng(int width, int height, int colourType, int bitDepth) {
    PngPixels png;
    png.width = width;
    png.height = height;
    png.colourType = colourType;
    png.bitDepth = bitDepth;
    png.rows.assign(png.rowBytes() * height, 0);
    return png;
}

// The file's bytes, encoded by libpng at its fastest compression.
inline std::string encodePng(const PngPixels &png) {
    std::string bytes;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        throw std::runtime_error("libpng cannot start a file");
    }
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        throw std::runtime_error("libpng refused the image");
    }
    png_set_write_fn(
        writer, &bytes,
        [](png_structp p, png_bytep data, size_t n) {
            static_cast<std::string *>(png_get_io_ptr(p))->append(reinterpret_cast<const char *>(data), n);
        },
        nullptr);
    png_set_compression_level(writer, 1);
    png_set_IHDR(writer, info, png.width, png.height, png.bitDepth, png.colourType,
                 png.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!png.palette.empty())
        png_set_PLTE(writer, info, png.palette.data(), (int)png.palette.size());
    if (!png.alphaEntries.empty())
        png_set_tRNS(writer, info, png.alphaEntries.data(), (int)png.alphaEntries.size(), nullptr);
    if (png.transparentGrey >= 0 || png.hasTransparentColour) {
        png_color_16 key{};
        key.gray = (png_uint_16)png.transparentGrey;
        key.red = (png_uint_16)(png.transparentScale * qRed(png.transparentColour));
        key.green = (png_uint_16)(png.transparentScale * qGreen(png.transparentColour));
        key.blue = (png_uint_16)(png.transparentScale * qBlue(png.transparentColour));
        png_set_tRNS(writer, info, nullptr, 0, &key);
    }
    png_write_info(writer, info);
    std::vector<png_bytep> rows(png.height);
    for (int y = 0; y < png.height; ++y)
        rows[y] = const_cast<png_bytep>(png.rows.data()) + (size_t)y * png.rowBytes();
    png_write_image(writer, rows.data());
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return bytes;
}

inline void writeBytes(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

inline void writePng(const std::filesystem::path &path, const PngPixels &png) { writeBytes(path, encodePng(png)); }

// The 8-bit RGB file of an image's colours (alpha dropped).
inline PngPixels rgbPng(const QImage &image) {
    PngPixels png = blankPng(image.width(), image.height(), PNG_COLOR_TYPE_RGB, 8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb c = image.pixel(x, y);
            png.set(x, y, 0, qRed(c));
            png.set(x, y, 1, qGreen(c));
            png.set(x, y, 2, qBlue(c));
        }
    return png;
}

// ---- Colour types and depths with a known reading --------------------------

// A PNG of some colour type and depth made from an image's colours, and the
// image that reading it must give: what an 8-bit RGB file of it holds.
struct OddPng {
    std::string name;
    PngPixels file;
    QImage reading; // RGB32
};

// The formats, made from `colours`: 16-bit samples v·257 (read as v), grey
// levels g (read as (g, g, g)) and palette indices (read as their entry),
// with alpha or a transparent key that the reading ignores. Grey levels and
// indices are taken from the colours' green channel. The alpha values cycle
// through 0 .. 255 over the image.
inline std::vector<OddPng> oddPngs(const QImage &colours) {
    const int w = colours.width(), h = colours.height();
    auto alphaAt = [](int x, int y) { return (unsigned)(x * 37 + y * 101) & 0xffu; };
    auto green = [&](int x, int y) { return (unsigned)qGreen(colours.pixel(x, y)); };
    std::vector<OddPng> pngs;
    auto add = [&](const std::string &name, PngPixels file, auto readingAt) {
        QImage reading(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reading.setPixel(x, y, readingAt(x, y));
        pngs.push_back({name, std::move(file), reading});
    };
    auto same = [&](int x, int y) { return colours.pixel(x, y) | 0xff000000u; };
    auto greyOf = [](unsigned g) { return qRgb((int)g, (int)g, (int)g); };

    for (bool alpha : {false, true}) {
        PngPixels wide = blankPng(w, h, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 16);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                QRgb c = colours.pixel(x, y);
                wide.set(x, y, 0, 257u * qRed(c));
                wide.set(x, y, 1, 257u * qGreen(c));
                wide.set(x, y, 2, 257u * qBlue(c));
                if (alpha)
                    wide.set(x, y, 3, 257u * alphaAt(x, y));
            }
        add(alpha ? "16-bit RGBA" : "16-bit RGB", wide, same);
        if (!alpha) {
            QRgb key = colours.pixel(w / 2, h / 2);
            wide.hasTransparentColour = true;
            wide.transparentColour = qRgb(qRed(key), qGreen(key), qBlue(key));
            wide.transparentScale = 257;
            add("16-bit RGB with a transparent colour", wide, same);
        }
    }
    {
        PngPixels rgba = blankPng(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8);
        PngPixels keyed = rgbPng(colours), interlaced = rgbPng(colours);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                QRgb c = colours.pixel(x, y);
                rgba.set(x, y, 0, qRed(c));
                rgba.set(x, y, 1, qGreen(c));
                rgba.set(x, y, 2, qBlue(c));
                rgba.set(x, y, 3, alphaAt(x, y));
            }
        keyed.hasTransparentColour = true;
        keyed.transparentColour = colours.pixel(w / 2, h / 2);
        interlaced.interlaced = true;
        add("8-bit RGBA", rgba, same);
        add("8-bit RGB with a transparent colour", keyed, same);
        add("interlaced 8-bit RGB", interlaced, same);
    }
    for (int depth : {1, 2, 4, 8, 16})
        for (bool keyed : {false, true}) {
            // Levels of fewer bits stand for evenly spaced 8-bit levels. A
            // keyed file makes the middle pixel's level the transparent one.
            const unsigned top = (1u << depth) - 1;
            auto level = [=](int x, int y) {
                return depth == 16 ? 257u * green(x, y) : green(x, y) >> (8 - std::min(depth, 8));
            };
            PngPixels grey = blankPng(w, h, PNG_COLOR_TYPE_GRAY, depth);
            if (keyed)
                grey.transparentGrey = (int)level(w / 2, h / 2);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    grey.set(x, y, 0, level(x, y));
            add(std::to_string(depth) + "-bit grey" + (keyed ? " with a transparent level" : ""), grey,
                [&](int x, int y) { return greyOf(depth >= 8 ? green(x, y) : level(x, y) * 255u / top); });
        }
    for (int depth : {8, 16}) {
        PngPixels greyAlpha = blankPng(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, depth);
        const unsigned unit = depth == 16 ? 257u : 1u;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                greyAlpha.set(x, y, 0, unit * green(x, y));
                greyAlpha.set(x, y, 1, unit * alphaAt(x, y));
            }
        add(std::to_string(depth) + "-bit grey with alpha", greyAlpha,
            [&](int x, int y) { return greyOf(green(x, y)); });
    }
    for (int depth : {1, 4, 8}) {
        // Entry i of 2^depth is a colour of its own; every other entry is
        // partly or wholly transparent.
        const int entries = 1 << depth;
        PngPixels palette = blankPng(w, h, PNG_COLOR_TYPE_PALETTE, depth);
        for (int i = 0; i < entries; ++i) {
            palette.palette.push_back(
                {(png_byte)(i * 255 / (entries - 1)), (png_byte)(255 - i * 7), (png_byte)(i * 97 + 13)});
            palette.alphaEntries.push_back((png_byte)(i % 2 ? 255 : i * 40));
        }
        auto index = [&](int x, int y) { return green(x, y) >> (8 - depth); };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                palette.set(x, y, 0, index(x, y));
        std::vector<png_color> entriesOf = palette.palette;
        add(std::to_string(depth) + "-bit palette", palette, [=](int x, int y) {
            const png_color &c = entriesOf[index(x, y)];
            return qRgb(c.red, c.green, c.blue);
        });
    }
    return pngs;
}

// ---- Damage ----------------------------------------------------------------

inline uint32_t bigEndian32(const std::string &bytes, size_t at) {
    auto b = [&](size_t i) { return (uint32_t)(unsigned char)bytes[at + i]; };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

inline void putBigEndian32(std::string &bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (char)(value >> (24 - 8 * i));
}

// The offset of the first chunk of this type (its length field), or npos.
inline size_t findChunk(const std::string &png, const char *type) {
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + bigEndian32(png, at))
        if (png.compare(at + 4, 4, type) == 0)
            return at;
    return std::string::npos;
}

// Recomputes the CRC of the chunk at `at` after its data was changed.
inline void fixCrc(std::string &png, size_t at) {
    uint32_t length = bigEndian32(png, at);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(png.data() + at + 4), 4 + length);
    putBigEndian32(png, at + 8 + length, (uint32_t)crc);
}

// The file with its header claiming width x height, a valid header still.
inline std::string withClaimedSize(std::string png, uint32_t width, uint32_t height) {
    size_t at = findChunk(png, "IHDR");
    putBigEndian32(png, at + 8, width);
    putBigEndian32(png, at + 12, height);
    fixCrc(png, at);
    return png;
}

// Flips the bits of data byte `offset` (-1: the middle one) of the first
// chunk of this type; its CRC is left as it was, or made to match.
inline std::string withFlippedByte(std::string png, const char *type, int offset, bool fixTheCrc) {
    size_t at = findChunk(png, type);
    png[at + 8 + (offset < 0 ? bigEndian32(png, at) / 2 : (uint32_t)offset)] ^= (char)0xff;
    if (fixTheCrc)
        fixCrc(png, at);
    return png;
}

// ---- Files laid out chunk by chunk ------------------------------------------

// A chunk's type and data; its length and CRC are worked out when written.
struct PngChunk {
    std::string type;
    std::string data;
};

// How a non-interlaced file is laid out, down to its bytes.
struct PngLayout {
    // Each row's filter type; a type above 4 is written with the row as it is.
    std::function<int(int y)> filter = [](int) { return 0; };
    int level = 6; // zlib's
    // The zlib stream in image data chunks of these sizes in order (0: an
    // empty chunk), the rest of it in one last chunk.
    std::vector<size_t> dataChunks;
    // Chunks between the header and the image data, and after the data.
    std::vector<PngChunk> before, after;
    // Changes to the filtered rows before they are compressed, and to the
    // zlib stream; none when empty.
    std::function<void(std::string &)> alterRows, alterStream;
    bool end = true; // the IEND chunk
};

inline std::string pngChunk(const PngChunk &chunk) {
    std::string bytes(4, '\0');
    putBigEndian32(bytes, 0, (uint32_t)chunk.data.size());
    bytes += chunk.type + chunk.data;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(bytes.data() + 4), (uInt)(4 + chunk.data.size()));
    bytes += std::string(4, '\0');
    putBigEndian32(bytes, bytes.size() - 4, (uint32_t)crc);
    return bytes;
}

// The rows, each behind its filter type and filtered with it.
inline std::string filteredRows(const PngPixels &png, const std::function<int(int y)> &filter) {
    const size_t n = png.rowBytes();
    const int bpp = std::max(1, png.channels() * png.bitDepth / 8);
    const std::vector<unsigned char> zeros(n, 0);
    std::string out;
    for (int y = 0; y < png.height; ++y) {
        const unsigned char *row = png.rows.data() + (size_t)y * n;
        const unsigned char *up = y > 0 ? row - n : zeros.data();
        const int type = filter(y);
        out.push_back((char)type);
        for (size_t i = 0; i < n; ++i) {
            int a = i >= (size_t)bpp ? row[i - bpp] : 0, b = up[i], c = i >= (size_t)bpp ? up[i - bpp] : 0;
            int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paeth : 0;
            out.push_back((char)(unsigned char)(row[i] - predictor));
        }
    }
    return out;
}

inline std::string zlibStream(const std::string &bytes, int level) {
    uLongf size = compressBound((uLong)bytes.size());
    std::string stream(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(stream.data()), &size, reinterpret_cast<const Bytef *>(bytes.data()),
                  (uLong)bytes.size(), level) != Z_OK)
        throw std::runtime_error("zlib cannot compress");
    stream.resize(size);
    return stream;
}

inline std::string layOutPng(const PngPixels &png, const PngLayout &layout) {
    if (png.interlaced)
        throw std::runtime_error("layOutPng writes non-interlaced files only");
    std::string header(13, '\0');
    putBigEndian32(header, 0, (uint32_t)png.width);
    putBigEndian32(header, 4, (uint32_t)png.height);
    header[8] = (char)png.bitDepth;
    header[9] = (char)png.colourType;
    std::string file = "\x89PNG\r\n\x1a\n" + pngChunk({"IHDR", header});
    for (const PngChunk &chunk : layout.before)
        file += pngChunk(chunk);
    std::string rows = filteredRows(png, layout.filter);
    if (layout.alterRows)
        layout.alterRows(rows);
    std::string stream = zlibStream(rows, layout.level);
    if (layout.alterStream)
        layout.alterStream(stream);
    size_t at = 0;
    for (size_t size : layout.dataChunks) {
        size = std::min(size, stream.size() - at);
        file += pngChunk({"IDAT", stream.substr(at, size)});
        at += size;
    }
    file += pngChunk({"IDAT", stream.substr(at)});
    for (const PngChunk &chunk : layout.after)
        file += pngChunk(chunk);
    if (layout.end)
        file += pngChunk({"IEND", ""});
    return file;
}

} // namespace lftest

// The files the fast PNG decoder is tried on: 8-bit RGB and RGBA of many
// widths with every row filter, image data in many chunks and in empty ones,
// ancillary chunks around it, files damaged in every way it must notice,
// and files of every other kind. The toolkit's reading of each file is the
// reference. Header-only; a target that includes it links PNG::PNG.
#pragma once

#include "support/png_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lftest {

// Builds, in memory, the named PNG files a decoder test runs through, with the result expected of
// the fast decoder for each. Noise images from a fixed seed go through a PngLayout, which sets
// filters, chunk sizes and surrounding chunks, and come out as file bytes. Two small helpers
// append the results: one keeps the source image as the expected pixels, the other marks a file
// the fast decoder must refuse. Damage is made either by changing the layout or by patching
// finished bytes. The list is built anew on each call, with the same contents.
struct DecoderCase {
    std::string name;
    std::string bytes;
    bool fast = true;       // the fast decoder takes it
    PngPixels pixels;       // what it holds, when undamaged (8-bit RGB or RGBA)
    // When false, pixels is a default-constructed PngPixels and must not be compared with
    // anything.
    bool pixelsKnown = true;
};

// Samples that vary from byte to byte, so that every filter's predictor
// meets every case, with runs of 0 and 255 where a sum wraps.
inline PngPixels noisyPng(int width, int height, int colourType, uint32_t seed) {
    PngPixels png = blankPng(width, height, colourType, 8);
    uint32_t state = seed * 2654435761u + 1;
    for (unsigned char &byte : png.rows) {
        state = state * 1664525u + 1013904223u;
        uint32_t r = state >> 24;
        // Bits 16 to 18 choose the kind of sample and the top byte gives its value, so about a
        // quarter of the samples are extremes. A state of 0x5A010000 gives 255, while 0x5A020000
        // gives 0x5A.
        byte = (unsigned char)((state >> 16 & 7) == 0 ? 0 : (state >> 16 & 7) == 1 ? 255 : r);
    }
    return png;
}

inline std::vector<DecoderCase> decoderCases() {
    std::vector<DecoderCase> cases;
    // The image that is laid out is also the expected result, so a layout passed here must not
    // change what the file decodes to.
    auto add = [&](std::string name, const PngPixels &png, const PngLayout &layout) {
        cases.push_back({std::move(name), layOutPng(png, layout), true, png, true});
    };
    // Says nothing about whether the toolkit can read the file, just that the fast decoder must
    // leave it alone.
    auto declined = [&](std::string name, std::string bytes) {
        cases.push_back({std::move(name), std::move(bytes), false, PngPixels(), false});
    };
    const std::pair<int, const char *> types[] = {{PNG_COLOR_TYPE_RGB, "RGB"}, {PNG_COLOR_TYPE_RGB_ALPHA, "RGBA"}};
    const int widths[] = {1, 2, 3, 4, 7, 8, 31, 4099};
    const char *filterNames[] = {"None", "Sub", "Up", "Average", "Paeth"};
    // Rows 0 to 4 get filters 0, 3, 1, 4, 2 and rows 5 to 9 get 1, 4, 2, 0, 3, so five rows from a
    // multiple of five meet all five filters.
    auto mixed = [](int y) { return (y * 3 + y / 5) % 5; };

    // Every colour type, width and filter, the data in one chunk.
    uint32_t seed = 1;
    for (auto [type, typeName] : types)
        for (int w : widths) {
            // Eleven rows take the mixed pattern through two full rounds. Four rows stop at 0, 3,
            // 1, 4, so the mixed file 4099 wide has no Up row; the single-filter files of that
            // width cover it.
            const int h = w > 1000 ? 4 : 11;
            for (int f = 0; f <= 5; ++f) {
                PngLayout layout;
                // The sixth round, f = 5, stands for the mixed pattern. It has no entry in
                // filterNames, hence the same test on f where the name is put together.
                layout.filter = f < 5 ? std::function<int(int)>([f](int) { return f; }) : mixed;
                add(std::string(typeName) + " " + std::to_string(w) + " wide, " + (f < 5 ? filterNames[f] : "mixed") +
                        " filters",
                    noisyPng(w, h, type, seed++), layout);
            }
        }

    // Chunks and streams of every shape around the image data.
    const PngPixels rgb = noisyPng(31, 9, PNG_COLOR_TYPE_RGB, 100);
    const PngPixels rgba = noisyPng(7, 5, PNG_COLOR_TYPE_RGB_ALPHA, 101);
    // Payloads with zero bytes need their length spelled out, since a bare literal would end at
    // the first zero. The count must match the literal: "Software", a zero and "a renderer" make 8
    // + 1 + 10 = 19.
    const std::vector<PngChunk> ancillary = {
        {"gAMA", std::string("\0\0\xb1\x8f", 4)},
        {"cHRM", std::string(32, '\x10')},
        {"sRGB", std::string(1, '\0')},
        {"sBIT", "\x05\x06\x05"},
        {"pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9)},
        {"oFFs", std::string("\0\0\0\x05\0\0\0\x07\0", 9)},
        {"tIME", std::string("\x07\xe9\x01\x02\x03\x04\x05", 7)},
        {"tEXt", std::string("Software\0a renderer", 19)},
        {"zTXt", std::string("Comment\0\0", 9) + zlibStream("a longer comment, compressed", 9)},
        {"iTXt", std::string("Title\0\0\0en\0Titel\0a view", 23)},
        {"iCCP", std::string("not a profile\0\0", 15) + zlibStream("neither is this", 6)},
        {"prVt", "a private chunk of a renderer's own"},
    };
    auto mixedLayout = [&] {
        PngLayout layout;
        layout.filter = mixed;
        return layout;
    };
    for (const PngPixels *png : {&rgb, &rgba}) {
        const std::string kind = png == &rgb ? "RGB" : "RGBA";
        PngLayout layout = mixedLayout();
        layout.dataChunks = {7, 1, 1, 300, 20};
        add(kind + " data in chunks of 7, 1, 1, 300 and 20 bytes", *png, layout);
        layout.dataChunks = std::vector<size_t>(400, 1);
        add(kind + " data in chunks of 1 byte", *png, layout);
        // PNG allows IDAT chunks without data, so an empty one must not be taken for the end of
        // the stream.
        layout.dataChunks = {0, 0, 50, 0, 10, 0, 100000};
        add(kind + " data with empty chunks before, between and after", *png, layout);
        layout = mixedLayout();
        layout.before = ancillary;
        add(kind + " ancillary chunks before the data", *png, layout);
        layout = mixedLayout();
        layout.after = ancillary;
        layout.dataChunks = {40};
        add(kind + " ancillary chunks after the data", *png, layout);
        layout = mixedLayout();
        // The expected pixels remain those of the plain image: neither tRNS chunk may turn a
        // colour transparent.
        layout.before = {{"tRNS", std::string("\0\x10\0\x20\0\x30", 6)}};
        layout.after = {{"tRNS", std::string("\0\x01\0\x02\0\x03", 6)}};
        add(kind + " with a transparent colour before and after the data", *png, layout);
        // Level 0 makes zlib store the data uncompressed, which takes the inflater through stored
        // blocks.
        for (int level : {0, 1, 9}) {
            layout = mixedLayout();
            layout.level = level;
            add(kind + " compressed at zlib level " + std::to_string(level), *png, layout);
        }
    }
    PngLayout trailing = mixedLayout();
    std::string afterEnd = layOutPng(rgb, trailing) + "bytes after the end chunk";
    cases.push_back({"RGB with bytes after its end chunk", afterEnd, true, rgb, true});

    // Damage: none of it decoded here, whether the toolkit reads the file
    // anyway or not.
    const std::string good = layOutPng(rgb, [&] {
        PngLayout layout = mixedLayout();
        layout.before = {{"tEXt", std::string("Software\0a renderer", 19)}};
        layout.after = {{"tEXt", std::string("Comment\0after", 13)}};
        layout.dataChunks = {100, 100};
        return layout;
    }());
    // Each change starts from a fresh layout of the same 31 x 9 image, so one kind of damage does
    // not carry over into the next.
    auto laidOut = [&](const std::function<void(PngLayout &)> &change) {
        PngLayout layout = mixedLayout();
        change(layout);
        return layOutPng(rgb, layout);
    };
    declined("CRC error in the image data", withFlippedByte(good, "IDAT", 5, false));
    declined("CRC error in a text chunk before the data", withFlippedByte(good, "tEXt", 2, false));
    {
        std::string bytes = good;
        // Counts back from the end chunk, as two chunks are of type tEXt. The last one has 13
        // bytes of data and 12 of length, type and CRC; 8 skips its length and type, and 2 lands
        // on the "m" of "Comment".
        size_t at = findChunk(bytes, "IEND") - 13 - 12 + 8 + 2; // inside the last text chunk's data
        bytes[at] ^= 0x40;
        declined("CRC error in a text chunk after the data", bytes);
    }
    declined("CRC error in the end chunk", withFlippedByte(good, "IEND", 0, false) + "");
    declined("image data that does not inflate", withFlippedByte(good, "IDAT", 0, true));
    declined("filter type 5", laidOut([](PngLayout &l) { l.filter = [](int y) { return y == 4 ? 5 : 1; }; }));
    // Row 8 is the last of nine, so the bad filter type comes after eight good rows.
    declined("filter type 255", laidOut([](PngLayout &l) { l.filter = [](int y) { return y == 8 ? 255 : 3; }; }));
    // Takes a single byte, leaving the last row incomplete.
    declined("a row short", laidOut([](PngLayout &l) { l.alterRows = [](std::string &r) { r.pop_back(); }; }));
    declined("a row too many", laidOut([&](PngLayout &l) {
                // A row is its filter byte and 31 * 3 = 93 sample bytes, so 94 bytes are repeated.
                l.alterRows = [&](std::string &r) { r += r.substr(0, rgb.rowBytes() + 1); };
            }));
    declined("a byte after the zlib stream",
            laidOut([](PngLayout &l) { l.alterStream = [](std::string &s) { s.push_back('\0'); }; }));
    declined("a wrong Adler-32", laidOut([](PngLayout &l) { l.alterStream = [](std::string &s) { s.back() ^= 1; }; }));
    declined("a zlib header asking for a dictionary", laidOut([](PngLayout &l) {
                l.alterStream = [](std::string &s) {
                    // Keeps the two level bits and sets the dictionary bit. The low five bits must
                    // then make the two header bytes a multiple of 31, or the header would fail
                    // its check before the dictionary mattered. For 0x78 0x9C, flags becomes 0xA0,
                    // 30880 % 31 is 4, check is 27 and the byte becomes 0xBB. The outer % 31 turns
                    // a check of 31 into 0.
                    unsigned flags = ((unsigned char)s[1] & 0xc0u) | 0x20u;
                    unsigned check = (31 - ((unsigned char)s[0] * 256u + flags) % 31) % 31;
                    s[1] = (char)(flags | check);
                };
            }));
    declined("a zlib stream of the wrong method",
            laidOut([](PngLayout &l) { l.alterStream = [](std::string &s) { s[0] = (char)0x79; }; }));
    declined("without its end chunk", laidOut([](PngLayout &l) { l.end = false; }));
    declined("cut inside the image data", good.substr(0, findChunk(good, "IDAT") + 50));
    declined("cut inside the end chunk", good.substr(0, good.size() - 2));
    {
        std::string bytes = good;
        size_t at = findChunk(bytes, "IEND");
        bytes.replace(at, 12, pngChunk({"IEND", "data"}));
        declined("an end chunk holding data", bytes);
    }
    {
        std::string bytes = laidOut([](PngLayout &l) { l.dataChunks = {60}; });
        // Skips the first IDAT chunk, 12 bytes of framing and 60 of data, to reach the boundary
        // before the next. PNG wants IDAT chunks to follow one another directly.
        size_t second = findChunk(bytes, "IDAT") + 12 + 60;
        bytes.insert(second, pngChunk({"tEXt", std::string("a\0b", 3)}));
        declined("image data split by a text chunk", bytes);
    }
    {
        // The stream in the first chunk, an empty one after a text chunk.
        PngLayout layout = mixedLayout();
        layout.after = {{"tEXt", std::string("a\0b", 3)}, {"IDAT", ""}};
        declined("an empty image data chunk after a text chunk", layOutPng(rgb, layout));
    }
    declined("a suggested palette", laidOut([](PngLayout &l) { l.before = {{"PLTE", std::string(6, '\x40')}}; }));
    // The capital first letter marks a chunk as critical, so a decoder that does not know it may
    // not skip it.
    declined("an unknown critical chunk", laidOut([](PngLayout &l) { l.before = {{"CrIt", "x"}}; }));
    declined("a chunk type with a digit", laidOut([](PngLayout &l) { l.before = {{"t3Xt", "x"}}; }));
    declined("a second header chunk", laidOut([](PngLayout &l) {
                // Repeats the real header's values, 31 x 9 in 8-bit RGB, so the file is refused
                // for the repetition and not for a contradiction.
                std::string header(13, '\0');
                putBigEndian32(header, 0, 31);
                putBigEndian32(header, 4, 9);
                header[8] = 8;
                header[9] = 2;
                l.before = {{"IHDR", header}};
            }));
    declined("more than 1 MiB of ancillary chunks",
            laidOut([](PngLayout &l) { l.before = {{"prVt", std::string(1100000, 'x')}}; }));
    {
        // An image large enough for the file to hold a chunk of more than
        // the 8 MB that some builds of libpng refuse.
        PngLayout layout;
        layout.before = {{"prVt", std::string(8000001, 'x')}};
        declined("an ancillary chunk of 8000001 bytes", layOutPng(blankPng(4099, 700, PNG_COLOR_TYPE_RGB, 8), layout));
    }
    declined("not a PNG", "this is no PNG file\n");
    declined("an empty file", "");
    // Twenty bytes hold the signature, the chunk's length and type, and the width, but not the
    // height.
    declined("cut inside the header", good.substr(0, 20));
    declined("header claiming 60000 x 60000", withClaimedSize(good, 60000, 60000));

    // Other kinds, which the toolkit decodes.
    QImage colours(29, 6, QImage::Format_RGB32);
    const PngPixels source = noisyPng(29, 6, PNG_COLOR_TYPE_RGB, 102);
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x) {
            const unsigned char *p = source.rows.data() + (size_t)y * source.rowBytes() + 3 * x;
            colours.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    for (OddPng &odd : oddPngs(colours)) {
        // Matched by name, so these strings must stay the same as those oddPngs gives; otherwise a
        // file the fast decoder takes would be listed as declined.
        if (odd.name == "8-bit RGBA" || odd.name == "8-bit RGB with a transparent colour")
            continue; // the fast kinds, already above
        declined(odd.name, encodePng(odd.file));
    }
    return cases;
}

} // namespace lftest

// PngRowFilter: the five filters as the PNG format defines them, and the
// least-magnitude choice among them, byte for byte the same on the wide and
// the plain loops, over row lengths around the vector width.
#include "io/png_row_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using lfprep::PngRowFilter;

// A row of n bytes behind three zero bytes, as the filters expect it.
struct Row {
    // Bytes 0 to 2 stand for the pixel left of the first one, so a filter can read x[i - 3] from i
    // = 0 on without a branch, and the zeros give the prediction the format asks for there.
    std::vector<uint8_t> bytes;
    explicit Row(int n) : bytes((size_t)n + 3, 0) {}
    uint8_t *data() { return bytes.data() + 3; }
};

// Works in int, so a + b does not wrap at 255: Average of 200 and 100 is 150. Types without a
// case, None among them, predict 0 and so leave the byte as it is.
int predictor(int type, int a, int b, int c) {
    switch (type) {
    case PngRowFilter::Sub:
        return a;
    case PngRowFilter::Up:
        return b;
    case PngRowFilter::Average:
        return (a + b) / 2;
    case PngRowFilter::Paeth: {
        // The nearest of the three to p = a + b - c wins, and ties go to a, then b, then c. With a
        // = 10, b = 20, c = 15, p is 15, the distances are 5, 5 and 0, and c is taken.
        int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default:
        return 0;
    }
}

// The format's definition: byte x minus the prediction from a (the byte one
// pixel to the left), b (above) and c (above a), zero beyond the row's start.
std::vector<uint8_t> reference(int type, const uint8_t *x, const uint8_t *prior, int n) {
    std::vector<uint8_t> out((size_t)n);
    for (int i = 0; i < n; ++i) {
        int a = i >= 3 ? x[i - 3] : 0, c = i >= 3 ? prior[i - 3] : 0;
        // The cast keeps the difference modulo 256, as the format stores it: 5 minus a prediction
        // of 10 becomes 251.
        out[(size_t)i] = (uint8_t)(x[i] - predictor(type, a, prior[i], c));
    }
    return out;
}

// Filters the whole row with each type and keeps the smallest sum. The comparison is strict, so on
// a tie the lower type stays; on an all-zero row over a zero row every sum is 0 and the choice is
// type 0.
int referenceChoice(const uint8_t *x, const uint8_t *prior, int n) {
    int best = 0;
    long bestSum = -1;
    for (int type = 0; type < 5; ++type) {
        long sum = 0;
        // Each filtered byte counts by its distance from zero as a signed value: 255 counts 1, 128
        // counts 128.
        for (uint8_t v : reference(type, x, prior, n))
            sum += std::abs((int)(int8_t)v);
        if (bestSum < 0 || sum < bestSum) {
            best = type;
            bestSum = sum;
        }
    }
    return best;
}

// byte gives the value at index i of a row; row 0 is the prior row and row 1 the row being
// filtered.
struct Pattern {
    std::string name;
    uint8_t (*byte)(std::mt19937 &, int i, int row);
};

const Pattern patterns[] = {
    {"noise", [](std::mt19937 &r, int, int) { return (uint8_t)r(); }},
    {"zeros", [](std::mt19937 &, int, int) { return (uint8_t)0; }},
    {"all 255", [](std::mt19937 &, int, int) { return (uint8_t)255; }},
    {"gradient", [](std::mt19937 &, int i, int row) { return (uint8_t)(i * 3 + row * 7); }},
    {"extremes", [](std::mt19937 &r, int, int) { return (uint8_t)(r() & 1 ? 255 : 0); }},
    {"small steps", [](std::mt19937 &r, int i, int row) { return (uint8_t)(100 + (i + row) % 5 + r() % 3); }},
};

// In pixels, at 3 bytes each: 10 and 11 pixels are 30 and 33 bytes, on either side of a 32-byte
// vector, and 32 pixels are 96 bytes, exactly three.
const int widths[] = {1, 2, 3, 4, 7, 8, 10, 11, 21, 31, 32, 33, 64, 100, 4099};

TEST(PngRowFilter, WideAndPlainLoopsGiveTheFormatsBytesAndChoice) {
    // Without AVX2 the first filter runs the plain loops too, so the checks below still hold but
    // compare the same loops twice.
    const PngRowFilter wide(true), plain(false);
    if (!wide.wide())
        std::printf("no AVX2 here: only the plain loops are checked\n");
    // The seed is fixed and one generator runs through all patterns and widths, so reordering or
    // adding a noisy case changes the data of those after it.
    std::mt19937 random(7u);
    for (const Pattern &pattern : patterns)
        for (int w : widths) {
            SCOPED_TRACE(pattern.name + ", " + std::to_string(w) + " pixels");
            int n = 3 * w;
            Row prior(n), row(n), out(n);
            for (int i = 0; i < n; ++i) {
                prior.data()[i] = pattern.byte(random, i, 0);
                row.data()[i] = pattern.byte(random, i, 1);
            }
            for (int type = 0; type < 5; ++type) {
                std::vector<uint8_t> want = reference(type, row.data(), prior.data(), n);
                for (const PngRowFilter *filter : {&wide, &plain}) {
                    // The fill overwrites the three leading bytes as well, so a byte the filter
                    // skips, or one it writes just before the row, shows up.
                    std::fill(out.bytes.begin(), out.bytes.end(), 0xa5);
                    filter->apply(type, row.data(), prior.data(), out.data(), n);
                    ASSERT_EQ(std::vector<uint8_t>(out.data(), out.data() + n), want) << "filter type " << type;
                    EXPECT_EQ(out.bytes[2], 0xa5) << "written before the row";
                }
            }
            int choice = referenceChoice(row.data(), prior.data(), n);
            EXPECT_EQ(wide.cheapest(row.data(), prior.data(), n), choice);
            EXPECT_EQ(plain.cheapest(row.data(), prior.data(), n), choice);
        }
}

TEST(PngRowFilter, RgbOfTakesTheColourBytesInOrder) {
    const PngRowFilter wide(true), plain(false);
    std::mt19937 random(11u);
    for (int w : widths) {
        SCOPED_TRACE(std::to_string(w) + " pixels");
        std::vector<uint32_t> pixels((size_t)w);
        // The top byte is random too, so the test fails if it leaks into the output: 0x80112233
        // must give 0x11, 0x22, 0x33.
        for (uint32_t &p : pixels)
            p = (uint32_t)random();
        std::vector<uint8_t> want;
        for (uint32_t p : pixels)
            want.insert(want.end(), {(uint8_t)(p >> 16), (uint8_t)(p >> 8), (uint8_t)p});
        for (const PngRowFilter *filter : {&wide, &plain}) {
            // The four bytes past the row are spare and are not compared, so rgbOf may write into
            // them.
            std::vector<uint8_t> out(3 * (size_t)w + 4, 0);
            filter->rgbOf(pixels.data(), w, out.data());
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 3 * w), want);
        }
    }
}

} // namespace

// PageBlock: every byte asked for is there to write and read back, and a
// released block's pages serve the next blocks, split or gathered, rather
// than fresh ones; images made in page blocks are laid out as QImage's own.
#include "util/out_of_memory.h"
#include "util/page_block.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using lfprep::PageBlock;

void fill(const PageBlock &block, uint8_t seed) {
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = (uint8_t)(seed + i * 7);
}

bool holds(const PageBlock &block, uint8_t seed) {
    for (size_t i = 0; i < block.size(); ++i)
        if (block[i] != (uint8_t)(seed + i * 7))
            return false;
    return true;
}

TEST(PageBlock, HoldsWhatIsWrittenAtAnySize) {
    PageBlock::releaseKept();
    for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{3} << 20}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        PageBlock a(size), b(size);
        ASSERT_NE(a.get(), nullptr);
        EXPECT_EQ(a.size(), size);
        fill(a, 1);
        fill(b, 2);
        EXPECT_TRUE(holds(a, 1));
        EXPECT_TRUE(holds(b, 2));
        PageBlock moved(std::move(a));
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_TRUE(holds(moved, 1));
        b = std::move(moved);
        EXPECT_TRUE(holds(b, 1));
    }
    PageBlock none(0);
    EXPECT_EQ(none.get(), nullptr);
    PageBlock::releaseKept();
}

TEST(PageBlock, AReleasedBlockServesTheNextOneThatFits) {
    PageBlock::releaseKept();
    uint8_t *large = nullptr, *small = nullptr;
    {
        PageBlock first(size_t{8} << 20), second(size_t{1} << 20);
        large = first.get();
        small = second.get();
        fill(first, 3);
    }
    // The closest fit is taken: the small block for a small request, the
    // front of the large one for one that only it holds.
    PageBlock a(size_t{1} << 19), b(size_t{6} << 20);
    EXPECT_EQ(a.get(), small);
    EXPECT_EQ(b.get(), large);
    fill(b, 4);
    EXPECT_TRUE(holds(b, 4));
    // Nothing kept fits a larger block: it gets the rest of the kept pages
    // and fresh ones.
    PageBlock c(size_t{16} << 20);
    EXPECT_NE(c.get(), large);
    fill(c, 5);
    EXPECT_TRUE(holds(c, 5));
    PageBlock::releaseKept();
}

TEST(PageBlock, ABlockNoKeptOneHoldsIsMadeOfTheKeptPagesLargestFirst) {
    PageBlock::releaseKept();
    {
        PageBlock small(size_t{1} << 20), large(size_t{2} << 20);
        fill(small, 6);
        fill(large, 7);
    }
    PageBlock gathered((size_t{3} << 20) + 4096);
    PageBlock large(size_t{2} << 20), small(size_t{1} << 20);
    std::memcpy(large.get(), gathered.get(), large.size());
    std::memcpy(small.get(), gathered.get() + large.size(), small.size());
    EXPECT_TRUE(holds(large, 7));
    EXPECT_TRUE(holds(small, 6));
    fill(gathered, 8);
    EXPECT_TRUE(holds(gathered, 8));
    PageBlock::releaseKept();
}

TEST(PageBlock, BlocksSplitAndGatheredFromKeptOnesNeverOverlap) {
    PageBlock::releaseKept();
    // Sizes as a sequence's frames ask for them, a few close together and
    // a few large, released and asked for again in another order.
    const size_t sizes[] = {458752, 610304, 7278592, 458752, 21827584, 4096, 610304, 122880, 29102080};
    std::vector<PageBlock> live;
    std::vector<uint8_t> seeds;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t k = 0; k < std::size(sizes); ++k) {
            live.emplace_back(sizes[(k * 5 + (size_t)round) % std::size(sizes)]);
            seeds.push_back((uint8_t)(round * 16 + k));
            fill(live.back(), seeds.back());
        }
        for (size_t k = 0; k < live.size(); ++k)
            ASSERT_TRUE(holds(live[k], seeds[k])) << "block " << k;
        // Every other block goes back, the others stay in use.
        for (size_t k = live.size(); k-- > 0;)
            if ((k + (size_t)round) % 2 == 0) {
                live.erase(live.begin() + (std::ptrdiff_t)k);
                seeds.erase(seeds.begin() + (std::ptrdiff_t)k);
            }
    }
    live.clear();
    PageBlock::releaseKept();
}

TEST(PageBlock, ImagesInPageBlocksHaveQImagesLayout) {
    struct Case {
        int width, height;
        QImage::Format format;
    };
    // Small ones come from the heap; rows of 24-bit pixels are padded to
    // whole words.
    for (Case c : {Case{8, 8, QImage::Format_RGB32}, Case{842, 360, QImage::Format_RGB888},
                   Case{641, 200, QImage::Format_RGB32}, Case{300, 300, QImage::Format_ARGB32},
                   Case{0, 10, QImage::Format_RGB32}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        QImage made = lfprep::newImage(c.width, c.height, c.format), plain(c.width, c.height, c.format);
        EXPECT_EQ(made.isNull(), plain.isNull());
        EXPECT_EQ(made.size(), plain.size());
        EXPECT_EQ(made.format(), plain.format());
        EXPECT_EQ(made.bytesPerLine(), plain.bytesPerLine());
        if (made.isNull())
            continue;
        made.fill(QColor(0x12, 0x34, 0x56));
        // A copy shares the pixels until one of them is written.
        QImage copy = made;
        made.fill(QColor(0x65, 0x43, 0x21));
        EXPECT_EQ(copy.pixel(c.width - 1, c.height - 1), 0xff123456u);
        EXPECT_EQ(made.pixel(c.width - 1, c.height - 1), 0xff654321u);
    }
}

} // namespace

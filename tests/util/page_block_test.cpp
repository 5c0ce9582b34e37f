// PageBlock: every byte asked for is there to write and read back, and a
// released block's pages serve the next block that fits in them, trimmed to
// its size, rather than fresh ones.
#include "util/page_block.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>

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
    // large one, trimmed, for one that only it holds.
    PageBlock a(size_t{1} << 19), b(size_t{6} << 20);
    EXPECT_EQ(a.get(), small);
    EXPECT_EQ(b.get(), large);
    fill(b, 4);
    EXPECT_TRUE(holds(b, 4));
    // Nothing kept fits a larger block: it gets fresh pages.
    PageBlock c(size_t{16} << 20);
    EXPECT_NE(c.get(), large);
    fill(c, 5);
    EXPECT_TRUE(holds(c, 5));
    PageBlock::releaseKept();
}

} // namespace

// A large block of memory straight from the kernel, for the light field's
// colour planes. The bytes are not set: untouched pages cost no memory. A
// block of 2 MB or more starts on a huge page and asks for huge pages.
//
// A released block is kept for the next one asked for, trimmed to its size:
// the display tasks' stacks and the next frame's then take pages the
// previous light field had already faulted in, instead of faulting in (and
// zeroing) fresh ones while the old ones are handed back. A few blocks are
// kept, no more than one light field's planes; what is trimmed or pushed
// out goes back to the kernel at once, on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfprep {

class PageBlock {
  public:
    PageBlock() = default;
    // std::bad_alloc when the address space cannot be had.
    explicit PageBlock(size_t bytes);
    ~PageBlock();
    PageBlock(PageBlock &&other) noexcept;
    PageBlock &operator=(PageBlock &&other) noexcept;
    PageBlock(const PageBlock &) = delete;
    PageBlock &operator=(const PageBlock &) = delete;

    uint8_t *get() const { return bytes; }
    uint8_t &operator[](size_t i) const { return bytes[i]; }
    size_t size() const { return length; }

    // Hands every kept block back to the kernel.
    static void releaseKept();

  private:
    void release();

    uint8_t *bytes = nullptr;
    size_t length = 0; // what was asked for
    size_t mapped = 0; // what is mapped from bytes on
};

} // namespace lfprep

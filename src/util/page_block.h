// A large block of memory straight from the kernel, for the light field's
// colour planes. Where the kernel offers transparent huge pages the block
// asks for them: a first touch then maps 2 MB at once instead of 4 kB, so
// the threads that fill a fresh stack side by side take a few hundred page
// faults (and the locks they hold) instead of tens of thousands, and the
// block goes back to the kernel as quickly when it is freed. The bytes are
// not set: untouched pages cost no memory.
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

  private:
    void release();

    uint8_t *bytes = nullptr;
    size_t length = 0;  // what was asked for
    size_t mapped = 0;  // what is mapped from bytes on
};

} // namespace lfprep

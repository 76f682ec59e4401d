#pragma once
#include <cstddef>
#include <cstdint>

namespace testsupport {

// A block of bytes that ends exactly where a no-access page begins, so that a
// read or write one byte past the end faults at once instead of passing
// silently. With guardFront the page before the block is no-access too and the
// block starts on a page boundary instead (for underrun checks).
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size, bool guardFront = false);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* base_ = nullptr;  // start of the whole reservation
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace testsupport

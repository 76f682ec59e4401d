#pragma once
// Places test bytes where a read past their end faults at once.
#include <cstdint>
#include <cstring>
#include <vector>

#include "guarded_buffer.h"

namespace bytetest {

using Bytes = std::vector<uint8_t>;

// The bytes at the very end of a guarded block (the next byte is no-access).
class GuardedBytes {
public:
    explicit GuardedBytes(const Bytes& bytes, size_t room = 0) : buffer_(bytes.size() + room) {
        if (!bytes.empty()) memcpy(buffer_.data(), bytes.data(), bytes.size());
    }
    uint8_t* data() const { return buffer_.data(); }
    uint8_t* end() const { return buffer_.data() + buffer_.size(); }
    int size() const { return static_cast<int>(buffer_.size()); }
    Bytes Copy(size_t n) const { return Bytes(buffer_.data(), buffer_.data() + n); }

private:
    testsupport::GuardedBuffer buffer_;
};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace bytetest

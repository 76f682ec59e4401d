#pragma once
// Annex B access units with a chosen start-code length per unit, in an
// mfxBitstream whose MaxLength ends at a no-access page.
#include "mfx/MfxDefs.h"

#include <utility>
#include <vector>

#include "ByteBuilders.h"

namespace bitstreamtest {

using bytetest::Bytes;

// Each unit behind a start code of 3 or 4 bytes.
inline Bytes StartCodes(const std::vector<std::pair<int, Bytes>>& units) {
    Bytes out;
    for (const auto& unit : units) {
        if (unit.first == 4) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), unit.second.begin(), unit.second.end());
    }
    return out;
}

class GuardedBitstream {
public:
    GuardedBitstream(const Bytes& bytes, size_t room) : bytes_(bytes, room), record_() {
        record_.Data = bytes_.data();
        record_.DataLength = static_cast<mfxU32>(bytes.size());
        record_.MaxLength = static_cast<mfxU32>(bytes_.size());
    }
    mfxBitstream* get() { return &record_; }
    Bytes Data() const { return bytes_.Copy(record_.DataLength); }

private:
    bytetest::GuardedBytes bytes_;
    mfxBitstream record_;
};

}  // namespace bitstreamtest

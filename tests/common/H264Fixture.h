#pragma once
// Small hand-written H.264 units for the tests: a Baseline SPS and PPS of a
// 176x144 picture, written field by field with Exp-Golomb codes, and an IDR
// slice made of I_PCM macroblocks, which any decoder can decode without
// prediction or entropy tables.

#include <cstdint>
#include <vector>

namespace h264fixture {

using Bytes = std::vector<uint8_t>;

// Writes bits most significant first, with ue(v)/se(v) codes.
class BitWriter {
public:
    void Bits(uint32_t value, int count);
    void Ue(uint32_t value);
    void Se(int32_t value);
    void AlignWithZeros();
    // rbsp_trailing_bits: a one, then zeros up to the byte boundary.
    void Trailing();
    bool Aligned() const { return bitCount_ == 0; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
    int bitCount_ = 0;  // bits used in the last byte
};

// A NAL unit from its header byte and RBSP, with emulation prevention.
Bytes NalUnit(uint8_t header, const Bytes& rbsp);

// profile_idc 66, constraint flags 0xC0, level_idc 30, 11x9 macroblocks.
Bytes Sps(uint32_t spsId = 0);
Bytes Pps(uint32_t ppsId = 0);
Bytes IdrSlice();

const int kWidth = 176;
const int kHeight = 144;

// Units behind 4-byte start codes, or behind 4-byte big-endian lengths.
Bytes AnnexB(const std::vector<Bytes>& units);
Bytes LengthPrefixed(const std::vector<Bytes>& units, int lengthSize);

}  // namespace h264fixture

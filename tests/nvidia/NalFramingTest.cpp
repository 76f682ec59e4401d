// Access units split into NAL units and rewritten behind 4-byte lengths.

#include <gtest/gtest.h>

#include <windows.h>
#include <vfwmsgs.h>

#include <vector>

#include "NalFraming.h"
#include "guarded_buffer.h"

namespace {

using Bytes = std::vector<BYTE>;

// Runs the converter into a fresh buffer and hands back just the bytes it reported, with the
// result code in hr. A reported size of zero, or one left at the initial -1, gives an empty vector
// instead of a huge resize.
Bytes LengthPrefixed(const Bytes& accessUnit, HRESULT* hr, int capacity = 4096) {
    Bytes out(static_cast<size_t>(capacity));
    int size = -1;
    *hr = ConvertToLengthPrefixed(out.data(), capacity, &size, accessUnit.data(), static_cast<int>(accessUnit.size()));
    out.resize(size > 0 ? static_cast<size_t>(size) : 0);
    return out;
}

TEST(NalFraming, ThreeAndFourByteStartCodesBothBecomeFourByteLengths) {
    const Bytes accessUnit = {0, 0, 0, 1, 0x09, 0x10,                    // delimiter
                              0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB,  // SPS
                              0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x03, 0x01};  // slice, emulation prevention kept
    HRESULT hr;
    const Bytes out = LengthPrefixed(accessUnit, &hr);
    EXPECT_EQ(S_OK, hr);
    // The delimiter unit keeps its total of 6 bytes, while the slice grows from 9 to 10 because
    // its start code had three bytes. The 00 03 inside the slice is payload and has to come
    // through unchanged.
    const Bytes expected = {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 5, 0x67, 0x42, 0x00, 0x1E, 0xAB,
                            0, 0, 0, 6, 0x65, 0x88, 0x84, 0x00, 0x03, 0x01};
    EXPECT_EQ(expected, out);
}

TEST(NalFraming, ShortUnitsAtTheEndAreKept) {
    // An end-of-sequence unit (one byte) after the slice is not lost.
    const Bytes accessUnit = {0, 0, 0, 1, 0x65, 0x11, 0x22, 0, 0, 0, 1, 0x0A};
    HRESULT hr;
    const Bytes out = LengthPrefixed(accessUnit, &hr);
    EXPECT_EQ(S_OK, hr);
    // The length of a one-byte unit is spelled 0, 0, 0, 1, the same bytes as a start code, so this
    // differs from the input in its fourth byte alone.
    const Bytes expected = {0, 0, 0, 3, 0x65, 0x11, 0x22, 0, 0, 0, 1, 0x0A};
    EXPECT_EQ(expected, out);
}

TEST(NalFraming, NoStartCodeIsRefused) {
    HRESULT hr;
    LengthPrefixed(Bytes{0x65, 0x11, 0x22, 0x33, 0x44}, &hr);
    EXPECT_EQ(E_INVALIDARG, hr);
    LengthPrefixed(Bytes{0, 0, 1}, &hr);
    EXPECT_EQ(E_INVALIDARG, hr) << "a start code with nothing behind it";
}

TEST(NalFraming, UnitsVisitedInOrderWithTheLastOneMarked) {
    // The zero after 0xF0 belongs to the four-byte start code that follows, so the first unit is 2
    // bytes long, not 3.
    const Bytes accessUnit = {0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x01, 0, 0, 1, 0x41, 0x02, 0x03};
    std::vector<std::pair<int, BOOL>> seen;
    EXPECT_EQ(S_OK, ForEachNalUnit(accessUnit.data(), static_cast<int>(accessUnit.size()),
                                   [&](const BYTE* unit, int length, BOOL last) {
                                       // Packs the unit's first byte above its length, so one int
                                       // checks both: 0x41 with 3 bytes gives 0x4103. This holds
                                       // for lengths below 256.
                                       seen.emplace_back(unit[0] << 8 | length, last);
                                       return S_OK;
                                   }));
    const std::vector<std::pair<int, BOOL>> expected = {{0x0902, FALSE}, {0x6702, FALSE}, {0x4103, TRUE}};
    EXPECT_EQ(expected, seen);
    // The first failure ends the walk and is returned.
    int visits = 0;
    EXPECT_EQ(E_ABORT, ForEachNalUnit(accessUnit.data(), static_cast<int>(accessUnit.size()),
                                      [&](const BYTE*, int, BOOL) {
                                          ++visits;
                                          return E_ABORT;
                                      }));
    EXPECT_EQ(1, visits);
}

TEST(NalFraming, ADestinationOneByteTooSmallIsNeverWrittenPast) {
    // Three-byte start codes grow by one byte each.
    const Bytes accessUnit = {0, 0, 1, 0x67, 0x01, 0x02, 0, 0, 1, 0x68, 0x03, 0, 0, 1, 0x65, 0x04, 0x05, 0x06};
    // Three 4-byte lengths and payloads of 3, 2 and 4 bytes make 21, against 18 bytes of input.
    const int needed = 4 + 3 + 4 + 2 + 4 + 4;
    testsupport::GuardedBuffer exact(needed);
    int size = 0;
    EXPECT_EQ(S_OK, ConvertToLengthPrefixed(exact.data(), needed, &size, accessUnit.data(),
                                            static_cast<int>(accessUnit.size())));
    EXPECT_EQ(needed, size);
    // With 20 bytes the first two units, 7 and 6 bytes, still fit; the third needs 8 where 7 are
    // left.
    testsupport::GuardedBuffer small(needed - 1);
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, ConvertToLengthPrefixed(small.data(), needed - 1, &size, accessUnit.data(),
                                                             static_cast<int>(accessUnit.size())));
    // size still held 21 from the successful call, so the zero shows that the failing call reset
    // it.
    EXPECT_EQ(0, size);
}

}  // namespace

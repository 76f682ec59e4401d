/*
 * Feeds NAL units of known content to the packetizer and checks the packets byte by byte or
 * through the Depacketizer, which must give back the same units. An access unit is sent as
 * MarkNewFrame once, then for each NAL unit PacketizeNal followed by NextFragment until that no
 * longer returns 1. A packet starts with 12 header bytes; a unit too long to fit behind them is
 * split into fragments, which spend two more bytes each. Sequence numbers start at 0 and run on
 * across access units.
 */
#include "RtpPacketizer.h"

#include <gtest/gtest.h>

#include "RtpDepacketizer.h"

using rtptest::Bytes;

namespace {

// A NAL unit of the given type and nal_ref_idc with recognisable payload.
Bytes MakeNal(int length, uint8_t header = 0x65) {
    Bytes nal(static_cast<size_t>(length));
    nal[0] = header;
    // The byte depends on position and length, so a lost or shifted byte shows up in the
    // comparison; length must be at least 1 for the header byte.
    for (int i = 1; i < length; ++i) nal[i] = static_cast<uint8_t>(i * 7 + length);
    return nal;
}

// Sends one access unit in the documented calling order.
std::vector<Bytes> SendAccessUnit(RtpPacketizer& packetizer, int maxLength, const std::vector<Bytes>& units) {
    std::vector<Bytes> packets;
    // The 64 spare bytes let a packet that is slightly too long show up in the length check
    // instead of overrunning the buffer.
    Bytes buffer(static_cast<size_t>(maxLength) + 64, 0xEE);
    packetizer.MarkNewFrame();
    for (size_t i = 0; i < units.size(); ++i) {
        const BOOL marker = i + 1 == units.size();
        int length = -1;
        int result = packetizer.PacketizeNal(units[i].data(), static_cast<int>(units[i].size()), buffer.data(),
                                             &length, marker);
        // No packet was written and length may still be -1, so there is nothing to copy.
        if (result == RTP_NAL_DROPPED || result == RTP_NAL_INVALID) continue;
        packets.emplace_back(buffer.begin(), buffer.begin() + length);
        // Each fragment overwrites buffer, so a packet is copied out before the next one is asked
        // for.
        while (packetizer.NextFragment(buffer.data(), &length, marker) == 1)
            packets.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    return packets;
}

TEST(RtpPacketizer, DepacketizedStreamEqualsTheNalUnitsAtEveryMaximumLength) {
    // The units that get split carry header bytes 0x65, 0x41, 0x21 and 0x01, which covers all four
    // nal_ref_idc values the FU indicator has to preserve.
    const std::vector<std::vector<Bytes>> accessUnits = {
        {MakeNal(12, 0x67), MakeNal(4, 0x68), MakeNal(5000, 0x65)},
        {MakeNal(1, 0x06), MakeNal(1238, 0x41)},
        {MakeNal(1239, 0x41), MakeNal(2473, 0x01)},
        {MakeNal(129, 0x41)},
        {MakeNal(130, 0x41), MakeNal(300, 0x21)},
    };
    // 142 leaves 130 bytes for a single unit, so the unit of 130 just fits, and 128 per fragment,
    // so the one of 5000 takes 40 packets; at 9000 nothing is split.
    for (int maxLength : {142, 143, 200, 1250, 1500, 9000}) {
        SCOPED_TRACE(maxLength);
        RtpPacketizer packetizer(maxLength, 96, 0x12345678);
        rtptest::Depacketizer receiver;
        for (const auto& unit : accessUnits) {
            const std::vector<Bytes> packets = SendAccessUnit(packetizer, maxLength, unit);
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_LE(static_cast<int>(packets[i].size()), maxLength);
                rtptest::RtpHeader header;
                ASSERT_TRUE(rtptest::ParseRtpHeader(packets[i], &header));
                EXPECT_EQ(header.marker, i + 1 == packets.size()) << "marker only on the last packet";
                EXPECT_EQ(header.payloadType, 96);
                EXPECT_EQ(header.ssrc, 0x12345678u);
                receiver.Receive(packets[i]);
            }
        }
        EXPECT_EQ(receiver.Error(), "");
        EXPECT_FALSE(receiver.HasOpenAccessUnit());
        ASSERT_EQ(receiver.AccessUnits().size(), accessUnits.size());
        for (size_t i = 0; i < accessUnits.size(); ++i) EXPECT_EQ(receiver.AccessUnits()[i].nalUnits, accessUnits[i]);
    }
}

TEST(RtpPacketizer, PacketSizesAtTheFragmentationLimits) {
    struct Case {
        int nalLength;
        std::vector<int> packetSizes;
        std::vector<uint8_t> fuHeaders;  // empty for a single NAL unit packet
    };
    // With 1250 a single unit has room for 1238 bytes and a fragment for 1236. The NAL header byte
    // is not repeated in the fragment data, so 1239 leaves 1238 = 1236 + 2 and a last packet of 14
    // + 2 = 16; 2473 leaves exactly 2 x 1236, and 2474 one byte more. The FU header is type 5 plus
    // 0x80 on the first fragment and 0x40 on the last.
    const Case cases[] = {
        {1238, {1250}, {}},
        {1239, {1250, 16}, {0x85, 0x45}},
        {2473, {1250, 1250}, {0x85, 0x45}},
        {2474, {1250, 1250, 15}, {0x85, 0x05, 0x45}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nalLength);
        RtpPacketizer packetizer(1250, 96, 1);
        const std::vector<Bytes> packets = SendAccessUnit(packetizer, 1250, {MakeNal(c.nalLength, 0x65)});
        ASSERT_EQ(packets.size(), c.packetSizes.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(static_cast<int>(packets[i].size()), c.packetSizes[i]);
            if (c.fuHeaders.empty()) {
                EXPECT_EQ(packets[i][12], 0x65);
            } else {
                EXPECT_EQ(packets[i][12], 0x7C) << "FU indicator: nal_ref_idc 3, type 28";
                EXPECT_EQ(packets[i][13], c.fuHeaders[i]);
            }
        }
    }
}

TEST(RtpPacketizer, FixedHeaderFields) {
    RtpPacketizer packetizer(1400, 200, 0xA1B2C3D4);  // a payload type above 127 becomes 97
    const std::vector<Bytes> packets = SendAccessUnit(packetizer, 1400, {MakeNal(10, 0x67), MakeNal(20, 0x65)});
    ASSERT_EQ(packets.size(), 2u);
    // 0x80 is version 2 with no padding, extension or CSRCs. The second byte is the payload type,
    // with 0x80 added as the marker on the last packet only.
    EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 4), (Bytes{0x80, 97, 0x00, 0x00}));
    EXPECT_EQ(Bytes(packets[1].begin(), packets[1].begin() + 4), (Bytes{0x80, 0x80 | 97, 0x00, 0x01}));
    EXPECT_EQ(Bytes(packets[1].begin() + 8, packets[1].begin() + 12), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(packetizer.PayloadType(), 97u);
    EXPECT_EQ(RtpPacketizer(1400, 127, 1).PayloadType(), 127u);
}

TEST(RtpPacketizer, RandomSsrcLeavesBits15And31Clear) {
    RtpPacketizer packetizer(1400, 96, 0);
    // The mask selects the top bit of each 16-bit half; 0 as the SSRC argument asks for a random
    // one.
    EXPECT_EQ(packetizer.Ssrc() & 0x80008000u, 0u);
}

TEST(RtpPacketizer, AccessUnitDelimiterIsDroppedWithoutSequenceNumber) {
    RtpPacketizer packetizer(1400, 96, 1);
    Bytes buffer(1400);
    int length = -1;
    const Bytes delimiter = {0x09, 0xF0};
    // 0x09 is NAL type 9. Had it used up a sequence number, a receiver would see a gap as if a
    // packet were lost.
    EXPECT_EQ(packetizer.PacketizeNal(delimiter.data(), 2, buffer.data(), &length, FALSE), RTP_NAL_DROPPED);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(packetizer.SequenceNumber(), 0);
    EXPECT_EQ(packetizer.PacketizeNal(nullptr, 5, buffer.data(), &length, FALSE), RTP_NAL_INVALID);
    EXPECT_EQ(packetizer.PacketizeNal(delimiter.data(), 0, buffer.data(), &length, FALSE), RTP_NAL_INVALID);
    EXPECT_EQ(packetizer.HasPending(), 0);
    EXPECT_EQ(packetizer.NextFragment(buffer.data(), &length, TRUE), 0);
    EXPECT_EQ(packetizer.SequenceNumber(), 0);
}

TEST(RtpPacketizer, SequenceNumberWrapsAfter65535) {
    RtpPacketizer packetizer(1400, 96, 1);
    const Bytes nal = MakeNal(3, 0x41);
    Bytes buffer(1400);
    rtptest::Depacketizer receiver;  // checks every step is +1 modulo 2^16
    std::vector<uint16_t> seen;
    // 65538 packets are two more than there are 16-bit numbers, so the last two carry 0 and 1
    // again.
    for (int i = 0; i < 65538; ++i) {
        int length = 0;
        ASSERT_EQ(packetizer.PacketizeNal(nal.data(), 3, buffer.data(), &length, TRUE), RTP_SINGLE_PACKET);
        const Bytes packet(buffer.begin(), buffer.begin() + length);
        receiver.Receive(packet);
        if (i == 0 || i >= 65535) seen.push_back(static_cast<uint16_t>(packet[2] << 8 | packet[3]));
    }
    EXPECT_EQ(receiver.Error(), "");
    EXPECT_EQ(seen, (std::vector<uint16_t>{0, 65535, 0, 1}));
}

TEST(RtpPacketizer, TimeStampIs90kHzReadingTakenOncePerAccessUnit) {
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    RtpPacketizer packetizer(200, 96, 1);

    // Until the first new frame every packet carries 0.
    const std::vector<Bytes> untimed = {MakeNal(5, 0x41)};
    Bytes buffer(200);
    int length = 0;
    packetizer.PacketizeNal(untimed[0].data(), 5, buffer.data(), &length, TRUE);
    EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 8), (Bytes{0, 0, 0, 0}));

    QueryPerformanceCounter(&before);
    const std::vector<Bytes> first = SendAccessUnit(packetizer, 200, {MakeNal(10, 0x67), MakeNal(900, 0x65)});
    QueryPerformanceCounter(&after);
    rtptest::RtpHeader header;
    ASSERT_TRUE(rtptest::ParseRtpHeader(first[0], &header));
    const uint32_t stamp = header.timeStamp;
    EXPECT_GE(stamp - RtpClock::TicksOf(before.QuadPart, frequency.QuadPart), 0u);
    // Unsigned differences stay right when the 32-bit tick count wraps between the readings; a
    // stamp older than the first reading would turn into a huge value and fail.
    EXPECT_LE(stamp - RtpClock::TicksOf(before.QuadPart, frequency.QuadPart),
              RtpClock::TicksOf(after.QuadPart, frequency.QuadPart) - RtpClock::TicksOf(before.QuadPart, frequency.QuadPart));
    for (const Bytes& packet : first) {
        ASSERT_TRUE(rtptest::ParseRtpHeader(packet, &header));
        EXPECT_EQ(header.timeStamp, stamp);
    }

    // Wait for the 90 kHz clock to move on; the next access unit shows it.
    LARGE_INTEGER now;
    // One tick lasts about 11 microseconds, so two access units sent in quick succession could
    // share a stamp.
    do QueryPerformanceCounter(&now);
    while (RtpClock::TicksOf(now.QuadPart, frequency.QuadPart) == stamp);
    const std::vector<Bytes> second = SendAccessUnit(packetizer, 200, {MakeNal(10, 0x41)});
    ASSERT_TRUE(rtptest::ParseRtpHeader(second[0], &header));
    EXPECT_NE(header.timeStamp, stamp);
}

TEST(RtpPacketizer, TicksAreExactForLargeCounterValues) {
    // floor(c x 90000 / f) modulo 2^32, worked out with exact integers for counters whose
    // product with 90000 leaves the 64-bit range.
    struct Case {
        LONGLONG counter, frequency;
        DWORD ticks;
    };
    // A plain signed 64-bit product overflows once the counter passes about 1.02e14, which at 10
    // MHz is some 118 days. In the second case 15 counts are 0.135 ticks and round down to 0.
    const Case cases[] = {
        {10000000, 10000000, 90000},
        {15, 10000000, 0},
        {1000, 9000, 10000},
        {0x4000000000000000LL, 10000000, 0x6A7EF9DBu},
        {0x7FFFFFFFFFFFFFFFLL, 3000000000LL, 0x826AA8EBu},
    };
    for (const Case& c : cases) EXPECT_EQ(RtpClock::TicksOf(c.counter, c.frequency), c.ticks) << c.counter;
}

TEST(RtpPacketizer, MaximumWithoutFragmentRoomRefusesLongUnits) {
    // 14 bytes are just the overhead of a fragment, 12 + 2, with no room for data. A unit of 2
    // still fits whole; one of 3 is refused and leaves nothing pending.
    RtpPacketizer packetizer(14, 96, 1);
    Bytes buffer(64);
    int length = 0;
    const Bytes small = MakeNal(2, 0x41);
    const Bytes large = MakeNal(3, 0x41);
    EXPECT_EQ(packetizer.PacketizeNal(small.data(), 2, buffer.data(), &length, TRUE), RTP_SINGLE_PACKET);
    EXPECT_EQ(length, 14);
    EXPECT_EQ(packetizer.PacketizeNal(large.data(), 3, buffer.data(), &length, TRUE), RTP_NAL_INVALID);
    EXPECT_EQ(packetizer.HasPending(), 0);
}

}  // namespace

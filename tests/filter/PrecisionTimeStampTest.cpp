/*
 * Checks the time stamp message that is written into H.264 streams: its bytes, its status flags,
 * and where it is placed. CPrecisionTimeStamp builds the payload, CPrecisionTimeStampWriter
 * inserts it into whole access units or single RTP packets, and CPrecisionTimeStampHelperH264
 * drives the writer from sample times and an enable flag. A writer is started with a length size,
 * where 1 selects start codes, and then given a sample time before it stamps. The insertion tests
 * build the expected bytes separately and use guarded buffers with an exact amount of free room.
 */
#include "PrecisionTimeStampHelperH264.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ByteBuilders.h"
#include "H264Fixture.h"

using bytetest::Bytes;
using bytetest::Concat;
using bytetest::GuardedBytes;

namespace {

// The 12 bytes behind the 16-byte identifier: the status, then the eight time bytes in pairs, high
// byte first, with 0xFF between the pairs.
Bytes AfterUuid(const CPrecisionTimeStamp& stamp) {
    return Bytes(stamp.Payload() + 16, stamp.Payload() + kTimeStampSeiPayloadSize);
}

TEST(PrecisionTimeStamp, PayloadBytes) {
    CPrecisionTimeStamp stamp;
    EXPECT_EQ(memcmp(stamp.Payload(), "MISPmicrosectime", 16), 0);
    EXPECT_EQ(AfterUuid(stamp), (Bytes{0xCF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0}));
    stamp.SetStartTime(1000000000000000LL);
    EXPECT_EQ(stamp.Status(), 0xDF);
    // Sample times count 100 ns and the stamp counts microseconds, so 40000000 adds 4000000 to the
    // start. The sum 1000000004000000 is 0x00038D7EA5038900, whose bytes appear below between the
    // 0xFF separators.
    stamp.SetTime(40000000);
    EXPECT_EQ(AfterUuid(stamp), (Bytes{0xCF, 0x00, 0x03, 0xFF, 0x8D, 0x7E, 0xFF, 0xA5, 0x03, 0xFF, 0x89, 0x00}));
    // Negative times keep their two's-complement bit pattern.
    stamp.SetStartTime(0);
    stamp.SetTime(-10);
    EXPECT_EQ(AfterUuid(stamp), (Bytes{0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The steps share one helper and build on each other, so their order matters. In the status byte
// 0x20 marks a discontinuity and 0x10 a time that runs backwards; 0xCF has neither and 0xFF both.
// A resync time takes effect once: 800000 gives 0xEF, but the later 1200000 gives 0xCF again.
TEST(PrecisionTimeStamp, StatusFlagsBackwardsAndDiscontinuity) {
    CPrecisionTimeStampHelperH264 helper;
    helper.m_bEnable = VARIANT_TRUE;
    ASSERT_EQ(helper.m_writer.StartStreaming(1, 5000000), S_OK);
    helper.m_rtResync = 0;
    struct Step {
        LONGLONG time;
        LONGLONG resync;  // set before the step, or -1
        BYTE status;
    };
    const Step steps[] = {
        {0, -1, 0xEF},        // first after start: discontinuity
        {400000, -1, 0xCF},
        {400000, -1, 0xCF},   // an equal time is not backwards
        {300000, -1, 0xDF},   // backwards, this unit only
        {700000, 800000, 0xCF},
        {800000, -1, 0xEF},   // first at or after the resync time
        {1200000, -1, 0xCF},
        {1100000, 1000000, 0xFF},  // both
    };
    for (const Step& s : steps) {
        if (s.resync >= 0) helper.m_rtResync = s.resync;
        helper.OnSampleTime(s.time);
        EXPECT_EQ(helper.m_writer.TimeStamp().Status(), s.status) << s.time;
    }
}

// The clock cannot be predicted, so it is read before and after the call and the start must lie
// between the two readings.
TEST(PrecisionTimeStamp, NegativeStartTakesTheSystemTime) {
    SYSTEMTIME before, after;
    GetSystemTime(&before);
    CPrecisionTimeStamp stamp;
    stamp.SetStartTime(-1);
    GetSystemTime(&after);
    EXPECT_GE(stamp.Start(), SystemTimeToMicroseconds(&before));
    EXPECT_LE(stamp.Start(), SystemTimeToMicroseconds(&after));
    EXPECT_EQ(SystemTimeToMicroseconds(nullptr), static_cast<LONGLONG>(E_POINTER));
}

TEST(PrecisionTimeStampWriter, StartStreamingChecksTheLengthSize) {
    CPrecisionTimeStampWriter writer;
    EXPECT_EQ(writer.StartStreaming(0, 5), E_INVALIDARG);
    EXPECT_EQ(writer.StartStreaming(5, 5), E_INVALIDARG);
    // The refused calls must leave the start value as it was.
    EXPECT_EQ(writer.TimeStamp().Start(), -1);
    EXPECT_EQ(writer.StartStreaming(4, 5), S_OK);
    EXPECT_EQ(writer.LengthSize(), 4);
}

// Expected unit of 32 bytes: the SEI header, message type 5, size 28, the payload and the stop bit
// byte. The payload can be copied without escaping, because the 0xFF separators leave at most two
// time bytes in a row and no start-code pattern can arise.
Bytes SeiNal(const CPrecisionTimeStamp& stamp) {
    Bytes nal = {0x06, 0x05, 0x1C};
    nal.insert(nal.end(), stamp.Payload(), stamp.Payload() + kTimeStampSeiPayloadSize);
    nal.push_back(0x80);
    return nal;
}

// Access units in both forms, stamped in place at the end of a guarded
// buffer of exactly the given room.
TEST(PrecisionTimeStampWriter, InsertIntoAccessUnit) {
    using namespace h264fixture;
    const Bytes sps = Sps(), pps = Pps(), idr = IdrSlice();
    const Bytes recovery = {0x06, 0x06, 0x01, 0x84, 0x80};  // SEI: recovery point, no buffering period
    for (int lengthSize : {1, 4, 2}) {
        SCOPED_TRACE(lengthSize);
        CPrecisionTimeStampWriter writer;
        ASSERT_EQ(writer.StartStreaming(lengthSize, 1000), S_OK);
        writer.SetSampleTime(40000000, false);
        auto form = [&](const std::vector<Bytes>& units) {
            return lengthSize == 1 ? AnnexB(units) : LengthPrefixed(units, lengthSize);
        };
        // The bytes a new unit needs in front of it: a three-byte start code, or a length field of
        // the chosen size.
        const int prefix = lengthSize == 1 ? 3 : lengthSize;

        // A new SEI unit before the slice; the room it needs is prefix + 32.
        const Bytes plain = form({sps, pps, idr});
        Bytes expected = form({sps, pps, SeiNal(writer.TimeStamp()), idr});
        // In start-code form the new unit takes the slice's 3 start-code bytes
        // before it and gives the slice a 3-byte start code of its own.
        if (lengthSize == 1)
            expected.erase(expected.begin() + static_cast<long>(form({sps, pps, SeiNal(writer.TimeStamp())}).size()));
        // The range covers both sides of the limit for each form: 34, 35 or 36 bytes of free room.
        // It starts at 1 because a buffer without a free byte is an argument error instead.
        for (int room = 1; room <= 40; ++room) {
            GuardedBytes buffer(plain, static_cast<size_t>(room));
            int length = static_cast<int>(plain.size());
            const HRESULT hr = writer.InsertIntoAccessUnit(buffer.data(), buffer.size(), &length);
            if (room < prefix + 32) {
                EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)) << room;
                EXPECT_EQ(buffer.Copy(plain.size()), plain);
            } else {
                ASSERT_EQ(hr, S_OK) << room;
                EXPECT_EQ(length, static_cast<int>(plain.size()) + prefix + 32);
                EXPECT_EQ(buffer.Copy(static_cast<size_t>(length)), expected);
            }
        }

        // An SEI unit without buffering period takes the message; stamped
        // again, it is updated in place.
        const Bytes withSei = form({sps, pps, recovery, idr});
        GuardedBytes buffer(withSei, 40);
        int length = static_cast<int>(withSei.size());
        ASSERT_EQ(writer.InsertIntoAccessUnit(buffer.data(), buffer.size(), &length), S_OK);
        // Only the message is added, without a unit of its own: type, size and 28 payload bytes
        // make 30.
        EXPECT_EQ(length, static_cast<int>(withSei.size()) + 30);
        // The message goes before the first message of type 5 or higher.
        Bytes grown = {0x06, 0x05, 0x1C};
        grown.insert(grown.end(), writer.TimeStamp().Payload(), writer.TimeStamp().Payload() + 28);
        grown.insert(grown.end(), {0x06, 0x01, 0x84, 0x80});
        EXPECT_EQ(buffer.Copy(static_cast<size_t>(length)), form({sps, pps, grown, idr}));
        writer.SetSampleTime(80000000, false);
        const int before = length;
        ASSERT_EQ(writer.InsertIntoAccessUnit(buffer.data(), buffer.size(), &length), S_OK);
        EXPECT_EQ(length, before);
        // Only the payload, from offset 3, changes in the expected unit. A second stamp must
        // replace the first, not add another message.
        std::copy(writer.TimeStamp().Payload(), writer.TimeStamp().Payload() + 28, grown.begin() + 3);
        EXPECT_EQ(buffer.Copy(static_cast<size_t>(length)), form({sps, pps, grown, idr}));

        // An SEI unit without room stays as it was.
        GuardedBytes tight(withSei, 10);
        length = static_cast<int>(withSei.size());
        EXPECT_EQ(writer.InsertIntoAccessUnit(tight.data(), tight.size(), &length), S_OK);
        EXPECT_EQ(length, static_cast<int>(withSei.size()));
        EXPECT_EQ(tight.Copy(withSei.size()), withSei);

        // Neither SEI nor slice: 1, nothing changed.
        const Bytes parameterSets = form({sps, pps});
        GuardedBytes none(parameterSets, 40);
        length = static_cast<int>(parameterSets.size());
        EXPECT_EQ(writer.InsertIntoAccessUnit(none.data(), none.size(), &length), TIME_STAMP_NOT_HERE);
        EXPECT_EQ(length, static_cast<int>(parameterSets.size()));
    }
}

TEST(PrecisionTimeStampWriter, InsertIntoAccessUnitRejectsBadArguments) {
    CPrecisionTimeStampWriter writer;
    BYTE data[8] = {0, 0, 1, 0x65, 1, 2, 3, 4};
    int length = 8;
    EXPECT_EQ(writer.InsertIntoAccessUnit(nullptr, 100, &length), E_INVALIDARG);
    EXPECT_EQ(writer.InsertIntoAccessUnit(data, 8, &length), E_INVALIDARG);  // no free byte
    length = 4;
    EXPECT_EQ(writer.InsertIntoAccessUnit(data, 100, &length), E_INVALIDARG);
}

// A minimal RTP packet: version 2 with no extras, then marker and payload type, sequence number,
// time stamp and source identifier, 12 bytes in all. The marker is the top bit of the second byte.
Bytes RtpPacket(BYTE markerAndType, Bytes payload) {
    Bytes packet = {0x80, markerAndType, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8};
    packet.reserve(packet.size() + payload.size());
    for (uint8_t byte : payload) packet.push_back(byte);
    return packet;
}

TEST(PrecisionTimeStampWriter, InsertIntoNalUnit) {
    CPrecisionTimeStampWriter writer;
    ASSERT_EQ(writer.StartStreaming(1, 0), S_OK);
    writer.SetSampleTime(10000000, false);
    const BYTE* result = nullptr;
    int resultLength = 0;

    // Before a slice with the marker: a separate packet with the same header
    // but without the marker.
    const Bytes slice = RtpPacket(0x80 | 96, {0x65, 0x88, 0x84});
    ASSERT_EQ(writer.InsertIntoNalUnit(slice.data(), static_cast<int>(slice.size()), 1400, &result, &resultLength),
              TIME_STAMP_PACKET_BEFORE);
    const Bytes before(result, result + resultLength);
    // The stamp packet repeats even the sequence number of the slice packet; only the marker bit
    // is cleared.
    EXPECT_EQ(before, Concat({RtpPacket(96, SeiNal(writer.TimeStamp()))}));

    // The first fragment of a slice counts; later fragments do not.
    const Bytes first = RtpPacket(96, {0x7C, 0x85, 1, 2});
    const Bytes later = RtpPacket(96, {0x7C, 0x05, 1, 2});
    EXPECT_EQ(writer.InsertIntoNalUnit(first.data(), static_cast<int>(first.size()), 1400, &result, &resultLength),
              TIME_STAMP_PACKET_BEFORE);
    EXPECT_EQ(writer.InsertIntoNalUnit(later.data(), static_cast<int>(later.size()), 1400, &result, &resultLength),
              TIME_STAMP_NOT_HERE);

    // An SEI packet is rewritten with the message, while it fits the maximum.
    const Bytes sei = RtpPacket(96, {0x06, 0x06, 0x01, 0x84, 0x80});
    ASSERT_EQ(writer.InsertIntoNalUnit(sei.data(), static_cast<int>(sei.size()), 1400, &result, &resultLength),
              TIME_STAMP_PACKET_INSTEAD);
    Bytes grown = {0x06, 0x05, 0x1C};
    grown.insert(grown.end(), writer.TimeStamp().Payload(), writer.TimeStamp().Payload() + 28);
    grown.insert(grown.end(), {0x06, 0x01, 0x84, 0x80});
    EXPECT_EQ(Bytes(result, result + resultLength), RtpPacket(96, grown));
    // 17 bytes and 30 for the message make 47. A maximum of 47 still takes it, while at 46 the
    // packet is left alone.
    const int grownLength = static_cast<int>(sei.size()) + 30;
    EXPECT_EQ(writer.InsertIntoNalUnit(sei.data(), static_cast<int>(sei.size()), grownLength, &result, &resultLength),
              TIME_STAMP_PACKET_INSTEAD);
    EXPECT_EQ(writer.InsertIntoNalUnit(sei.data(), static_cast<int>(sei.size()), grownLength - 1, &result,
                                       &resultLength),
              TIME_STAMP_NOT_HERE);

    // Parameter sets, empty packets, fragmented SEI units.
    const Bytes sps = RtpPacket(96, {0x67, 0x42});
    const Bytes seiFragment = RtpPacket(96, {0x7C, 0x86, 1});
    EXPECT_EQ(writer.InsertIntoNalUnit(sps.data(), static_cast<int>(sps.size()), 1400, &result, &resultLength),
              TIME_STAMP_NOT_HERE);
    // A length of 12 covers the RTP header alone, so there is no unit type to look at.
    EXPECT_EQ(writer.InsertIntoNalUnit(sps.data(), 12, 1400, &result, &resultLength), TIME_STAMP_NOT_HERE);
    EXPECT_EQ(writer.InsertIntoNalUnit(seiFragment.data(), static_cast<int>(seiFragment.size()), 1400, &result,
                                       &resultLength),
              TIME_STAMP_NOT_HERE);
    EXPECT_EQ(writer.InsertIntoNalUnit(nullptr, 20, 1400, &result, &resultLength), E_POINTER);
}

// The same buffer is offered twice, first disabled and then enabled, so the flag alone makes the
// difference. StartStreaming is not called here; growth by 35 bytes shows that start codes are the
// default form.
TEST(PrecisionTimeStampHelperH264, DisabledDoesNothing) {
    CPrecisionTimeStampHelperH264 helper;
    EXPECT_EQ(helper.m_llStartValue, -1);
    const Bytes unit = h264fixture::AnnexB({h264fixture::IdrSlice()});
    GuardedBytes buffer(unit, 64);
    int length = static_cast<int>(unit.size());
    helper.OnSampleTime(5);
    EXPECT_EQ(helper.InsertTimeStampIfEnabled(buffer.data(), buffer.size(), &length), S_OK);
    EXPECT_EQ(length, static_cast<int>(unit.size()));
    helper.m_bEnable = VARIANT_TRUE;
    EXPECT_EQ(helper.InsertTimeStampIfEnabled(buffer.data(), buffer.size(), &length), S_OK);
    EXPECT_EQ(length, static_cast<int>(unit.size()) + 35);
}

}  // namespace

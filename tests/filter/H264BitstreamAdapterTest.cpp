/*
 * Checks how CH264BitstreamAdapter turns an encoded access unit into length-prefixed units or RTP
 * packets, or passes it through. The constructor arguments fix the mode; ConvertAccessUnit then
 * calls Convert the way the engine does and collects each output as a Piece for comparison. Input
 * is built from small hand-made units and fixture units joined by start codes. It sits in a
 * GuardedBitstream whose spare room each test chooses, so growth is checked to the byte. Key frame
 * detection and time stamping are tested apart from Convert.
 */
#include "H264BitstreamAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "BitstreamFixture.h"
#include "H264Fixture.h"
#include "RtpDepacketizer.h"

using bitstreamtest::Bytes;
using bitstreamtest::GuardedBitstream;
using bitstreamtest::StartCodes;

namespace {

// The low five bits of a unit's first byte give its H.264 type: 0x09 is 9, a delimiter, 0x06 is 6,
// SEI, and 0x41 & 0x1F is 1, a slice that is not IDR.
const Bytes kAud = {0x09, 0xF0};
const Bytes kSei = {0x06, 0x05, 0x01, 0xAA, 0x80};
const Bytes kPSlice = {0x41, 0x9A, 0x21, 0x6C};
const Bytes kSps = h264fixture::Sps();
const Bytes kPps = h264fixture::Pps();
const Bytes kIdr = h264fixture::IdrSlice();  // tens of kilobytes: always fragmented

// The two configurations differ only in the first field, which turns RTP on. The others are the
// packet length limit, the payload type and the SSRC that the packets are checked against.
const RtpConfiguration kRtpOff = {0, 1400, 96, 0x01020304};
const RtpConfiguration kRtpOn = {1, 1400, 96, 0x01020304};

// The bytes are copied out after each call, so a piece stays valid when the next Convert call
// moves or refills the output.
struct Piece {
    Bytes bytes;
    mfxStatus status;
};

// The engine's calling order: output set to the data, then calls while the
// result is MFX_TASK_WORKING.
std::vector<Piece> ConvertAccessUnit(CH264BitstreamAdapter& adapter, mfxBitstream* bitstream) {
    std::vector<Piece> pieces;
    mfxU8* output = bitstream->Data;
    mfxU32 length = bitstream->DataLength;
    // The last argument marks the first call for an access unit. The later calls pass false and
    // hand back the same output and length variables.
    mfxStatus status = adapter.Convert(bitstream, &output, &length, true);
    for (int calls = 1;; ++calls) {
        // Errors are negative in mfxStatus, while MFX_TASK_WORKING is positive and still comes
        // with data. A null output is recorded as an empty piece.
        pieces.push_back({status >= 0 && output ? Bytes(output, output + length) : Bytes(), status});
        if (status != MFX_TASK_WORKING || calls > 100000) break;  // a runaway loop fails the count checks
        status = adapter.Convert(bitstream, &output, &length, false);
    }
    return pieces;
}

// RTP wins when both kinds of packaging are asked for, and a null RTP configuration counts as RTP
// switched off.
TEST(H264BitstreamAdapter, ModeFollowsTheSettings) {
    struct Case {
        BOOL lengthPrefixes;
        const RtpConfiguration* rtp;
        CH264BitstreamAdapter::Mode mode;
    };
    const Case cases[] = {{FALSE, &kRtpOff, CH264BitstreamAdapter::kPassThrough},
                          {TRUE, &kRtpOff, CH264BitstreamAdapter::kLengthPrefixes},
                          {FALSE, &kRtpOn, CH264BitstreamAdapter::kRtp},
                          {TRUE, &kRtpOn, CH264BitstreamAdapter::kRtp},
                          {TRUE, nullptr, CH264BitstreamAdapter::kLengthPrefixes}};
    for (const Case& c : cases) {
        HRESULT hr = S_OK;
        CH264BitstreamAdapter adapter(c.lengthPrefixes, c.rtp, nullptr, &hr);
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(c.mode, adapter.GetMode());
    }
}

// 0x7FFFFFFF is the largest positive 32-bit signed value; it passes as an argument and fails at
// the allocation, while one more is refused as invalid. The object exists either way, so a caller
// that ignores hr gets an error from each Convert call instead of a packet.
TEST(H264BitstreamAdapter, PacketBufferThatCannotBeReservedFailsConstruction) {
    struct Case {
        DWORD maxPacketLength;
        HRESULT expected;
    };
    for (const Case& c : {Case{0x80000000u, E_INVALIDARG}, Case{0x7FFFFFFFu, E_OUTOFMEMORY}}) {
        const RtpConfiguration rtp = {1, c.maxPacketLength, 96, 1};
        HRESULT hr = S_OK;
        CH264BitstreamAdapter adapter(FALSE, &rtp, nullptr, &hr);
        EXPECT_EQ(c.expected, hr);
        GuardedBitstream bitstream(StartCodes({{4, kSps}, {3, kPps}}), 0);
        mfxU8* output = bitstream.get()->Data;
        mfxU32 length = bitstream.get()->DataLength;
        EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, adapter.Convert(bitstream.get(), &output, &length, true))
            << "no packet is written without the buffer";
    }
}

// A 4-byte length replaces each start code. A 4-byte start code is swapped in place, while a
// 3-byte one pushes the rest of the data back by one byte.
TEST(H264BitstreamAdapter, LengthPrefixesReplaceStartCodesInPlace) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, Bytes>> units;
        size_t room;
    };
    // The last number is the spare room. The first case has two 3-byte start codes and exactly the
    // 2 bytes they need; the third has only 4-byte codes and needs none.
    const Case cases[] = {
        {"SPS behind 4 bytes, PPS and IDR behind 3", {{4, kSps}, {3, kPps}, {3, kIdr}}, 2},
        {"the same with spare room", {{4, kSps}, {3, kPps}, {3, kIdr}}, 100},
        {"4-byte start codes only", {{4, kSps}, {4, kPps}, {4, kIdr}}, 0},
        {"access unit delimiter kept", {{3, kAud}, {3, kPSlice}}, 2},
        {"one unit", {{3, kPSlice}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> plain;
        size_t growth = 0;
        for (const auto& unit : c.units) {
            plain.push_back(unit.second);
            // The expected growth is one byte for each 3-byte start code. A lone P slice thus goes
            // from 3 + 4 = 7 bytes to 4 + 4 = 8.
            if (unit.first == 3) ++growth;
        }
        const Bytes input = StartCodes(c.units);
        GuardedBitstream bitstream(input, c.room);
        HRESULT hr = S_OK;
        CH264BitstreamAdapter adapter(TRUE, &kRtpOff, nullptr, &hr);
        const std::vector<Piece> pieces = ConvertAccessUnit(adapter, bitstream.get());
        ASSERT_EQ(1u, pieces.size());
        EXPECT_EQ(MFX_ERR_NONE, pieces[0].status);
        EXPECT_EQ(input.size() + growth, bitstream.get()->DataLength);
        EXPECT_EQ(h264fixture::LengthPrefixed(plain, 4), pieces[0].bytes);
        EXPECT_EQ(bitstream.Data(), pieces[0].bytes) << "the result is the whole new data";
    }
}

TEST(H264BitstreamAdapter, NoRoomToGrowFailsWithoutWritingPastMaxLength) {
    // Two 3-byte start codes need two more bytes; the guard page sits right after MaxLength.
    for (size_t room : {0u, 1u}) {
        SCOPED_TRACE(room);
        // With one spare byte the first 3-byte start code could grow and the second could not, so
        // the check must cover the total need. A write past MaxLength would hit the guard page and
        // end the test.
        GuardedBitstream bitstream(StartCodes({{4, kSps}, {3, kPps}, {3, kPSlice}}), room);
        HRESULT hr = S_OK;
        CH264BitstreamAdapter adapter(TRUE, &kRtpOff, nullptr, &hr);
        const std::vector<Piece> pieces = ConvertAccessUnit(adapter, bitstream.get());
        ASSERT_EQ(1u, pieces.size());
        EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, pieces[0].status);
        EXPECT_LE(bitstream.get()->DataLength, bitstream.get()->MaxLength);
    }
}

// Input is checked before anything is written, so a refusal leaves both the length and the bytes
// as they were.
TEST(H264BitstreamAdapter, UnusableDataIsRefusedInEveryConvertingMode) {
    const Bytes unit = StartCodes({{4, kSps}});
    struct Case {
        const char* name;
        Bytes bytes;
        bool nullData;
        mfxU32 extraLength;  // DataLength beyond MaxLength
    };
    // Four bytes are a start code with nothing behind it, and the zeros case likewise ends right
    // after its start code. In the last case DataLength is raised to one more than MaxLength.
    const Case cases[] = {
        {"null data", unit, true, 0},
        {"four bytes", Bytes(unit.begin(), unit.begin() + 4), false, 0},
        {"no start code", Bytes(40, 0x55), false, 0},
        {"zeros without a unit", {0, 0, 0, 0, 0, 1}, false, 0},
        {"data longer than MaxLength", unit, false, 1},
    };
    // Length prefixes are requested in both rounds; the enabled RTP configuration overrides them
    // in the second, so one loop covers both converting modes.
    for (const RtpConfiguration* rtp : {&kRtpOff, &kRtpOn}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rtp->enabled ? " (RTP)" : " (length prefixes)"));
            GuardedBitstream bitstream(c.bytes, 0);
            if (c.nullData) bitstream.get()->Data = nullptr;
            bitstream.get()->DataLength += c.extraLength;
            const mfxBitstream before = *bitstream.get();
            HRESULT hr = S_OK;
            CH264BitstreamAdapter adapter(TRUE, rtp, nullptr, &hr);
            mfxU8* output = bitstream.get()->Data;
            mfxU32 length = bitstream.get()->DataLength;
            EXPECT_EQ(MFX_ERR_NOT_ENOUGH_BUFFER, adapter.Convert(bitstream.get(), &output, &length, true));
            EXPECT_EQ(before.DataLength, bitstream.get()->DataLength);
            // The bytes cannot be read back when Data is null or when DataLength reaches past the
            // buffer, so those cases compare only the length.
            if (!c.nullData && c.extraLength == 0) {
                EXPECT_EQ(c.bytes, bitstream.Data()) << "nothing changed";
            }
        }
    }
}

TEST(H264BitstreamAdapter, PassThroughReturnsAtOnce) {
    // Both start codes have 3 bytes and there is no spare room, so an attempt at conversion would
    // show up as an error or as changed data.
    const Bytes input = StartCodes({{3, kSps}, {3, kPps}});
    GuardedBitstream bitstream(input, 0);
    HRESULT hr = S_OK;
    CH264BitstreamAdapter adapter(FALSE, &kRtpOff, nullptr, &hr);
    mfxU8* output = bitstream.get()->Data;
    mfxU32 length = bitstream.get()->DataLength;
    EXPECT_EQ(MFX_ERR_NONE, adapter.Convert(bitstream.get(), &output, &length, true));
    EXPECT_EQ(bitstream.get()->Data, output);
    EXPECT_EQ(input.size(), length);
    EXPECT_EQ(input, bitstream.Data());
}

// Convert hands out one packet per call and returns MFX_TASK_WORKING until the last one. The
// packets are judged by putting them together again, so the test does not depend on where a large
// unit is split.
TEST(H264BitstreamAdapter, RtpPacketsCarryTheUnitsOnePerCall) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, Bytes>> units;
        std::vector<Bytes> sent;
    };
    // The last list holds the units a receiver must end up with. It equals the input except for
    // the leading delimiter, which is not sent.
    const Case cases[] = {
        {"SPS, PPS and a fragmented IDR", {{4, kSps}, {3, kPps}, {3, kIdr}}, {kSps, kPps, kIdr}},
        {"leading delimiter dropped", {{4, kAud}, {4, kSps}, {3, kPps}, {3, kIdr}}, {kSps, kPps, kIdr}},
        {"fragmented unit in the middle", {{3, kIdr}, {3, kSei}, {4, kPSlice}}, {kIdr, kSei, kPSlice}},
        {"single small unit", {{3, kPSlice}}, {kPSlice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = StartCodes(c.units);
        GuardedBitstream bitstream(input, 0);
        HRESULT hr = S_OK;
        CH264BitstreamAdapter adapter(FALSE, &kRtpOn, nullptr, &hr);
        ASSERT_EQ(S_OK, hr);
        const std::vector<Piece> pieces = ConvertAccessUnit(adapter, bitstream.get());
        rtptest::Depacketizer receiver;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const bool last = i + 1 == pieces.size();
            EXPECT_EQ(last ? MFX_ERR_NONE : MFX_TASK_WORKING, pieces[i].status) << "piece " << i;
            EXPECT_LE(pieces[i].bytes.size(), size_t(kRtpOn.maxPacketLength));
            rtptest::RtpHeader header;
            ASSERT_TRUE(rtptest::ParseRtpHeader(pieces[i].bytes, &header)) << "piece " << i;
            // The marker bit tells an RTP receiver that the access unit is complete, so it must be
            // set on the last packet and on no earlier one.
            EXPECT_EQ(last, header.marker) << "piece " << i;
            EXPECT_EQ(96, header.payloadType);
            EXPECT_EQ(0x01020304u, header.ssrc);
            receiver.Receive(pieces[i].bytes);
        }
        EXPECT_EQ("", receiver.Error());
        ASSERT_EQ(1u, receiver.AccessUnits().size());
        EXPECT_EQ(c.sent, receiver.AccessUnits()[0].nalUnits);
        // With no spare room and unchanged input, the packets must be built in a buffer of their
        // own.
        EXPECT_EQ(input, bitstream.Data()) << "the access unit is not modified";
    }
}

TEST(H264BitstreamAdapter, RtpCallWithoutAPacketDeliversNothing) {
    // Only a delimiter: it is dropped, and the caller must not send the data as a packet.
    GuardedBitstream bitstream(StartCodes({{4, kAud}, {3, kAud}}), 0);
    HRESULT hr = S_OK;
    CH264BitstreamAdapter adapter(FALSE, &kRtpOn, nullptr, &hr);
    const std::vector<Piece> pieces = ConvertAccessUnit(adapter, bitstream.get());
    // The single call reports success, so the status alone does not tell a caller that there is a
    // packet to send; it has to look at the output as well.
    ASSERT_EQ(1u, pieces.size());
    EXPECT_EQ(MFX_ERR_NONE, pieces[0].status);
    EXPECT_TRUE(pieces[0].bytes.empty());
}

TEST(H264BitstreamAdapter, EmptyUnitIsRefusedByThePacketizer) {
    // The middle unit has no bytes: its start code is followed directly by the next one. The SPS
    // before it still goes out as the first packet, and the second call fails, so the P slice is
    // never reached.
    GuardedBitstream bitstream(StartCodes({{4, kSps}, {3, {}}, {3, kPSlice}}), 0);
    HRESULT hr = S_OK;
    CH264BitstreamAdapter adapter(FALSE, &kRtpOn, nullptr, &hr);
    const std::vector<Piece> pieces = ConvertAccessUnit(adapter, bitstream.get());
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(MFX_TASK_WORKING, pieces[0].status);
    EXPECT_EQ(MFX_ERR_UNKNOWN, pieces[1].status);
}

// The scan stops at the first unit that settles the matter. Delimiter and SEI are skipped, an IDR
// slice or SPS means yes, and another slice means no even if an IDR follows it.
TEST(H264BitstreamAdapter, KeyFrameIsAnIdrOrSpsBeforeAnyOtherSlice) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool key;
    };
    // The last rows test the limits of the scan. The value 0x65 is an IDR header (0x65 & 0x1F is
    // 5), but it counts only behind a start code; a start code with no byte after it gives false,
    // and a header as the very last byte is enough.
    const Case cases[] = {
        {"delimiter, SEI, IDR", StartCodes({{4, kAud}, {3, kSei}, {3, kIdr}}), true},
        {"delimiter, P slice", StartCodes({{4, kAud}, {3, kPSlice}}), false},
        {"SPS first", StartCodes({{4, kSps}, {3, kPps}, {3, kIdr}}), true},
        {"P slice before IDR", StartCodes({{3, kPSlice}, {3, kIdr}}), false},
        {"no start code", Bytes(64, 0x65), false},
        {"start code at the very end", {0x65, 0x00, 0x00, 0x01}, false},
        {"header byte last", {0x00, 0x00, 0x01, 0x65}, true},
    };
    HRESULT hr = S_OK;
    // One adapter serves all the cases, so the answer for a frame must not depend on the frames
    // before it.
    CH264BitstreamAdapter adapter(FALSE, &kRtpOff, nullptr, &hr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBitstream bitstream(c.bytes, 0);
        EXPECT_EQ(c.key, adapter.IsKeyFrame(bitstream.get()));
    }
    // A zeroed bitstream has a null Data pointer and no length; it and a null bitstream both give
    // false.
    mfxBitstream none = {};
    EXPECT_FALSE(adapter.IsKeyFrame(&none));
    EXPECT_FALSE(adapter.IsKeyFrame(nullptr));
}

TEST(H264BitstreamAdapter, SampleTimeStampsTheAccessUnitWhenEnabled) {
    const Bytes input = StartCodes({{4, kSps}, {4, kPps}, {4, kPSlice}});
    struct Case {
        const char* name;
        bool helper;
        bool enabled;
        size_t room;
        bool stamped;
    };
    // A stamp needs a helper, the enable switch and enough room. Eight spare bytes cannot hold it,
    // as its UUID alone takes 16; the data must then stay at its old length.
    const Case cases[] = {{"enabled", true, true, 64, true},
                          {"no room", true, true, 8, false},
                          {"disabled", true, false, 64, false},
                          {"no helper", false, false, 64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the adapter, which is given its address, so that it is destroyed after
        // the adapter.
        CPrecisionTimeStampHelperH264 stamps;
        stamps.m_bEnable = c.enabled ? VARIANT_TRUE : VARIANT_FALSE;
        // The helper's writer is started before any sample time is handed over.
        ASSERT_EQ(S_OK, stamps.m_writer.StartStreaming(1, 1000000000000000LL));
        HRESULT hr = S_OK;
        CH264BitstreamAdapter adapter(TRUE, &kRtpOff, c.helper ? &stamps : nullptr, &hr);
        GuardedBitstream bitstream(input, c.room);
        adapter.OnSampleTime(bitstream.get(), 400000);
        const Bytes data = bitstream.Data();
        // The stamp is recognised by its UUID anywhere in the data, so the test does not fix where
        // among the units it is inserted.
        const bool hasUuid =
            std::search(data.begin(), data.end(), kTimeStampSeiUuid, kTimeStampSeiUuid + 16) != data.end();
        EXPECT_EQ(c.stamped, hasUuid);
        EXPECT_EQ(c.stamped, data.size() > input.size()) << "DataLength takes the new length";
        EXPECT_LE(bitstream.get()->DataLength, bitstream.get()->MaxLength);
    }
}

}  // namespace

// The NVCUVENC engine's output: samples per access unit with their frame's
// times and sync flag, RTP packets, pending delivery results, what the
// callbacks refuse, and the sequence header.

#include <vfwmsgs.h>

#include <algorithm>

#include "CudaEncoderFixture.h"
#include "OutputFormats.h"
#include "RtpDepacketizer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a NAL unit from its header byte and a filler that depends on the position, so bytes lost
// or swapped in transport show up. The filler runs from 0x40 to 0x7C and is never zero, so no
// start code can appear inside a unit. The size must be at least 1.
Bytes Unit(uint8_t header, size_t size) {
    Bytes unit(size);
    unit[0] = header;
    for (size_t i = 1; i < size; ++i) unit[i] = static_cast<uint8_t>(0x40 + i % 61);
    return unit;
}

// Puts a four-byte big-endian length before each unit: 500 becomes 00 00 01 F4.
Bytes LengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        const uint32_t n = static_cast<uint32_t>(u.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Runs the library's callbacks on the thread that sends the frame. Send therefore returns only
// after the samples are delivered, and tests can look at the owner at once without waiting.
class CudaEncoderOutputTest : public CudaEncoderTest {
protected:
    CudaEncoderOutputTest() { drivers.cuvencSetCallbackThread(0); }
    // Gives the double the exact bytes to return for a coming frame, in the order queued. Picture
    // type 1 goes with samples expected as sync points, and the default 2 with all others.
    void Queue(const Bytes& accessUnit, int pictureType = 2, int frameNumber = -1) {
        drivers.cuvencQueueAccessUnit(accessUnit.data(), static_cast<int>(accessUnit.size()), pictureType, frameNumber);
    }
};

TEST_F(CudaEncoderOutputTest, EachAccessUnitIsOneSampleWithItsFramesTimesFromAnotherThread) {
    // Undoes the fixture's choice, so samples now arrive on a worker thread and may be read only
    // after EndOfStream has returned.
    drivers.cuvencSetCallbackThread(1);
    // Must be set before Start, which passes the settings to the engine. Of the six frames, 0 and
    // 3 become IDR pictures.
    settings.IFrameInterval = 3;
    Start();
    for (int i = 0; i < 6; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    const std::vector<DeliveredSample> delivered = owner.Delivered();
    ASSERT_EQ(6u, delivered.size());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i * 400000LL, delivered[i].start);
        EXPECT_EQ((i + 1) * 400000LL, delivered[i].stop);
        EXPECT_EQ(i % 3 == 0, delivered[i].sync) << "IDR pictures are the sync points";
        EXPECT_NE(GetCurrentThreadId(), delivered[i].thread);
        ASSERT_GE(delivered[i].bytes.size(), 5u);
        EXPECT_EQ((Bytes{0, 0, 0, 1}), Bytes(delivered[i].bytes.begin(), delivered[i].bytes.begin() + 4));
    }
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, LengthPrefixedOutputIsDeliveredAsTheLibraryFramedIt) {
    Start(kCudaOutputLengthPrefixed);
    ASSERT_EQ(S_OK, Send(0));
    ASSERT_EQ(1u, owner.DeliveredCount());
    const Bytes au = owner.Delivered()[0].bytes;
    std::vector<int> types;
    // Walks the units by their length fields. Each length is checked against what is left before
    // the walk moves on, and the last unit must end exactly at the end of the sample.
    for (size_t i = 0; i + 4 <= au.size();) {
        const size_t n = (size_t(au[i]) << 24) | (size_t(au[i + 1]) << 16) | (size_t(au[i + 2]) << 8) | au[i + 3];
        ASSERT_LE(i + 4 + n, au.size());
        // The low five bits of the header byte are the NAL unit type: 7 is an SPS, 8 a PPS and 5
        // an IDR slice.
        types.push_back(au[i + 4] & 0x1F);
        i += 4 + n;
        if (i == au.size()) break;
    }
    EXPECT_EQ((std::vector<int>{7, 8, 5}), types);
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, WithoutPrecisionTimeStampsTheSampleHoldsExactlyTheReportedBytes) {
    Start();
    // Fourteen bytes, far fewer than a raw frame: the delivered length must be the count the
    // library reports, not the size of the buffer it was given.
    const Bytes au = {0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Queue(au, 1);
    ASSERT_EQ(S_OK, Send(0));
    ASSERT_EQ(1u, owner.DeliveredCount());
    EXPECT_EQ(au, owner.Delivered()[0].bytes);
    EXPECT_TRUE(owner.Delivered()[0].sync);
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, PrecisionTimeStampsGoIntoTheAccessUnit) {
    CPrecisionTimeStampHelperH264 helper;
    // The helper is enabled and its writer started before Start, because ApplySettings hands it to
    // the engine there.
    helper.m_bEnable = VARIANT_TRUE;
    ASSERT_EQ(S_OK, helper.m_writer.StartStreaming(1, 1000000000000000LL));
    Start(kCudaOutputStartCodes, &helper);
    ASSERT_EQ(S_OK, Send(0));
    ASSERT_EQ(1u, owner.DeliveredCount());
    const Bytes au = owner.Delivered()[0].bytes;
    const std::string text(au.begin(), au.end());
    // Only the identifier that marks the time stamp's user data is looked for, since the rest
    // depends on the time.
    EXPECT_NE(std::string::npos, text.find("MISPmicrosectime"));
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, FramesWithTheSameNumberShareTheirTimeStampEntry) {
    Start();
    // The last argument sets the frame numbers to 0, 0 and 1, while the input times are 0, 400,000
    // and 800,000. The ring moves on only when the number changes, so the third unit gets the
    // second entry, 400,000, and not the time of the third input.
    Queue(Bytes{0, 0, 0, 1, 0x65, 1}, 1, 0);
    Queue(Bytes{0, 0, 0, 1, 0x41, 2}, 2, 0);
    Queue(Bytes{0, 0, 0, 1, 0x41, 3}, 2, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, Send(i));
    const std::vector<DeliveredSample> delivered = owner.Delivered();
    ASSERT_EQ(3u, delivered.size());
    EXPECT_EQ(0, delivered[0].start) << "the first frame of a run takes the entry at the read index";
    EXPECT_EQ(0, delivered[1].start) << "the same frame number does not move the ring";
    EXPECT_EQ(400000, delivered[2].start);
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, AFailedDeliveryIsPendingUntilTheNewSegmentAndStopsTheFramesMeanwhile) {
    Start();
    owner.deliverResult = E_FAIL;
    // The callback runs inside this Send, so the failed delivery is already known when it returns.
    EXPECT_EQ(E_FAIL, Send(0));
    const int encoded = Calls("NVEncodeFrame");
    EXPECT_EQ(E_FAIL, Send(1));
    EXPECT_EQ(encoded, Calls("NVEncodeFrame")) << "no frame goes to NVCUVENC after a failed delivery";
    owner.deliverResult = S_OK;
    // A new segment clears the stored failure. Setting the owner back to S_OK is not enough,
    // because the engine keeps the earlier result.
    EXPECT_EQ(S_OK, engine->NewSegment(0, 0, 1.0));
    EXPECT_EQ(S_OK, Send(2));
    EXPECT_EQ(encoded + 1, Calls("NVEncodeFrame"));
    // Downstream that wants no more: reported, and frames still go on.
    owner.deliverResult = S_FALSE;
    EXPECT_EQ(S_FALSE, Send(3));
    EXPECT_EQ(S_FALSE, Send(4));
    // One frame after the new segment and two more with S_FALSE make three.
    EXPECT_EQ(encoded + 3, Calls("NVEncodeFrame"));
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, AShortInputSampleIsRefusedBeforeTheLibraryReadsIt) {
    Start();
    // An I420 frame of 64 x 48 needs 64 * 48 * 3 / 2 = 4,608 bytes; this sample holds only the
    // 3,072 of the luma plane.
    IMediaSample* sample = MakeInputFrame(kWidth, kHeight, 0, 400000, kWidth * kHeight);
    EXPECT_EQ(VFW_E_BUFFER_UNDERFLOW, engine->Receive(sample));
    sample->Release();
    EXPECT_EQ(0, Calls("NVEncodeFrame"));
    engine->StopStreaming();
}

TEST_F(CudaEncoderOutputTest, CallbacksWorkOnlyWhileStreamingAndNotFlushing) {
    // Leaves the engine in state 2: the hardware encoder exists, but nothing is streaming, so no
    // buffer may be given out.
    Connect();
    int size = -1;
    EXPECT_EQ(nullptr, CCUDAH264Encoder::AcquireBitstreamCallback(&size, engine.get())) << "state 2";
    // The context pointer comes from the library as it is, so null has to be handled as well.
    EXPECT_EQ(nullptr, CCUDAH264Encoder::AcquireBitstreamCallback(&size, nullptr));
    ASSERT_EQ(S_OK, engine->StartStreaming());
    engine->BeginFlush();
    EXPECT_EQ(nullptr, CCUDAH264Encoder::AcquireBitstreamCallback(&size, engine.get())) << "flushing";
    engine->EndFlush();
    unsigned char* buffer = CCUDAH264Encoder::AcquireBitstreamCallback(&size, engine.get());
    ASSERT_NE(nullptr, buffer);
    // The size given out is the capacity of the owner's sample, which is the limit for the release
    // below.
    EXPECT_EQ(static_cast<int>(owner.sampleSize), size);
    // A count beyond the buffer given out, or another buffer, is refused and
    // reported; nothing is delivered.
    CCUDAH264Encoder::ReleaseBitstreamCallback(size + 1, buffer, engine.get());
    unsigned char other[8] = {};
    CCUDAH264Encoder::ReleaseBitstreamCallback(4, other, engine.get());
    EXPECT_EQ(0u, owner.DeliveredCount());
    // The callbacks return nothing, so a refused release is remembered and comes back from the
    // next Receive.
    EXPECT_EQ(E_UNEXPECTED, Send(0));
    engine->StopStreaming();
}

// Sets the RTP options in the constructor, because Start applies the settings and does not look at
// them later.
class CudaEncoderRtpTest : public CudaEncoderOutputTest {
protected:
    // Small enough to force fragments. Of 200 bytes, 12 go to the RTP header and 2 to the fragment
    // headers, which leaves 186. A 500-byte unit sends 499 bytes this way, its own header byte
    // being rebuilt from the fragment headers, and so needs three packets.
    static const int kMaxPacket = 200;
    CudaEncoderRtpTest() {
        settings.OutputFormat = H264FORMAT_MAIN_RTP;
        settings.MaxRtpPacketLength = kMaxPacket;
        settings.RtpPayloadType = 96;
        settings.RtpSynchronizationSourceIdentifier = 0x12345678;
    }
};

TEST_F(CudaEncoderRtpTest, PacketsCarryTheirOwnAccessUnitsTimesAndTheMarkerEndsEachUnit) {
    Start(kCudaOutputRtp);
    // The sizes choose the packing: only the IDR slice exceeds one packet, while the others each
    // travel in a single one.
    const Bytes sps = Unit(0x67, 20), pps = Unit(0x68, 6), idr = Unit(0x65, 500), slice = Unit(0x41, 50);
    Queue(LengthPrefixed({sps, pps, idr}), 1);     // frame 0: ends with a fragmented unit
    Queue(Bytes{0, 0, 0}, 2);                      // frame 1: too short for a unit
    Queue(LengthPrefixed({Unit(0x09, 2)}), 2);     // frame 2: a delimiter only
    Queue(LengthPrefixed({slice}), 2);             // frame 3: one packet, in the sample kept since frame 0
    for (int i = 0; i < 4; ++i) ASSERT_EQ(S_OK, Send(i));
    const std::vector<DeliveredSample> delivered = owner.Delivered();
    // SPS, PPS, three fragments of the IDR slice, the slice of frame 3.
    ASSERT_EQ(6u, delivered.size());
    rtptest::Depacketizer receiver;
    std::vector<rtptest::RtpHeader> headers;
    for (const DeliveredSample& d : delivered) {
        EXPECT_LE(d.bytes.size(), static_cast<size_t>(kMaxPacket));
        // The receiver puts the fragments together again, so the comparison below covers the
        // content as well as the packet count.
        receiver.Receive(d.bytes);
        rtptest::RtpHeader h;
        ASSERT_TRUE(rtptest::ParseRtpHeader(d.bytes, &h));
        headers.push_back(h);
    }
    EXPECT_EQ("", receiver.Error());
    ASSERT_EQ(2u, receiver.AccessUnits().size());
    EXPECT_EQ((std::vector<Bytes>{sps, pps, idr}), receiver.AccessUnits()[0].nalUnits);
    EXPECT_EQ((std::vector<Bytes>{slice}), receiver.AccessUnits()[1].nalUnits);
    for (size_t i = 0; i < headers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(96, headers[i].payloadType);
        EXPECT_EQ(0x12345678u, headers[i].ssrc);
        // The marker belongs to the last packet of an access unit: index 4 is the third IDR
        // fragment, and index 5 the only packet of frame 3.
        EXPECT_EQ(i == 4 || i == 5, headers[i].marker);
        const bool frame0 = i < 5;
        // Frames 1 and 2 give no packet but still use up their time entries, so the last packet
        // carries 3 * 400,000 = 1,200,000.
        EXPECT_EQ(frame0 ? 0 : 3 * 400000LL, delivered[i].start);
        EXPECT_EQ(frame0, delivered[i].sync);
    }
    EXPECT_NE(headers[0].timeStamp, headers[5].timeStamp) << "each access unit takes its own RTP time";
    EXPECT_EQ(headers[0].timeStamp, headers[4].timeStamp);
    engine->StopStreaming();
}

TEST_F(CudaEncoderRtpTest, ACorruptLengthRefusesTheWholeAccessUnit) {
    Start(kCudaOutputRtp);
    Bytes corrupt = LengthPrefixed({Unit(0x41, 30), Unit(0x41, 20)});
    // The first unit takes 4 + 30 = 34 bytes, so the second length field starts at 34 and its
    // lowest byte is at 37.
    corrupt[34 + 3] = 100;  // the second unit claims 100 bytes where 20 follow
    Queue(corrupt, 2);
    // All lengths are checked before the first packet is made; otherwise the valid first unit
    // would already have gone out.
    EXPECT_EQ(E_UNEXPECTED, Send(0));
    EXPECT_EQ(0u, owner.DeliveredCount()) << "nothing of the unit goes out, not even its first unit";
    engine->StopStreaming();
}

TEST_F(CudaEncoderRtpTest, AFailedPacketDeliveryIsKeptAsThePendingResult) {
    Start(kCudaOutputRtp);
    owner.deliverResult = E_FAIL;
    EXPECT_EQ(E_FAIL, Send(0));
    engine->StopStreaming();
}

TEST_F(CudaEncoderRtpTest, CodedFramesTravelWholeThroughTheReceiver) {
    drivers.cuvencSetCallbackThread(1);
    Start(kCudaOutputRtp);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, Send(i));
    // Waits for the frames still in work, since the packets come from another thread here.
    ASSERT_EQ(S_OK, engine->EndOfStream());
    rtptest::Depacketizer receiver;
    for (const DeliveredSample& d : owner.Delivered()) receiver.Receive(d.bytes);
    EXPECT_EQ("", receiver.Error());
    // No open unit means the marker of the last frame arrived too.
    EXPECT_FALSE(receiver.HasOpenAccessUnit());
    EXPECT_EQ(3u, receiver.AccessUnits().size());
    engine->StopStreaming();
}

// One answer put into the library's double and what GetSeqBuffer must make of it. The expected
// bytes are compared only when the result is S_OK.
struct SequenceCase {
    const char* name;
    // An SPS and a PPS, each behind a two-byte big-endian length.
    Bytes answer;
    int reportedSize;  // -1: the answer's size
    HRESULT result;
    Bytes expected;
};

TEST_F(CudaEncoderOutputTest, TheSequenceHeaderComesBackBehindStartCodes) {
    const Bytes sps = Unit(0x67, 10), pps = Unit(0x68, 4);
    Bytes example = {0x00, 0x0A};
    example.insert(example.end(), sps.begin(), sps.end());
    example.insert(example.end(), {0x00, 0x04});
    example.insert(example.end(), pps.begin(), pps.end());
    // Each two-byte length gives way to a three-byte start code, so 18 bytes of answer become 20.
    Bytes converted = {0, 0, 1};
    converted.insert(converted.end(), sps.begin(), sps.end());
    converted.insert(converted.end(), {0, 0, 1});
    converted.insert(converted.end(), pps.begin(), pps.end());

    // The length field says 0x0FFF, or 4,095 bytes, in an answer of only 20.
    Bytes longSps = {0x0F, 0xFF};
    longSps.resize(20, 0x55);
    // The SPS of 2 bytes is fine, but the PPS claims 9 bytes where 4 follow.
    Bytes ppsOverruns = {0x00, 0x02, 0x67, 0x01, 0x00, 0x09, 0x68, 1, 2, 3};
    // The answer takes 2 + 200 + 2 + 96 = 300 bytes, and the converted header 3 + 200 + 3 + 96 =
    // 302.
    const Bytes bigSps = Unit(0x67, 200), bigPps = Unit(0x68, 96);
    Bytes big = {0x00, 200};
    big.insert(big.end(), bigSps.begin(), bigSps.end());
    big.insert(big.end(), {0x00, 96});
    big.insert(big.end(), bigPps.begin(), bigPps.end());
    Bytes bigConverted = {0, 0, 1};
    bigConverted.insert(bigConverted.end(), bigSps.begin(), bigSps.end());
    bigConverted.insert(bigConverted.end(), {0, 0, 1});
    bigConverted.insert(bigConverted.end(), bigPps.begin(), bigPps.end());

    const SequenceCase cases[] = {
        {"two lengths become start codes", example, -1, S_OK, converted},
        {"an SPS longer than the answer", longSps, -1, E_UNEXPECTED, {}},
        {"a PPS longer than the answer", ppsOverruns, -1, E_UNEXPECTED, {}},
        {"an answer larger than the buffer is asked again", big, -1, S_OK, bigConverted},
        {"a negative size", example, -5, E_UNEXPECTED, {}},
    };
    Connect();
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The reported size is set apart from the data, so the library can claim a size that does
        // not fit its answer, such as -5.
        drivers.cuvencSetSequenceAnswer(c.answer.data(), static_cast<int>(c.answer.size()), c.reportedSize);
        CBuffer header;
        ASSERT_EQ(c.result, engine->GetSeqBuffer(&header));
        if (c.result != S_OK) continue;
        EXPECT_EQ(c.expected, Bytes(header.Data(), header.Data() + header.Length()));
    }
    // Calls counts over all the cases, so exactly one of them, the large answer, led to a call
    // with this size.
    EXPECT_EQ(1, Calls("NVGetSPSPPS 302")) << "the second call has room for the whole answer";
    EXPECT_EQ(E_POINTER, engine->GetSeqBuffer(nullptr));
}

TEST_F(CudaEncoderOutputTest, TheRealSequenceHeaderHoldsTheEncodersSpsAndPps) {
    Connect();
    CBuffer header;
    ASSERT_EQ(S_OK, engine->GetSeqBuffer(&header));
    const Bytes bytes(header.Data(), header.Data() + header.Length());
    // Two start codes of 3 bytes and two header bytes are the least a header with both sets can
    // have.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ((Bytes{0, 0, 1}), Bytes(bytes.begin(), bytes.begin() + 3));
    EXPECT_EQ(7, bytes[3] & 0x1F);
    const Bytes startCode = {0, 0, 1};
    // The search begins behind the first start code and the SPS header byte, so it finds the
    // second start code.
    const auto pps = std::search(bytes.begin() + 4, bytes.end(), startCode.begin(), startCode.end());
    ASSERT_LT(pps + 3, bytes.end());
    EXPECT_EQ(8, pps[3] & 0x1F);
}

}  // namespace

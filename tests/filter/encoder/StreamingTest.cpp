// Streaming through the product module's filter in Wine graphs: samples and
// their times, sync points and discontinuities, flush and new-segment cycles
// on a running graph, a renderer that refuses samples, samples of another
// stream, byte positions on a stream output, and enumeration during
// streaming.
#include <gtest/gtest.h>

#include <evcode.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "EncoderTestFixture.h"
#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "watchdog.h"

namespace encodertest {
namespace {

class EncoderStreaming : public platformtest::ComTest {};

// 64 by 48 pixels is 4 by 3 macroblocks, so even the tests that push some 200 frames have little
// to encode.
const CMediaType Small() { return InputType(InputKind::I420, 64, 48); }

// The output is compared with what the frame index alone predicts. Frame i must carry the times
// from i to i + 1 frame durations, and with a key frame interval of 10 the 25 frames have sync
// points at 0, 10 and 20. The samples are read only after Finish, because until then the last
// frame can still be waiting inside the filter.
TEST_F(EncoderStreaming, EveryFrameComesOutWithItsOwnTimesAndSyncPointsOnIPictures) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(Small()));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_EQ(S_OK, g.Run());
    ASSERT_EQ(S_OK, g.PushFrames(0, 25));
    ASSERT_TRUE(g.Finish());
    const std::vector<RecordedSample> samples = g.Sink()->Samples();
    ASSERT_EQ(25u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const RecordedSample& s = samples[i];
        EXPECT_EQ(S_OK, s.timeResult) << i;
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kFrameDuration, s.start) << i;
        EXPECT_EQ(static_cast<REFERENCE_TIME>(i + 1) * kFrameDuration, s.stop) << i;
        EXPECT_EQ(i % 10 == 0, s.syncPoint) << i;
        // Only the very first sample after the start is a discontinuity; a later key frame such as
        // frame 10 is a sync point without being one.
        EXPECT_EQ(i == 0, s.discontinuity) << i;
        const std::vector<NalUnit> units = SplitAnnexB(s.data);
        ASSERT_FALSE(units.empty()) << i;
        if (i % 10 == 0) {
            EXPECT_EQ(7, units.front().type) << "an I picture starts with its sequence header: " << i;
            // Type 5 is a slice of an IDR picture and type 1 a slice of any other picture. The
            // slice is looked for at the back because parameter sets and other units come before
            // it in the access unit.
            EXPECT_EQ(5, units.back().type) << i;
        } else {
            EXPECT_EQ(1, units.back().type) << i;
        }
    }
    const auto events = g.Graph().TakeEvents();
    EXPECT_EQ(0, platformtest::CountEvents(events, EC_ERRORABORT));
}

TEST_F(EncoderStreaming, FlushAndNewSegmentCyclesOnARunningGraphKeepFramesComing) {
    // The body runs under a watchdog because a deadlock between flushing and delivery would
    // otherwise hang the test run. An ASSERT inside the lambda returns from the lambda only, so
    // nothing that relies on its success may follow the call.
    testsupport::RunWithWatchdog("flush cycles", 60000, [] {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(Small()));
        ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 5));
        ASSERT_EQ(S_OK, g.Connect());
        ASSERT_EQ(S_OK, g.Run());
        int frame = 0;
        for (int cycle = 0; cycle < 50; ++cycle) {
            // The sink keeps its samples over all cycles, so each cycle waits relative to the
            // count it started with.
            const size_t before = g.Sink()->Samples().size();
            ASSERT_EQ(S_OK, g.PushFrames(frame, 4)) << "cycle " << cycle;
            frame += 4;
            // One frame waits in the ring for its successor; the others come out.
            ASSERT_TRUE(g.WaitForSamples(before + 3)) << "cycle " << cycle;
            ASSERT_EQ(S_OK, g.Source()->PushBeginFlush());
            // The refused frame does not advance the counter, so the next cycle sends the same
            // frame number again, this time as an accepted frame.
            EXPECT_EQ(S_FALSE, g.Push(frame)) << "refused while flushing, cycle " << cycle;
            ASSERT_EQ(S_OK, g.Source()->PushEndFlush());
            // The segment starts at the time of the next frame to be pushed, so frame times go on
            // rising over the cycles. After the first cycle that is frame 4.
            ASSERT_EQ(S_OK, g.Source()->PushNewSegment(frame * kFrameDuration, kFrameDuration * 100000, 1.0));
        }
        ASSERT_EQ(S_OK, g.PushFrames(frame, 3));
        ASSERT_TRUE(g.Finish());
        const auto samples = g.Sink()->Samples();
        // After each new segment the first picture is a sync point again.
        int syncPoints = 0;
        for (const auto& s : samples) syncPoints += s.syncPoint ? 1 : 0;
        // Four frames per cycle never fill the interval of 5. Had the interval simply run on
        // across flushes, the 203 accepted frames would give at most 41 sync points, so 50 can
        // only be reached if the new segments restart it.
        EXPECT_GE(syncPoints, 50);
        const auto events = g.Graph().TakeEvents();
        EXPECT_EQ(0, platformtest::CountEvents(events, EC_ERRORABORT));
        std::vector<std::string> calls = g.Sink()->Calls();
        // The sink must see one flush and one new segment per cycle, which shows that the filter
        // passes both on downstream instead of handling them only itself.
        EXPECT_EQ(50, std::count(calls.begin(), calls.end(), std::string("BeginFlush")));
        EXPECT_EQ(50, std::count(calls.begin(), calls.end(), std::string("NewSegment")));
    });
}

// Delivery does not happen within the Push that supplied the frame, so the renderer's error can
// only come back from a later Push. The loop therefore pushes until something other than S_OK
// returns, with 40 frames as the limit.
TEST_F(EncoderStreaming, ARefusedDeliveryFailsALaterSampleWithoutAbortingTheGraph) {
    testsupport::RunWithWatchdog("refused delivery", 30000, [] {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(Small()));
        ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        ASSERT_EQ(S_OK, g.Connect());
        g.Sink()->FailSample(3, VFW_E_WRONG_STATE);
        ASSERT_EQ(S_OK, g.Run());
        HRESULT hr = S_OK;
        for (int i = 0; i < 40 && hr == S_OK; ++i) {
            hr = g.Push(i);
            // The pause gives delivery time to reach the failing sample before the frames run out.
            if (hr == S_OK) Sleep(5);
        }
        EXPECT_EQ(VFW_E_WRONG_STATE, hr) << "the renderer's own error comes back";
        const auto events = g.Graph().TakeEvents();
        EXPECT_EQ(0, platformtest::CountEvents(events, EC_ERRORABORT));
    });
}

// Frames 0 to 2 go in before the flush, 3 and 4 are refused during it, and 5 to 7 follow it.
// Nothing waits for the first three, so how many of them come out depends on timing.
TEST_F(EncoderStreaming, FlushingRefusesSamplesUntilItEnds) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(Small()));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_EQ(S_OK, g.Run());
    ASSERT_EQ(S_OK, g.PushFrames(0, 3));
    ASSERT_EQ(S_OK, g.Source()->PushBeginFlush());
    EXPECT_EQ(S_FALSE, g.Push(3));
    EXPECT_EQ(S_FALSE, g.Push(4));
    ASSERT_EQ(S_OK, g.Source()->PushEndFlush());
    EXPECT_EQ(S_OK, g.PushFrames(5, 3));
    ASSERT_TRUE(g.Finish());
    // What the flush dropped never comes out; the rest does, in order.
    const auto samples = g.Sink()->Samples();
    // Only the three frames after the flush are certain to arrive, hence a lower bound and not an
    // exact count.
    ASSERT_GE(samples.size(), 3u);
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].start, samples[i - 1].start);
    // The last sample must be frame 7: its start less two durations is the start of frame 5, the
    // first frame after the flush.
    EXPECT_EQ(5 * kFrameDuration, samples.back().start - 2 * kFrameDuration);
}

// The sample is handed straight to the encoder's input pin with a stream id other than that of
// media data. Ten bytes would be no valid 64 by 48 picture, so they can reach the sink unchanged
// only by going around the encoder.
TEST_F(EncoderStreaming, SamplesOfAnotherStreamPassUntouched) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(Small()));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_EQ(S_OK, g.Run());
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     allocator.OutVoid()));
    ALLOCATOR_PROPERTIES want = {1, 64, 1, 0}, got = {};
    ASSERT_EQ(S_OK, allocator->SetProperties(&want, &got));
    ASSERT_EQ(S_OK, allocator->Commit());
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(S_OK, allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0));
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    for (int i = 0; i < 10; ++i) data[i] = static_cast<BYTE>(0xA0 + i);
    sample->SetActualDataLength(10);
    ComPtr<IMediaSample2> sample2 = sample.As<IMediaSample2>(IID_IMediaSample2);
    ASSERT_TRUE(sample2);
    AM_SAMPLE2_PROPERTIES props = {};
    // The properties are read first and written back whole, so that only the stream id changes and
    // the data length set above is kept.
    ASSERT_EQ(S_OK, sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    props.dwStreamId = AM_STREAM_CONTROL;
    ASSERT_EQ(S_OK, sample2->SetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(S_OK, g.EncoderIn()->QueryInterface(IID_IMemInputPin, input.OutVoid()));
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    // There is no wait here: the test requires the sample to be at the sink by the time Receive
    // returns.
    const auto samples = g.Sink()->Samples();
    ASSERT_EQ(1u, samples.size());
    EXPECT_EQ(std::vector<BYTE>(data, data + 10), samples[0].data);
    sample.Reset();
    allocator->Decommit();
}

// The input is connected before the output types are listed, and the second type offered is the
// one used for the stream connection.
TEST_F(EncoderStreaming, AStreamOutputCarriesBytePositionsAsTimes) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(Small()));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_MAIN_RTP, 10));
    ASSERT_EQ(S_OK, g.ConnectInput());
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, g.EncoderOut()->EnumMediaTypes(types.Out()));
    AM_MEDIA_TYPE* offered[2] = {};
    ULONG fetched = 0;
    ASSERT_EQ(S_OK, types->Next(2, offered, &fetched));
    // CMediaType makes its own copy of the format block, so both enumerated types can be deleted
    // before the connection is made.
    CMediaType stream(*offered[1]);
    DeleteMediaType(offered[0]);
    DeleteMediaType(offered[1]);
    ASSERT_EQ(S_OK, g.ConnectOutput(&stream));
    ASSERT_EQ(S_OK, g.Run());
    ASSERT_EQ(S_OK, g.PushFrames(0, 6));
    ASSERT_TRUE(g.Finish());
    const auto samples = g.Sink()->Samples();
    ASSERT_FALSE(samples.empty());
    // The times form a chain without gaps: each sample starts at the byte where the one before
    // stopped. Packets of 100 and 200 bytes would carry 0 to 100 and 100 to 300.
    REFERENCE_TIME position = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(position, samples[i].start) << i;
        EXPECT_EQ(position + static_cast<REFERENCE_TIME>(samples[i].data.size()), samples[i].stop) << i;
        position = samples[i].stop;
        // Each sample is one RTP packet of version 2 within the maximum length.
        ASSERT_GE(samples[i].data.size(), 13u);
        // The version is in the top two bits of the first header byte, so 0x80 gives 2.
        EXPECT_EQ(2, samples[i].data[0] >> 6);
        EXPECT_LE(samples[i].data.size(), 1250u);
    }
}

// Searches for the 16 identifier bytes anywhere in the unit, leaving out the terminating zero of
// the literal. A unit shorter than 16 bytes gives false, since the search then returns the end.
bool HasTimeStamp(const BYTE* nal, size_t size) {
    static const char uuid[] = "MISPmicrosectime";
    return std::search(nal, nal + size, uuid, uuid + 16) != nal + size;
}

TEST_F(EncoderStreaming, PrecisionTimeStampsRideInEveryAccessUnit) {
    for (LONG format : {static_cast<LONG>(H264FORMAT_STANDARD_H264), static_cast<LONG>(H264FORMAT_MAIN_RTP)}) {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(Small()));
        ASSERT_EQ(S_OK, UseTestSettings(g.Control(), format, 10));
        ASSERT_EQ(S_OK, g.Control()->put_EnablePrecisionTimeStamp(VARIANT_TRUE));
        ASSERT_EQ(S_OK, g.Control()->put_PrecisionTimeStampStartValue(1e15));
        ASSERT_EQ(S_OK, g.Connect());
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(0, 6));
        ASSERT_TRUE(g.Finish());
        const auto samples = g.Sink()->Samples();
        if (format == H264FORMAT_STANDARD_H264) {
            ASSERT_EQ(6u, samples.size());
            for (size_t i = 0; i < samples.size(); ++i) {
                int stamps = 0;
                for (const NalUnit& unit : SplitAnnexB(samples[i].data))
                    if (unit.type == 6 && HasTimeStamp(unit.bytes.data(), unit.bytes.size())) ++stamps;
                EXPECT_EQ(1, stamps) << "access unit " << i;
            }
            continue;
        }
        // RTP: the stamp travels before the first coded slice of each unit,
        // and the sequence numbers run on without a gap across the packets
        // the filter adds; one RTP time per unit, the marker on its last packet.
        ASSERT_GT(samples.size(), 6u);
        int units = 0, stampsInUnit = 0;
        bool unitOpen = false;
        DWORD unitTime = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const std::vector<BYTE>& p = samples[i].data;
            ASSERT_GT(p.size(), 13u);
            const int sequence = (p[2] << 8) | p[3];
            if (i > 0) {
                const std::vector<BYTE>& q = samples[i - 1].data;
                // The sequence number is 16 bits wide, so the mask lets 0xFFFF be followed by 0.
                EXPECT_EQ((((q[2] << 8) | q[3]) + 1) & 0xFFFF, sequence) << "packet " << i;
            }
            // The time is big-endian. The first byte is widened to DWORD before the shift, because
            // as an int a value of 0x80 or more would reach the sign bit.
            const DWORD time = (DWORD(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            // The first packet after a marker opens a unit and sets the time that its other
            // packets are compared with.
            if (!unitOpen) {
                unitTime = time;
                stampsInUnit = 0;
                unitOpen = true;
            }
            EXPECT_EQ(unitTime, time) << "packet " << i;
            // The payload starts after the 12-byte fixed header, and the low five bits of its
            // first byte are the NAL unit type. Only a packet whose payload is itself of type 6
            // counts.
            if ((p[12] & 0x1F) == 6 && HasTimeStamp(p.data() + 12, p.size() - 12)) ++stampsInUnit;
            if (p[1] & 0x80) {
                EXPECT_EQ(1, stampsInUnit) << "unit " << units;
                ++units;
                unitOpen = false;
            }
        }
        // A unit is counted at its marker, so a last unit without one would leave the total at 5.
        EXPECT_EQ(6, units);
    }
}

// Two filters in turn each run twice with the same frame times. A correction carried over from an
// earlier run or filter would shift the starts away from 0, 1, 2 and so on.
TEST_F(EncoderStreaming, DriftCorrectionKeepsTheTimesOfALoneStreamAcrossRestarts) {
    for (int filterLife = 0; filterLife < 2; ++filterLife) {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(Small()));
        ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        ASSERT_EQ(S_OK, g.Control()->put_EnableDriftCorrector(VARIANT_TRUE));
        ASSERT_EQ(S_OK, g.Connect());
        for (int run = 0; run < 2; ++run) {
            const size_t before = g.Sink()->Samples().size();
            ASSERT_EQ(S_OK, g.Run());
            ASSERT_EQ(S_OK, g.PushFrames(0, 6));
            // Six frames go in but only five are awaited, since the last one has no successor to
            // push it out.
            ASSERT_TRUE(g.WaitForSamples(before + 5));
            ASSERT_EQ(S_OK, g.Stop());
            const auto samples = g.Sink()->Samples();
            for (size_t i = before; i < before + 5; ++i)
                EXPECT_EQ(static_cast<REFERENCE_TIME>(i - before) * kFrameDuration, samples[i].start)
                    << "filter " << filterLife << " run " << run << " sample " << i;
        }
        // The group of this graph lives in a named object while the filter
        // is registered; a start without drift correction leaves it.
        ComPtr<IFilterGraph> graph;
        // The object's name contains the value of the IFilterGraph pointer, so that exact
        // interface is queried; another interface of the same graph may have a different address.
        ASSERT_EQ(S_OK, g.Graph().Builder()->QueryInterface(IID_IFilterGraph, graph.OutVoid()));
        std::wostringstream text;
        // Both numbers are lowercase hexadecimal without a prefix, and the pointer is cut to 32
        // bits. Process 4660 would appear as P(1234).
        text << std::hex << L"ORMM.P(" << GetCurrentProcessId() << L").G("
             << static_cast<unsigned>(reinterpret_cast<DWORD_PTR>(graph.Get())) << L")";
        const std::wstring name = text.str();
        HANDLE group = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
        EXPECT_TRUE(group != nullptr) << "filter " << filterLife;
        // This handle must be closed before the second check, because an open handle would itself
        // keep the named object alive.
        if (group) CloseHandle(group);
        graph.Reset();
        ASSERT_EQ(S_OK, g.Control()->put_EnableDriftCorrector(VARIANT_FALSE));
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.Stop());
        group = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
        EXPECT_TRUE(group == nullptr) << "filter " << filterLife;
        if (group) CloseHandle(group);
    }
}

// Types are listed and checked between pushes while frames are being encoded. The answers of
// QueryAccept are ignored, as only side effects on the settings or the output matter here.
TEST_F(EncoderStreaming, OfferingAndCheckingTypesWhileRunningChangesNothing) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(Small()));
    ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
    ASSERT_EQ(S_OK, g.Control()->put_FrameRate(-1.0f));
    ASSERT_EQ(S_OK, g.Connect());
    ASSERT_EQ(S_OK, g.Run());
    // The rate is read once the graph runs, so the baseline already includes whatever connecting
    // and starting did to it. The later comparison can be exact because nothing may write the
    // value in between.
    float frameRate = 0;
    g.Control()->get_FrameRate(&frameRate);
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(S_OK, g.EncoderOut()->ConnectionMediaType(&connected));
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(S_OK, g.Push(i));
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(S_OK, g.EncoderOut()->EnumMediaTypes(types.Out()));
        AM_MEDIA_TYPE* type = nullptr;
        while (types->Next(1, &type, nullptr) == S_OK) {
            g.EncoderOut()->QueryAccept(type);
            DeleteMediaType(type);
        }
        g.EncoderIn()->QueryAccept(&g.Input());
    }
    ASSERT_TRUE(g.Finish());
    float after = 0;
    g.Control()->get_FrameRate(&after);
    EXPECT_EQ(frameRate, after) << "the settings keep their value";
    const auto samples = g.Sink()->Samples();
    ASSERT_EQ(12u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(static_cast<REFERENCE_TIME>(i) * kFrameDuration, samples[i].start);
    // ConnectionMediaType hands the caller its own format block, which has to be freed here.
    FreeMediaTypeContents(&connected);
}

}  // namespace
}  // namespace encodertest

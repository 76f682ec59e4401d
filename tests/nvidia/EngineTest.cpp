// The NVENC engine through a test front end: states, sequence header,
// start and stop, delivery, flush, end of stream and the failure paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "H264ByteStream.h"

#include "EngineTestFixture.h"
#include "SharedLock.h"
#include "ThreadBreakpoint.h"
#include "watchdog.h"

namespace {

using testsupport::RunWithWatchdog;

// Deliveries happen on the engine's output thread.
bool WaitForDeliveries(FakeOwner& owner, size_t count) {
    for (int i = 0; i < 2000 && owner.DeliveredCount() < count; ++i) Sleep(1);
    return owner.DeliveredCount() >= count;
}

int NalType(const std::vector<BYTE>& bytes, size_t start) { return bytes[start] & 0x1F; }

// NAL unit types of an Annex B access unit, in order.
std::vector<int> NalTypes(const std::vector<BYTE>& bytes) {
    std::vector<int> types;
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) types.push_back(NalType(bytes, i + 3));
    return types;
}

TEST_F(NvencEngineTest, SequenceHeaderOfANewSessionInitialisesTheEncoder) {
    ASSERT_EQ(S_OK, Create());
    EXPECT_EQ(0, engine->State());
    ASSERT_EQ(S_OK, Configure());
    EXPECT_EQ(2, engine->State()) << "a new configuration initialises the encoder";
    // A new device opens a new session whose encoder is not initialised yet.
    ASSERT_EQ(S_OK, engine->SetDesiredGPU(0));
    EXPECT_EQ(0, engine->State());
    CBuffer header;
    ASSERT_EQ(S_OK, engine->GetSeqBuffer(&header));
    EXPECT_EQ(2, engine->State());
    const std::vector<BYTE> bytes(header.Data(), header.Data() + header.Length());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 1}), std::vector<BYTE>(bytes.begin(), bytes.begin() + 4));
    EXPECT_EQ((std::vector<int>{7, 8}), NalTypes(bytes));
    EXPECT_EQ(1, Calls("nvEncGetSequenceParams"));
    EXPECT_EQ(2, Calls("nvEncInitializeEncoder"));
    EXPECT_EQ(E_POINTER, engine->GetSeqBuffer(nullptr));
}

TEST_F(NvencEngineTest, ASequenceHeaderAbove512BytesTakesASecondCall) {
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, Configure());
    drivers.nvencSetSequenceHeaderSize(700);
    CBuffer header;
    ASSERT_EQ(S_OK, engine->GetSeqBuffer(&header));
    EXPECT_EQ(700, header.Length());
    EXPECT_EQ(2, Calls("nvEncGetSequenceParams"));
    EXPECT_EQ((std::vector<int>{7, 8, 12}), NalTypes(std::vector<BYTE>(header.Data(), header.Data() + header.Length())));
}

TEST_F(NvencEngineTest, SameSettingsTwiceDoNotInitialiseAgainButAChangeDoes) {
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, Configure());
    CBuffer header;
    ASSERT_EQ(S_OK, engine->GetSeqBuffer(&header));
    EXPECT_EQ(S_OK, engine->ApplySettings(&settings, kNvencOutputStartCodes, &input, nullptr));
    EXPECT_EQ(1, Calls("nvEncInitializeEncoder"));
    settings.QualityFactor = 20;
    EXPECT_EQ(S_OK, engine->ApplySettings(&settings, kNvencOutputStartCodes, &input, nullptr));
    EXPECT_EQ(2, Calls("nvEncInitializeEncoder"));
    EXPECT_EQ(2, Calls("nvEncOpenEncodeSessionEx")) << "a new configuration opens a new session";
    // A bad type clears the configuration: the next good one initialises.
    CMediaType bad = input;
    bad.cbFormat = 4;
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->ApplySettings(&settings, kNvencOutputStartCodes, &bad, nullptr));
    EXPECT_EQ(S_OK, engine->ApplySettings(&settings, kNvencOutputStartCodes, &input, nullptr));
    EXPECT_EQ(2, Calls("nvEncInitializeEncoder")) << "equal to the applied configuration";
}

// From the settings record to what NVENC is initialised with.
TEST_F(NvencEngineTest, SettingsReachTheEncoderAsTheMappingSays) {
    const struct {
        const char* what;
        void (*change)(H264EncoderSettings*);
        int kind;
        void (*check)(const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG&);
    } cases[] = {
        {"baseline with rate control",
         [](H264EncoderSettings* s) {
             s->OutputFormat = 6;
             s->EnableRateControl = 1;
             s->BitRate = 5000000;
             s->IFrameInterval = 12;
             s->PFrameInterval = 2;
             s->IFrameIntervalUnit = 0;
             s->FrameRate = 29.97f;
         },
         kNvencOutputStartCodes,
         [](const NV_ENC_INITIALIZE_PARAMS& p, const NV_ENC_CONFIG& c) {
             EXPECT_TRUE(IsEqualGUID(NV_ENC_H264_PROFILE_BASELINE_GUID, c.profileGUID));
             EXPECT_EQ(NV_ENC_PARAMS_RC_CBR, c.rcParams.rateControlMode);
             EXPECT_EQ(4700000u, c.rcParams.averageBitRate);
             EXPECT_EQ(5000000u, c.rcParams.maxBitRate);
             EXPECT_EQ(34u, c.gopLength);
             EXPECT_EQ(34u, c.h264Config.idrPeriod);
             EXPECT_EQ(1, c.frameIntervalP) << "no B frames in Baseline";
             EXPECT_EQ(30000u, p.frameRateNum);
             EXPECT_EQ(1001u, p.frameRateDen);
         }},
        {"main, constant quality, CAVLC, field pairs, RTP",
         [](H264EncoderSettings* s) {
             s->QualityFactor = 22;
             s->SymbolMode = 0;
             s->EnableSuperCompression = 1;
             s->PFrameInterval = 1;
         },
         kNvencOutputRtp,
         [](const NV_ENC_INITIALIZE_PARAMS& p, const NV_ENC_CONFIG& c) {
             EXPECT_TRUE(IsEqualGUID(NV_ENC_H264_PROFILE_MAIN_GUID, c.profileGUID));
             EXPECT_EQ(NV_ENC_PARAMS_RC_CONSTQP, c.rcParams.rateControlMode);
             EXPECT_EQ(22u, c.rcParams.constQP.qpIntra);
             EXPECT_EQ(static_cast<uint32_t>(NV_ENC_H264_ENTROPY_CODING_MODE_CAVLC), c.h264Config.entropyCodingMode);
             EXPECT_EQ(NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD, c.frameFieldMode);
             EXPECT_EQ(2, c.frameIntervalP);
             EXPECT_EQ(kNvEncSliceModeMbRows, c.h264Config.sliceMode) << "one slice per macroblock row";
             EXPECT_EQ(25u, p.frameRateNum) << "the input's 400000 x 100 ns";
             EXPECT_EQ(1u, p.frameRateDen);
             EXPECT_EQ(64u, p.encodeWidth);
             EXPECT_EQ(48u, p.encodeHeight);
         }},
    };
    for (const auto& c : cases) {
        NvencEngineTest::TearDown();
        FillDefaultSettings(&settings);
        c.change(&settings);
        ASSERT_EQ(S_OK, Create());
        ASSERT_EQ(S_OK, Configure(c.kind)) << c.what;
        NV_ENC_INITIALIZE_PARAMS params;
        NV_ENC_CONFIG config;
        ASSERT_TRUE(drivers.nvencGetInitializeParams(&params, &config));
        SCOPED_TRACE(c.what);
        c.check(params, config);
    }
}

TEST_F(NvencEngineTest, InputTypes) {
    ASSERT_EQ(S_OK, Create());
    for (DWORD fourcc : {kFourccI420, kFourccIYUV, kFourccYV12, kFourccNV12}) {
        const CMediaType type = PlanarVideoType(fourcc, kWidth, kHeight);
        EXPECT_EQ(S_OK, engine->CheckInputType(&type));
        EXPECT_EQ(S_OK, engine->SetMediaType(0, &type, &settings, nullptr));
    }
    const CMediaType yuy2 = PlanarVideoType(kFourccYUY2, kWidth, kHeight);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->CheckInputType(&yuy2));
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->SetMediaType(0, &yuy2, &settings, nullptr));
    CMediaType audio = input;
    audio.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(E_INVALIDARG, engine->CheckInputType(&audio));
    EXPECT_EQ(S_OK, engine->SetMediaType(1, &yuy2, &settings, nullptr)) << "the output direction is not the engine's";
}

// Every input layout reaches the encoder as the same NV12 surface, also when
// the source has more rows than the coded picture (50 rows, 48 coded).
TEST_F(NvencEngineTest, InputLayoutsGiveTheSamePictures) {
    std::vector<std::vector<DeliveredSample>> runs;
    for (DWORD fourcc : {kFourccI420, kFourccIYUV, kFourccYV12, kFourccNV12}) {
        NvencEngineTest::TearDown();
        FakeOwner runOwner;
        HRESULT hr = S_OK;
        engine.reset(new CUDANvenc(&runOwner, &hr));
        ASSERT_EQ(S_OK, hr);
        input = PlanarVideoType(fourcc, 64, -50);
        ASSERT_EQ(S_OK, Configure());
        EXPECT_EQ(48, engine->Config().height);
        EXPECT_EQ(50, engine->SourceHeight());
        ASSERT_EQ(S_OK, engine->StartStreaming());
        for (int i = 0; i < 2; ++i) {
            const std::vector<BYTE> picture = InLayout(PatternPicture(64, 50, i), 64, 50, fourcc);
            MemorySample* sample = new MemorySample(picture.size());
            sample->m_data = picture;
            sample->SetActualDataLength(static_cast<LONG>(picture.size()));
            EXPECT_EQ(S_OK, engine->Receive(sample));
            sample->Release();
        }
        ASSERT_EQ(S_OK, engine->EndOfStream());
        engine->StopStreaming();
        engine.reset();
        runs.push_back(runOwner.Delivered());
    }
    for (size_t k = 1; k < runs.size(); ++k) {
        ASSERT_EQ(runs[0].size(), runs[k].size());
        for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_EQ(runs[0][i].bytes, runs[k][i].bytes) << "layout " << k << " picture " << i;
    }
}

// The output thread still runs for a moment after it answers the last
// request (it leaves the reply's lock, ends its COM apartment): the engine
// must not be gone before the thread is, or those last steps write into
// freed memory (seen as a stray decrement in the next engine's output and
// as a crash in LeaveCriticalSection).
TEST_F(NvencEngineTest, TheOutputThreadHasEndedWhenTheEngineIsGone) {
    for (int round = 0; round < 20; ++round) {
        Start();
        ASSERT_EQ(S_OK, Send(0));
        ASSERT_EQ(S_OK, engine->EndOfStream());
        engine->StopStreaming();
        HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, engine->ThreadId());
        ASSERT_NE(nullptr, thread) << round;
        engine.reset();
        const DWORD state = WaitForSingleObject(thread, 0);
        CloseHandle(thread);
        ASSERT_EQ(WAIT_OBJECT_0, state) << "round " << round << ": the output thread outlives its engine";
    }
}

// The precision time stamp goes into a copy of the access unit, and the
// result must still fit the output sample.
TEST_F(NvencEngineTest, PrecisionTimeStampsAreBoundedByTheOutputSample) {
    CPrecisionTimeStampHelperH264 helper;
    helper.m_bEnable = VARIANT_TRUE;
    ASSERT_EQ(S_OK, helper.m_writer.StartStreaming(1, 1000000000000000LL));
    // The size of the first access unit without a stamp.
    Start();
    ASSERT_EQ(S_OK, Send(0));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    engine->StopStreaming();
    const size_t unstamped = owner.Delivered().at(0).bytes.size();
    const struct {
        size_t sampleSize;
        HRESULT expected;
    } cases[] = {{unstamped + 64, S_OK}, {unstamped + 8, VFW_E_BUFFER_OVERFLOW}};
    for (const auto& c : cases) {
        NvencEngineTest::TearDown();
        FakeOwner runOwner;
        runOwner.sampleSize = c.sampleSize;
        HRESULT hr = S_OK;
        engine.reset(new CUDANvenc(&runOwner, &hr));
        ASSERT_EQ(S_OK, engine->SetMediaType(0, &input, &settings, &helper));
        ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kNvencOutputStartCodes, &input, &helper));
        ASSERT_EQ(S_OK, engine->StartStreaming());
        hr = Send(0);
        // The end of stream returns once every pair is back: the output
        // side's verdict is in by then.
        EXPECT_EQ(S_OK, engine->EndOfStream());
        if (hr == S_OK) hr = Send(1);
        engine->StopStreaming();
        engine.reset();
        if (c.expected == S_OK) {
            ASSERT_GE(runOwner.DeliveredCount(), 1u);
            const std::vector<BYTE> bytes = runOwner.Delivered()[0].bytes;
            EXPECT_GT(bytes.size(), unstamped + 30);
            EXPECT_NE(bytes.end(), std::search(bytes.begin(), bytes.end(), kTimeStampSeiUuid, kTimeStampSeiUuid + 16));
        } else {
            EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, hr);
            EXPECT_EQ(0u, runOwner.DeliveredCount());
        }
    }
}

TEST_F(NvencEngineTest, EveryStartBeginsWithAnIdrPictureAndSampleTimesFollowTheInput) {
    Start();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    ASSERT_EQ(S_OK, engine->StopStreaming());
    ASSERT_EQ(S_OK, engine->StartStreaming());
    for (int i = 3; i < 5; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    engine->StopStreaming();

    const std::vector<TestNvEncPicture> pictures = drivers.NvEncPictures();
    ASSERT_EQ(5u, pictures.size());
    const bool forced[5] = {true, false, false, true, false};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(forced[i], (pictures[i].encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) != 0) << "picture " << i;
    const std::vector<DeliveredSample> out = owner.Delivered();
    ASSERT_EQ(5u, out.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(i * 400000LL, out[i].start) << i;
        EXPECT_EQ((i + 1) * 400000LL, out[i].stop) << i;
        EXPECT_EQ(forced[i], out[i].sync) << i;
        EXPECT_EQ(9, NalType(out[i].bytes, 4)) << "an access unit delimiter first";
    }
    EXPECT_EQ((std::vector<int>{9, 7, 8, 5}), NalTypes(out[0].bytes));
    EXPECT_EQ((std::vector<int>{9, 1}), NalTypes(out[1].bytes));
}

TEST_F(NvencEngineTest, SyncPointsExactlyOnIdrPictures) {
    settings.IFrameInterval = 3;
    Start();
    for (int i = 0; i < 7; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    const std::vector<TestNvEncPicture> pictures = drivers.NvEncPictures();
    const std::vector<DeliveredSample> out = owner.Delivered();
    ASSERT_EQ(7u, out.size());
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(i % 3 == 0, out[i].sync) << i;
        EXPECT_EQ(pictures[i].pictureType == NV_ENC_PIC_TYPE_IDR, out[i].sync) << i;
    }
}

TEST_F(NvencEngineTest, WithBFramesSamplesCarryTheTimesInSubmissionOrder) {
    settings.PFrameInterval = 2;
    settings.IFrameIntervalUnit = 0;
    settings.IFrameInterval = 12;
    Start();
    for (int i = 0; i < 8; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    const std::vector<DeliveredSample> out = owner.Delivered();
    ASSERT_EQ(8u, out.size()) << "every held picture comes out at the end of stream";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(i * 400000LL, out[i].start) << i;
    EXPECT_EQ(6, Calls("nvEncCreateInputBuffer")) << "B frames + 4 buffer pairs";
}

TEST_F(NvencEngineTest, AnEmptyStreamEndsAtOnce) {
    Start();
    const DWORD before = GetTickCount();
    EXPECT_EQ(S_OK, engine->EndOfStream());
    EXPECT_LT(GetTickCount() - before, 150u) << "nothing to drain, nothing to wait for";
    EXPECT_EQ(0, Calls("nvEncEncodePicture"));
    // A second end of stream after a drained one ends at once too.
    ASSERT_EQ(S_OK, Send(0));
    EXPECT_EQ(S_OK, engine->EndOfStream());
    EXPECT_EQ(S_OK, engine->EndOfStream());
    EXPECT_EQ(1u, owner.DeliveredCount());
    // Frames after an end of stream find free buffers again.
    EXPECT_EQ(S_OK, engine->NewSegment(0, 0));
    for (int i = 1; i < 8; ++i) ASSERT_EQ(S_OK, Send(i));
    EXPECT_EQ(S_OK, engine->EndOfStream());
    EXPECT_EQ(8u, owner.DeliveredCount());
}

TEST_F(NvencEngineTest, AnEndOfStreamThatIsNeverConfirmedIsAFailure) {
    Start();
    ASSERT_EQ(S_OK, Send(0));
    drivers.nvencHoldCompletions(1);
    ASSERT_EQ(S_OK, Send(1));
    EXPECT_EQ(E_UNEXPECTED, engine->EndOfStream());
    drivers.nvencHoldCompletions(0);
    engine->StopStreaming();
}

TEST_F(NvencEngineTest, FlushBeforeAnyFrameKeepsTheEngineAndRefusesInputUntilItEnds) {
    Start();
    EXPECT_EQ(S_OK, engine->BeginFlush());
    EXPECT_EQ(S_FALSE, Send(0));
    EXPECT_EQ(0, Calls("nvEncEncodePicture"));
    EXPECT_EQ(1, Calls("nvEncRegisterAsyncEvent") / 5) << "no restart";
    EXPECT_EQ(S_OK, engine->EndFlush());
    EXPECT_EQ(S_OK, Send(1));
    // After a frame the flush restarts the engine, which ends the flushing.
    EXPECT_EQ(S_OK, engine->BeginFlush());
    EXPECT_EQ(2, Calls("nvEncRegisterAsyncEvent") / 5) << "restarted";
    EXPECT_EQ(S_OK, Send(2));
    EXPECT_EQ(S_OK, engine->EndOfStream());
    const std::vector<TestNvEncPicture> pictures = drivers.NvEncPictures();
    ASSERT_EQ(2u, pictures.size());
    EXPECT_NE(0u, pictures[1].encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) << "the restart begins with an IDR picture";
}

TEST_F(NvencEngineTest, ARefusedDeliveryStopsTheInputInsteadOfFillingEveryBuffer) {
    RunWithWatchdog("refused delivery", 20000, [&] {
        Start();
        owner.deliverResult = S_FALSE;
        const HRESULT first = Send(0);  // the refusal may already show here
        ASSERT_TRUE(first == S_OK || first == S_FALSE) << std::hex << first;
        ASSERT_TRUE(WaitForDeliveries(owner, 1));
        ASSERT_EQ(S_FALSE, Send(1)) << "downstream wants no more";
        // However much is sent, nothing blocks and nothing more is coded.
        for (int i = 2; i < 20; ++i) EXPECT_EQ(S_FALSE, Send(i));
        EXPECT_EQ(1, Calls("nvEncEncodePicture"));
        EXPECT_EQ(S_OK, engine->EndOfStream());
        // A new segment takes input again.
        owner.deliverResult = S_OK;
        EXPECT_EQ(S_OK, engine->NewSegment(0, 0));
        for (int i = 20; i < 30; ++i) ASSERT_EQ(S_OK, Send(i));
        EXPECT_EQ(S_OK, engine->EndOfStream());
        EXPECT_EQ(11u, owner.DeliveredCount());
        engine->StopStreaming();
    });
}

TEST_F(NvencEngineTest, AFailedDeliveryIsStickyUntilTheNextSegment) {
    Start();
    owner.deliverResult = E_FAIL;
    const HRESULT first = Send(0);
    ASSERT_TRUE(first == S_OK || first == E_FAIL) << std::hex << first;
    ASSERT_TRUE(WaitForDeliveries(owner, 1));
    EXPECT_EQ(E_FAIL, Send(1));
    EXPECT_EQ(E_FAIL, Send(2));
    owner.deliverResult = S_OK;
    EXPECT_EQ(S_OK, engine->NewSegment(0, 0));
    EXPECT_EQ(S_OK, Send(3));
    EXPECT_EQ(S_OK, engine->EndOfStream());
    ASSERT_EQ(2u, owner.DeliveredCount()) << "the failed one is counted, the refused ones never coded";
    EXPECT_EQ(3 * 400000LL, owner.Delivered()[1].start) << "the times of the frame that was coded";
}

TEST_F(NvencEngineTest, NoOutputSampleIsAFailureOfTheStream) {
    Start();
    owner.initializeResult = VFW_E_NOT_COMMITTED;
    const HRESULT first = Send(0);
    ASSERT_TRUE(first == S_OK || first == FakeOwner::kPendingErrorMarker) << std::hex << first;
    for (int i = 0; i < 2000 && owner.pendingErrors.empty(); ++i) Sleep(1);
    EXPECT_EQ(FakeOwner::kPendingErrorMarker, Send(1));
    ASSERT_EQ(1u, owner.pendingErrors.size());
    EXPECT_EQ(VFW_E_NOT_COMMITTED, owner.pendingErrors[0]);
    engine->StopStreaming();
}

TEST_F(NvencEngineTest, FailedSubmissionsAreFailuresAndDoNotStallTheEngine) {
    RunWithWatchdog("failed submissions", 20000, [&] {
        Start();
        drivers.nvencFailCall("nvEncEncodePicture", 2, NV_ENC_ERR_GENERIC);
        drivers.nvencFailCall("nvEncLockInputBuffer", 4, NV_ENC_ERR_INVALID_PARAM);
        for (int i = 0; i < 16; ++i) {
            const HRESULT expected = i == 1 || i == 3 ? E_FAIL : S_OK;
            EXPECT_EQ(expected, Send(i)) << i;
        }
        // A sample shorter than its picture is refused the same way.
        EXPECT_EQ(VFW_E_BUFFER_UNDERFLOW, Send(16, kWidth * kHeight));
        ASSERT_EQ(S_OK, Send(17));
        EXPECT_EQ(S_OK, engine->EndOfStream());
        const std::vector<DeliveredSample> out = owner.Delivered();
        ASSERT_EQ(15u, out.size());
        // Every delivered sample keeps its own frame's times.
        const int coded[15] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};
        for (int k = 0; k < 15; ++k) EXPECT_EQ(coded[k] * 400000LL, out[k].start) << k;
        engine->StopStreaming();
    });
}

TEST_F(NvencEngineTest, AnAccessUnitLargerThanTheSampleFailsTheStreamWithoutOverrun) {
    owner.sampleSize = 64;
    Start();
    // The failure shows at this frame or a later one, once the output side met it.
    HRESULT hr = S_OK;
    for (int i = 0; i < 200 && hr == S_OK; ++i) {
        hr = Send(i);
        Sleep(1);
    }
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, hr);
    EXPECT_EQ(0u, owner.DeliveredCount());
    engine->StopStreaming();
}

TEST_F(NvencEngineTest, LengthPrefixedOutput) {
    Start(kNvencOutputLengthPrefixed);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    const std::vector<DeliveredSample> out = owner.Delivered();
    ASSERT_EQ(2u, out.size());
    for (const DeliveredSample& sample : out) {
        std::vector<int> types;
        size_t i = 0;
        while (i + 4 <= sample.bytes.size()) {
            const size_t n = (size_t(sample.bytes[i]) << 24) | (size_t(sample.bytes[i + 1]) << 16) |
                             (size_t(sample.bytes[i + 2]) << 8) | sample.bytes[i + 3];
            ASSERT_GT(n, 0u);
            ASSERT_LE(i + 4 + n, sample.bytes.size());
            types.push_back(sample.bytes[i + 4] & 0x1F);
            i += 4 + n;
        }
        EXPECT_EQ(sample.bytes.size(), i);
        EXPECT_EQ(9, types[0]);
    }
}

TEST_F(NvencEngineTest, RtpOutputOnePacketPerSampleWithTheAccessUnitsTimes) {
    settings.MaxRtpPacketLength = 200;
    settings.RtpPayloadType = 96;
    settings.RtpSynchronizationSourceIdentifier = 0x12345678;
    Start(kNvencOutputRtp);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, Send(i));
    ASSERT_EQ(S_OK, engine->EndOfStream());
    engine->StopStreaming();
    const std::vector<DeliveredSample> out = owner.Delivered();
    ASSERT_GT(out.size(), 3u);
    int accessUnits = 0;
    DWORD previousStamp = 0;
    for (size_t k = 0; k < out.size(); ++k) {
        const DeliveredSample& p = out[k];
        ASSERT_GE(p.bytes.size(), 13u);
        EXPECT_LE(p.bytes.size(), 200u);
        EXPECT_EQ(0x80, p.bytes[0]);
        EXPECT_EQ(96, p.bytes[1] & 0x7F);
        EXPECT_EQ(0x12345678u, DWORD(p.bytes[8]) << 24 | DWORD(p.bytes[9]) << 16 | DWORD(p.bytes[10]) << 8 | p.bytes[11]);
        EXPECT_NE(9, p.bytes[12] & 0x1F) << "delimiters are not sent";
        const DWORD stamp = DWORD(p.bytes[4]) << 24 | DWORD(p.bytes[5]) << 16 | DWORD(p.bytes[6]) << 8 | p.bytes[7];
        EXPECT_EQ(accessUnits * 400000LL, p.start) << "packet " << k;
        EXPECT_EQ(accessUnits == 0, p.sync) << "packet " << k;
        if (k > 0) {
            if (out[k - 1].start != p.start) {
                EXPECT_NE(previousStamp, stamp) << "each access unit has its own RTP time";
            } else {
                EXPECT_EQ(previousStamp, stamp);
            }
        }
        previousStamp = stamp;
        if (p.bytes[1] & 0x80) ++accessUnits;  // the marker ends an access unit
    }
    EXPECT_EQ(3, accessUnits);
}

// Stops the engine while the streaming thread waits for a free buffer pair,
// many times over: the streaming thread leaves with VFW_E_STATE_CHANGED and
// nothing deadlocks.
TEST_F(NvencEngineTest, StopWhileReceiveWaitsForAFreeBufferNeverDeadlocks) {
    RunWithWatchdog("stop while Receive waits", 120000, [&] {
        width = height = 16;  // small pictures
        Start();
        engine->StopStreaming();
        // Completions stay held throughout; each restart drops the last run's.
        drivers.nvencHoldCompletions(1);
        // One streaming thread for all iterations: it sends the frame that
        // finds no free pair whenever it is told to.
        HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        std::atomic<bool> quit{false};
        std::atomic<HRESULT> blocked{S_OK};
        std::thread streaming([&] {
            while (WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0 && !quit) {
                blocked = Send(4);
                SetEvent(done);
            }
        });
        // However the loop ends, the streaming thread is freed and joined: a
        // failed assertion must be reported, not end the program through a
        // std::thread destroyed while joinable.
        struct EndStreaming {
            std::function<void()> end;
            ~EndStreaming() { end(); }
        } endStreaming{[&] {
            engine->StopStreaming();
            quit = true;
            SetEvent(go);
            streaming.join();
            CloseHandle(go);
            CloseHandle(done);
        }};
        int stoppedInWait = 0;
        for (int iteration = 0; iteration < 1000; ++iteration) {
            ASSERT_EQ(S_OK, engine->StartStreaming());
            for (int i = 0; i < 4; ++i) ASSERT_EQ(S_OK, Send(i)) << iteration;
            SetEvent(go);
            // Now and then the fifth frame has a moment to reach its wait.
            if (iteration % 4 == 0) Sleep(1);
            engine->StopStreaming();
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 10000)) << "the streaming thread stays blocked";
            if (blocked == FakeOwner::kPendingErrorMarker) ++stoppedInWait;
            ASSERT_TRUE(blocked == S_OK || blocked == FakeOwner::kPendingErrorMarker) << std::hex << blocked;
        }
        drivers.nvencHoldCompletions(0);
        EXPECT_GT(stoppedInWait, 400);
    });
}

DWORD WINAPI RunFunction(void* function) {
    (*static_cast<std::function<void()>*>(function))();
    return 0;
}

// A stop can run to its end after a Receive has passed the engine's first
// look at the stop flag and before it has the engine lock. That Receive, too,
// leaves through the pending error like every Receive that meets a stop: a
// plain VFW_E_WRONG_STATE would reach the filter as a failure of the stream,
// which the filter reports to the graph as an error. The window is a few
// instructions wide, so the streaming thread is held at the lock's entry.
TEST_F(NvencEngineTest, AStopBetweenTheStopCheckAndTheLockStillGivesThePendingError) {
    Start();
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HRESULT received = S_OK;
    std::function<void()> streamingThread = [&] {
        WaitForSingleObject(go, INFINITE);
        received = Send(0);
    };
    HANDLE streaming = CreateThread(nullptr, 0, RunFunction, &streamingThread, 0, nullptr);
    ASSERT_NE(nullptr, streaming);
    bool armed = false, reached = false;
    {
        // The first lock a Receive takes is the engine lock, shared.
        ThreadBreakpoint atTheLock(streaming, ThreadBreakpoint::EntryOf(&CSharedLock::AcquireShared));
        armed = atTheLock.Armed();
        SetEvent(go);
        reached = armed && atTheLock.WaitUntilReached(30000);
        if (reached) engine->StopStreaming();
    }  // the streaming thread goes on
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(streaming, 30000));
    CloseHandle(streaming);
    CloseHandle(go);
    if (!armed) GTEST_SKIP() << "this platform does not let a thread's debug registers be set";
    ASSERT_TRUE(reached) << "the Receive did not reach the engine lock";
    EXPECT_EQ(FakeOwner::kPendingErrorMarker, received) << std::hex << received;
}

// The output thread may be inside a delivery (holding the engine lock
// shared) when the stop comes.
TEST_F(NvencEngineTest, StopDuringADeliveryNeverDeadlocks) {
    RunWithWatchdog("stop during delivery", 30000, [&] {
        width = height = 16;
        Start();
        for (int iteration = 0; iteration < 200; ++iteration) {
            std::thread streaming([&] {
                for (int i = 0; i < 6; ++i)
                    if (Send(i) != S_OK) break;
            });
            Sleep(iteration % 3);
            engine->StopStreaming();
            streaming.join();
            ASSERT_EQ(S_OK, engine->StartStreaming());
        }
        engine->StopStreaming();
    });
}

}  // namespace

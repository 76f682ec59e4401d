// The NVENC session wrapper against the NVENC double: loading, the codec
// check, the encoder configuration as NVENC receives it, picture
// submission, output waits, and the ring of buffer pairs.

#include <gtest/gtest.h>

#include <vector>

#include "NvHWEncoder.h"
#include "NvidiaDrivers.h"
#include "nvidia/CudaDriverApi.h"

namespace {

// Apart from the ring test at the end, the tests build driver doubles, a CUDA context on them and
// a CNvHWEncoder on that context, then compare the wrapper's return codes with what the double
// recorded. The order matters: doubles, context, Initialize, CreateEncoder, and only then buffer
// pairs and pictures. Locals unwind the other way round, so pairs go before the session and the
// session before its context. BaseConfig supplies a configuration that CreateEncoder accepts, and
// the tests change single fields of it. The ring test needs no driver, only plain records.
NVENCSTATUS IgnoreOutput(BYTE*, uint32_t, NV_ENC_PIC_TYPE, void*) { return NV_ENC_SUCCESS; }

// Everything starts at zero, so the fields not set here, such as bFrames, sliceCount, cavlc and
// both bit rates, are 0. The "constant QP" row below expects these very numbers back, so a change
// here needs the same change there.
NvEncSessionConfig BaseConfig() {
    NvEncSessionConfig c = {};
    c.width = 64;
    c.height = 48;
    c.frameRateNum = 25;
    c.frameRateDen = 1;
    c.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
    c.constQP = 30;
    c.presetGUID = NV_ENC_PRESET_DEFAULT_GUID;
    c.profileGUID = NV_ENC_H264_PROFILE_MAIN_GUID;
    c.gopLength = 12;
    c.pictureStructure = 1;
    // CreateEncoder refuses a null callback, so even tests that never look at output need one.
    c.outputCallback = IgnoreOutput;
    return c;
}

// A CUDA context on the double's first device.
struct CudaContext {
    // Holds no reference to the doubles, but calls into them here and again in the destructor, so
    // NvidiaDrivers has to be declared before this object and outlive it.
    explicit CudaContext(NvidiaDrivers& drivers) {
        drivers.AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
        cuInit(0);
        cuCtxCreate_v2(&context, 0, 0);
    }
    ~CudaContext() {
        if (context) cuCtxDestroy_v2(context);
    }
    CUcontext context = nullptr;
};

// One buffer pair made through the wrapper.
struct Pair {
    // EXPECT_ is used because gtest's ASSERT_ returns from the function, which a constructor does
    // not allow. A failed step is reported and the construction goes on.
    Pair(CNvHWEncoder& encoder, uint32_t w, uint32_t h) : encoder(encoder) {
        record = {};
        EXPECT_EQ(NV_ENC_SUCCESS, encoder.NvEncCreateInputBuffer(w, h, &record.input.inputSurface));
        record.input.bufferFormat = NV_ENC_BUFFER_FORMAT_NV12_PL;
        // The size leaves room for a picture that does not compress: 64 x 48 x 2 is 6144 bytes,
        // while the NV12 picture itself takes 64 x 48 x 3 / 2 = 4608.
        EXPECT_EQ(NV_ENC_SUCCESS, encoder.NvEncCreateBitstreamBuffer(w * h * 2, &record.output.bitstreamBuffer));
        record.output.bitstreamBufferSize = w * h * 2;
        EXPECT_EQ(NV_ENC_SUCCESS, encoder.NvEncRegisterAsyncEvent(&record.output.hOutputEvent));
        record.output.waitForEvent = 1;
    }
    // Uses the encoder reference, so a Pair must be declared after its encoder and go before it.
    // The event is unregistered before its handle is closed, so that NVENC never holds a closed
    // handle.
    ~Pair() {
        encoder.NvEncDestroyInputBuffer(record.input.inputSurface);
        encoder.NvEncDestroyBitstreamBuffer(record.output.bitstreamBuffer);
        encoder.NvEncUnregisterAsyncEvent(record.output.hOutputEvent);
        CloseHandle(record.output.hOutputEvent);
    }
    CNvHWEncoder& encoder;
    EncodeIoBuffer record;
};

// Only the CUDA double is installed, so the context is real to the wrapper but there is no NVENC
// library to open a session with. CreateEncoder must then answer with an error of its own,
// although the configuration it gets is complete.
TEST(NvencSession, WithoutTheLibraryThereIsNoSession) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda});
    CudaContext cuda(drivers);
    CNvHWEncoder encoder;
    EXPECT_EQ(NV_ENC_ERR_OUT_OF_MEMORY, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
    EXPECT_FALSE(encoder.HasSession());
    const NvEncSessionConfig config = BaseConfig();
    EXPECT_EQ(NV_ENC_ERR_INVALID_CALL, encoder.CreateEncoder(&config));
}

TEST(NvencSession, OpensOnALiveContextAndChecksTheCodec) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvEnc});
    CudaContext cuda(drivers);
    {
        // The inner block ends the wrapper's life while the doubles and the context still exist,
        // so the session count can be read after its destructor has run.
        CNvHWEncoder encoder;
        ASSERT_EQ(NV_ENC_SUCCESS, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
        EXPECT_EQ(1, drivers.nvencOpenSessions());
        EXPECT_EQ(NV_ENC_SUCCESS, encoder.ValidateEncodeGUID(NV_ENC_CODEC_H264_GUID));
        // A codec GUID that the double does not offer at first. Once nvencSetCodecs makes it the
        // only codec, H.264 is refused in its turn, which shows that the answer comes from the
        // codecs NVENC reports and not from a fixed comparison.
        static const GUID kOtherCodec = {0x790CDC88, 0x4522, 0x4D7B, {0x94, 0x25, 0xBD, 0xA9, 0x97, 0x5F, 0x76, 0x03}};
        EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, encoder.ValidateEncodeGUID(kOtherCodec));
        drivers.nvencSetCodecs(&kOtherCodec, 1);
        EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, encoder.ValidateEncodeGUID(NV_ENC_CODEC_H264_GUID));
        EXPECT_EQ(0, drivers.nvencLiveObjects());
        // A second Initialize closes the first session instead of leaving it.
        ASSERT_EQ(NV_ENC_SUCCESS, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
        EXPECT_EQ(1, drivers.nvencOpenSessions());
    }
    // A session whose encoder never initialised still goes with the wrapper.
    EXPECT_EQ(0, drivers.nvencOpenSessions());
    // Read after the wrapper is gone, so that misuse while closing the session would show up too.
    EXPECT_EQ("", drivers.NvEncViolations());
}

// In each row, change edits a fresh BaseConfig and check looks at the structures the double
// received. Both are plain function pointers, so the lambdas cannot capture anything, and the
// row's name reaches failure messages through SCOPED_TRACE.
TEST(NvencSession, EncoderConfigurationAsNvencReceivesIt) {
    const struct {
        const char* what;
        void (*change)(NvEncSessionConfig*);
        void (*check)(const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG&);
    } cases[] = {
        {"constant QP",
         [](NvEncSessionConfig*) {},
         [](const NV_ENC_INITIALIZE_PARAMS& p, const NV_ENC_CONFIG& c) {
             EXPECT_TRUE(IsEqualGUID(p.encodeGUID, NV_ENC_CODEC_H264_GUID));
             EXPECT_TRUE(IsEqualGUID(p.presetGUID, NV_ENC_PRESET_DEFAULT_GUID));
             EXPECT_EQ(64u, p.encodeWidth);
             EXPECT_EQ(48u, p.encodeHeight);
             EXPECT_EQ(64u, p.darWidth);
             EXPECT_EQ(48u, p.darHeight);
             EXPECT_EQ(64u, p.maxEncodeWidth);
             EXPECT_EQ(48u, p.maxEncodeHeight);
             EXPECT_EQ(25u, p.frameRateNum);
             EXPECT_EQ(1u, p.frameRateDen);
             EXPECT_EQ(1u, p.enableEncodeAsync);
             EXPECT_EQ(1u, p.enablePTD);
             EXPECT_EQ(0u, p.reportSliceOffsets);
             EXPECT_EQ(0u, p.enableSubFrameWrite);
             EXPECT_EQ(12u, c.gopLength);
             // The IDR period follows gopLength, here 12 and in the field row 34, so each new
             // group of pictures starts with an IDR picture.
             EXPECT_EQ(12u, c.h264Config.idrPeriod);
             // The distance between P pictures is bFrames + 1: 0 gives 1 here, and 2 gives 3 in
             // the field row.
             EXPECT_EQ(1, c.frameIntervalP);
             EXPECT_EQ(NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME, c.frameFieldMode);
             EXPECT_EQ(NV_ENC_MV_PRECISION_QUARTER_PEL, c.mvPrecision);
             EXPECT_EQ(NV_ENC_PARAMS_RC_CONSTQP, c.rcParams.rateControlMode);
             EXPECT_EQ(30u, c.rcParams.constQP.qpInterP);
             EXPECT_EQ(30u, c.rcParams.constQP.qpInterB);
             EXPECT_EQ(30u, c.rcParams.constQP.qpIntra);
             EXPECT_EQ(1u, c.h264Config.chromaFormatIDC);
             EXPECT_EQ(1u, c.h264Config.outputAUD);
             EXPECT_EQ(1u, c.h264Config.repeatSPSPPS);
             // The wrapper starts from the preset's configuration and overwrites only what the
             // session configuration asks for. With sliceCount and cavlc at 0, slicing and entropy
             // coding keep the preset's values.
             EXPECT_EQ(0u, c.h264Config.sliceMode) << "the preset's";
             EXPECT_EQ(1u, c.h264Config.entropyCodingMode) << "the preset's";
             EXPECT_TRUE(IsEqualGUID(c.profileGUID, NV_ENC_H264_PROFILE_MAIN_GUID));
         }},
        {"constant bit rate",
         [](NvEncSessionConfig* c) {
             c->rateControlMode = NV_ENC_PARAMS_RC_CBR;
             c->averageBitRate = 4700000;
             c->maxBitRate = 5000000;
         },
         [](const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG& c) {
             EXPECT_EQ(NV_ENC_PARAMS_RC_CBR, c.rcParams.rateControlMode);
             EXPECT_EQ(4700000u, c.rcParams.averageBitRate);
             EXPECT_EQ(5000000u, c.rcParams.maxBitRate);
             EXPECT_EQ(0u, c.rcParams.vbvBufferSize);
             EXPECT_EQ(0u, c.rcParams.vbvInitialDelay);
             // BaseConfig still carries constQP 30, so reading 28 proves that the wrapper leaves
             // the QPs alone under rate control.
             EXPECT_EQ(28u, c.rcParams.constQP.qpInterP) << "the preset's QPs stay";
         }},
        {"rate-control mode without rates is constant QP",
         [](NvEncSessionConfig* c) { c->rateControlMode = NV_ENC_PARAMS_RC_CBR; },
         [](const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG& c) {
             EXPECT_EQ(NV_ENC_PARAMS_RC_CONSTQP, c.rcParams.rateControlMode);
             // The preset's rate survives; a 0 here would mean the empty rates had been copied
             // over it.
             EXPECT_EQ(4000000u, c.rcParams.averageBitRate) << "the preset's";
         }},
        {"field pairs, two B frames, slices per row, CAVLC, the preset's profile",
         [](NvEncSessionConfig* c) {
             c->pictureStructure = 2;
             c->bFrames = 2;
             c->sliceCount = 3;
             c->cavlc = 1;
             // An all-zero profile GUID stands for no choice, so the preset's High profile must
             // come through instead of BaseConfig's Main.
             c->profileGUID = GUID{};
             c->gopLength = 34;
         },
         [](const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG& c) {
             EXPECT_EQ(NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD, c.frameFieldMode);
             EXPECT_EQ(3, c.frameIntervalP);
             EXPECT_EQ(kNvEncSliceModeMbRows, c.h264Config.sliceMode);
             // The mode counts macroblock rows per slice, so the value is 1 and not the sliceCount
             // of 3. At a height of 48 there are 48 / 16 = 3 rows, which makes three slices.
             EXPECT_EQ(1u, c.h264Config.sliceModeData);
             EXPECT_EQ(static_cast<uint32_t>(NV_ENC_H264_ENTROPY_CODING_MODE_CAVLC), c.h264Config.entropyCodingMode);
             EXPECT_TRUE(IsEqualGUID(c.profileGUID, NV_ENC_H264_PROFILE_HIGH_GUID)) << "the preset's";
             EXPECT_EQ(34u, c.h264Config.idrPeriod);
         }},
        {"one slice is the preset's slicing",
         [](NvEncSessionConfig* c) { c->sliceCount = 1; },
         [](const NV_ENC_INITIALIZE_PARAMS&, const NV_ENC_CONFIG& c) { EXPECT_EQ(0u, c.h264Config.sliceMode); }},
    };
    for (const auto& row : cases) {
        // New doubles, context and encoder for each row, so that no session or recorded parameter
        // carries over from the row before.
        NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvEnc});
        CudaContext cuda(drivers);
        CNvHWEncoder encoder;
        ASSERT_EQ(NV_ENC_SUCCESS, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
        NvEncSessionConfig config = BaseConfig();
        row.change(&config);
        ASSERT_EQ(NV_ENC_SUCCESS, encoder.CreateEncoder(&config)) << row.what;
        EXPECT_TRUE(encoder.IsEncoderInitialized());
        NV_ENC_INITIALIZE_PARAMS params;
        NV_ENC_CONFIG read;
        // Has to be an ASSERT: params and read are uninitialised, and check would compare garbage
        // if the double had nothing to give.
        ASSERT_TRUE(drivers.nvencGetInitializeParams(&params, &read));
        SCOPED_TRACE(row.what);
        row.check(params, read);
        EXPECT_EQ("", drivers.NvEncViolations());
    }
}

TEST(NvencSession, RefusesAnIncompleteConfiguration) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvEnc});
    CudaContext cuda(drivers);
    CNvHWEncoder encoder;
    ASSERT_EQ(NV_ENC_SUCCESS, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
    EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, encoder.CreateEncoder(nullptr));
    NvEncSessionConfig config = BaseConfig();
    config.width = 0;
    EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, encoder.CreateEncoder(&config));
    // Starts again from the full configuration; otherwise the width of 0 would cause the refusal
    // and hide the missing callback.
    config = BaseConfig();
    config.outputCallback = nullptr;
    EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, encoder.CreateEncoder(&config));
    EXPECT_FALSE(encoder.IsEncoderInitialized());
}

TEST(NvencSession, HeldBackPicturesCountAsAcceptedAndFailuresDoNot) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvEnc});
    CudaContext cuda(drivers);
    CNvHWEncoder encoder;
    ASSERT_EQ(NV_ENC_SUCCESS, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
    NvEncSessionConfig config = BaseConfig();
    // With two B pictures between P pictures, the second picture submitted is a B picture, which
    // NVENC holds back until a later reference picture arrives.
    config.bFrames = 2;
    ASSERT_EQ(NV_ENC_SUCCESS, encoder.CreateEncoder(&config));
    Pair first(encoder, 64, 48), second(encoder, 64, 48), third(encoder, 64, 48);
    // The first member set to 1 asks for an IDR picture, seen below as NV_ENC_PIC_FLAG_FORCEIDR. A
    // null command asks for nothing special.
    EncodeFrameCommand idr = {1};
    EXPECT_EQ(NV_ENC_SUCCESS, encoder.EncodeFrame(&first.record, &idr, 64, 48, 1));
    // The B picture comes back as NV_ENC_ERR_NEED_MORE_INPUT from NVENC.
    EXPECT_EQ(NV_ENC_SUCCESS, encoder.EncodeFrame(&second.record, nullptr, 64, 48, 1));
    EXPECT_EQ(2u, encoder.EncodeIndex());
    // Two pictures have been submitted, so the third call is the next one.
    drivers.nvencFailCall("nvEncEncodePicture", 3, NV_ENC_ERR_GENERIC);
    EXPECT_EQ(NV_ENC_ERR_GENERIC, encoder.EncodeFrame(&third.record, nullptr, 64, 48, 1));
    // A failed picture must not use up an index. The index also serves as the time stamp, 0 and 1
    // for the two accepted pictures, so counting the failure would leave a gap.
    EXPECT_EQ(2u, encoder.EncodeIndex());
    const std::vector<TestNvEncPicture> pictures = drivers.NvEncPictures();
    ASSERT_EQ(2u, pictures.size());
    EXPECT_EQ(static_cast<uint32_t>(NV_ENC_PIC_FLAG_FORCEIDR), pictures[0].encodePicFlags);
    EXPECT_EQ(0u, pictures[0].inputTimeStamp);
    EXPECT_EQ(1u, pictures[1].inputTimeStamp);
    EXPECT_EQ(NV_ENC_PIC_TYPE_B, pictures[1].pictureType);
    // The B picture is still held back here. Flushing ends the stream before the pairs are
    // destroyed on return and take its buffers with them.
    EXPECT_EQ(NV_ENC_SUCCESS, encoder.FlushEncoder(first.record.output.hOutputEvent));
}

// Record is static because NVENC output goes to a plain function pointer; it finds its log through
// callbackContext. The type starts as P, so an IDR read later must have been written by Record.
struct OutputLog {
    int calls = 0;
    uint32_t size = 0;
    NV_ENC_PIC_TYPE type = NV_ENC_PIC_TYPE_P;
    static NVENCSTATUS Record(BYTE*, uint32_t size, NV_ENC_PIC_TYPE type, void* context) {
        OutputLog* log = static_cast<OutputLog*>(context);
        ++log->calls;
        log->size = size;
        log->type = type;
        return NV_ENC_SUCCESS;
    }
};

TEST(NvencSession, OutputWaitEndsOnTheStopEventAndSkipsAbandonedPairs) {
    NvidiaDrivers drivers({NvidiaDriver::Cuda, NvidiaDriver::NvEnc});
    CudaContext cuda(drivers);
    CNvHWEncoder encoder;
    ASSERT_EQ(NV_ENC_SUCCESS, encoder.Initialize(cuda.context, NV_ENC_DEVICE_TYPE_CUDA));
    OutputLog log;
    NvEncSessionConfig config = BaseConfig();
    config.outputCallback = &OutputLog::Record;
    config.callbackContext = &log;
    ASSERT_EQ(NV_ENC_SUCCESS, encoder.CreateEncoder(&config));
    // A manual-reset event stays set after it has ended a wait, hence the ResetEvent before the
    // next ProcessOutput.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Pair pair(encoder, 64, 48);

    // Keeps the picture from completing, so that only the stop event can end the first wait.
    drivers.nvencHoldCompletions(1);
    EncodeFrameCommand idr = {1};
    ASSERT_EQ(NV_ENC_SUCCESS, encoder.EncodeFrame(&pair.record, &idr, 64, 48, 1));
    SetEvent(stop);
    // A stopped wait reports an error and delivers nothing, but does not use up the pair: once the
    // completion is let through, the same call on the same record delivers the picture.
    EXPECT_EQ(NV_ENC_ERR_GENERIC, encoder.ProcessOutput(&pair.record, stop));
    EXPECT_EQ(0, log.calls);
    ResetEvent(stop);
    drivers.nvencHoldCompletions(0);
    EXPECT_EQ(NV_ENC_SUCCESS, encoder.ProcessOutput(&pair.record, stop));
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ(NV_ENC_PIC_TYPE_IDR, log.type);
    EXPECT_GT(log.size, 0u);

    // An abandoned pair completes with nothing locked.
    pair.record.output.abandoned = 1;
    // No picture is in flight for this pair, so the test signals completion itself. The call count
    // then stays at 1, as the callback is skipped.
    SetEvent(pair.record.output.hOutputEvent);
    EXPECT_EQ(NV_ENC_SUCCESS, encoder.ProcessOutput(&pair.record, stop));
    EXPECT_EQ(1, log.calls);
    // A zeroed record has neither a bitstream buffer nor an event to wait for.
    EncodeIoBuffer empty = {};
    EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, encoder.ProcessOutput(&empty, stop));
    CloseHandle(stop);
    EXPECT_EQ("", drivers.NvEncViolations());
}

// GetAvailable hands out the next free record and makes it pending; GetPending returns the oldest
// pending one and frees it. The queue gives out pointers into the caller's array, so that array
// must outlive it.
TEST(NvencSession, BufferQueueHandsPairsOutAndBackInRingOrder) {
    EncodeIoBuffer records[3] = {};
    EncodeBufferQueue queue;
    ASSERT_TRUE(queue.Initialize(records, 3));
    EXPECT_EQ(nullptr, queue.GetPending());
    EXPECT_EQ(&records[0], queue.GetAvailable());
    EXPECT_EQ(&records[1], queue.GetAvailable());
    EXPECT_EQ(&records[0], queue.GetPending());
    EXPECT_EQ(&records[2], queue.GetAvailable());
    // Record 0 was freed by the GetPending above, so the ring wraps round to it. Now all three are
    // pending: no slot is kept empty to tell full from empty.
    EXPECT_EQ(&records[0], queue.GetAvailable());
    EXPECT_EQ(nullptr, queue.GetAvailable()) << "full";
    EXPECT_EQ(3u, queue.PendingCount());
    EXPECT_EQ(&records[1], queue.GetPending());
    EXPECT_EQ(&records[2], queue.GetPending());
    EXPECT_EQ(&records[0], queue.GetPending());
    EXPECT_EQ(nullptr, queue.GetPending()) << "empty";
    EXPECT_EQ(0u, queue.PendingCount());
    // Four records have been handed out by now, so without a restart the next would be record 1 (4
    // mod 3). Getting record 0 shows that Initialize resets the position as well as the size.
    ASSERT_TRUE(queue.Initialize(records, 2));
    EXPECT_EQ(&records[0], queue.GetAvailable());
}

}  // namespace

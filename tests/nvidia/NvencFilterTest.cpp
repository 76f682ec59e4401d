// The encoder filter of the product module with the NVENC engine over the
// runtime doubles: the times and sync points of its samples, the IDR
// picture that begins every run, the engine's sequence header in the output
// type, an empty stream, and the GPU members of IQVH264Encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineCodes.h"
#include "NvidiaDrivers.h"
#include "NvidiaFilterFixture.h"
#include "watchdog.h"

namespace nvidiafilter {
namespace {

using encodertest::InputKind;
using encodertest::InputType;
using encodertest::kFrameDuration;
using Bytes = std::vector<BYTE>;

std::string Narrow(BSTR text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
    return out;
}

class NvencFilter : public platformtest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_FALSE(AnyNvidiaRuntimeLoaded()) << "each case needs a process of its own";
        // NVCUVENC is there too: the filter takes NVENC when it has both.
        drivers_.reset(new NvidiaDrivers(
            {NvidiaDriver::Cuda, NvidiaDriver::NvApi, NvidiaDriver::NvEnc, NvidiaDriver::Nvcuvenc}));
    }
    void TearDown() override {
        // Every graph is gone: so are the engine's sessions and contexts,
        // and no call ever came on a dead context.
        EXPECT_EQ("", drivers_->NvEncViolations());
        EXPECT_EQ(0, drivers_->nvencOpenSessions());
        EXPECT_EQ(0, drivers_->cudaLiveContextCount());
        EXPECT_TRUE(drivers_->CuvencFrames().empty()) << "frames went to NVCUVENC";
        drivers_.reset();
        ComTest::TearDown();
    }
    NvidiaDrivers& Drivers() { return *drivers_; }

    // A graph on the NVENC engine, connected.
    void Connect(EncoderGraph* g, const CMediaType& input, LONG format, LONG iFrameInterval) {
        ASSERT_EQ(S_OK, g->Create(input));
        ASSERT_EQ(S_OK, UseNvidiaSettings(g->Control(), format, iFrameInterval));
        ASSERT_TRUE(HasNvidiaEngine(g->Control()));
        ASSERT_EQ(S_OK, g->Connect());
    }

    std::unique_ptr<NvidiaDrivers> drivers_;
};

TEST_F(NvencFilter, EveryStartBeginsWithAnIdrPictureAndSyncPointsAreExactlyTheIdrPictures) {
    Drivers().AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    testsupport::RunWithWatchdog("two runs through NVENC", 60000, [&] {
        EncoderGraph g;
        Connect(&g, InputType(InputKind::I420, 176, 144), H264FORMAT_STANDARD_H264, 5);
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(0, 7));
        ASSERT_TRUE(g.WaitForSamples(7));
        ASSERT_EQ(S_OK, g.Stop());
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(7, 7));
        ASSERT_TRUE(g.Finish());
        const auto samples = g.Sink()->Samples();
        ASSERT_EQ(14u, samples.size());
        std::vector<int> idr;
        for (int i = 0; i < 14; ++i) {
            EXPECT_EQ(S_OK, samples[i].timeResult) << i;
            EXPECT_EQ(i * kFrameDuration, samples[i].start) << i;
            EXPECT_EQ((i + 1) * kFrameDuration, samples[i].stop) << i;
            const bool isIdr = HasIdrSlice(samples[i].data, false);
            EXPECT_EQ(isIdr, samples[i].syncPoint) << i;
            if (isIdr) idr.push_back(i);
        }
        // A five-frame GOP, and the second run starts at frame 7 with one.
        EXPECT_EQ((std::vector<int>{0, 5, 7, 12}), idr);
        const auto pictures = Drivers().NvEncPictures();
        ASSERT_EQ(14u, pictures.size());
        for (int k = 0; k < 14; ++k)
            EXPECT_EQ(k == 0 || k == 7, (pictures[k].encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR) != 0) << k;
    });
}

TEST_F(NvencFilter, WithBFramesTheSamplesKeepTheInputTimesInOrder) {
    Drivers().AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    testsupport::RunWithWatchdog("B frames through NVENC", 60000, [&] {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::NV12, 176, 144)));
        ASSERT_EQ(S_OK, UseNvidiaSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        ASSERT_EQ(S_OK, g.Control()->put_PFrameInterval(2));
        ASSERT_EQ(S_OK, g.Connect());
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(0, 9));
        ASSERT_TRUE(g.Finish());
        const auto samples = g.Sink()->Samples();
        ASSERT_EQ(9u, samples.size());
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(i * kFrameDuration, samples[i].start) << i;
            EXPECT_EQ(HasIdrSlice(samples[i].data, false), samples[i].syncPoint) << i;
        }
        EXPECT_TRUE(samples[0].syncPoint);
        int bPictures = 0;
        for (const TestNvEncPicture& p : Drivers().NvEncPictures()) bPictures += p.pictureType == NV_ENC_PIC_TYPE_B;
        EXPECT_GT(bPictures, 0) << "NVENC was asked for B pictures";
    });
}

// A parameter set without its nal_ref_idc, which a header and the stream
// may give apart.
Bytes WithoutRefIdc(Bytes unit) {
    if (!unit.empty()) unit[0] &= 0x9F;
    return unit;
}

// The SPS and PPS of the output type and of the first IDR access unit agree;
// the engine's whole header, padding included, is in the type, and the type
// has the coded height (a multiple of 4).
TEST_F(NvencFilter, TheOutputTypeCarriesTheEnginesSequenceHeader) {
    Drivers().AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    const struct {
        LONG format;
        int headerBytes;  // 0: as coded
    } rows[] = {{H264FORMAT_STANDARD_H264, 0}, {H264FORMAT_STANDARD_H264, 600}, {H264FORMAT_STANDARD_AVC1, 600}};
    for (const auto& row : rows) {
        SCOPED_TRACE("format " + std::to_string(row.format) + ", header " + std::to_string(row.headerBytes));
        Drivers().nvencSetSequenceHeaderSize(row.headerBytes);
        testsupport::RunWithWatchdog("the header in the type", 60000, [&] {
            EncoderGraph g;
            Connect(&g, InputType(InputKind::I420, 176, 146), row.format, 10);
            AM_MEDIA_TYPE connected = {};
            ASSERT_EQ(S_OK, g.EncoderOut()->ConnectionMediaType(&connected));
            CMediaType type(connected);
            FreeMediaType(connected);
            ASSERT_EQ(FORMAT_VideoInfo, type.formattype);
            ASSERT_GT(type.cbFormat, sizeof(VIDEOINFOHEADER));
            EXPECT_EQ(144, reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biHeight);
            const Bytes block(type.pbFormat + sizeof(VIDEOINFOHEADER), type.pbFormat + type.cbFormat);

            ASSERT_EQ(S_OK, g.Run());
            ASSERT_EQ(S_OK, g.PushFrames(0, 2));
            ASSERT_TRUE(g.Finish());
            const auto samples = g.Sink()->Samples();
            ASSERT_EQ(2u, samples.size());
            const bool lengthPrefixed = row.format == H264FORMAT_STANDARD_AVC1;
            // The stream's own parameter sets, from the first access unit.
            Bytes sps, pps;
            for (const Bytes& unit : NalUnits(samples[0].data, lengthPrefixed)) {
                if (NalType(unit) == 7) sps = unit;
                if (NalType(unit) == 8) pps = unit;
            }
            ASSERT_FALSE(sps.empty());
            ASSERT_FALSE(pps.empty());

            if (!lengthPrefixed) {
                // Start codes: the header as the engine gave it.
                if (row.headerBytes) EXPECT_EQ(static_cast<size_t>(row.headerBytes), block.size());
                const auto units = NalUnits(block, false);
                ASSERT_GE(units.size(), 2u);
                EXPECT_EQ(WithoutRefIdc(sps), WithoutRefIdc(units[0]));
                EXPECT_EQ(WithoutRefIdc(pps), WithoutRefIdc(units[1]));
                if (row.headerBytes) EXPECT_EQ(12, NalType(units.back())) << "the padding";
                return;
            }
            // avcC: version, profile, compatibility, level, length size, the
            // SPS count and each SPS behind two length bytes, then the PPS.
            ASSERT_GE(block.size(), 8u + 7u);
            ASSERT_EQ(0, std::memcmp(block.data() + 4, "avcC", 4));
            const BYTE* p = block.data() + 8;
            ASSERT_EQ(1, p[5] & 0x1F) << "one SPS";
            size_t n = size_t(p[6]) << 8 | p[7];
            EXPECT_EQ(WithoutRefIdc(sps), WithoutRefIdc(Bytes(p + 8, p + 8 + n)));
            p += 8 + n;
            ASSERT_EQ(1, p[0]) << "one PPS";
            n = size_t(p[1]) << 8 | p[2];
            EXPECT_EQ(WithoutRefIdc(pps), WithoutRefIdc(Bytes(p + 3, p + 3 + n)));
        });
    }
}

// A flush in a running stream (a seek): what it dropped never comes out,
// samples are refused until it ends, and the stream goes on from an IDR
// picture that NVENC was asked for.
TEST_F(NvencFilter, AFlushRestartsTheStreamWithAnIdrPicture) {
    Drivers().AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    testsupport::RunWithWatchdog("a flush through NVENC", 60000, [&] {
        EncoderGraph g;
        Connect(&g, InputType(InputKind::I420, 176, 144), H264FORMAT_STANDARD_H264, 10);
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(0, 3));
        ASSERT_TRUE(g.WaitForSamples(3));
        ASSERT_EQ(S_OK, g.Source()->PushBeginFlush());
        EXPECT_EQ(S_FALSE, g.Push(3));
        ASSERT_EQ(S_OK, g.Source()->PushEndFlush());
        ASSERT_EQ(S_OK, g.Source()->PushNewSegment(8 * kFrameDuration, 20 * kFrameDuration, 1.0));
        ASSERT_EQ(S_OK, g.PushFrames(8, 4));
        ASSERT_TRUE(g.Finish());
        const auto samples = g.Sink()->Samples();
        ASSERT_EQ(7u, samples.size());
        const REFERENCE_TIME starts[] = {0, 1, 2, 8, 9, 10, 11};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(starts[i] * kFrameDuration, samples[i].start) << i;
            const bool isIdr = HasIdrSlice(samples[i].data, false);
            EXPECT_EQ(isIdr, samples[i].syncPoint) << i;
            EXPECT_EQ(i == 0 || i == 3, isIdr) << i;
        }
        const auto pictures = Drivers().NvEncPictures();
        ASSERT_EQ(7u, pictures.size());
        EXPECT_NE(0u, pictures[3].encodePicFlags & NV_ENC_PIC_FLAG_FORCEIDR);
    });
}

// An input without a frame duration gives NVENC no frame rate: with no
// rate in the settings either, the output type is refused and nothing
// reaches NVENC; a rate in the settings makes the same input encode.
TEST_F(NvencFilter, AnInputWithoutAFrameDurationNeedsARateInTheSettings) {
    Drivers().AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    testsupport::RunWithWatchdog("no frame duration", 60000, [&] {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 176, 144, 0)));
        ASSERT_EQ(S_OK, UseNvidiaSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        ASSERT_TRUE(HasNvidiaEngine(g.Control()));
        EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, g.ConnectInput());
        EXPECT_TRUE(Drivers().NvEncPictures().empty());

        ASSERT_EQ(S_OK, g.Control()->put_FrameRate(25.0f));
        ASSERT_EQ(S_OK, g.Connect());
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(0, 2));
        ASSERT_TRUE(g.Finish());
        EXPECT_EQ(2u, g.Sink()->Samples().size());
        EXPECT_EQ(2u, Drivers().NvEncPictures().size());
    });
}

// End of stream goes downstream also when no frame came.
TEST_F(NvencFilter, AnEmptyStreamStillEnds) {
    Drivers().AddBoard("GeForce GTX 680", 3, 0, 1058, 8, 2048);
    testsupport::RunWithWatchdog("an empty stream", 30000, [&] {
        EncoderGraph g;
        Connect(&g, InputType(InputKind::I420, 176, 144), H264FORMAT_STANDARD_H264, 10);
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_TRUE(g.Finish());
        EXPECT_TRUE(g.Sink()->Samples().empty());
        const auto calls = g.Sink()->Calls();
        EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), std::string("EndOfStream")));
    });
}

TEST_F(NvencFilter, TheGpuMembersReachTheEngine) {
    Drivers().AddBoard("GeForce GT 640", 3, 0, 900, 2, 2048);
    Drivers().AddBoard("GeForce GTX 780", 3, 5, 900, 12, 3072);
    testsupport::RunWithWatchdog("GPU members", 60000, [&] {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 176, 144)));
        ASSERT_EQ(S_OK, UseNvidiaSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        IQVH264Encoder* control = g.Control();
        LONG count = 0;
        ASSERT_EQ(S_OK, control->GetCUDAInfo(&count, nullptr, nullptr, nullptr));
        EXPECT_EQ(2, count);
        LONG device = -9;
        ASSERT_EQ(S_OK, control->get_PreferredCUDADevice(&device));
        EXPECT_EQ(-1, device);
        ASSERT_EQ(S_OK, control->get_SelectedCUDADevice(&device));
        EXPECT_EQ(1, device) << "the automatic choice is the stronger board";

        BSTR name = nullptr;
        LONG usage = -1, current = -1, minimum = -1, maximum = -1;
        ASSERT_EQ(S_OK, control->GetCUDADeviceSettings(0, &name, nullptr, &usage, &current, &minimum, &maximum));
        EXPECT_EQ("GeForce GT 640", Narrow(name));
        EXPECT_EQ(97, maximum);
        SysFreeString(name);
        for (LONG beyond : {-1L, 2L})
            EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE,
                      control->GetCUDADeviceSettings(beyond, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                << beyond;

        EXPECT_EQ(ORMM_E_CUDA_DEVICE_NOT_AVAILABLE, control->put_PreferredCUDADevice(2));
        EXPECT_EQ(E_INVALIDARG, control->put_PreferredCUDADevice(-2));
        ASSERT_EQ(S_OK, control->put_PreferredCUDADevice(0));
        ASSERT_EQ(S_OK, control->get_SelectedCUDADevice(&device));
        EXPECT_EQ(0, device);

        // The session follows the chosen board and still encodes.
        ASSERT_EQ(S_OK, g.Connect());
        ASSERT_EQ(S_OK, g.Run());
        ASSERT_EQ(S_OK, g.PushFrames(0, 3));
        ASSERT_TRUE(g.Finish());
        EXPECT_EQ(3u, g.Sink()->Samples().size());
        EXPECT_EQ(3u, Drivers().NvEncPictures().size());
        ASSERT_EQ(S_OK, control->get_SelectedCUDADevice(&device));
        EXPECT_EQ(0, device);
    });
}

}  // namespace
}  // namespace nvidiafilter

// The Quick Sync object as a filter of its own in Wine's filter graph:
// scripted source -> Quick Sync object over the runtime double -> recording
// renderer. Each stream it delivers is also written for ffmpeg to decode.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "FakeMediaSample.h"
#include "GraphHelpers.h"
#include "QsvFilterFixture.h"
#include "QsvVideoTypes.h"
#include "RecordingSink.h"
#include "ScriptedSource.h"
#include "watchdog.h"

using platformtest::Graph;
using platformtest::PinOf;
using qsvtest::VideoFormat;
using testsupport::ComPtr;
using testsupport::RunWithWatchdog;

namespace {

// One frame at 30 frames a second in REFERENCE_TIME units of 100 ns: 10,000,000 / 30, truncated.
constexpr REFERENCE_TIME D = 333333;
constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kYV12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// MAKEFOURCC puts the first character in the lowest byte, so reading from the low byte upwards
// gives back "NV12" for kNV12.
std::string FourccText(DWORD fourcc) {
  return std::string{static_cast<char>(fourcc), static_cast<char>(fourcc >> 8), static_cast<char>(fourcc >> 16),
                     static_cast<char>(fourcc >> 24)};
}

// Owns one source, filter, renderer and graph at a time. A test that loops over cases has to call
// Dismantle before the next Build, because Build overwrites the raw pointers without releasing
// what they held.
class QuickSyncGraph : public qsvtest::QsvFilterTest {
 protected:
  void SetUp() override {
    QsvFilterTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override {
    // The COM objects have to go before CoUninitialize. After a test that already dismantled its
    // graph the pointers are null and this second call finds nothing to release.
    Dismantle();
    CoUninitialize();
    QsvFilterTest::TearDown();
  }

  // Makes the three filters and connects them directly, source to encoder to renderer. A failed
  // ASSERT leaves only this function, not the test that called it. Settings such as the target
  // frame rate have to be stored before this call, since the filter is created here.
  void Build(const VideoFormat& format) {
    format_ = format;
    type_ = qsvtest::VideoInfoType(format);
    source_ = ScriptedSource::Create(type_, qsvtest::AlignedPictureBytes(format));
    sink_ = RecordingSink::Create();
    filter_ = MakeFilter();
    filter_->NonDelegatingQueryInterface(IID_IBaseFilter, base_.OutVoid());
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(base_.Get(), L"Quick Sync"));
    ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), PinOf(base_.Get(), PINDIR_INPUT)));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(PinOf(base_.Get(), PINDIR_OUTPUT), sink_->InputPin()));
  }
  // Stops the graph before anything is released, so that no filter is still running when its
  // references go. base_ gives up its interface before ReleaseFilter takes the filter itself, and
  // the source and sink are nulled so that a repeated call skips them.
  void Dismantle() {
    if (graph_.Ok()) graph_.Control()->Stop();
    graph_.Release();
    base_.Reset();
    ReleaseFilter(&filter_);
    if (source_) source_->Release();
    if (sink_) sink_->Release();
    source_ = nullptr;
    sink_ = nullptr;
  }
  // Frames with consecutive numbers, each one D long and all with the same picture. Frames(2, 2)
  // gives the times 2D to 3D and 3D to 4D, which lets a test continue where an earlier batch
  // ended.
  std::vector<ScriptedFrame> Frames(int first, int count) const {
    std::vector<ScriptedFrame> frames;
    const std::vector<BYTE> picture = qsvtest::TestPicture(format_);
    for (int i = first; i < first + count; ++i) {
      ScriptedFrame frame;
      frame.data = picture;
      frame.start = i * D;
      frame.stop = (i + 1) * D;
      frames.push_back(frame);
    }
    return frames;
  }
  void Push(const std::vector<ScriptedFrame>& frames) {
    for (const auto& frame : frames) ASSERT_EQ(S_OK, source_->Push(frame));
  }
  // Run, the frames, end of stream, and the renderer's completion.
  void Play(const std::vector<ScriptedFrame>& frames, bool completeHeld = false) {
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    ASSERT_EQ(S_OK, source_->PushNewSegment(0, 100 * D, 1.0));
    Push(frames);
    // Held outputs are let go after the last frame, so that none comes out before all times are
    // queued, and before end of stream, which has to see them delivered.
    if (completeHeld) hardware_.CompleteHeld();
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());
  }
  // Units reach the renderer on another thread, so the count is polled. After 5000 turns of one
  // millisecond or more it gives up and answers false, which fails the caller's ASSERT instead of
  // hanging the test.
  bool WaitForSamples(size_t count) {
    for (int i = 0; i < 5000 && sink_->Samples().size() < count; ++i) Sleep(1);
    return sink_->Samples().size() >= count;
  }
  // The renderer's calls without the samples, since a test checks the order of segments, flushes
  // and end of stream separately from the number of units.
  std::vector<std::string> StreamCalls() {
    std::vector<std::string> calls;
    for (const auto& call : sink_->Calls())
      if (call != "Sample") calls.push_back(call);
    return calls;
  }

  VideoFormat format_ = {};
  CMediaType type_;
  ScriptedSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  CH264EncVideoFilter* filter_ = nullptr;
  ComPtr<IBaseFilter> base_;
  Graph graph_;
};

// Joins the units in delivery order with nothing between them, so the file is the plain elementary
// stream. The folder must exist already; the first test creates it before its loop.
void WriteStream(const std::string& name, const std::vector<RecordedSample>& samples) {
  const std::string path = std::string(QSV_STREAM_FOLDER) + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file) << path;
  for (const auto& sample : samples) std::fwrite(sample.data.data(), 1, sample.data.size(), file);
  std::fclose(file);
}

TEST_F(QuickSyncGraph, EveryInputFormatAndSizeEncodesOneUnitPerFrame) {
  RunWithWatchdog("EveryInputFormatAndSize", 110000, [&] {
    CreateDirectoryA(QSV_STREAM_FOLDER, nullptr);
    for (const DWORD fourcc : {kNV12, kI420, kYV12, kYUY2}) {
      for (const auto& size : {std::make_pair(176, 144), std::make_pair(1280, 720), std::make_pair(1920, 1080)}) {
        const std::string name =
            FourccText(fourcc) + "-" + std::to_string(size.first) + "x" + std::to_string(size.second);
        SCOPED_TRACE(name);
        // The call counts and surface records read further down must belong to this format and
        // size alone, so the double is reset before each of the twelve runs.
        hardware_.Reset();
        Build({fourcc, size.first, size.second});
        constexpr int kFrames = 6;
        Play(Frames(0, kFrames));
        const auto samples = sink_->Samples();
        ASSERT_EQ(static_cast<size_t>(kFrames), samples.size());
        for (int i = 0; i < kFrames; ++i) {
          SCOPED_TRACE(i);
          int order = -1;
          mfxU64 stamp = 0;
          // The double writes its frame number and the surface's time stamp into each unit.
          // Reading them back shows that unit i was made from frame i, and not merely that six
          // units came out.
          ASSERT_TRUE(qsvtest::ReadMarker(samples[i].data, &order, &stamp));
          EXPECT_EQ(i, order);
          EXPECT_EQ(ConvertToMfxTime(i * D), stamp);
          EXPECT_EQ(i * D, samples[i].start);
          EXPECT_EQ(i * D + D, samples[i].stop);
          // Sync points exactly on the double's IDR units, every fourth.
          EXPECT_EQ(qsvtest::IsIdrUnit(samples[i].data), samples[i].syncPoint);
          // With six frames, units 0 and 4 are the sync points.
          EXPECT_EQ(i % 4 == 0, samples[i].syncPoint);
        }
        EXPECT_EQ((std::vector<std::string>{"NewSegment", "EndOfStream"}), StreamCalls());
        // StreamCalls leaves the samples out, so only this check shows that end of stream came
        // after the last unit.
        EXPECT_EQ("EndOfStream", sink_->Calls().back());
        // End of stream refreshed the statistics and published them.
        VideoEncoderStatistics statistics = {};
        ASSERT_EQ(S_OK, filter_->GetStatistics(&statistics));
        EXPECT_EQ(static_cast<DWORD>(kFrames), statistics.framesEncoded);
        EXPECT_EQ(static_cast<DWORD>(kFrames), statistics.framesReceived);
        EXPECT_LT(0u, statistics.realBitrate);
        DWORD stored = 0;
        ASSERT_EQ(0, ReadRegistryDword(L"FramesEncoded", &stored, key_.c_str()));
        EXPECT_EQ(static_cast<DWORD>(kFrames), stored);
        ASSERT_EQ(0, ReadRegistryDword(L"RealBitrate", &stored, key_.c_str()));
        EXPECT_EQ(statistics.realBitrate, stored);
        // The planes reached the runtime where the format has them.
        const auto surfaces = hardware_.Surfaces();
        ASSERT_FALSE(surfaces.empty());
        const MfxDoubleSurfaceRecord& first = surfaces.front();
        // NV12 goes to the encoder as it is, while the other three formats are first seen by the
        // conversion stage.
        EXPECT_EQ(fourcc == kNV12 ? "ENCODE" : "VPP", std::string(first.stage));
        ASSERT_TRUE(first.hasPlanes);
        EXPECT_EQ(0x10, first.first[0]);
        EXPECT_EQ(0x80, first.first[1]);
        // NV12 has no third plane, so its value stays 0. I420 and YV12 store their chroma planes
        // in opposite order yet expect the same three values.
        EXPECT_EQ(fourcc == kNV12 ? 0x00 : 0xC0, first.first[2]);
        WriteStream(name + ".264", samples);
        Dismantle();
      }
    }
  });
}

TEST_F(QuickSyncGraph, OutputTimesAtEqualDoubleAndHalfTheInputRate) {
  RunWithWatchdog("OutputTimes", 60000, [&] {
    // Every input is in the ring before the first output, so that the times
    // do not depend on how far the encoder is behind.
    const struct {
      DWORD targetRate;  // hundredths of a frame a second; the input has 30
      std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
    } cases[] = {
        {3000, {{0, D}, {D, 2 * D}, {2 * D, 3 * D}, {3 * D, 4 * D}}},
        {6000, {{0, 166666}, {D, D + 166666}, {2 * D, 2 * D + 166666}, {3 * D, 3 * D + 166666}}},
        {1500, {{0, 2 * D}, {2 * D, 3 * D}, {3 * D, 4 * D}, {4 * D, 5 * D}}},
    };
    // In each row no output starts before the previous one stops. At 60 frames a second an output
    // is 166666 long, so gaps remain between the inputs' starts; at 15 the first lasts 2D and the
    // rest follow without a gap.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.targetRate);
      hardware_.Reset();
      MfxDoubleScript script;
      // A delay of -1 holds the first completion until Play calls CompleteHeld.
      script.completionDelaysMs[0] = -1;
      script.keepInputsLocked = false;
      // The bitstream pool follows the surfaces the encoder asks of its
      // upstream filter: room for every output of the double rate.
      script.encodeSuggested = 10;
      hardware_.SetScript(script);
      // Has to come before Build, which creates the filter that is to use this rate.
      StoreTargetFrameRate(c.targetRate);
      Build({kNV12, 176, 144});
      Play(Frames(0, static_cast<int>(c.times.size())), true);
      const auto samples = sink_->Samples();
      ASSERT_EQ(c.times.size(), samples.size());
      for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(c.times[i].first, samples[i].start) << i;
        EXPECT_EQ(c.times[i].second, samples[i].stop) << i;
      }
      Dismantle();
    }
  });
}

TEST_F(QuickSyncGraph, AFlushRestartsTheEncoderOnlyAfterFrames) {
  RunWithWatchdog("AFlushRestarts", 60000, [&] {
    Build({kNV12, 176, 144});
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    // Taken as a baseline after Run, so that the checks below count only the initialisations a
    // flush causes, however many connecting and starting needed.
    const int initsAtStart = hardware_.CountCalls("MFXVideoENCODE_Init");
    ASSERT_EQ(S_OK, source_->PushBeginFlush());
    ASSERT_EQ(S_OK, source_->PushEndFlush());
    EXPECT_EQ(initsAtStart, hardware_.CountCalls("MFXVideoENCODE_Init")) << "no frame yet: no restart";

    ASSERT_EQ(S_OK, source_->PushNewSegment(0, 100 * D, 1.0));
    Push(Frames(0, 3));
    // All three units have to be out before the flush. Any still in the encoder could be discarded
    // by it, and the total of five below would not hold.
    ASSERT_TRUE(WaitForSamples(3));
    ASSERT_EQ(S_OK, source_->PushBeginFlush());
    ASSERT_EQ(S_OK, source_->PushEndFlush());
    EXPECT_EQ(initsAtStart + 1, hardware_.CountCalls("MFXVideoENCODE_Init")) << "restarted";
    ASSERT_EQ(S_OK, source_->PushNewSegment(0, 100 * D, 1.0));
    Push(Frames(0, 2));
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());
    const auto samples = sink_->Samples();
    // Three units from before the flush and two after it, since the renderer keeps its samples
    // through a flush. Index 3 is therefore the first unit of the restarted encoder.
    ASSERT_EQ(5u, samples.size());
    int order = -1;
    mfxU64 stamp = 0;
    // The restarted encoder begins a new stream with a key frame.
    ASSERT_TRUE(qsvtest::ReadMarker(samples[3].data, &order, &stamp));
    EXPECT_EQ(0, order);
    EXPECT_TRUE(samples[3].syncPoint);
    EXPECT_EQ(0, samples[3].start);
    EXPECT_EQ((std::vector<std::string>{"BeginFlush", "EndFlush", "NewSegment", "BeginFlush", "EndFlush",
                                        "NewSegment", "EndOfStream"}),
              StreamCalls());
  });
}

TEST_F(QuickSyncGraph, AfterStopSamplesAreRefusedUntilTheNextStart) {
  RunWithWatchdog("AfterStop", 60000, [&] {
    Build({kNV12, 176, 144});
    Play(Frames(0, 2));
    ASSERT_EQ(S_OK, graph_.Control()->Stop());
    FakeMediaSample sample(0, D);
    // The sample goes straight to the filter's Receive, past the source and its pin, so the answer
    // is the filter's own.
    EXPECT_EQ(VFW_E_WRONG_STATE, filter_->Receive(&sample));
    const int submitted = hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync");
    Play(Frames(2, 2));
    // The renderer's list runs on across the stop: two units from each run. The refused sample
    // adds none.
    EXPECT_EQ(4u, sink_->Samples().size());
    // The count was taken while stopped, so a higher one proves that the second run reached the
    // encoder again.
    EXPECT_LT(submitted, hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync"));
  });
}

TEST_F(QuickSyncGraph, EncoderFailuresReachTheGraphAsTheirHresults) {
  RunWithWatchdog("EncoderFailures", 60000, [&] {
    // MFX_ERR_MORE_DATA only means that the encoder wants more input before it gives a unit, so
    // the graph sees success and no event. The other statuses come back from the source's push as
    // an HRESULT and also raise one EC_ERRORABORT.
    const struct {
      mfxStatus status;
      HRESULT expected;
      int errorEvents;
    } cases[] = {
        {MFX_ERR_MORE_DATA, S_OK, 0},
        {MFX_ERR_MEMORY_ALLOC, E_OUTOFMEMORY, 1},
        {MFX_ERR_ABORTED, E_ABORT, 1},
        {MFX_ERR_DEVICE_FAILED, E_FAIL, 1},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.status);
      hardware_.Reset();
      // Index 0 is the first encode call, the one made for the only frame pushed below.
      hardware_.FailCall("MFXVideoENCODE_EncodeFrameAsync", 0, c.status);
      Build({kNV12, 176, 144});
      ASSERT_EQ(S_OK, graph_.Control()->Run());
      // Empties the event queue of what starting the graph left there, so that only events of the
      // push are counted.
      graph_.TakeEvents();
      EXPECT_EQ(c.expected, source_->Push(Frames(0, 1)[0]));
      EXPECT_EQ(c.errorEvents, platformtest::CountEvents(graph_.TakeEvents(), EC_ERRORABORT));
      Dismantle();
    }
  });
}

TEST_F(QuickSyncGraph, AFailedDeliveryFailsTheNextSample) {
  RunWithWatchdog("AFailedDelivery", 60000, [&] {
    Build({kNV12, 176, 144});
    // Samples count from 0, so this refuses the second one.
    sink_->FailSample(1, E_FAIL);
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    const auto frames = Frames(0, 4);
    ASSERT_EQ(S_OK, source_->Push(frames[0]));
    // Still succeeds: the refusal happens later on the sync thread, when this call may have
    // returned already.
    ASSERT_EQ(S_OK, source_->Push(frames[1]));
    // The renderer lists the refused sample too, otherwise this wait for two would run out.
    ASSERT_TRUE(WaitForSamples(2));
    Sleep(50);  // the sync thread records the refusal after the renderer's answer
    // Downstream refused the second unit on the sync thread: the upstream
    // learns it from the next sample, once.
    EXPECT_EQ(E_FAIL, source_->Push(frames[2]));
    // Success here shows that the stored error was cleared when the third sample reported it.
    EXPECT_EQ(S_OK, source_->Push(frames[3]));
  });
}

TEST_F(QuickSyncGraph, AFullTimeStampRingRefusesTheSample) {
  RunWithWatchdog("AFullTimeStampRing", 60000, [&] {
    // The encoder keeps more frames than the ring has times for.
    MfxDoubleScript script;
    // A latency of 25 is more than the 21 frames pushed, so no unit comes out and no time leaves
    // the ring. The first 20 frames fill it and the 21st finds no place.
    script.latency = 25;
    script.keepInputsLocked = false;
    hardware_.SetScript(script);
    Build({kNV12, 176, 144});
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    graph_.TakeEvents();
    const auto frames = Frames(0, 21);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(S_OK, source_->Push(frames[i])) << i;
    EXPECT_EQ(E_FAIL, source_->Push(frames[20]));
    EXPECT_EQ(1, platformtest::CountEvents(graph_.TakeEvents(), EC_ERRORABORT));
    // The count stays at 20 because the time is queued before the frame is submitted; the other
    // order would leave an encoded frame without a time.
    EXPECT_EQ(20, hardware_.CountCalls("MFXVideoENCODE_EncodeFrameAsync")) << "the refused sample is not encoded";
  });
}

TEST_F(QuickSyncGraph, SampleTimesBecomeSurfaceTimeStamps) {
  RunWithWatchdog("SampleTimes", 60000, [&] {
    Build({kNV12, 176, 144});
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    EXPECT_EQ(S_OK, filter_->Receive(nullptr)) << "a null sample changes nothing";
    EXPECT_EQ(0u, filter_->FramesReceived());
    auto frames = Frames(0, 3);
    frames[0].timed = false;  // no time: unknown to the encoder
    frames[1].start = -5;     // a negative start other than the mark: 0
    frames[1].stop = D;
    frames[2].start = 2 * D;  // its own time on the 90 kHz clock, truncated
    for (const auto& frame : frames) ASSERT_EQ(S_OK, source_->Push(frame));
    ASSERT_TRUE(WaitForSamples(3));
    const auto samples = sink_->Samples();
    // 2D is 666666 units of 100 ns; times 90000 / 10,000,000 that is 5999.994, which truncates to
    // 5999. Rounding would give 6000.
    const mfxU64 expected[] = {MFX_TIMESTAMP_UNKNOWN, 0, 5999};
    for (int i = 0; i < 3; ++i) {
      int order = -1;
      // Starts at a value that is not expected for any frame, so a stamp that was never written
      // cannot pass as the 0 of the second frame.
      mfxU64 stamp = 1;
      ASSERT_TRUE(qsvtest::ReadMarker(samples[i].data, &order, &stamp));
      EXPECT_EQ(expected[i], stamp) << i;
    }
    // Three and not four: the null sample was answered with S_OK but not counted.
    EXPECT_EQ(3u, filter_->FramesReceived());
  });
}

// The colour formula on one pixel and on the sum of a 2x2 block.
int FormulaY(int r, int g, int b) { return (16843 * r + 33030 * g + 6423 * b + 0x108000) >> 16; }
// Takes the sums over four pixels, 0 to 1020 each, so the shift is 18: 16 bits of fraction and 2
// for the division by four. The constant adds 128 and a rounding term. The weights add up to 0, so
// any grey gives 128, and a pure blue block (b = 1020) gives 240.
int FormulaU(int r, int g, int b) { return (28770 * b - 19071 * g - 9699 * r + 0x2008000) >> 18; }
// The same scheme with red as the leading colour: a pure red block gives 240, a block without red
// but with full green and blue gives 16. The sum before the shift stays positive over the whole
// range.
int FormulaV(int r, int g, int b) { return (28770 * r - 24117 * g - 4653 * b + 0x2008000) >> 18; }

TEST_F(QuickSyncGraph, RgbInputThroughTheColourConversionChainIsTheColourFormula) {
  RunWithWatchdog("RgbThroughTheChain", 60000, [&] {
    // Bottom-up pictures and rows wider than the coded picture go through the
    // plug-in; the encoder codes the even part of the picture.
    const struct {
      LONG width, height;  // height negative: top-down
      bool stageAfter;     // the chain runs a VPP after the plug-in
    } cases[] = {{176, 144, false}, {641, -144, true}, {641, 145, true}};
    // Covers an even bottom-up picture, an odd width top-down, and odd width and height bottom-up.
    // The 641 wide ones need the extra VPP stage after the plug-in.
    for (const auto& c : cases) {
      const int w = c.width, h = c.height < 0 ? -c.height : c.height;
      SCOPED_TRACE(testing::Message() << w << "x" << c.height);
      hardware_.Reset();
      MfxDoubleScript script;
      script.capturePictures = true;
      hardware_.SetScript(script);
      Build({BI_RGB, c.width, c.height});
      // The formula below describes the plug-in, so the comparison means nothing if the filter
      // chose another way to convert.
      ASSERT_TRUE(filter_->UsesCscPlugin());
      // Distinct pixels in memory order, rows of width * 4 bytes.
      std::vector<BYTE> rgb(qsvtest::AlignedPictureBytes(format_), 0);
      for (int row = 0; row < h; ++row) {
        for (int x = 0; x < w; ++x) {
          BYTE* p = &rgb[(row * w + x) * 4];
          p[0] = static_cast<BYTE>(x * 3 + row * 7);
          p[1] = static_cast<BYTE>(x * 13 + row);
          p[2] = static_cast<BYTE>(255 - x - row * 5);
          // The fourth byte is not zero, so that a conversion which mixes it into a colour gives
          // wrong values.
          p[3] = 0xA5;
        }
      }
      ScriptedFrame frame;
      frame.data = rgb;
      frame.start = 0;
      frame.stop = D;
      Play({frame});
      ASSERT_EQ(1u, sink_->Samples().size());
      EXPECT_EQ(c.stageAfter ? 1 : 0, hardware_.CountCalls("MFXVideoVPP_RunFrameVPPAsync"));
      const std::vector<mfxU8> nv12 = hardware_.EncodedPicture(0);
      // Clears the lowest bit: 641x145 is coded as 640x144, which makes 138240 bytes of NV12. The
      // last column and the last upright row are left out.
      const int cw = w & ~1, ch = h & ~1;
      ASSERT_EQ(static_cast<size_t>(cw * ch * 3 / 2), nv12.size());
      // Row r of the upright picture: a bottom-up one has it last in memory.
      auto pixel = [&](int x, int r) { return &rgb[((c.height > 0 ? h - 1 - r : r) * w + x) * 4]; };
      // Counted and checked once at the end, so a wrong conversion gives one failure and not one
      // for each pixel.
      int mismatches = 0;
      for (int r = 0; r < ch; r += 2) {
        for (int x = 0; x < cw; x += 2) {
          int sumR = 0, sumG = 0, sumB = 0;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              // In the 145-row bottom-up picture upright row 0 is memory row 144, and the row that
              // is not coded is memory row 0. Bytes are blue, green, red, hence p[2] as the
              // formula's first argument.
              const BYTE* p = pixel(x + dx, r + dy);
              if (nv12[(r + dy) * cw + x + dx] != FormulaY(p[2], p[1], p[0])) ++mismatches;
              sumR += p[2];
              sumG += p[1];
              sumB += p[0];
            }
          }
          // Chroma follows the luma plane with one row for two picture rows. x is even, so U lies
          // at x and V just after it.
          const mfxU8* uv = &nv12[cw * ch + (r / 2) * cw + x];
          if (uv[0] != FormulaU(sumR, sumG, sumB) || uv[1] != FormulaV(sumR, sumG, sumB)) ++mismatches;
        }
      }
      EXPECT_EQ(0, mismatches);
      Dismantle();
    }
  });
}

}  // namespace

// The encoder filter with its Quick Sync engine over the runtime double, in
// Wine's filter graph: which engine it picks, the streams of every packaging
// (each also written for ffmpeg to decode), and the stream calls downstream
// sees once per event.
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "GraphHelpers.h"
#include "com_ptr.h"
#include "H264Encoder.h"
#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "QsvFilterFixture.h"
#include "QsvVideoTypes.h"
#include "QuickSyncEngineObject.h"
#include "RecordingSink.h"
#include "RtpDepacketizer.h"
#include "ScriptedSource.h"
#include "watchdog.h"

using platformtest::Graph;
using platformtest::PinOf;
using qsvtest::VideoFormat;
using testsupport::ComPtr;
using testsupport::RunWithWatchdog;

namespace {

// One frame's duration in 100 ns units: 40 ms, or 25 frames a second.
constexpr REFERENCE_TIME D = 400000;
constexpr DWORD kI420 = MAKEFOURCC('I', '4', '2', '0');
constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
// Only the first slot is filled, so no other hardware engine is offered. It sits at namespace
// scope because MakeEncoder passes its address to the encoder.
const HardwareEngineFactory kQuickSyncOnly = {&CreateQuickSyncEngine, nullptr, nullptr, nullptr};
const BYTE kStampUuid[16] = {'M', 'I', 'S', 'P', 'm', 'i', 'c', 'r', 'o', 's', 'e', 'c', 't', 'i', 'm', 'e'};

int CountStamps(const std::vector<BYTE>& data) {
  int count = 0;
  // Compares at every byte offset, so no NAL parsing is needed. Adding on the left side keeps data
  // shorter than the UUID from wrapping the unsigned bound; it simply counts zero.
  for (size_t i = 0; i + sizeof kStampUuid <= data.size(); ++i)
    if (std::memcmp(&data[i], kStampUuid, sizeof kStampUuid) == 0) ++count;
  return count;
}

// Length-prefixed NAL units behind start codes.
std::vector<BYTE> LengthsToStartCodes(const std::vector<BYTE>& data) {
  std::vector<BYTE> out;
  size_t at = 0;
  // Each unit has a big-endian 4-byte length in front: 00 00 00 02 65 88 becomes 00 00 00 01 65
  // 88.
  while (at + 4 <= data.size()) {
    const size_t length = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) | (size_t(data[at + 2]) << 8) |
                          data[at + 3];
    at += 4;
    // An empty result stands for malformed input: a zero length, a length running past the end,
    // or, at the return below, one to three bytes left over. Empty input gives the same result, so
    // callers check for empty.
    if (length == 0 || at + length > data.size()) return {};
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + length));
    at += length;
  }
  return at == data.size() ? out : std::vector<BYTE>();
}

void WriteFile(const std::string& name, const std::vector<BYTE>& bytes) {
  // The result is ignored because the call also fails when the folder already exists; a folder
  // that is really absent shows up in fopen. The assertion there leaves only this function, so the
  // caller continues with the failure recorded.
  CreateDirectoryA(QSV_STREAM_FOLDER, nullptr);
  const std::string path = std::string(QSV_STREAM_FOLDER) + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, file) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Holds one encoder and the graph around it. The order is MakeEncoder, then the encoder's
// settings, then Build, then Play or Push, then Dismantle. A test that makes several encoders must
// release each one before the next MakeEncoder, which overwrites the pointer.
class QuickSyncEncoderFilter : public qsvtest::QsvFilterTest {
 protected:
  void SetUp() override {
    QsvFilterTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The process id keeps test processes running side by side out of each other's settings.
    // Encoders made within one test share the key, since it is deleted only here and in TearDown.
    settingsPath_ = L"Software\\ORVO test encoder-" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, settingsPath_.c_str());
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, settingsPath_.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &settingsRoot_, nullptr));
  }
  void TearDown() override {
    // The encoder was given settingsRoot_ and the graph holds COM objects, so both go before the
    // key is closed and COM is uninitialized.
    Dismantle();
    if (settingsRoot_) RegCloseKey(settingsRoot_);
    RegDeleteTreeW(HKEY_CURRENT_USER, settingsPath_.c_str());
    CoUninitialize();
    QsvFilterTest::TearDown();
  }

  CH264Encoder* MakeEncoder() {
    HRESULT hr = S_OK;
    encoder_ = new CH264Encoder(L"encoder under test", nullptr, &hr, &kQuickSyncOnly, settingsRoot_);
    // Base-class COM objects start with a count of zero. This takes the fixture's own reference,
    // which keeps the encoder alive after the graph lets go of it.
    encoder_->NonDelegatingAddRef();
    // The function returns a value, so ASSERT cannot be used here; a failed construction is
    // recorded and the pointer is still returned.
    EXPECT_EQ(S_OK, hr);
    return encoder_;
  }
  // Source -> encoder -> sink; the encoder's settings are made before.
  void Build(const VideoFormat& format) {
    // Kept for Push, which makes its pictures from the same format the pins were connected with.
    format_ = format;
    input_ = qsvtest::VideoInfoType(format);
    source_ = ScriptedSource::Create(input_, qsvtest::AlignedPictureBytes(format));
    sink_ = RecordingSink::Create();
    ASSERT_EQ(S_OK, graph_.Create());
    ASSERT_EQ(S_OK, graph_.Add(source_, L"Source"));
    ASSERT_EQ(S_OK, graph_.Add(encoder_, L"Encoder"));
    ASSERT_EQ(S_OK, graph_.Add(sink_, L"Sink"));
    // Upstream connects first, because the encoder's output depends on the input type it has
    // accepted.
    ASSERT_EQ(S_OK, graph_.ConnectDirect(source_->OutputPin(), PinOf(encoder_, PINDIR_INPUT), &input_));
    ASSERT_EQ(S_OK, graph_.ConnectDirect(PinOf(encoder_, PINDIR_OUTPUT), sink_->InputPin()));
  }
  void Dismantle() {
    // Streaming stops before any filter is released. Every pointer is checked and then cleared, so
    // TearDown can call this again after a test has already dismantled its graph.
    if (graph_.Ok()) graph_.Control()->Stop();
    graph_.Release();
    if (source_) source_->Release();
    if (sink_) sink_->Release();
    source_ = nullptr;
    sink_ = nullptr;
    if (encoder_) encoder_->NonDelegatingRelease();
    encoder_ = nullptr;
  }
  void Push(int first, int count) {
    // One picture serves all the frames; only the times differ. Frame 1 runs from 400000 to
    // 800000, and a first of 0 starts the times again after a flush.
    const std::vector<BYTE> picture = qsvtest::TestPicture(format_);
    for (int i = first; i < first + count; ++i) {
      ScriptedFrame frame;
      frame.data = picture;
      frame.start = i * D;
      frame.stop = (i + 1) * D;
      ASSERT_EQ(S_OK, source_->Push(frame));
    }
  }
  // Run, the frames, end of stream, and the renderer's completion.
  void Play(int frames) {
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    // The segment lasts 100 frame durations, 4 seconds, which leaves room for the few frames the
    // tests send.
    ASSERT_EQ(S_OK, source_->PushNewSegment(0, 100 * D, 1.0));
    Push(0, frames);
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());
  }
  int CountCalls(const char* name) {
    const auto calls = sink_->Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), std::string(name)));
  }
  CMediaType OutputType() {
    AM_MEDIA_TYPE type = {};
    EXPECT_EQ(S_OK, PinOf(encoder_, PINDIR_OUTPUT)->ConnectionMediaType(&type));
    // ConnectionMediaType allocates a format block that the caller must free, so the type is
    // copied before FreeMediaType releases it.
    CMediaType copy(type);
    FreeMediaType(type);
    return copy;
  }

  std::wstring settingsPath_;
  HKEY settingsRoot_ = nullptr;
  // Carries the reference taken in MakeEncoder. Dismantle gives it back, except where a test
  // releases the encoder itself and clears the pointer.
  CH264Encoder* encoder_ = nullptr;
  VideoFormat format_ = {};
  CMediaType input_;
  ScriptedSource* source_ = nullptr;
  RecordingSink* sink_ = nullptr;
  Graph graph_;
};

// Capability is read before the output format is set, the engine name after it. The last two rows
// show that they are separate answers: the High Profile formats select QuickSync even though the
// capability is still the software one.
TEST_F(QuickSyncEncoderFilter, TheFilterPicksQuickSyncOnHardwareAndForTheHighProfileFormats) {
  const struct {
    const char* what;
    bool hardware;
    LONG format;
    const char* engine;
    eH264CAPABILITY capability;
  } rows[] = {
      {"hardware, Main profile", true, H264FORMAT_STANDARD_H264, "QuickSync", H264CAPABILITY_QUICKSYNC},
      {"hardware, High profile", true, H264FORMAT_HIGH_AVC1, "QuickSync", H264CAPABILITY_QUICKSYNC},
      {"software runtime, Main profile", false, H264FORMAT_STANDARD_AVC1, "ORVO", H264CAPABILITY_SOFTWARE_NEW},
      {"software runtime, format 11", false, H264FORMAT_HIGH_H264, "QuickSync", H264CAPABILITY_SOFTWARE_NEW},
      {"software runtime, format 12", false, H264FORMAT_HIGH_AVC1, "QuickSync", H264CAPABILITY_SOFTWARE_NEW},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the previous row's init answer, which would otherwise make a hardware row look like a
    // software one.
    hardware_.Reset();
    // Without the hardware runtime the dispatcher opens the software one.
    if (!row.hardware) hardware_.SetInitAnswer(MFX_ERR_UNSUPPORTED);
    MakeEncoder();
    // The object exists in every row, including the one where another engine is picked for
    // encoding.
    ASSERT_NE(nullptr, encoder_->QuickSync());
    // Starts at a value no row expects, so a call that succeeds without writing its result still
    // fails the comparison.
    eH264CAPABILITY capability = H264CAPABILITY_SOFTWARE;
    ASSERT_EQ(S_OK, encoder_->get_Capability(&capability));
    EXPECT_EQ(row.capability, capability);
    ASSERT_EQ(S_OK, encoder_->put_OutputFormat(static_cast<eH264OUTPUTFORMAT>(row.format)));
    EXPECT_STREQ(row.engine, encoder_->GetEngineName());
    // No graph was built in this row, so dropping the fixture's reference is all the cleanup
    // needed before the next MakeEncoder.
    encoder_->NonDelegatingRelease();
    encoder_ = nullptr;
  }
  // Without any runtime there is no Quick Sync object and no High Profile format.
  SetMfxRuntimeFolder(qsvtest::IncompleteDoubleFolder().c_str());
  // The folder must change before the encoder is made. The checks that follow are EXPECTs, so a
  // failure still reaches the line that puts the folder back.
  hardware_.Reset();
  MakeEncoder();
  EXPECT_EQ(nullptr, encoder_->QuickSync());
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), encoder_->put_OutputFormat(H264FORMAT_HIGH_H264));
  SetMfxRuntimeFolder(qsvtest::DoubleFolder().c_str());
}

TEST_F(QuickSyncEncoderFilter, EveryPackagingComesThroughTheObjectAndEndsOnce) {
  // An ASSERT inside the lambda leaves only the lambda; cleanup is then left to TearDown.
  RunWithWatchdog("EveryPackaging", 100000, [&] {
    const struct {
      const char* name;
      LONG format;
      bool stamps;
    } cases[] = {
        {"annexb", H264FORMAT_STANDARD_H264, false},
        {"avc1", H264FORMAT_HIGH_AVC1, false},
        {"rtp", H264FORMAT_MAIN_RTP, false},
        {"stamped", H264FORMAT_STANDARD_H264, true},
    };
    // Six frames reach past the second sync point: frames 0 and 4 are expected to be sync samples.
    constexpr int kFrames = 6;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      hardware_.Reset();
      MakeEncoder();
      ASSERT_EQ(S_OK, encoder_->put_OutputFormat(static_cast<eH264OUTPUTFORMAT>(c.format)));
      // Set for every case, but only the rtp case checks it. 400 bytes is small enough that some
      // access units need several packets.
      ASSERT_EQ(S_OK, encoder_->put_MaxRtpPacketLength(400));
      if (c.stamps) {
        ASSERT_EQ(S_OK, encoder_->put_EnablePrecisionTimeStamp(VARIANT_TRUE));
      }
      // D replaces the default frame duration, so the type's frame rate matches the times Push
      // gives the frames.
      Build({kI420, 176, 144, D});
      ASSERT_STREQ("QuickSync", encoder_->GetEngineName());
      // The object sees the filter's upstream pin and delivers to its renderer.
      CTransformFilter* object = encoder_->QuickSync()->Filter();
      EXPECT_TRUE(object->GetPin(0)->IsConnected());
      EXPECT_EQ(sink_->InputPin(), object->GetPin(1)->GetConnected());
      // through the allocator the filter's pin agreed with downstream, which
      // the filter commits: no second negotiation, no allocator left idle.
      IMemAllocator* shared = static_cast<CBaseOutputPin*>(encoder_->GetPin(1))->Allocator();
      ASSERT_NE(nullptr, shared);
      EXPECT_EQ(shared, static_cast<CBaseOutputPin*>(object->GetPin(1))->Allocator());
      const CMediaType output = OutputType();
      Play(kFrames);
      // Both the filter and the object inside it stand between source and sink, so an event
      // forwarded by both would be counted twice here.
      EXPECT_EQ(1, CountCalls("EndOfStream"));
      EXPECT_EQ("EndOfStream", sink_->Calls().back());
      EXPECT_EQ(1, CountCalls("NewSegment"));
      const auto samples = sink_->Samples();
      std::vector<BYTE> stream;
      if (std::string(c.name) == "rtp") {
        // One sample per packet; every packet of an access unit carries its times.
        rtptest::Depacketizer depacketizer;
        std::vector<REFERENCE_TIME> unitStarts;
        // True when the next packet opens an access unit. The RTP marker bit is set on a unit's
        // last packet, so a marked packet makes the following one record a new start time; the
        // others must repeat the recorded one.
        bool unitBegins = true;
        for (size_t i = 0; i < samples.size(); ++i) {
          depacketizer.Receive(samples[i].data);
          rtptest::RtpHeader header;
          ASSERT_TRUE(rtptest::ParseRtpHeader(samples[i].data, &header));
          EXPECT_LE(samples[i].data.size(), 400u);
          if (unitBegins) {
            unitStarts.push_back(samples[i].start);
          } else {
            EXPECT_EQ(unitStarts.back(), samples[i].start) << "packet " << i;
          }
          unitBegins = header.marker;
        }
        ASSERT_EQ("", depacketizer.Error());
        ASSERT_EQ(static_cast<size_t>(kFrames), depacketizer.AccessUnits().size());
        EXPECT_GT(samples.size(), static_cast<size_t>(kFrames)) << "units of several packets";
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(i * D, unitStarts[i]) << i;
        stream = depacketizer.AnnexB();
      } else {
        ASSERT_EQ(static_cast<size_t>(kFrames), samples.size());
        for (int i = 0; i < kFrames; ++i) {
          SCOPED_TRACE(i);
          EXPECT_EQ(i * D, samples[i].start);
          EXPECT_EQ(i % 4 == 0, samples[i].syncPoint);
          // The count is exact in both directions: one stamp per frame when enabled, and none at
          // all in the annexb and avc1 cases.
          EXPECT_EQ(c.stamps ? 1 : 0, CountStamps(samples[i].data));
          if (std::string(c.name) == "avc1") {
            // Only avc1 samples carry lengths and need converting; the other samples already have
            // start codes and are appended as they are.
            const std::vector<BYTE> unit = LengthsToStartCodes(samples[i].data);
            ASSERT_FALSE(unit.empty()) << "4-byte lengths throughout";
            stream.insert(stream.end(), unit.begin(), unit.end());
          } else {
            stream.insert(stream.end(), samples[i].data.begin(), samples[i].data.end());
          }
        }
      }
      if (std::string(c.name) == "avc1") {
        // The parameter sets travel in the format block; the stream the
        // decoder gets starts with them.
        const BITMAPINFOHEADER* header = GetBitmapInfoHeader(&output);
        ASSERT_NE(nullptr, header);
        EXPECT_EQ(MAKEFOURCC('a', 'v', 'c', '1'), header->biCompression);
        const BYTE* box = nullptr;
        int boxLength = 0;
        ASSERT_EQ(S_OK, GetFormatSequenceHeader(&output, &box, &boxLength));
        CSequenceHeaderReader reader(box, boxLength);
        ASSERT_LT(0, reader.Length()) << "an avcC box with SPS and PPS";
        const std::vector<BYTE> sets(reader.Data(), reader.Data() + reader.Length());
        // Four start code bytes come first, so byte 4 is the NAL header. Its low five bits are the
        // unit type, and 7 is an SPS: 0x67 & 31 = 7.
        EXPECT_EQ(7, sets[4] & 31);
        stream.insert(stream.begin(), sets.begin(), sets.end());
      }
      WriteFile(std::string("filter-") + c.name + ".264", stream);
      // Releases the encoder and graph here, so the next case resets the runtime double with no
      // encoder still using it.
      Dismantle();
    }
  });
}

TEST_F(QuickSyncEncoderFilter, DownstreamSeesEachFlushAndNewSegmentOnce) {
  RunWithWatchdog("FlushCounts", 60000, [&] {
    MakeEncoder();
    ASSERT_EQ(S_OK, encoder_->put_OutputFormat(H264FORMAT_STANDARD_H264));
    Build({kI420, 176, 144, D});
    ASSERT_EQ(S_OK, graph_.Control()->Run());
    ASSERT_EQ(S_OK, source_->PushNewSegment(0, 100 * D, 1.0));
    // These frames may still be inside the encoder when the first flush begins, so how many reach
    // the sink is not fixed.
    Push(0, 3);
    for (int cycle = 0; cycle < 3; ++cycle) {
      ASSERT_EQ(S_OK, source_->PushBeginFlush());
      ASSERT_EQ(S_OK, source_->PushEndFlush());
      ASSERT_EQ(S_OK, source_->PushNewSegment(0, 100 * D, 1.0));
      Push(0, 2);
    }
    ASSERT_EQ(S_OK, source_->PushEndOfStream());
    EXPECT_EQ(EC_COMPLETE, graph_.WaitForCompletion());
    // Samples are left out because their number before each flush depends on timing. What remains
    // is exact: four NewSegments, one at the start and one per cycle, three flush pairs and one
    // EndOfStream, eleven calls in all.
    std::vector<std::string> calls;
    for (const auto& call : sink_->Calls())
      if (call != "Sample") calls.push_back(call);
    EXPECT_EQ((std::vector<std::string>{"NewSegment", "BeginFlush", "EndFlush", "NewSegment", "BeginFlush",
                                        "EndFlush", "NewSegment", "BeginFlush", "EndFlush", "NewSegment",
                                        "EndOfStream"}),
              calls);
    // The frames of the last run all arrive after the last flush.
    const auto sinkCalls = sink_->Calls();
    const auto lastFlush = std::find(sinkCalls.rbegin(), sinkCalls.rend(), std::string("EndFlush"));
    // Searching backwards stops at the last EndFlush, so the range from rbegin to it holds just
    // the calls made after that flush: the two frames of the final Push.
    EXPECT_EQ(2, std::count(sinkCalls.rbegin(), lastFlush, std::string("Sample")));
  });
}

TEST_F(QuickSyncEncoderFilter, TheInputPinAsksForWhatTheObjectsPinNeeds) {
  MfxDoubleScript script;
  // The runtime double will suggest six frames for encoding, and this number should come out as
  // the pin's buffer count. The script is set before the encoder is made.
  script.encodeSuggested = 6;
  hardware_.SetScript(script);
  MakeEncoder();
  ASSERT_EQ(S_OK, encoder_->put_OutputFormat(H264FORMAT_STANDARD_H264));
  Build({kNV12, 176, 144, D});
  ComPtr<IMemInputPin> input;
  ASSERT_EQ(S_OK, PinOf(encoder_, PINDIR_INPUT)->QueryInterface(IID_IMemInputPin, input.OutVoid()));
  ALLOCATOR_PROPERTIES required = {};
  ASSERT_EQ(S_OK, input->GetAllocatorRequirements(&required));
  EXPECT_EQ(6, required.cBuffers);
  // The height of 144 rounds up to 160 while 176 is already a multiple of 16, giving 42240 bytes
  // for NV12.
  EXPECT_EQ(160 * 176 * 3 / 2, required.cbBuffer);
  EXPECT_EQ(16, required.cbAlign);
  // The source's allocator was agreed with those requirements.
  ComPtr<IMemAllocator> agreed;
  ASSERT_EQ(S_OK, input->GetAllocator(agreed.Out()));
  ALLOCATOR_PROPERTIES actual = {};
  ASSERT_EQ(S_OK, agreed->GetProperties(&actual));
  // A lower bound only, since the allocator may hold more buffers than the pin asked for.
  EXPECT_LE(6, actual.cBuffers);
  // A smaller allocator is refused by the object's pin, before the filter's own.
  ComPtr<IMemAllocator> small;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   small.OutVoid()));
  // Five buffers are one short of the six required, and the alignment is 1 instead of 16; the
  // buffer size itself is sufficient.
  ALLOCATOR_PROPERTIES asked = {5, required.cbBuffer, 1, 0};
  ASSERT_EQ(S_OK, small->SetProperties(&asked, &actual));
  EXPECT_EQ(E_FAIL, input->NotifyAllocator(small.Get(), FALSE));
}

}  // namespace

// The Quick Sync object's configuration: the encoder filter's settings record
// mapped at every start, SetParams against the runtime double's call log,
// and the settings values in a scratch registry key, owned and unowned.
#include <gtest/gtest.h>

#include <cstring>

#include "EncoderParameters.h"
#include "MediaTypeUtilities.h"
#include "FakeGraph.h"
#include "H264EncoderSettings.h"
#include "QsvFilterFixture.h"
#include "QsvVideoTypes.h"  // after the Windows headers: dvdmedia.h needs them
#include "RecordingSink.h"
#include "ScriptedSource.h"

using qsvtest::FakeGraph;
using qsvtest::QsvFilterTest;
using qsvtest::StateFilter;
using qsvtest::VideoFormat;

namespace {

constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');

// A compressed output type as the object's output pin would hold it.
CMediaType OutputType(LONG width, LONG height, REFERENCE_TIME avgTimePerFrame, DWORD fourcc) {
  CMediaType type;
  type.SetType(&MEDIATYPE_Video);
  type.SetFormatType(&FORMAT_VideoInfo2);
  // The new format block is not zeroed by its allocation, so it is cleared before the few fields
  // below are set; the rest of the header must read as zero.
  auto* block = reinterpret_cast<VIDEOINFOHEADER2*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
  std::memset(block, 0, sizeof(*block));
  block->AvgTimePerFrame = avgTimePerFrame;
  block->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  block->bmiHeader.biWidth = width;
  block->bmiHeader.biHeight = height;
  block->bmiHeader.biCompression = fourcc;
  return type;
}

// Tests start from the defaults and then set the fields they are about.
H264EncoderSettings DefaultSettings() {
  H264EncoderSettings s;
  FillDefaultSettings(&s);
  return s;
}

// Holds the one object under test. Tests either give its pins their types through Ready() or build
// real connections, and they reach its settings through SetParams, as an application would, or
// SetEncoderSettings, as an owning filter would.
class QsvConfigurationTest : public QsvFilterTest {
 protected:
  // The object goes before the base fixture is torn down. A test may have released it already;
  // ReleaseFilter takes the pointer's address and leaves it null, which the check relies on.
  void TearDown() override {
    if (filter_) {
      filter_->JoinFilterGraph(nullptr, nullptr);
      ReleaseFilter(&filter_);
    }
    QsvFilterTest::TearDown();
  }
  // An object whose input is NV12 176x144 at 30 frames a second and whose
  // output pin holds an h264 type of the given frame duration.
  CH264EncVideoFilter* Ready(REFERENCE_TIME outputDuration = 333333) {
    // Overwrites filter_ without releasing it, so a test that already has an object must call
    // ReleaseFilter first.
    filter_ = MakeFilter();
    CMediaType input = qsvtest::VideoInfoType({kNV12, 176, 144});
    EXPECT_EQ(S_OK, filter_->SetMediaType(PINDIR_INPUT, &input));
    CMediaType output = OutputType(176, 144, outputDuration, MAKEFOURCC('h', '2', '6', '4'));
    // The type is set on pin 1, the output, without connecting it. That is enough for the tests
    // that need the frame duration but no downstream filter.
    EXPECT_EQ(S_OK, filter_->GetPin(1)->SetMediaType(&output));
    return filter_;
  }
  // The configuration as SetParams would see it unchanged.
  VideoEncoderConfig Current() {
    // Config() can hold a frame size of 0 x 0, which leaves the size to the encoder. The size in
    // use is filled in, so a test that changes one other field does not also ask for a new size.
    VideoEncoderConfig k = filter_->Config();
    k.FrameControl.width = filter_->EncoderParams().params.mfx.FrameInfo.CropW;
    k.FrameControl.height = filter_->EncoderParams().params.mfx.FrameInfo.CropH;
    return k;
  }
  // Starts from a value that no test expects, so a read that leaves it untouched cannot pass for a
  // stored 0.
  DWORD Stored(const wchar_t* name) {
    DWORD value = 0xDEADBEEF;
    ReadRegistryDword(name, &value, key_.c_str());
    return value;
  }

  CH264EncVideoFilter* filter_ = nullptr;
};

// One settings record and the configuration it must give. The change is applied to a common base
// record; kind, height and outputDuration are the other inputs, and the fields after them are the
// expected results.
struct MappingCase {
  const char* what;
  // A plain function pointer: the rows use lambdas, which convert to it only as long as they
  // capture nothing.
  void (*change)(H264EncoderSettings*);
  int kind;
  LONG height;
  REFERENCE_TIME outputDuration;
  // The bitrate is in kbit/s, while the settings record counts in bit/s. A codingMode of 1 is
  // CAVLC and 0 is CABAC. With constant quality (rcMethod 3) the bitrate is 0, and with rate
  // control the qp is 0.
  DWORD gopPicSize, gopRefDist, rcMethod, bitrate, qp, rateN, rateD, codingMode, numSlice;
};

const MappingCase kMappings[] = {
    {"12 frames with one B frame, counted in P frames",
     [](H264EncoderSettings* s) { s->IFrameInterval = 12, s->PFrameInterval = 1, s->IFrameIntervalUnit = 0; }, 0,
     144, 333333, 23, 2, 1, 5000, 0, 10000000, 333333, 1, 0},
    {"the same counted in frames",
     [](H264EncoderSettings* s) { s->IFrameInterval = 12, s->PFrameInterval = 1, s->IFrameIntervalUnit = 1; }, 0,
     144, 333333, 12, 2, 1, 5000, 0, 10000000, 333333, 1, 0},
    {"five B frames are two", [](H264EncoderSettings* s) { s->IFrameInterval = 1, s->PFrameInterval = 5; }, 0, 144,
     333333, 1, 3, 1, 5000, 0, 10000000, 333333, 1, 0},
    {"bit rates round to kbit/s", [](H264EncoderSettings* s) { s->BitRate = 2499; }, 0, 144, 333333, 23, 2, 1, 2,
     0, 10000000, 333333, 1, 0},
    {"constant quality", [](H264EncoderSettings* s) { s->EnableRateControl = 0, s->QualityFactor = 28; }, 0, 144,
     333333, 23, 2, 3, 0, 28, 10000000, 333333, 1, 0},
    {"quality 51 is QP 50", [](H264EncoderSettings* s) { s->EnableRateControl = 0, s->QualityFactor = 51; }, 0, 144,
     333333, 23, 2, 3, 0, 50, 10000000, 333333, 1, 0},
    {"quality 0 is QP 1", [](H264EncoderSettings* s) { s->EnableRateControl = 0, s->QualityFactor = 0; }, 0, 144,
     333333, 23, 2, 3, 0, 1, 10000000, 333333, 1, 0},
    {"a frame rate of its own", [](H264EncoderSettings* s) { s->FrameRate = 29.97f; }, 0, 144, 333333, 23, 2, 1,
     5000, 0, 30000, 1001, 1, 0},
    {"frames shorter than 58,139 units", [](H264EncoderSettings*) {}, 0, 144, 40000, 23, 2, 1, 5000, 0, 171, 1, 1,
     0},
    {"frames longer than 120 s", [](H264EncoderSettings*) {}, 0, 144, 2000000000, 23, 2, 1, 5000, 0, 1000, 200000, 1,
     0},
    {"CABAC", [](H264EncoderSettings* s) { s->SymbolMode = H264SYMBOL_CABAC; }, 0, 144, 333333, 23, 2, 1, 5000, 0,
     10000000, 333333, 0, 0},
    {"RTP: one slice per macroblock row", [](H264EncoderSettings*) {}, 2, 1080, 333333, 23, 2, 1, 5000, 0, 10000000,
     333333, 1, 68},
};

TEST_F(QsvConfigurationTest, TheFiltersSettingsBecomeTheConfiguration) {
  // One object serves all rows, so each row sets its output type and whole settings record anew
  // and nothing of the row before stays.
  Ready();
  for (const auto& c : kMappings) {
    SCOPED_TRACE(c.what);
    // Must come before SetEncoderSettings: the frame duration is not among that call's arguments,
    // and the expected rate follows from the type the pin holds at that time.
    CMediaType output = OutputType(176, 144, c.outputDuration, MAKEFOURCC('h', '2', '6', '4'));
    ASSERT_EQ(S_OK, filter_->GetPin(1)->SetMediaType(&output));
    H264EncoderSettings s = DefaultSettings();
    // The base values are fixed here and do not rest on the defaults. The RTP fields are filled in
    // for all rows, so that the zeros expected below show that they are dropped when the kind is
    // not 2.
    s.SymbolMode = H264SYMBOL_CAVLC;
    s.EnableRateControl = 1;
    s.BitRate = 5000000;
    s.OutputFormat = H264FORMAT_STANDARD_H264;
    s.MaxRtpPacketLength = 1400;
    s.RtpPayloadType = 96;
    s.RtpSynchronizationSourceIdentifier = 0x12345678;
    c.change(&s);
    ASSERT_EQ(S_OK, filter_->SetEncoderSettings(&s, c.kind, c.height, nullptr));
    // A reference to the object's own configuration, valid for this row's checks; the next
    // SetEncoderSettings changes what it shows.
    const VideoEncoderConfig& k = filter_->Config();
    EXPECT_EQ(c.gopPicSize, k.PSControl.GopPicSize);
    EXPECT_EQ(c.gopRefDist, k.PSControl.GopRefDist);
    EXPECT_EQ(1u, k.PCControl);
    EXPECT_EQ(c.rcMethod, k.RCControl.rc_method);
    EXPECT_EQ(c.bitrate, k.RCControl.bitrate);
    EXPECT_EQ(c.qp, k.RCControl.qp);
    EXPECT_EQ(c.rateN, k.FrameControl.frameRateN);
    EXPECT_EQ(c.rateD, k.FrameControl.frameRateD);
    EXPECT_EQ(c.codingMode, k.CodingMode);
    EXPECT_EQ(c.numSlice, k.PSControl.NumSlice);
    EXPECT_EQ(77u, k.Profile);
    // Level, preset, target usage and the frame size stay the encoder's.
    EXPECT_EQ(0u, k.Level);
    EXPECT_EQ(0u, k.Preset);
    EXPECT_EQ(0u, k.TargetUsage);
    EXPECT_EQ(0u, k.FrameControl.width);
    EXPECT_EQ(0u, k.FrameControl.height);
    const bool rtp = c.kind == 2;
    EXPECT_EQ(rtp ? 2u : 0u, k.RtpControl.mode);
    EXPECT_EQ(rtp ? 1400u : 0u, k.RtpControl.maxPacketLength);
    EXPECT_EQ(rtp ? 96u : 0u, k.RtpControl.payloadType);
    EXPECT_EQ(rtp ? 0x12345678u : 0u, k.RtpControl.ssrc);
    // The encoder parameters follow.
    const mfxInfoMFX& mfx = filter_->EncoderParams().params.mfx;
    EXPECT_EQ(c.gopPicSize, mfx.GopPicSize);
    EXPECT_EQ(c.rcMethod, mfx.RateControlMethod);
    // Read back through the helper, since the entropy coding choice is not a field of mfxInfoMFX
    // but sits in the coding option attached to the block.
    EXPECT_EQ(c.codingMode == 1, IsCavlcEnabled(&filter_->EncoderParams().params));
  }
}

TEST_F(QsvConfigurationTest, EachOutputFormatHasItsProfile) {
  Ready();
  // The expected values are for 5000 kbit/s, quality 15 and two B frames. The iPod format brings
  // the rate down to 4650 and the baseline formats to 4700. Those formats and PSP come out with a
  // reference distance of 1, that is without B frames; the others keep 2 + 1 = 3. The bare 13 must
  // give the same as H264FORMAT_AUTO.
  const struct {
    LONG format;
    DWORD profile, bitrate, qp, gopRefDist;
  } rows[] = {
      {H264FORMAT_AUTO, 0, 5000, 15, 3},          {H264FORMAT_STANDARD_H264, 77, 5000, 15, 3},
      {H264FORMAT_STANDARD_AVC1, 77, 5000, 15, 3}, {H264FORMAT_ORVO, 77, 5000, 15, 3},
      {H264FORMAT_IPOD, 66, 4650, 15, 1},          {H264FORMAT_PSP, 77, 5000, 15, 1},
      {H264FORMAT_BASELINE_H264, 66, 4700, 15, 1}, {H264FORMAT_BASELINE_AVC1, 66, 4700, 15, 1},
      {H264FORMAT_BASELINE_RTP, 66, 4700, 15, 1},  {H264FORMAT_MAIN_RTP, 77, 5000, 15, 3},
      {H264FORMAT_IPAD, 0, 5000, 15, 3},           {H264FORMAT_HIGH_H264, 100, 5000, 15, 3},
      {H264FORMAT_HIGH_AVC1, 100, 5000, 15, 3},    {13, 0, 5000, 15, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "output format " << row.format);
    // Each format runs with and without rate control, because bitrate and qp exclude each other:
    // the one not in use must be 0.
    for (LONG rateControl : {1, 0}) {
      H264EncoderSettings s = DefaultSettings();
      s.OutputFormat = row.format;
      s.EnableRateControl = rateControl;
      s.BitRate = 5000000;
      // At 15 the iPod format's own QP and the requested one agree, so a single qp column fits all
      // rows. The difference shows only with the 28 used after the loop.
      s.QualityFactor = 15;
      s.PFrameInterval = 2;
      ASSERT_EQ(S_OK, filter_->SetEncoderSettings(&s, 0, 144, nullptr));
      const VideoEncoderConfig& k = filter_->Config();
      EXPECT_EQ(row.profile, k.Profile);
      EXPECT_EQ(row.gopRefDist, k.PSControl.GopRefDist);
      EXPECT_EQ(rateControl ? row.bitrate : 0u, k.RCControl.bitrate);
      EXPECT_EQ(rateControl ? 0u : row.qp, k.RCControl.qp);
    }
  }
  // Only the iPod format holds the QP at 15.
  H264EncoderSettings s = DefaultSettings();
  s.EnableRateControl = 0;
  s.QualityFactor = 28;
  s.OutputFormat = H264FORMAT_IPOD;
  ASSERT_EQ(S_OK, filter_->SetEncoderSettings(&s, 0, 144, nullptr));
  EXPECT_EQ(15u, filter_->Config().RCControl.qp);
  // The same record goes in again with another format. Getting 28 back shows that the 15 was a
  // matter of the format and was not kept from the call before.
  s.OutputFormat = H264FORMAT_BASELINE_H264;
  ASSERT_EQ(S_OK, filter_->SetEncoderSettings(&s, 0, 144, nullptr));
  EXPECT_EQ(28u, filter_->Config().RCControl.qp);
}

TEST_F(QsvConfigurationTest, AnUnchangedBlockStillQueriesAndReconnectsTheInputWithoutAnOwner) {
  Ready();
  FakeGraph graph;
  ASSERT_EQ(S_OK, filter_->JoinFilterGraph(&graph, L"Quick Sync"));
  // A copy, since EncoderParams() gives the object's live block, which the calls below change.
  const EncodeParamBlock before = filter_->EncoderParams();
  VideoEncoderConfig k = Current();
  // Empties the call log, so that the single Query counted below belongs to SetParams and not to
  // the setup.
  hardware_.Reset();
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(1, hardware_.CountCalls("MFXVideoENCODE_Query"));
  ASSERT_EQ(std::vector<std::string>{"Reconnect"}, graph.Calls());
  EXPECT_EQ(static_cast<IPin*>(filter_->GetPin(0)), graph.LastPin());
  EXPECT_EQ(before.params.mfx.GopPicSize, filter_->EncoderParams().params.mfx.GopPicSize);
  EXPECT_EQ(before.params.mfx.TargetKbps, filter_->EncoderParams().params.mfx.TargetKbps);

  // A refused reconnection takes the change back.
  k.PSControl.GopPicSize = 40;
  graph.SetReconnectAnswer(VFW_E_NOT_CONNECTED);
  EXPECT_EQ(VFW_E_NOT_CONNECTED, filter_->SetParams(&k));
  EXPECT_EQ(before.params.mfx.GopPicSize, filter_->EncoderParams().params.mfx.GopPicSize);
  EXPECT_NE(40u, filter_->Config().PSControl.GopPicSize);

  // An owner reconnects its own pins.
  StateFilter owner;
  filter_->SetOwner(&owner);
  // The graph would accept a reconnection now, so a count that stays at 2 (the accepted call and
  // the refused one) is due to the owner alone. The same 40 that was taken back before is kept
  // this time.
  graph.SetReconnectAnswer(S_OK);
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(2u, graph.Calls().size());
  EXPECT_EQ(40, filter_->EncoderParams().params.mfx.GopPicSize);
  // The owner is a local of this test, while the object lives on until TearDown, so the pointer is
  // cleared first.
  filter_->SetOwner(nullptr);
}

TEST_F(QsvConfigurationTest, ARefusedBlockIsNotKeptAndNeverLaterAnsweredAsAccepted) {
  Ready();
  const EncodeParamBlock before = filter_->EncoderParams();
  // Copied before the refusal, together with the stored registry value, so that memory and
  // registry can both be compared with their earlier state.
  const VideoEncoderConfig config = filter_->Config();
  const DWORD storedGop = Stored(L"PSControl.GopPicSize");
  VideoEncoderConfig k = Current();
  k.PSControl.GopPicSize = 33;
  k.RCControl.bitrate = 777;

  // Fails the first Query only. The second SetParams with the same block then meets an encoder
  // that accepts it.
  hardware_.FailCall("MFXVideoENCODE_Query", 1, MFX_ERR_INVALID_VIDEO_PARAM);
  EXPECT_EQ(E_FAIL, filter_->SetParams(&k));
  EXPECT_EQ(before.params.mfx.GopPicSize, filter_->EncoderParams().params.mfx.GopPicSize);
  EXPECT_EQ(before.params.mfx.TargetKbps, filter_->EncoderParams().params.mfx.TargetKbps);
  // Compares the whole structure, so a change to a field this test does not name would show as
  // well.
  EXPECT_EQ(0, std::memcmp(&config, &filter_->Config(), sizeof(config))) << "the refused block is not kept";
  EXPECT_EQ(storedGop, Stored(L"PSControl.GopPicSize")) << "nor saved";
  // The parameter block points into itself: its first extended buffer is its own coding option.
  // Putting an old block back by plain copying could leave the pointer aimed at another block, so
  // the address is checked after the refusal.
  EXPECT_EQ(filter_->EncoderParams().params.ExtParam[0], &filter_->EncoderParams().codingOption.Header);

  // The same block again, which the encoder now takes: success means it is
  // what the encoder has.
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(33, filter_->EncoderParams().params.mfx.GopPicSize);
  EXPECT_EQ(777, filter_->EncoderParams().params.mfx.TargetKbps);
  EXPECT_EQ(33u, Stored(L"PSControl.GopPicSize"));

  // A preset the encoder does not have is refused before any Query.
  hardware_.Reset();
  VideoEncoderConfig unknown = Current();
  unknown.Preset = 7;
  EXPECT_EQ(E_FAIL, filter_->SetParams(&unknown));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_Query"));
  EXPECT_EQ(33, filter_->EncoderParams().params.mfx.GopPicSize);
  EXPECT_EQ(0u, filter_->Config().Preset);
  EXPECT_EQ(E_POINTER, filter_->SetParams(nullptr));
}

// The short way needs everything set up here: preset 4, a constant bit rate, a started stream and
// an owner in the running state. The new rate then goes to the open encoder by one Reset, without
// a Query or a new Init.
TEST_F(QsvConfigurationTest, WithTheLowLatencyPresetABitRateAloneResetsTheRunningEncoder) {
  Ready();
  StateFilter owner;
  filter_->SetOwner(&owner);
  VideoEncoderConfig k = Current();
  k.Preset = 4;
  k.RCControl.rc_method = MFX_RATECONTROL_CBR;
  k.RCControl.bitrate = 1500;
  ASSERT_EQ(S_OK, filter_->SetParams(&k));
  ASSERT_EQ(S_OK, filter_->StartStreaming());
  owner.SetState(State_Running);

  hardware_.Reset();
  // Read again after the first SetParams, which may have adjusted other fields to the preset; the
  // bit rate must be the one difference.
  k = Current();
  k.RCControl.bitrate = 2500;
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(1, hardware_.CountCalls("MFXVideoENCODE_Reset"));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_Query"));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_Init"));
  EXPECT_EQ(2500, filter_->EncoderParams().params.mfx.TargetKbps);
  MfxDoubleCallParams reset = {};
  // Looks at what the runtime was given, not just at the object's record. With a constant bit rate
  // the target and the maximum have to move together.
  ASSERT_TRUE(hardware_.CallParams("MFXVideoENCODE_Reset", 1, &reset));
  EXPECT_EQ(2500, reset.params.mfx.TargetKbps);
  EXPECT_EQ(2500, reset.params.mfx.MaxKbps);

  // A refused reset keeps the rate out.
  hardware_.FailCall("MFXVideoENCODE_Reset", 0, MFX_ERR_INVALID_VIDEO_PARAM);
  k.RCControl.bitrate = 3500;
  EXPECT_EQ(E_FAIL, filter_->SetParams(&k));
  EXPECT_EQ(2500, filter_->EncoderParams().params.mfx.TargetKbps);

  // Anything else takes the whole way. (The preset governs the group of
  // pictures, so the coding mode is what changes here.)
  hardware_.Reset();
  // Starts from the accepted state again, which drops the refused 3500 from the block; otherwise
  // two fields would differ.
  k = Current();
  k.CodingMode = 1;
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_Reset"));
  EXPECT_EQ(1, hardware_.CountCalls("MFXVideoENCODE_Query"));

  // The owner reports the stopped state before streaming ends, and it is detached last, while it
  // still exists.
  owner.SetState(State_Stopped);
  EXPECT_EQ(S_OK, filter_->StopStreaming());
  filter_->SetOwner(nullptr);
}

TEST_F(QsvConfigurationTest, ANewFrameSizeWhileStoppedReconnectsTheOutput) {
  // Paired with CoUninitialize at the end. Everything that may hold COM objects has to be released
  // in between, which is why this test releases the object itself and does not leave it to
  // TearDown.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));  // the pins' memory allocators
  const VideoFormat format = {kNV12, 176, 144};
  CMediaType input = qsvtest::VideoInfoType(format);
  ScriptedSource* source = ScriptedSource::Create(input, qsvtest::AlignedPictureBytes(format));
  RecordingSink* sink = RecordingSink::Create();
  filter_ = MakeFilter();
  FakeGraph graph;
  ASSERT_EQ(S_OK, filter_->JoinFilterGraph(&graph, L"Quick Sync"));
  // The input is connected before the output, because the output type the object can offer depends
  // on its input.
  ASSERT_EQ(S_OK, source->OutputPin()->Connect(filter_->GetPin(0), &input));
  ASSERT_EQ(S_OK, filter_->GetPin(1)->Connect(sink->InputPin(), nullptr));
  // Connecting may itself leave calls in the graph's log, so the checks below count from here.
  const size_t afterConnection = graph.Calls().size();

  VideoEncoderConfig k = Current();
  k.FrameControl.width = 160;
  k.FrameControl.height = 120;
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  const mfxFrameInfo& coded = filter_->EncoderParams().params.mfx.FrameInfo;
  EXPECT_EQ(160, coded.CropW);
  EXPECT_EQ(120, coded.CropH);
  // The coded size is rounded up to whole macroblocks of 16: 160 is already a multiple, while 120
  // becomes 128. The crop size keeps the requested 160 x 120.
  EXPECT_EQ(160, coded.Width);
  EXPECT_EQ(128, coded.Height);
  EXPECT_EQ(160, filter_->VppParams().vpp.Out.CropW);
  std::vector<std::string> calls = graph.Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<long>(afterConnection));
  // The order matters: the output goes first, by the call that carries a media type, and the input
  // follows with the plain one. The type checked next is therefore the one offered for the output,
  // with the new size.
  ASSERT_EQ((std::vector<std::string>{"ReconnectEx", "Reconnect"}), calls);
  const CMediaType reconnected = graph.LastType();
  const BITMAPINFOHEADER* header = GetBitmapInfoHeader(&reconnected);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(160, header->biWidth);
  EXPECT_EQ(120, header->biHeight);

  // An owner is told to reconnect its own output; the object does not.
  StateFilter owner;
  filter_->SetOwner(&owner);
  // Keeps the 160 x 120 set above and changes the width only. The encoder parameters must follow,
  // while the graph's log stays at the two calls from before.
  k = Current();
  k.FrameControl.width = 144;
  EXPECT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(144, filter_->EncoderParams().params.mfx.FrameInfo.CropW);
  EXPECT_EQ(afterConnection + 2, graph.Calls().size());
  filter_->SetOwner(nullptr);

  // Disconnect frees only the pin it is called on, so both ends of each connection are taken
  // apart. After that the object leaves the graph, which is a local, and is released before COM is
  // closed.
  filter_->GetPin(1)->Disconnect();
  sink->InputPin()->Disconnect();
  filter_->GetPin(0)->Disconnect();
  source->OutputPin()->Disconnect();
  filter_->JoinFilterGraph(nullptr, nullptr);
  ReleaseFilter(&filter_);
  source->Release();
  sink->Release();
  CoUninitialize();
}

TEST_F(QsvConfigurationTest, ParametersAndStatisticsReadBack) {
  Ready();
  VideoEncoderConfig k = {};
  EXPECT_EQ(E_POINTER, filter_->GetParams(nullptr));
  // GetParams reports the values in use, unlike Config(), where a size left to the encoder is 0.
  // The implementation is that of the session opened on the hardware double.
  ASSERT_EQ(S_OK, filter_->GetParams(&k));
  EXPECT_EQ(176u, k.FrameControl.width);
  EXPECT_EQ(144u, k.FrameControl.height);
  EXPECT_EQ(30u, k.FrameControl.frameRateN);
  EXPECT_EQ(static_cast<DWORD>(MFX_IMPL_HARDWARE), k.Implementation);
  EXPECT_EQ(filter_->Config().Preset, k.Preset);

  // Without a running stream the statistics are the record's, as it was
  // last refreshed; the encoder is not asked.
  VideoEncoderStatistics s = {};
  EXPECT_EQ(E_POINTER, filter_->GetStatistics(nullptr));
  hardware_.Reset();
  ASSERT_EQ(S_OK, filter_->GetStatistics(&s));
  EXPECT_EQ(0, hardware_.CountCalls("MFXVideoENCODE_GetEncodeStat"));
  EXPECT_EQ(176u, s.width);
  EXPECT_EQ(144u, s.height);
  // The frame rate is given in hundredths: 30 frames a second read as 3000.
  EXPECT_EQ(3000u, s.frameRate);
  EXPECT_EQ(0u, s.framesEncoded);
  EXPECT_EQ(0u, s.framesReceived);
  // The encoder parameters hold kbit/s and the statistics bit/s, hence the factor of 1000.
  EXPECT_EQ(static_cast<DWORD>(filter_->EncoderParams().params.mfx.TargetKbps) * 1000, s.targetBitrate);
}

TEST_F(QsvConfigurationTest, SettingsLiveInTheRegistryUnlessOwned) {
  // The first object creates every missing value with its default.
  filter_ = MakeFilter();
  const struct {
    const wchar_t* name;
    DWORD value;
  } defaults[] = {{L"Profile", 0},           {L"Level", 0},
                  {L"PSControl.GopPicSize", 16}, {L"PSControl.GopRefDist", 3},
                  {L"PSControl.NumSlice", 0},    {L"RCControl.rc_method", 1},
                  {L"RCControl.bitrate", 0},     {L"PCControl", 1},
                  {L"TargetUsage", 4},           {L"Preset", 0},
                  {L"FrameControl.width", 0},    {L"FrameControl.height", 0},
                  {L"CodingMode", 0},            {L"RealBitrate", 0},
                  {L"FramesEncoded", 0}};
  for (const auto& d : defaults) EXPECT_EQ(d.value, Stored(d.name)) << static_cast<const void*>(d.name);
  // Released here because Ready() below puts a new object into filter_.
  ReleaseFilter(&filter_);

  // Unowned, an accepted configuration is saved and the next object loads it.
  Ready();
  VideoEncoderConfig k = Current();
  k.PSControl.GopPicSize = 48;
  k.RCControl.bitrate = 900;
  k.CodingMode = 1;
  k.TargetUsage = 7;
  // No owner is set, so this call both changes the encoder and writes the registry. The block
  // carries the frame size 176 x 144 from Current(), yet the stored width has to stay 0.
  ASSERT_EQ(S_OK, filter_->SetParams(&k));
  EXPECT_EQ(48u, Stored(L"PSControl.GopPicSize"));
  EXPECT_EQ(900u, Stored(L"RCControl.bitrate"));
  EXPECT_EQ(0u, Stored(L"FrameControl.width")) << "the frame size is never saved";
  ReleaseFilter(&filter_);
  // A new object has nothing in memory from the last one, so the values checked next can only come
  // from the registry.
  filter_ = MakeFilter();
  EXPECT_EQ(48u, filter_->Config().PSControl.GopPicSize);
  EXPECT_EQ(900u, filter_->Config().RCControl.bitrate);
  EXPECT_EQ(1u, filter_->Config().CodingMode);
  EXPECT_EQ(7u, filter_->Config().TargetUsage);
  ReleaseFilter(&filter_);

  // Owned, nothing of the settings is written; the implementation is.
  Ready();
  StateFilter owner;
  filter_->SetOwner(&owner);
  H264EncoderSettings s = DefaultSettings();
  // Counted in frames (unit 1), an interval of 100 is a group of 100 pictures. The configuration
  // in memory takes it, while the registry keeps the 48 saved by the unowned object.
  s.IFrameInterval = 100;
  s.IFrameIntervalUnit = 1;
  ASSERT_EQ(S_OK, filter_->SetEncoderSettings(&s, 0, 144, nullptr));
  EXPECT_EQ(100u, filter_->Config().PSControl.GopPicSize);
  EXPECT_EQ(48u, Stored(L"PSControl.GopPicSize"));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, &key));
  // Removes what an earlier start may have written, so that the 1 read below must come from this
  // StartStreaming. The result is ignored because the value may not exist.
  RegDeleteValueW(key, L"IsHWMfxLib");
  RegCloseKey(key);
  ASSERT_EQ(S_OK, filter_->StartStreaming());
  EXPECT_EQ(1u, Stored(L"IsHWMfxLib"));
  EXPECT_EQ(0u, Stored(L"IsEncodePartiallyAccelerated"));
  EXPECT_EQ(S_OK, filter_->StopStreaming());
  EXPECT_EQ(48u, Stored(L"PSControl.GopPicSize"));
  filter_->SetOwner(nullptr);
}

// The values are planted before the object is made, since it loads its configuration on creation.
// Three are unusable, by type or by size, and one is good.
TEST_F(QsvConfigurationTest, RegistryValuesOfTheWrongTypeOrSizeGiveDefaults) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                           &key, nullptr));
  // Text that spells a valid profile: neither the number 77 nor the raw bytes of the string may
  // end up in the configuration.
  const wchar_t text[] = L"77";
  RegSetValueExW(key, L"Profile", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
  const WORD shortValue = 9;
  RegSetValueExW(key, L"PSControl.GopPicSize", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&shortValue),
                 sizeof(shortValue));
  // Eight bytes whose lower half is 5. A read cut to a DWORD would give 5, so the expected default
  // of 4 shows that the value was refused as a whole.
  const ULONGLONG longValue = 0x100000005ULL;
  RegSetValueExW(key, L"TargetUsage", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&longValue), sizeof(longValue));
  // The counterpart to the bad values: 2 differs from the default of 3, so it cannot be mistaken
  // for one.
  const DWORD good = 2;
  RegSetValueExW(key, L"PSControl.GopRefDist", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&good), sizeof(good));
  RegCloseKey(key);

  filter_ = MakeFilter();
  EXPECT_EQ(0u, filter_->Config().Profile);
  EXPECT_EQ(16u, filter_->Config().PSControl.GopPicSize);
  EXPECT_EQ(4u, filter_->Config().TargetUsage);
  EXPECT_EQ(2u, filter_->Config().PSControl.GopRefDist) << "a good value is taken";
  // The unreadable values are replaced by the defaults, as DWORDs.
  EXPECT_EQ(0u, Stored(L"Profile"));
  // Checked in the registry as well, so that the next object finds a readable DWORD where the
  // two-byte value was.
  EXPECT_EQ(16u, Stored(L"PSControl.GopPicSize"));
  EXPECT_EQ(4u, Stored(L"TargetUsage"));
}

TEST_F(QsvConfigurationTest, ThePagesAreThree) {
  filter_ = MakeFilter();
  CAUUID pages = {};
  EXPECT_EQ(E_POINTER, filter_->GetPages(nullptr));
  ASSERT_EQ(S_OK, filter_->GetPages(&pages));
  ASSERT_EQ(3u, pages.cElems);
  EXPECT_EQ(CLSID_QsvEncoderSettingsPage, pages.pElems[0]);
  // GetPages allocates the array with the COM task allocator, and the caller has to free it.
  CoTaskMemFree(pages.pElems);
  // The object answers its interfaces.
  for (const IID* iid : {&IID_IConfigureVideoEncoder, &IID_ISpecifyPropertyPages, &IID_IAboutProperty,
                         &IID_IVideoEncoderProperty, &IID_IExposeMfxMemTypeFlags, &IID_IShareMfxSession}) {
    IUnknown* found = nullptr;
    // Asks the object itself and not an outer unknown it might be aggregated in. Each success adds
    // a reference, which is released at once; otherwise the object would outlive the release in
    // TearDown.
    EXPECT_EQ(S_OK, filter_->NonDelegatingQueryInterface(*iid, reinterpret_cast<void**>(&found)));
    if (found) found->Release();
  }
}

}  // namespace

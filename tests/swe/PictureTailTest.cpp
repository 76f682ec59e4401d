// The tail of a reference picture (its loop filter, borders and half-sample
// planes) may still run on the workers after GetFrame returned: the next
// picture, the reconstruction hook and the encoder's end must wait for it.
// Without a hook nothing waits before the next call; with one, the call
// waits before the hook. Both must give the same stream.
#include "EncoderTestAccess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace SWE;

namespace {

constexpr int32_t kWidth = 256, kHeight = 192;

// A noise texture moved by a few samples per frame, so that P and B pictures
// search and interpolate the references the tails build.
std::vector<uint8_t> MovingPicture(int32_t index) {
  std::vector<uint8_t> samples(kWidth * kHeight * 3 / 2);
  auto texture = [](int32_t x, int32_t y) {
    uint32_t h = static_cast<uint32_t>(x / 3) * 73856093u ^ static_cast<uint32_t>(y / 3) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<uint8_t>(h >> 24);
  };
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) samples[y * kWidth + x] = texture(x + 5 * index, y + 2 * index);
  for (size_t i = kWidth * kHeight; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(128 + (i % 7));
  return samples;
}

void CountPicture(void* context, const ReconstructedPicture&) { ++*static_cast<int32_t*>(context); }

struct Encoded {
  std::vector<std::vector<uint8_t>> units;  // one per GetFrame call
  int32_t hooked = 0;
  bool ok = true;
};

// Encodes `frames` pictures and drains; `endEarly` destroys the encoder
// right after the last input call, its tail perhaps still running.
Encoded Encode(int32_t slices, int32_t bFrames, bool hook, int32_t frames, bool endEarly = false) {
  H264EncoderParams p = swetest::Params(kWidth, kHeight, static_cast<int16_t>(slices));
  p.gop_length = 2 * frames;
  p.num_b_frames = bFrames;
  p.num_ref_frames = 2;
  p.qp = 26;
  p.disable_deblocking_filter_idc = 0;
  Encoded run;
  swetest::EncoderPtr encoder = swetest::MakeEncoder(p);
  if (!encoder) {
    run.ok = false;
    return run;
  }
  if (hook) encoder->SetReconstructionHook(&CountPicture, &run.hooked);
  MediaData out(1 << 20);
  for (int32_t i = 0; i <= frames + bFrames + 2; ++i) {
    H264EncoderFrame* frame = nullptr;
    std::vector<uint8_t> samples;
    if (i < frames) {
      samples = MovingPicture(i);
      VideoData picture;
      picture.m_Planes[0] = samples.data();
      picture.m_Planes[1] = samples.data() + kWidth * kHeight;
      picture.m_Planes[2] = picture.m_Planes[1] + kWidth * kHeight / 4;
      picture.m_Pitches[0] = kWidth;
      picture.m_Pitches[1] = picture.m_Pitches[2] = kWidth / 2;
      if (encoder->AcquireInputFrame(&picture, &frame) != 0) run.ok = false;
      MarkInputFrameQueued(frame);
    }
    out.SetDataSize(0);
    const Status status = encoder->GetFrame(frame, &out);
    if (i < frames ? status != SWE_OK : (status != SWE_OK && status != SWE_END_OF_DATA)) run.ok = false;
    run.units.emplace_back(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
    if (endEarly && i + 1 == frames) break;
    if (status == SWE_END_OF_DATA) break;
  }
  return run;
}

}  // namespace

TEST(PictureTail, TheStreamIsTheSameWhetherTheCallerWaitsForTheTailOrNot) {
  Watchdog watchdog(120);
  struct Case {
    int32_t slices, bFrames;
  };
  for (const Case c : {Case{4, 0}, Case{3, 2}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, " << c.bFrames << " B pictures");
    const int32_t frames = 10;
    const Encoded waited = Encode(c.slices, c.bFrames, true, frames);
    ASSERT_TRUE(waited.ok);
    EXPECT_EQ(waited.hooked, frames);
    // Twice, as the tail's timing against the next call varies.
    for (int pass = 0; pass < 2; ++pass) {
      const Encoded overlapped = Encode(c.slices, c.bFrames, false, frames);
      ASSERT_TRUE(overlapped.ok);
      ASSERT_EQ(overlapped.units.size(), waited.units.size());
      for (size_t k = 0; k < waited.units.size(); ++k) EXPECT_EQ(overlapped.units[k], waited.units[k]) << "call " << k;
    }
  }
}

TEST(PictureTail, AnEncoderEndedWhileTheTailRunsStopsCleanly) {
  Watchdog watchdog(60);
  for (int k = 0; k < 3; ++k) {
    const Encoded run = Encode(4, 0, false, 2 + k, true);
    EXPECT_TRUE(run.ok);
  }
}

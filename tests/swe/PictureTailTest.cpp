// The tail of a reference picture (its loop filter, borders and half-sample
// planes) may still run on the workers after GetFrame returned: the next
// picture, the reconstruction hook and the encoder's end must wait for it.
// Without a hook nothing waits before the next call; with one, the call
// waits before the hook. Both must give the same stream. The next I, P or B
// picture's slices start while the last tail still runs (P and B slices row
// by row behind the rows and half-sample tiles of their reference): both
// must give the same reconstructions too.
#include "EncoderTestAccess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace SWE;

namespace {

constexpr int32_t kWidth = 256, kHeight = 192;

// A noise texture moved by a few samples per frame (dy down), so that P and
// B pictures search and interpolate the references the tails build.
std::vector<uint8_t> MovingPicture(int32_t index, int32_t dy = 2) {
  std::vector<uint8_t> samples(kWidth * kHeight * 3 / 2);
  auto texture = [](int32_t x, int32_t y) {
    uint32_t h = static_cast<uint32_t>(x / 3) * 73856093u ^ static_cast<uint32_t>(y / 3) * 19349663u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<uint8_t>(h >> 24);
  };
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) samples[y * kWidth + x] = texture(x + 5 * index, y + dy * index);
  for (size_t i = kWidth * kHeight; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(128 + (i % 7));
  return samples;
}

// Loads picture `index` into a new input frame of the encoder, queued.
bool LoadMovingPicture(H264VideoEncoder& encoder, int32_t index, H264EncoderFrame** frame, int32_t dy = 2) {
  std::vector<uint8_t> samples = MovingPicture(index, dy);
  VideoData picture;
  picture.m_Planes[0] = samples.data();
  picture.m_Planes[1] = samples.data() + kWidth * kHeight;
  picture.m_Planes[2] = picture.m_Planes[1] + kWidth * kHeight / 4;
  picture.m_Pitches[0] = kWidth;
  picture.m_Pitches[1] = picture.m_Pitches[2] = kWidth / 2;
  const bool ok = encoder.AcquireInputFrame(&picture, frame) == 0;
  MarkInputFrameQueued(*frame);
  return ok;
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
    if (i < frames && !LoadMovingPicture(*encoder, i, &frame)) run.ok = false;
    out.SetDataSize(0);
    const Status status = encoder->GetFrame(frame, &out);
    if (i < frames ? status != SWE_OK : (status != SWE_OK && status != SWE_END_OF_DATA)) run.ok = false;
    run.units.emplace_back(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
    if (endEarly && i + 1 == frames) break;
    if (status == SWE_END_OF_DATA) break;
  }
  return run;
}

// The luma and chroma samples of a reconstruction, row by row.
std::vector<uint8_t> Samples(const uint8_t* const planes[3], const int32_t pitches[3]) {
  std::vector<uint8_t> samples;
  for (int c = 0; c < 3; ++c) {
    const int32_t w = c ? kWidth / 2 : kWidth, h = c ? kHeight / 2 : kHeight;
    for (int32_t y = 0; y < h; ++y) samples.insert(samples.end(), planes[c] + y * pitches[c], planes[c] + y * pitches[c] + w);
  }
  return samples;
}

void KeepPicture(void* context, const ReconstructedPicture& picture) {
  static_cast<std::vector<std::vector<uint8_t>>*>(context)->push_back(Samples(picture.planes, picture.pitches));
}

std::vector<uint8_t> FrameSamples(const H264EncoderFrame* f) {
  const uint8_t* planes[3] = {f->m_pY, f->m_pU, f->m_pV};
  const int32_t pitches[3] = {f->m_pitch, f->m_pitch, f->m_pitch};
  return Samples(planes, pitches);
}

struct TailRun {
  std::vector<std::vector<uint8_t>> units, pictures;
  int32_t underTail = 0, pastReference = 0, ofOtherWorkers = 0, givenBack = 0, tilesLeft = 0;
  bool ok = true;
};

struct TailCase {
  int32_t slices, gop, qpFrom, failAt;
  int32_t dy = 2, rangeY = 4;  // the motion down per picture, the search range
  int32_t tailRowDelay = 0;    // microseconds before each tail row under the next picture
  int32_t bFrames = 0;         // B pictures between references (not references themselves)
  int32_t lateWorker = -1;     // a worker that starts each of its tasks' passes 3 ms late
  bool holdTailRows = false;   // tail rows stop halfway along until the next picture's slices are given
  bool holdBeforeTiles = false;  // workers wait before the tail's tiles until the next picture's slices are given
};

// A stream of `frames` pictures, a key picture every `gop` (1: intra only),
// the rest P pictures (and B pictures between them with `bFrames`). With `hook` every picture's tail is waited for before
// the hook (no slices start under a tail); else a picture's reconstruction
// is read after the next call, which waited for its tail only where its own
// slices needed it. `qpFrom` (>= 0) sets another QP from that picture on;
// picture `failAt` (>= 0) gets an output too small for it, so that its call
// fails.
TailRun EncodeUnderTail(const TailCase& c, int32_t frames, bool hook) {
  H264EncoderParams p = swetest::Params(kWidth, kHeight, static_cast<int16_t>(c.slices));
  p.gop_length = c.gop;
  p.num_b_frames = c.bFrames;
  p.num_ref_frames = c.bFrames > 0 ? 2 : 1;
  p.qp = 30;
  p.disable_deblocking_filter_idc = 0;
  p.search_range_x = 8;
  p.search_range_y = c.rangeY;
  const int32_t qpFrom = c.qpFrom, failAt = c.failAt;
  TailRun run;
  swetest::EncoderPtr encoder = swetest::MakeEncoder(p);
  if (!encoder) {
    run.ok = false;
    return run;
  }
  EncoderTestAccess access(encoder.get());
  access.DelayTailRows(c.tailRowDelay);
  access.HoldTailRows(c.holdTailRows);
  access.HoldBeforeTiles(c.holdBeforeTiles);
  if (c.lateWorker >= 0) access.MakeWorkerLate(c.lateWorker, 3000);
  if (hook) encoder->SetReconstructionHook(&KeepPicture, &run.pictures);
  MediaData out(1 << 20), tooSmall(64);
  const H264EncoderFrame* last = nullptr;
  for (int32_t i = 0; i < frames; ++i) {
    if (i == qpFrom) encoder->SetQP(20);
    H264EncoderFrame* frame = nullptr;
    if (!LoadMovingPicture(*encoder, i, &frame, c.dy)) run.ok = false;
    MediaData& output = i == failAt ? tooSmall : out;
    output.SetDataSize(0);
    const Status status = encoder->GetFrame(frame, &output);
    if ((status == SWE_OK) != (i != failAt)) run.ok = false;
    run.units.emplace_back(output.GetDataPointer(), output.GetDataPointer() + output.GetDataSize());
    // The last picture is final now, and its frame not yet given to an input.
    if (!hook && last != nullptr) run.pictures.push_back(FrameSamples(last));
    last = status == SWE_OK ? access.CurrentFrame() : nullptr;
  }
  if (!hook && last != nullptr) run.pictures.push_back(FrameSamples(access.FinishedFrame()));
  run.underTail = access.PicturesUnderTail();
  run.pastReference = access.RowsPastTheirReference();
  run.ofOtherWorkers = access.SlicesOfOtherWorkers();
  run.givenBack = access.RowsGivenBack();
  run.tilesLeft = access.TilesLeft();
  return run;
}

// The run's units equal the reference's, and its reconstructions too when
// both come in the same order (with B pictures the hook's display order is
// not the coding order the run recorded them in).
void ExpectSameOutput(const TailRun& run, const TailRun& reference, bool reconstructions) {
  ASSERT_EQ(run.units.size(), reference.units.size());
  for (size_t k = 0; k < reference.units.size(); ++k) EXPECT_EQ(run.units[k], reference.units[k]) << "call " << k;
  if (!reconstructions) return;
  ASSERT_EQ(run.pictures.size(), reference.pictures.size());
  for (size_t k = 0; k < reference.pictures.size(); ++k)
    EXPECT_TRUE(run.pictures[k] == reference.pictures[k]) << "reconstruction of picture " << k;
}

}  // namespace

TEST(PictureTail, SlicesStartedUnderTheLastTailReconstructAsAfterAWait) {
  Watchdog watchdog(90);
  // Intra only: 4 slices of 3 macroblock rows; 3 slices not on row
  // boundaries; a QP change (each slice sets its QPs behind its gate); a
  // picture under a tail whose output does not fit (it waits for both; the
  // picture after it has no tail to start under). A key picture every 4th,
  // P pictures between, under the tails of their references: the same, and
  // vectors down to the search's limit (30 rows a picture, ranges 4 and 15);
  // and tails whose rows are slow, so that the next picture's rows wait for
  // their reference rows. Intra only under slow tails (with a QP change): the
  // slices rewrite the records and QPs of every macroblock while the tail's
  // filter still runs over those of the last picture.
  const TailCase cases[] = {{4, 1, -1, -1},         {3, 1, -1, -1},         {4, 1, 3, -1},  {4, 1, -1, 4},
                            {4, 4, -1, -1},         {3, 4, 5, -1},          {4, 4, -1, 6},  {2, 4, -1, -1, 30},
                            {4, 4, -1, -1, 30, 15}, {4, 4, -1, -1, 2, 4, 300}, {3, 4, -1, -1, 30, 15, 300},
                            {4, 1, -1, -1, 2, 4, 2000}, {3, 1, 3, -1, 2, 4, 2000}};
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, gop " << c.gop << ", new QP from " << c.qpFrom
                                    << ", failing picture " << c.failAt << ", motion " << c.dy << ", range "
                                    << c.rangeY);
    const int32_t frames = 8;
    const TailRun waited = EncodeUnderTail(c, frames, true);
    ASSERT_TRUE(waited.ok);
    ASSERT_EQ(waited.pictures.size(), static_cast<size_t>(frames - (c.failAt >= 0 ? 1 : 0)));
    EXPECT_EQ(waited.underTail, 0);
    for (int pass = 0; pass < 3; ++pass) {
      const TailRun under = EncodeUnderTail(c, frames, false);
      ASSERT_TRUE(under.ok);
      // Every picture but the first, and the one after the failed picture.
      EXPECT_EQ(under.underTail, frames - 1 - (c.failAt >= 0 ? 1 : 0));
      // A macroblock row must not start before what it may read of its
      // reference is final.
      EXPECT_EQ(under.pastReference, 0);
      ASSERT_EQ(under.units.size(), waited.units.size());
      ASSERT_EQ(under.pictures.size(), waited.pictures.size());
      for (size_t k = 0; k < waited.units.size(); ++k) EXPECT_EQ(under.units[k], waited.units[k]) << "call " << k;
      for (size_t k = 0; k < waited.pictures.size(); ++k)
        EXPECT_TRUE(under.pictures[k] == waited.pictures[k]) << "reconstruction of picture " << k;
    }
  }
}

TEST(PictureTail, BPicturesStartedUnderTheirReferencesTailCodeAsAfterAWait) {
  Watchdog watchdog(90);
  // I B B P B B P B in display order, coded I P B B P B: the first B after
  // each P starts under the P's tail, searching it row by row behind its rows
  // and tiles (the second has no tail to start under). As above: vectors down
  // to the search's limit, and slow tail rows. The B pictures are no
  // references, so their streams show what they read.
  const TailCase cases[] = {{4, 60, -1, -1, 2, 4, 0, 2}, {3, 60, -1, -1, 30, 15, 0, 2}, {4, 60, -1, -1, 30, 15, 300, 2}};
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, motion " << c.dy << ", range " << c.rangeY
                                    << ", tail row delay " << c.tailRowDelay);
    const int32_t frames = 8;
    const TailRun waited = EncodeUnderTail(c, frames, true);
    ASSERT_TRUE(waited.ok);
    EXPECT_EQ(waited.underTail, 0);
    for (int pass = 0; pass < 3; ++pass) {
      const TailRun under = EncodeUnderTail(c, frames, false);
      ASSERT_TRUE(under.ok);
      EXPECT_EQ(under.underTail, 2);
      EXPECT_EQ(under.pastReference, 0);
      ASSERT_EQ(under.units.size(), waited.units.size());
      for (size_t k = 0; k < waited.units.size(); ++k) EXPECT_EQ(under.units[k], waited.units[k]) << "call " << k;
    }
  }
}

TEST(PictureTail, SlicesLeftByALateWorkerCodeAsItsOwn) {
  Watchdog watchdog(90);
  // The workers take the slices of a picture in turn: one that starts late
  // finds its slice coded by another, which codes two. Intra only with the
  // first slice's worker late (the filter follows the slices from the top);
  // P pictures under their references' tails, vectors to the search's
  // limit, with slow tail rows too; B pictures under the P's tail. Each
  // against the same stream coded without a late worker and waited for.
  const TailCase cases[] = {{4, 1, -1, -1, 2, 4, 0, 0, 0},       {3, 1, 3, -1, 2, 4, 2000, 0, 2},
                            {4, 4, -1, -1, 30, 15, 0, 0, 3},     {3, 4, -1, -1, 30, 15, 300, 0, 1},
                            {4, 60, -1, -1, 30, 15, 300, 2, 2}};
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, gop " << c.gop << ", " << c.bFrames
                                    << " B pictures, tail row delay " << c.tailRowDelay << ", late worker "
                                    << c.lateWorker);
    const int32_t frames = 8;
    TailCase onTime = c;
    onTime.lateWorker = -1;
    onTime.tailRowDelay = 0;
    const TailRun waited = EncodeUnderTail(onTime, frames, true);
    ASSERT_TRUE(waited.ok);
    for (const bool hook : {true, false}) {
      const TailRun late = EncodeUnderTail(c, frames, hook);
      ASSERT_TRUE(late.ok);
      EXPECT_GT(late.ofOtherWorkers, 0);
      EXPECT_EQ(late.pastReference, 0);
      ExpectSameOutput(late, waited, c.bFrames == 0 || hook);
    }
  }
}

TEST(PictureTail, RowsGivenBackPartFilteredAreFinishedAsInOrder) {
  Watchdog watchdog(90);
  // Every tail row a worker filters once its picture's slices are coded
  // stops halfway along until the worker's next slice is given, and each
  // call returns only once such a row is held: the worker then gives the row
  // back part-filtered and codes its slice (so do the workers asleep behind
  // it), and others take the rows on from where they were left (the next
  // picture's rows that read them, or workers done with their slices).
  // Intra only (the next slices read nothing of the tail), P pictures
  // reading the tail down to the search's limit, and B pictures under the
  // P's tail.
  const TailCase cases[] = {{4, 1, -1, -1, 2, 4, 0, 0, -1, true},
                            {3, 4, -1, -1, 30, 15, 0, 0, -1, true},
                            {4, 60, -1, -1, 30, 15, 0, 2, -1, true}};
  for (const TailCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, gop " << c.gop << ", " << c.bFrames << " B pictures");
    const int32_t frames = 8;
    TailCase steady = c;
    steady.holdTailRows = false;
    const TailRun waited = EncodeUnderTail(steady, frames, true);
    ASSERT_TRUE(waited.ok);
    const TailRun held = EncodeUnderTail(c, frames, false);
    ASSERT_TRUE(held.ok);
    EXPECT_GT(held.givenBack, 0);
    EXPECT_EQ(held.pastReference, 0);
    ExpectSameOutput(held, waited, c.bFrames == 0);
  }
}

TEST(PictureTail, TilesLeftForTheNextSliceAreFilledBeforeTheyAreRead) {
  Watchdog watchdog(90);
  // Every worker that reaches the tail's half-sample tiles while some are
  // left waits there until its next slice is given and leaves them, and
  // each call returns only once a worker waits so: the tiles then go to the
  // next picture's rows that read them, to the coding thread and to the
  // workers done with their slices. P pictures reading the tail down to the
  // search's limit, with slow tail rows, and B pictures under the P's tail.
  TailCase p = {3, 60, -1, -1, 30, 15};
  p.holdBeforeTiles = true;
  TailCase slow = {4, 60, -1, -1, 30, 15, 300};
  slow.holdBeforeTiles = true;
  TailCase b = {4, 60, -1, -1, 30, 15, 0, 2};
  b.holdBeforeTiles = true;
  for (const TailCase& c : {p, slow, b}) {
    SCOPED_TRACE(testing::Message() << c.slices << " slices, " << c.bFrames << " B pictures, tail row delay "
                                    << c.tailRowDelay);
    const int32_t frames = 8;
    TailCase steady = c;
    steady.holdBeforeTiles = false;
    steady.tailRowDelay = 0;
    const TailRun waited = EncodeUnderTail(steady, frames, true);
    ASSERT_TRUE(waited.ok);
    const TailRun held = EncodeUnderTail(c, frames, false);
    ASSERT_TRUE(held.ok);
    EXPECT_GT(held.tilesLeft, 0);
    EXPECT_EQ(held.pastReference, 0);
    ExpectSameOutput(held, waited, c.bFrames == 0);
  }
}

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

/*
 * Checks the memory an encoder sets up in Init and what happens when an allocation fails. Each
 * test builds an encoder and reads its internals through EncoderTestAccess: padded sizes, slice
 * bitstream slots, macroblock arrays, step tables and search scratch. The failure tests also drive
 * the shared allocation counters: they reset them, set failAt to the number of the allocation that
 * must fail, and reset them again afterwards so that later tests start afresh. Leaks show up as a
 * difference between live counts taken before and after.
 */
#include "EncoderTestAccess.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

using namespace SWE;
using swetest::EncoderPtr;
using swetest::MakeEncoder;
using swetest::Params;

TEST(FrameResources, GeometryPerSize) {
  Watchdog watchdog(120);
  // The first four fields are the input, the rest the expected result. Structure 0 rounds the
  // height up to 16, structure 1 to 32, because each field needs whole macroblock rows: 720 stays
  // at 45 rows in the first case but becomes 736, or 46 rows, in the second.
  struct Case {
    int32_t width, height, structure;
    int16_t slices;
    int32_t paddedWidth, paddedHeight, widthInMbs, heightInMbs, pitch;
  } cases[] = {
      {1920, 1080, 0, 4, 1920, 1088, 120, 68, 2176},
      {720, 576, 1, 1, 720, 576, 45, 36, 896},
      {720, 480, 1, 1, 720, 480, 45, 30, 896},
      {1920, 1080, 1, 2, 1920, 1088, 120, 68, 2176},
      {1280, 720, 1, 1, 1280, 736, 80, 46, 1408},
      {864, 480, 1, 1, 864, 480, 54, 30, 1152},
      {175, 97, 0, 1, 176, 112, 11, 7, 320},
  };
  for (const Case& c : cases) {
    EncoderPtr encoder = MakeEncoder(Params(c.width, c.height, c.slices, c.structure));
    ASSERT_NE(encoder, nullptr) << c.width << "x" << c.height;
    EncoderTestAccess a(encoder.get());
    EXPECT_EQ(a.PaddedWidth(), c.paddedWidth);
    EXPECT_EQ(a.PaddedHeight(), c.paddedHeight) << c.width << "x" << c.height << " " << c.structure;
    EXPECT_EQ(a.WidthInMbs(), c.widthInMbs);
    EXPECT_EQ(a.HeightInMbs(), c.heightInMbs);
    EXPECT_EQ(a.LumaPitch(), c.pitch);
    EXPECT_EQ(a.NumMbs(), c.widthInMbs * c.heightInMbs);
    // The coded size stays as asked for; only the padded size is rounded, so 175x97 is kept beside
    // 176x112.
    EXPECT_EQ(encoder->Params().coded_width, c.width);
    EXPECT_EQ(encoder->Params().coded_height, c.height);
    EXPECT_TRUE(a.FrameResourcesAllocated());
    // Every slice has its own slot, in order, inside one 32-aligned block;
    // the header bitstream is the first slice's.
    ASSERT_EQ(a.SliceCount(), c.slices);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.BitstreamBlock()) % 32, 0u);
    // A slot must hold its slice's rows as raw 4:2:0 samples plus 4096 bytes. For 1080 rows in 4
    // slices, 270 rounds up to 272 rows, and 272 * 1920 * 3 / 2 + 4096 gives 787456.
    EXPECT_GE(a.SlotBytes(), static_cast<uint32_t>((((c.height / c.slices + 15) & ~15) * c.paddedWidth) * 3 / 2 + 4096));
    for (int32_t s = 0; s < c.slices; ++s) {
      CH264pBs* bs = a.Slices()[s].m_pBitstream;
      ASSERT_NE(bs, nullptr);
      EXPECT_EQ(bs->start, a.BitstreamBlock() + s * a.SlotBytes());
      EXPECT_EQ(bs->size, a.SlotBytes());
      EXPECT_EQ(a.Slices()[s].m_SliceNum, s);
      EXPECT_EQ(a.Slices()[s].m_SliceType, 2);
    }
    EXPECT_EQ(a.HeaderBitstream(), a.Slices()[0].m_pBitstream);
    // The per-macroblock arrays: 16-aligned, in order, inside the block.
    const int32_t n = ((c.paddedWidth + 15) >> 4) * ((2 * c.paddedHeight + 31) >> 5);
    const uintptr_t base = reinterpret_cast<uintptr_t>(a.MbArrayBlock());
    // The gaps are the bytes per macroblock: 64, 64, 16, 16 and 32 for the five arrays, then 32
    // for the states, which puts the offsets at 224 * n.
    const int32_t offsets[6] = {0, 64 * n, 128 * n, 144 * n, 160 * n, 192 * n};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(a.MbArrays()[i]), base + offsets[i]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.MbStates()), base + offsets[5]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.MbOffsets()), base + 224 * n);
    // 224 * n is a multiple of 16 for any n, so this also proves that the base is 16-aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.MbOffsets()) % 16, 0u);
  }
}

// Size-driven slices end at their byte budget, but the last of the 64 takes
// the rest of the picture, however large: its slot holds a whole picture
// even when every macroblock goes out as I_PCM (384 bytes).
TEST(FrameResources, SizeDrivenLastSliceHoldsAPicture) {
  H264EncoderParams p = Params(1280, 720);
  p.output_format = H264FORMAT_MAIN_RTP;
  p.rtp_slicing_method = H264RTPSLICINGMETHOD_MAXBUFFERLENGTH;
  p.max_rtp_payload = 1200;
  EncoderPtr encoder = MakeEncoder(p);
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  ASSERT_EQ(a.SliceCount(), 64);
  // Only the first 63 slots have the common size; the last is checked apart because it may be
  // larger.
  for (int32_t s = 0; s < 63; ++s) {
    EXPECT_EQ(a.Slices()[s].m_pBitstream->start, a.BitstreamBlock() + s * a.SlotBytes());
    EXPECT_EQ(a.Slices()[s].m_pBitstream->size, a.SlotBytes());
  }
  const CH264pBs* last = a.Slices()[63].m_pBitstream;
  EXPECT_EQ(last->start, a.BitstreamBlock() + 63 * a.SlotBytes());
  EXPECT_GE(last->size, static_cast<uint32_t>(a.NumMbs() * 384 + 4096));
}

TEST(FrameResources, FieldPairFirstSliceHoldsAField) {
  // The second field is coded as one slice in the first slot.
  H264EncoderParams p = Params(1280, 720, 8, 1);
  EncoderPtr encoder = MakeEncoder(p);
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  ASSERT_EQ(a.SliceCount(), 8);
  // The picture has 80 * 46 = 3680 macroblocks, so a field needs 1840 * 384 + 4096 = 710656 bytes,
  // far more than an eighth of the picture.
  EXPECT_GE(a.Slices()[0].m_pBitstream->size, static_cast<uint32_t>(a.NumMbs() / 2 * 384 + 4096));
  // The slots follow one another without overlap.
  for (int32_t s = 0; s + 1 < 8; ++s) {
    const CH264pBs* b = a.Slices()[s].m_pBitstream;
    // Starts are chained from the previous slot's size, since s * SlotBytes() no longer holds once
    // the first slot is larger.
    EXPECT_EQ(a.Slices()[s + 1].m_pBitstream->start, b->start + b->size) << s;
    EXPECT_GE(b->size, a.SlotBytes()) << s;
  }
}

TEST(FrameResources, BlockStepTables) {
  EncoderPtr encoder = MakeEncoder(Params(176, 144));
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  const int32_t P = a.LumaPitch();
  // Independent reference: the 4x4 blocks' positions in coding order.
  auto lumaX = [](int32_t k) { return 4 * ((k & 1) + ((k >> 1) & 2)); };
  // Bits 0 and 2 of k give the column, bits 1 and 3 the row. Block 5 is thus at (12, 0) and block
  // 6 at (8, 4).
  auto lumaY = [](int32_t k) { return 4 * (((k >> 1) & 1) + ((k >> 2) & 2)); };
  for (int32_t field = 0; field < 2; ++field) {
    const int32_t* table = field ? a.BlockStepField() : a.BlockStepFrame();
    // The rows of one field lie two frame rows apart. With a pitch of 320, the step from block 3
    // at (4, 4) to block 4 at (8, 0) is 4 - 1280 in a frame and 4 - 2560 in a field.
    const int32_t rowPitch = field ? 2 * P : P;
    for (int32_t k = 0; k < 15; ++k)
      EXPECT_EQ(table[k], (lumaX(k + 1) - lumaX(k)) + (lumaY(k + 1) - lumaY(k)) * rowPitch) << field << " " << k;
    EXPECT_EQ(table[15], 4 - 4 * rowPitch);
    // These steps walk groups of 2x2 blocks: an even entry goes right by 4, an odd one goes back 4
    // and down 4 rows. Entry 23 ends the walk with 0.
    for (int32_t k = 16; k < 23; ++k) EXPECT_EQ(table[k], (k & 1) ? 4 * rowPitch - 4 : 4) << k;
    EXPECT_EQ(table[23], 0);
  }
  EXPECT_EQ(a.RowStep()[0], 0);
  EXPECT_EQ(a.RowStep()[1], P);
  EXPECT_EQ(a.RowStep()[2], -P);
  EXPECT_EQ(a.RowStep()[3], 0);
}

TEST(FrameResources, SearchScratchSizes) {
  EXPECT_EQ(H264EncoderThreadPrivateSlice::SearchWindowBytes(23, 15), 1473);
  EXPECT_EQ(H264EncoderThreadPrivateSlice::SearchScratchBytes(23, 15), 4001);
  H264EncoderParams p = Params(176, 144, 2);
  p.search_range_x = 23;
  p.search_range_y = 15;
  EncoderPtr encoder = MakeEncoder(p);
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  for (int32_t s = 0; s < 2; ++s) {
    const H264EncoderThreadPrivateSlice& slice = a.Slices()[s];
    uint8_t* base = slice.m_pSearchArea0;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 16, 0u);
    EXPECT_EQ(slice.m_pSearchArea1, base + 256);
    EXPECT_EQ(slice.m_pSearchArea2, base + 512);
    EXPECT_EQ(slice.m_pSearchArea3, base + 768);
    EXPECT_EQ(slice.m_pSearchWindow, base + 1280);
    // The tail starts at the next multiple of 16 after the window: 1280 + 1473 = 2753 rounds up to
    // 2768.
    EXPECT_EQ(slice.m_pSearchTail, base + ((1280 + 1473 + 15) & ~15));
    EXPECT_LE(slice.m_pSearchTail, slice.m_pSearchScratch + 4001);
  }
}

TEST(FrameResources, HeaderOnlyAllocatesNothing) {
  ResetAllocationCounters();
  const long live = Allocations().live;
  H264EncoderParams p = Params(1920, 1080, 4);
  p.header_only = 1;
  EncoderPtr encoder = MakeEncoder(p);
  ASSERT_NE(encoder, nullptr);
  EncoderTestAccess a(encoder.get());
  EXPECT_EQ(Allocations().live, live + 3);  // the encoder object and its noise filter with its table
  EXPECT_FALSE(a.FrameResourcesAllocated());
  EXPECT_EQ(a.Slices(), nullptr);
  EXPECT_EQ(a.MbArrayBlock(), nullptr);
  EXPECT_EQ(a.WorkArea(), nullptr);
  // The geometry is still worked out without any frame memory, as the sequence header has to carry
  // the picture size.
  EXPECT_EQ(a.PaddedHeight(), 1088);
  EXPECT_EQ(a.HeightInMbs(), 68);
}

// Every allocation of construction, Init (with the sequence start) and the
// first frame fails in turn: the failure is reported and nothing leaks.
TEST(FrameResources, AllocationFailureAtEachStepLeaksNothing) {
  Watchdog watchdog(240);
  swetest::TraceCapture trace;
  for (int32_t structure : {0, 1}) {
    H264EncoderParams p = Params(176, 144, 3, structure);
    std::vector<uint8_t> y(176 * 144, 16), uv(88 * 72, 128);
    VideoData picture;
    picture.m_Planes[0] = y.data();
    picture.m_Planes[1] = picture.m_Planes[2] = uv.data();
    picture.m_Pitches[0] = 176;
    picture.m_Pitches[1] = picture.m_Pitches[2] = 88;
    ResetAllocationCounters();
    const long before = Allocations().live;
    {
      EncoderPtr encoder(CreateH264VideoEncoder());
      ASSERT_EQ(encoder->Init(&p), SWE_OK);
      H264EncoderFrame* frame = nullptr;
      ASSERT_EQ(encoder->AcquireInputFrame(&picture, &frame), 0);
    }
    // The run without failures gives the number of allocations to go through. The scope above has
    // already destroyed the encoder, so the live count must be back at its start.
    const long attempts = Allocations().total;
    EXPECT_EQ(Allocations().live, before);
    for (long failAt = 1; failAt <= attempts; ++failAt) {
      ResetAllocationCounters();
      // failAt counts from the reset just before, so the same number hits the same allocation as
      // in the counting run.
      Allocations().failAt = failAt;
      bool reported = false;
      {
        EncoderPtr encoder(CreateH264VideoEncoder());
        // A failure can surface in three places: creation returns null, Init returns one of two
        // memory codes, or the first frame is refused and the pointer stays null.
        if (encoder == nullptr) {
          reported = true;
        } else {
          const Status status = encoder->Init(&p);
          if (status != SWE_OK) {
            reported = status == SWE_ALLOC_FAILED || status == SWE_NO_MEMORY;
            EXPECT_TRUE(reported) << status;
          } else {
            H264EncoderFrame* frame = nullptr;
            EXPECT_EQ(encoder->AcquireInputFrame(&picture, &frame), SWE_E_OUTOFMEMORY) << failAt;
            reported = frame == nullptr;
          }
        }
      }
      EXPECT_TRUE(reported) << "allocation " << failAt;
      // The encoder has gone out of scope here, so whatever a half-finished setup had obtained
      // must be released.
      EXPECT_EQ(Allocations().live, before) << "allocation " << failAt;
    }
  }
  ResetAllocationCounters();
}

TEST(FrameResources, StartSequenceFailureIsTraced) {
  Watchdog watchdog(60);
  swetest::TraceCapture trace;
  H264EncoderParams p = Params(176, 144, 1);
  ResetAllocationCounters();
  // Construction and the slice record come first; fail in the sequence
  // start's first allocation (the bitstream block).
  EncoderPtr encoder(CreateH264VideoEncoder());
  ASSERT_NE(encoder, nullptr);
  const long afterConstruction = Allocations().total;
  // The offset follows the order of allocations inside Init, so it must change with that order. If
  // construction takes 3, the seventh allocation fails.
  Allocations().failAt = afterConstruction + 4;  // records, scratch, workers, then the block
  EXPECT_EQ(encoder->Init(&p), SWE_ALLOC_FAILED);
  ResetAllocationCounters();
  ASSERT_FALSE(swetest::TraceCapture::Lines().empty());
  EXPECT_EQ(swetest::TraceCapture::Lines().back(), "\nH264VideoEncoder::Init: Warning! Start_Sequence failed!");
}

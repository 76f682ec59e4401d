// Motion search and compensation of interlaced pictures against references
// whose planes end at no-access pages exactly where the replicated border
// ends: a read past the border of a field (or of an MBAFF frame, whose
// frame and field macroblocks read frame and field rows) faults at once,
// and the engine's reach counter must stay 0 while the vectors run to their
// limits at the top and bottom edges.
#include "guarded_buffer.h"

#include "mb/MbEngine.h"
#include "mb/motion/Motion.h"
#include "sequence/PlaneBorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace SWE;

namespace {

// The frame layout of the encoder's frames around one plane: the border
// rows a field needs (32 field rows of luma, 16 of chroma, on either side)
// above and below, nothing more, between two no-access pages.
constexpr int32_t kPitch = 128;  // page-multiple planes: 192 and 96 rows of 128 bytes
constexpr int32_t kWidthMbs = 4;
constexpr int32_t kHeightMbs = 4;  // frame rows of macroblocks

struct GuardedPlane {
  GuardedPlane(int32_t w, int32_t h, int32_t border)
      : width(w), height(h), rows(h + 4 * border), buffer(static_cast<size_t>(kPitch) * rows, true) {
    origin = buffer.data() + 2 * border * kPitch + (kPitch - w) / 2;
  }
  uint8_t* At(int32_t x, int32_t y) const { return origin + y * kPitch + x; }
  int32_t width, height, rows;
  testsupport::GuardedBuffer buffer;
  uint8_t* origin;
};

// A reference frame: random samples, each field extended into the border on
// its own (the replication of interlaced references).
struct GuardedFrame {
  GuardedFrame()
      : y(16 * kWidthMbs, 16 * kHeightMbs, kLumaBorder), u(8 * kWidthMbs, 8 * kHeightMbs, kChromaBorder),
        v(8 * kWidthMbs, 8 * kHeightMbs, kChromaBorder) {
    std::mt19937 random(11);
    for (GuardedPlane* p : {&y, &u, &v})
      for (int32_t r = 0; r < p->height; ++r)
        for (int32_t c = 0; c < p->width; ++c) *p->At(c, r) = static_cast<uint8_t>(random());
    for (int32_t parity = 0; parity < 2; ++parity) {
      ExpandPlaneBorder(kLumaBorder, y.At(0, parity), y.width, y.height / 2, 2 * kPitch);
      ExpandPlaneBorder(kChromaBorder, u.At(0, parity), u.width, u.height / 2, 2 * kPitch);
      ExpandPlaneBorder(kChromaBorder, v.At(0, parity), v.width, v.height / 2, 2 * kPitch);
    }
  }
  GuardedPlane y, u, v;
};

// The picture being coded: the reference frame moved by (dx, dy) samples
// of each field, so that the best vectors lie far outside the picture.
struct CurrentFrame {
  CurrentFrame() : y(kPitch * (16 * kHeightMbs + 128)), u(kPitch * (8 * kHeightMbs + 64)), v(u.size()) {}
  uint8_t* Y() { return y.data() + 64 * kPitch + 32; }
  uint8_t* U() { return u.data() + 32 * kPitch + 16; }
  uint8_t* V() { return v.data() + 32 * kPitch + 16; }
  void Fill(const GuardedFrame& ref, int32_t dx, int32_t dy) {
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    for (int32_t r = 0; r < 16 * kHeightMbs; ++r)
      for (int32_t c = 0; c < 16 * kWidthMbs; ++c) {
        const int32_t fr = clamp(r / 2 + dy, 8 * kHeightMbs - 1);
        Y()[r * kPitch + c] = *ref.y.At(clamp(c + dx, 16 * kWidthMbs - 1), 2 * fr + (r & 1));
      }
    for (int32_t r = 0; r < 8 * kHeightMbs; ++r)
      for (int32_t c = 0; c < 8 * kWidthMbs; ++c) {
        const int32_t fr = clamp(r / 2 + dy / 2, 4 * kHeightMbs - 1);
        U()[r * kPitch + c] = *ref.u.At(clamp(c + dx / 2, 8 * kWidthMbs - 1), 2 * fr + (r & 1));
        V()[r * kPitch + c] = *ref.v.At(clamp(c + dx / 2, 8 * kWidthMbs - 1), 2 * fr + (r & 1));
      }
  }
  std::vector<uint8_t> y, u, v;
};

// The engine's arrays for one frame of macroblocks and a P slice of a field.
struct FieldFixture {
  static constexpr int32_t kMbs = kWidthMbs * kHeightMbs;
  FieldFixture()
      : records(kMbs), codingInfo(kMbs), coeffCounts(kMbs), intraModes(kMbs), offsets(kMbs), refMvs(kMbs),
        buffers(new SliceBuffers()) {
    for (int l = 0; l < 2; ++l) {
      mvs[l].resize(kMbs);
      refIdx[l].resize(kMbs);
      mvds[l].resize(kMbs);
      enc.mvs[l] = mvs[l].data();
      enc.refIdx[l] = refIdx[l].data();
      enc.mvds[l] = mvds[l].data();
    }
    enc.widthMbs = kWidthMbs;
    enc.heightMbs = kHeightMbs / 2;
    enc.pitch = kPitch;
    enc.planes[0] = cur.Y();
    enc.planes[1] = cur.U();
    enc.planes[2] = cur.V();
    enc.records = records.data();
    enc.codingInfo = codingInfo.data();
    enc.coeffCounts = coeffCounts.data();
    enc.intraModes = intraModes.data();
    enc.planeOffsets = offsets.data();
    enc.counters = &counters;
    enc.sliceHeader.field_pic_flag = 1;
    enc.parityOffsets[0][1] = kPitch;
    enc.parityOffsets[1][0] = -kPitch;
    FillPlaneOffsets(enc, kHeightMbs, STRUCTURE_FIELD_PAIRS);
    for (MbCodingInfo& ci : codingInfo) ci.qp = 20;
    slice.slice_type = SLICE_TYPE_P;
    SetFieldPicture(slice, 1);
    slice.buffers = buffers.get();
    slice.num_ref_idx_l0_active = 1;
  }

  // Field `parity` (the top field coded first) against field refParity.
  void Field(int32_t parity, int32_t refParity) {
    enc.fieldIndex = parity;
    enc.sliceHeader.bottom_field_flag = static_cast<uint8_t>(parity);
    slice.bottomField = static_cast<uint8_t>(parity);
    slice.parityOffsets = enc.parityOffsets[parity];
    const int32_t fieldMbs = kMbs / 2;
    slice.refList[0][0] = {{ref.y.origin, ref.u.origin, ref.v.origin}, refMvs.data(), &ref,
                           static_cast<uint8_t>(refParity), 0, 0, (refParity - parity) * fieldMbs};
    for (int32_t a = parity * fieldMbs; a < (parity + 1) * fieldMbs; ++a) {
      records[a] = MbRecord{{kNoSubMbTypes, kNoSubMbTypes, kNoSubMbTypes, kNoSubMbTypes}, 0, MBTYPE_P16x16, 0};
      for (int l = 0; l < 2; ++l) {
        mvs[l][a] = {};
        refIdx[l][a] = {};
      }
    }
  }

  // Field macroblock a (a frame-wide address): analysed and compensated.
  void Code(int32_t a) {
    CurrentMb& c = slice.cur;
    c.mbAddr = static_cast<uint32_t>(a);
    c.mbX = a % kWidthMbs;
    c.mbY = a / kWidthMbs - enc.fieldIndex * enc.heightMbs;
    LoadCurrentMbPointers(enc, slice);
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
    c.codingInfo->codedBlockBits = 0xFFFFFF;
    AnalyzeInterMB(enc, slice);
    EncodeInterMB(enc, slice);
  }

  // The frame as an MBAFF frame of field pairs or of frame pairs against
  // the reference frame: frame macroblocks on the frame, field macroblocks
  // on both fields (index 0 the own parity, 1 the other).
  void Mbaff(bool fieldPairs) {
    enc.heightMbs = kHeightMbs;
    enc.fieldIndex = 0;
    enc.sliceHeader.field_pic_flag = 0;
    enc.sliceHeader.bottom_field_flag = 0;
    enc.sliceHeader.MbaffFrameFlag = 1;
    FillPlaneOffsets(enc, kHeightMbs, STRUCTURE_MBAFF);
    const MbReference frame{{ref.y.origin, ref.u.origin, ref.v.origin}, refMvs.data(), &ref, 0, 0, 0, 0};
    slice.refList[0][0] = frame;
    for (int parity = 0; parity < 2; ++parity)
      for (int k = 0; k < 2; ++k) {
        slice.refListField[parity][0][k] = frame;
        slice.refListField[parity][0][k].parity = static_cast<uint8_t>(parity ^ k);
      }
    for (int32_t a = 0; a < kMbs; ++a) {
      records[a] = MbRecord{{kNoSubMbTypes, kNoSubMbTypes, kNoSubMbTypes, kNoSubMbTypes}, 0, MBTYPE_P16x16,
                            static_cast<uint8_t>(fieldPairs ? MB_FLAG_FIELD : 0)};
      for (int l = 0; l < 2; ++l) {
        mvs[l][a] = {};
        refIdx[l][a] = {};
      }
    }
  }

  // Macroblock a of the MBAFF frame, set up as the MBAFF loop sets it.
  void CodeMbaff(int32_t a) {
    CurrentMb& c = slice.cur;
    const bool field = (records[a].mbFlags & MB_FLAG_FIELD) != 0, bottom = (a & 1) != 0;
    c.mbAddr = static_cast<uint32_t>(a);
    c.mbX = (a / 2) % kWidthMbs;
    c.mbY = 2 * ((a / 2) / kWidthMbs) + (bottom && !field ? 1 : 0);
    LoadCurrentMbPointers(enc, slice);
    SetFieldPicture(slice, field ? 1 : 0);
    slice.bottomField = bottom && field ? 1 : 0;
    slice.parityOffsets = enc.parityOffsets[slice.bottomField];
    slice.refKind = field ? static_cast<uint8_t>(1 + slice.bottomField) : 0;
    slice.num_ref_idx_l0_active = field ? 2 : 1;
    UpdateMbNeighbourAddresses(enc, slice);
    UpdateMbNeighbourBlocks(enc, slice);
    c.codingInfo->codedBlockBits = 0xFFFFFF;
    AnalyzeInterMB(enc, slice);
    EncodeInterMB(enc, slice);
  }

  GuardedFrame ref;
  CurrentFrame cur;
  MbEngineState enc;
  MbEngineCounters counters;
  std::vector<MbRecord> records;
  std::vector<MbCodingInfo> codingInfo;
  std::vector<MbCoeffCounts> coeffCounts;
  std::vector<MbIntraModes> intraModes;
  std::vector<MbPlaneOffsets> offsets;
  std::vector<MbMotionVectors> refMvs;
  std::vector<MbMotionVectors> mvs[2];
  std::vector<MbRefIndices> refIdx[2];
  std::vector<MbMvds> mvds[2];
  std::unique_ptr<SliceBuffers> buffers;
  SliceMbState slice;
};

}  // namespace

// Both fields against both fields of the reference, the content moved far
// up, down and sideways: every search pattern and partition level, with a
// window wider than the border, reaches the field's vector limits at the
// top and bottom rows, and no read leaves the field's replicated border.
TEST(FieldMotion, ReadsStayInsideTheFieldBorder) {
  FieldFixture f;
  int32_t limitsReached = 0;
  for (const auto& shift : {std::pair<int32_t, int32_t>{0, 40}, {0, -40}, {37, 23}, {-37, -23}}) {
    f.cur.Fill(f.ref, shift.first, shift.second);
    for (int32_t parity = 0; parity < 2; ++parity) {
      for (int32_t refParity = 0; refParity < 2; ++refParity) {
        for (const auto& search : {std::pair<int, int>{0, 2}, {3, 1}, {6, 3}}) {
          f.enc.searchPattern = search.first;
          f.enc.partitionSearchLevel = search.second;
          f.enc.searchRangeX = f.enc.searchRangeY = 40;
          f.Field(parity, refParity);
          const int32_t first = parity * FieldFixture::kMbs / 2;
          for (int32_t a = first; a < first + FieldFixture::kMbs / 2; ++a) {
            f.Code(a);
            const uint8_t* limits = f.offsets[a].searchLimits;
            const int32_t y = a / kWidthMbs - parity * f.enc.heightMbs;
            EXPECT_EQ(limits[2], y == 0 ? 16 : 31) << a;
            EXPECT_EQ(limits[3], y == f.enc.heightMbs - 1 ? 16 : 31) << a;
            for (const MotionVector& v : f.mvs[0][a].mv) {
              EXPECT_TRUE(v.y >= -4 * limits[2] - 3 && v.y <= 4 * limits[3] + 3) << a;
              if (v.y <= -4 * 16 || v.y >= 4 * 16) ++limitsReached;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(limitsReached, 0);
  EXPECT_EQ(f.counters.borderOverreach.load(), 0);
}

// MBAFF frames: field macroblocks search and compensate on the fields of the
// reference within their field's rows and border (limits in field rows),
// frame macroblocks on the frame; with the content moved far up and down the
// vectors reach their limits at the top and bottom pair rows and no read
// leaves the borders.
TEST(MbaffMotion, ReadsStayInsideTheBordersOfFieldAndFrameMacroblocks) {
  FieldFixture f;
  int32_t limitsReached[2] = {0, 0};
  for (const auto& shift : {std::pair<int32_t, int32_t>{0, 40}, {0, -40}, {37, 23}, {-37, -23}}) {
    f.cur.Fill(f.ref, shift.first, shift.second);
    for (const bool fieldPairs : {false, true}) {
      for (const auto& search : {std::pair<int, int>{0, 2}, {3, 1}, {6, 3}}) {
        f.enc.searchPattern = search.first;
        f.enc.partitionSearchLevel = search.second;
        f.enc.searchRangeX = f.enc.searchRangeY = 40;
        f.Mbaff(fieldPairs);
        for (int32_t a = 0; a < FieldFixture::kMbs; ++a) {
          f.CodeMbaff(a);
          uint8_t limits[4];
          MbSearchLimits(f.enc, f.slice, limits);
          // Rows of the macroblock's own picture: pair rows of a field, or
          // macroblock rows of the frame.
          const int32_t row = fieldPairs ? (a / 2) / kWidthMbs : 2 * ((a / 2) / kWidthMbs) + (a & 1);
          const int32_t rows = fieldPairs ? kHeightMbs / 2 : kHeightMbs;
          EXPECT_EQ(limits[2], row == 0 ? 16 : 31) << a;
          EXPECT_EQ(limits[3], row == rows - 1 ? 16 : 31) << a;
          for (const MotionVector& v : f.mvs[0][a].mv) {
            EXPECT_TRUE(v.y >= -4 * limits[2] - 3 && v.y <= 4 * limits[3] + 3) << a;
            if (v.y <= -4 * 16 || v.y >= 4 * 16) ++limitsReached[fieldPairs];
          }
        }
      }
    }
  }
  EXPECT_GT(limitsReached[0], 0);
  EXPECT_GT(limitsReached[1], 0);
  EXPECT_EQ(f.counters.borderOverreach.load(), 0);
}

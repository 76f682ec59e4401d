#pragma once
// Per-macroblock records of the macroblock engine, the working state of the
// macroblock being coded, and the slice fields the engine reads and writes.
#include "block/transform/CavlcRecord.h"
#include "mb/ScanTables.h"

#include <cstdint>
#include <cstring>

namespace SWE {

class CH264pBs;

// MbRecord.mbType values; every value below MBTYPE_P16x16 is intra.
enum MbTypeCode : uint8_t {
  MBTYPE_INTRA_4X4 = 0,
  MBTYPE_INTRA_16X16 = 1,
  MBTYPE_PCM = 2,
  MBTYPE_P16x16 = 3,
  MBTYPE_P16x8 = 4,
  MBTYPE_P8x16 = 5,
  MBTYPE_P8x8 = 6,
  MBTYPE_P8x8_REF0 = 7,  // P 8x8 with reference index 0 throughout
  MBTYPE_B_L0_16x16 = 8,
  MBTYPE_B_L1_16x16 = 9,
  MBTYPE_SKIP = 10,             // P_Skip in P slices, B_Skip in B slices
  MBTYPE_B_DIRECT_16x16 = 11,
  MBTYPE_B_BI_16x16 = 12,
  MBTYPE_B_16x8_FIRST = 13,     // 13 + 2k: 16x8 pair k; 14 + 2k: 8x16 pair k (k = 0..8)
  MBTYPE_B_8x8 = 31,
};

// The nine direction pairs of B 16x8 and 8x16 macroblocks, pair k of
// codes 13 + 2k and 14 + 2k: 0 list 0, 1 list 1, 2 both lists.
inline constexpr uint8_t BPairDirections[9][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
// The H.264 B mb_type value of a B MbTypeCode (8, 9, 11..31).
inline constexpr uint32_t BMbTypeValue(uint8_t code) {
  constexpr uint8_t kPairOrder[9] = {0, 1, 2, 3, 6, 7, 4, 5, 8};
  return code == 11 ? 0u : code == 8 ? 1u : code == 9 ? 2u : code == 12 ? 3u : code == 31 ? 22u
       : (code >= 13 && code <= 30) ? 4u + 2u * kPairOrder[(code - 13) / 2] + (code - 13) % 2u : 0u;
}
// Partition directions of macroblocks and 8x8 blocks.
enum : uint8_t { DIR_L0 = 0, DIR_L1 = 1, DIR_BI = 2, DIR_DIRECT = 3 };

// MbRecord.subMbTypes of a macroblock that is not split into 8x8 blocks.
constexpr uint8_t kNoSubMbTypes = 32;
// P sub-macroblock shapes (the H.264 P sub_mb_type values).
enum : uint8_t { SUB_P8x8 = 0, SUB_P8x4 = 1, SUB_P4x8 = 2, SUB_P4x4 = 3 };
// The partitions of a sub-macroblock of P shape `shape` whose first raster
// 4x4 block is f, as {first block, width, height} in 4x4 blocks in the order
// of sub_mb_pred(), written at out; their count.
template <typename Partition>
inline int SubMbPartitions(uint8_t shape, int f, Partition* out) {
  switch (shape) {
    case SUB_P8x8: out[0] = {f, 2, 2}; return 1;
    case SUB_P8x4: out[0] = {f, 2, 1}; out[1] = {f + 4, 2, 1}; return 2;
    case SUB_P4x8: out[0] = {f, 1, 2}; out[1] = {f + 1, 1, 2}; return 2;
    default:
      out[0] = {f, 1, 1};
      out[1] = {f + 1, 1, 1};
      out[2] = {f + 4, 1, 1};
      out[3] = {f + 5, 1, 1};
      return 4;
  }
}
// B sub-macroblock codes: 4 + the H.264 B sub_mb_type value.
enum : uint8_t {
  SUB_B_DIRECT = 4,
  SUB_B_L0_8x8 = 5, SUB_B_L1_8x8 = 6, SUB_B_BI_8x8 = 7,
  SUB_B_L0_8x4 = 8, SUB_B_L0_4x8 = 9, SUB_B_L1_8x4 = 10, SUB_B_L1_4x8 = 11,
  SUB_B_BI_8x4 = 12, SUB_B_BI_4x8 = 13,
  SUB_B_L0_4x4 = 14, SUB_B_L1_4x4 = 15, SUB_B_BI_4x4 = 16,
};
// Shape (0 8x8, 1 8x4, 2 4x8, 3 4x4) and direction of a B sub-macroblock
// code 5..16.
inline constexpr uint8_t BSubShape[17] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3};
inline constexpr uint8_t BSubDirection[17] = {0, 0, 0, 0, DIR_DIRECT, 0, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 2};

constexpr uint8_t MB_FLAG_FIELD = 1;
constexpr uint8_t MB_FLAG_TRANSFORM_8X8 = 2;
constexpr uint8_t MB_FLAG_8X8_ALLOWED = 4;

// Raster index <-> coding index of the 16 luma 4x4 blocks (its own inverse).
inline constexpr uint8_t LumaBlockCodingOrder[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

struct MotionVector {
  int16_t x;
  int16_t y;
};

// A vector as one 32-bit word, for equality tests.
inline uint32_t VectorBits(MotionVector v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

struct MbRecord {
  uint8_t subMbTypes[4];
  uint16_t sliceId;
  uint8_t mbType;
  uint8_t mbFlags;
};

struct MbMotionVectors {
  MotionVector mv[16];  // raster order
};

struct MbRefIndices {
  int8_t refIdx[16];  // raster order; -1 = list unused
};

struct MbMvds {
  MotionVector mvd[16];
};

struct MbIntraModes {
  int8_t modes[16];  // coding order
};

struct MbCoeffCounts {
  uint8_t lumaCounts[16];   // coding order
  uint8_t chromaCounts[8];  // blocks 16..23
  uint8_t lumaAcCoded;
  uint8_t chromaCbp;
};

struct MbCodingInfo {
  uint32_t codedBlockBits;
  uint32_t cabacCbfBits;
  uint8_t cbp;
  uint8_t intra16x16Mode;
  uint8_t intraChromaMode;
  int8_t qp;
};

// Byte offsets of a macroblock's top-left sample: luma for frame, field,
// MBAFF frame and MBAFF field macroblocks, then chroma likewise; the ninth
// word holds the motion search limits (left, right, up, down).
struct MbPlaneOffsets {
  uint32_t luma[4];
  uint32_t chroma[4];
  uint8_t searchLimits[4];
};

struct BlockLocation {
  int32_t mbAddr;  // -1 = unavailable
  int32_t block;
};

struct MbNeighbours {
  int32_t leftMbAddr;
  int32_t topMbAddr;
  int32_t topRightMbAddr;
  int32_t topLeftMbAddr;
  BlockLocation leftBlocks[4];
  BlockLocation topBlock;
  BlockLocation topRightBlock;
  BlockLocation topLeftBlock;
  BlockLocation chromaLeftBlocks[4];  // Cb row 0, Cb row 1, Cr row 0, Cr row 1
  BlockLocation chromaTopBlocks[2];   // Cb, Cr
};

struct CurrentMb {
  uint32_t mbAddr;
  uint32_t pairMbAddr;
  int32_t mbX;
  int32_t mbY;
  MbCodingInfo* codingInfo;
  MbCodingInfo* pairCodingInfo;
  MbRecord* record;
  MbRecord* pairRecord;
  MbCoeffCounts* coeffCounts;
  MbIntraModes* intraModes;
  MbMotionVectors* mvL0;
  MbMotionVectors* mvL1;
  MbMvds* mvdL0;
  MbMvds* mvdL1;
  MbRefIndices* refIdxL0;
  MbRefIndices* refIdxL1;
  const MbPlaneOffsets* planeOffsets;  // the macroblock's, read many times a macroblock
  MbNeighbours neighbours;
};

// The CAVLC summary of one quantised block.
using CavlcBlockStats = ::CavlcRecord;

// Entropy record numbers inside a slice.
constexpr int kCbDcBlock = 24;
constexpr int kCrDcBlock = 25;
constexpr int kLumaDcBlock = 26;
constexpr int kEntropyBlockCount = 27;

// Per-picture values of the slice header.
struct H264SliceHeaderParams {
  uint8_t pic_parameter_set_id;
  uint8_t field_pic_flag;
  uint8_t MbaffFrameFlag;
  uint8_t bottom_field_flag;
  uint8_t direct_spatial_mv_pred_flag;
  uint8_t reserved0;
  uint8_t reserved1;
  uint8_t adaptive_ref_pic_marking_mode_flag;
  uint8_t sp_for_switch_flag;
  int8_t slice_qs_delta;
  uint32_t frame_num;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t reserved2;
  int32_t reserved3;
  uint32_t redundant_pic_cnt;
  int32_t reserved4;
};

// refPicKind values.
enum : int32_t { REF_PIC_NONE = 0, REF_PIC_REFERENCE = 1, REF_PIC_IDR = 2 };

enum : uint8_t { SLICE_TYPE_P = 0, SLICE_TYPE_B = 1, SLICE_TYPE_I = 2 };

// Prediction and coefficient scratch of a slice; one per slice thread.
struct alignas(16) SliceBuffers {
  uint8_t intra4x4Buffer[512];      // prediction (pitch 16), then local reconstruction (pitch 16)
  uint8_t predictionBuffer[1152];   // 256 prediction bytes; coefficient scratch from 512
  // The exact intra 4x4 analysis: each block's levels (in coding order), count and the scan
  // positions of its levels as a mask, which the coder of the macroblock takes as they are.
  int16_t intra4x4Levels[16][16];
  int8_t intra4x4Counts[16];
  uint16_t intra4x4Masks[16];
  // The chosen intra 16x16 prediction's residual, made with the prediction:
  // each 4x4 block's absolute and plain sums (raster order).
  alignas(16) uint16_t intra16x16Sads[16];
  alignas(16) int16_t intra16x16Sums[16];
  uint8_t workBuffer[512];          // motion: the combined prediction, then at 256 a candidate (row step 16)
  uint8_t interpolationBuffer[256]; // motion: the list-0 block of a bi-prediction (row step 16)
  uint8_t directLumaPrediction[256];  // the direct prediction of the macroblock being analysed (row step 16)
  uint8_t chromaScratch[256];       // chroma motion compensation (row step 16, 8 rows of Cb, then of Cr)
  uint8_t searchSource[256];        // motion search: the macroblock's source luma (row step 16)
  // Motion search: the visited points of a search's window (IntegerMotionSearch.cpp keeps them), the
  // mark of the last search and the window whose bytes are open.
  uint8_t searchMarks[192 * 192];
  uint8_t searchMark;
  uint8_t searchMarkColumns, searchMarkRows;
  // Whether all 16 blocks of the direct motion of directLumaPrediction move
  // alike (here, where it moves no buffer off its alignment).
  bool directMovesAsOne;
  // Motion refinement: the plane-b block of the next macroblock at the last
  // 16x16 refinement's vector, whose lines that refinement fetched ahead.
  const uint8_t* refinementAhead;
  // The slices' buffers lie side by side and their workers write both ends
  // of them for every macroblock: a cache line's worth of space between
  // them keeps each line with one writer.
  uint8_t separation[64];
};

// A reference picture as the macroblock engine reads it: the frame's plane
// origins (the field of a field reference is reached through the slice's
// parity offsets), the parity of the field used, its list-0 vectors (the
// co-located candidate of the motion search) and an identity for the
// boundary strengths.
struct MbReference {
  const uint8_t* planes[3];
  const MbMotionVectors* mvL0;
  const void* picture;
  uint8_t parity;
  uint8_t longTerm;
  int32_t poc;  // picture order count of the frame or field used
  // Address of the reference's macroblock at the current macroblock's place
  // minus the current address (field references of field pictures lie in
  // the other half of the frame's arrays).
  int32_t colocatedShift;
  // The half-sample luma planes (horizontal, vertical, centre) laid out like
  // planes[0], or null where the refinement interpolates (fields, MBAFF).
  const uint8_t* halfPlanes[3] = {nullptr, nullptr, nullptr};
};
constexpr int kMaxRefIdx = 32;

// What a B slice reads of its co-located picture (list-1 reference 0): the
// macroblock records as the frame keeps them, the vectors and reference
// indices of both lists, and for every slice of that picture and each of
// its list entries the lowest list-0 index of the current slice that names
// the same picture (-1: none).
struct MbColocatedRecord {
  int16_t sliceNum;
  uint8_t subMbTypes[4];
  uint8_t mbType;
  uint8_t mbFlags;
};
constexpr int kColocatedSlices = 65;
struct MbColocatedPicture {
  const MbColocatedRecord* records = nullptr;
  const MbMotionVectors* mvs[2] = {nullptr, nullptr};
  const MbRefIndices* refIdx[2] = {nullptr, nullptr};
  uint8_t shortTerm = 0;
  // MBAFF frames: a frame macroblock over a co-located field pair reads the
  // pair's bottom field macroblock (the nearer field in order).
  uint8_t bottomFieldNearer = 0;
  int8_t refToList0[kColocatedSlices][2][kMaxRefIdx] = {};
};

// The slice fields the macroblock engine uses, set by the frame coder and
// the slice loop.
struct SliceMbState {
  uint8_t slice_type = SLICE_TYPE_I;
  uint16_t sliceNumber = 0;
  uint32_t first_mb_in_slice = 0;
  int8_t slice_qp_delta = 0;
  uint8_t lastQp = 0;
  int32_t lastMbQpDelta = 0;
  int32_t mbCount = 0;
  int32_t intraMbCount = 0;
  uint8_t interMbType = 0;
  uint32_t interCost = 0;
  uint32_t interCodedBits = 0;
  uint8_t interTransform8x8 = 0;
  // The P_Skip test of macroblock pSkipMbAddr as its analysis left it (frame
  // and field pictures): the skip vector is (0, 0) when pSkipZero, else the
  // 16x16 predictor on reference 0.
  uint32_t pSkipMbAddr = 0xFFFFFFFFu;
  bool pSkipZero = false;
  MotionVector pSkipPredictor{0, 0};
  uint32_t skipRun = 0;
  int32_t fieldPicture = 0;
  // The 4x4 scan of that kind of picture in the forms the quantisers and
  // the records take, chosen once with it (SetFieldPicture) rather than by
  // every coder.
  const uint32_t* scan4x4 = FrameScan4x4.forward;
  const uint16_t* scanBits4x4 = FrameScanBits4x4.bits;
  uint8_t bottomField = 0;
  const int32_t* parityOffsets = nullptr;
  uint8_t disable_deblocking_filter_idc = 1;
  int8_t filterOffsetA = 0;
  int8_t filterOffsetB = 0;
  uint8_t cabac_init_idc = 0;
  uint8_t num_ref_idx_active_override_flag = 0;
  uint32_t num_ref_idx_l0_active = 1;
  uint32_t num_ref_idx_l1_active = 1;
  uint8_t exactIntra4x4 = 0;
  uint8_t pcmFlag = 0;         // the current macroblock is sent as I_PCM
  CH264pBs* bitstream = nullptr;
  // The reference lists of the slice (list 0, list 1), num_ref_idx_lX_active
  // entries each, and the visited map of the motion search
  // ((2 x searchRangeY + 1) x (2 x searchRangeX + 1) bytes).
  MbReference refList[2][kMaxRefIdx]{};
  // Field macroblocks of MBAFF frames: each frame reference as its two
  // fields, the current macroblock's parity first, by that parity (0 top).
  MbReference refListField[2][2][kMaxRefIdx]{};
  // The lists the current macroblock uses: 0 the frame lists, 1 + parity
  // those of a field macroblock.
  uint8_t refKind = 0;
  const MbReference& Ref(int list, int32_t index) const {
    if (index < 0 || index >= kMaxRefIdx) index = 0;
    return refKind ? refListField[refKind - 1][list][index] : refList[list][index];
  }
  // DistScaleFactor of list-0 reference 0 (B slices: the co-located
  // candidate of the motion search is scaled by it).
  int32_t colocatedScale = 256;
  // B slices: the temporal direct scale factor of each list-0 index, the
  // current picture's order count, whether bi-prediction is weighted
  // implicitly, and the co-located picture (null outside B slices).
  int32_t directScale[kMaxRefIdx] = {};
  int32_t currentPoc = 0;
  // MBAFF frames: the order counts of the current frame's fields (top,
  // bottom), which field macroblocks use in place of the frame's.
  int32_t currentFieldPoc[2] = {0, 0};
  int32_t CurrentMbPoc() const { return refKind ? currentFieldPoc[(refKind - 1) & 1] : currentPoc; }
  uint8_t implicitWeights = 0;
  const MbColocatedPicture* colocated = nullptr;
  CurrentMb cur{};
  SliceBuffers* buffers = nullptr;   // owned by the slice set-up
  CavlcBlockStats cavlcStats[kEntropyBlockCount]{};
};

// Field (1) or frame (0) macroblocks from here on, with their scans.
inline void SetFieldPicture(SliceMbState& slice, int32_t field) {
  slice.fieldPicture = field;
  slice.scan4x4 = ScanFor(field).forward;
  slice.scanBits4x4 = ScanBitsFor(field).bits;
}

}  // namespace SWE

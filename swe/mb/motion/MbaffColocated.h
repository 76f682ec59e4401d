#pragma once
// Direct prediction in MBAFF frames: where the co-located motion of a block
// lies when the current and the co-located pair may be frame or field pairs,
// which list-0 entry its reference becomes, and the temporal scale factor.
#include <cstdint>

namespace SWE {

// The vertical scale of a co-located vector: one to one, frame to field
// (halved), field to frame (doubled).
constexpr int kColOneToOne = 0;
constexpr int kColFrameToField = 1;
constexpr int kColFieldToFrame = -1;

struct MbaffColocated {
  int32_t mbAddr;   // the co-located macroblock in the co-located MBAFF frame
  int block;        // its 4x4 block (raster) that holds the motion
  int vertMvScale;  // kColOneToOne, kColFrameToField or kColFieldToFrame
};

// The co-located block of 4x4 block `block` (raster) of macroblock mbAddr
// of an MBAFF frame, whose co-located picture is an MBAFF frame too.
// fieldMb: the current macroblock is a field macroblock; colFieldPair: the
// co-located pair is a field pair; colBottomNearer: a frame macroblock over
// a co-located field pair reads its bottom field's macroblock (see
// ColocatedBottomFieldNearer).
// - frame over frame: the same macroblock and block;
// - field over field: the macroblock of the same parity, the same block;
// - field over frame: the frame macroblock of the pair that holds the
//   field rows (upper half of the field macroblock: the top one), rows
//   2 * y modulo 16, the vector halved;
// - frame over field: the chosen field's macroblock, rows 8 * (bottom) +
//   4 * (y / 8), the vector doubled.
MbaffColocated LocateMbaffColocated(uint32_t mbAddr, bool fieldMb, bool colFieldPair, bool colBottomNearer, int block);

// Whether a frame macroblock over a co-located field pair takes the bottom
// field: when the bottom field lies at least as near to the current frame
// (its smaller order count) as the top field.
bool ColocatedBottomFieldNearer(int32_t currentPoc, int32_t colTopPoc, int32_t colBottomPoc);

// The reference index in the current macroblock's list 0 of the picture
// that a co-located block references with refIdxCol. frameToList0[r] is the
// lowest frame index of the current list 0 naming entry r of the co-located
// slice's frame list (-1: none), kMaxRefIdx entries. A field macroblock's
// list holds each frame as two fields, its own parity first (index 2i + k):
// - frame over frame: the frame;
// - field over field: the same field (the co-located macroblock has the
//   current one's parity, so same and opposite parity keep their place);
// - field over frame: the field of the current macroblock's parity;
// - frame over field: the frame holding the field.
// -1 when the picture is not in the current list 0.
int32_t MbaffColocatedRefToList0(const int8_t* frameToList0, int32_t refIdxCol, bool fieldMb, bool colFieldMb);

}  // namespace SWE

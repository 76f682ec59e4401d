// Co-located motion of direct prediction in MBAFF frames.
#include "mb/motion/MbaffColocated.h"

namespace SWE {

namespace {

constexpr int32_t kFrameListEntries = 32;

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

MbaffColocated LocateMbaffColocated(uint32_t mbAddr, bool fieldMb, bool colFieldPair, bool colBottomNearer,
                                    int block) {
  const int xCol = 4 * (block & 3), yCol = 4 * (block >> 2);
  const uint32_t top = mbAddr & ~1u;
  int32_t addr = static_cast<int32_t>(mbAddr);
  int yM = yCol, scale = kColOneToOne;
  if (!fieldMb && colFieldPair) {
    addr = static_cast<int32_t>(top + (colBottomNearer ? 1 : 0));
    yM = 8 * static_cast<int>(mbAddr & 1) + 4 * (yCol / 8);
    scale = kColFieldToFrame;
  } else if (fieldMb && !colFieldPair) {
    addr = static_cast<int32_t>(top + static_cast<uint32_t>(yCol / 8));
    yM = (2 * yCol) % 16;
    scale = kColFrameToField;
  }
  return {addr, 4 * (yM / 4) + xCol / 4, scale};
}

bool ColocatedBottomFieldNearer(int32_t currentPoc, int32_t colTopPoc, int32_t colBottomPoc) {
  return Abs(colTopPoc - currentPoc) >= Abs(colBottomPoc - currentPoc);
}

int32_t MbaffColocatedRefToList0(const int8_t* frameToList0, int32_t refIdxCol, bool fieldMb, bool colFieldMb) {
  if (refIdxCol < 0) return -1;
  const int32_t r = colFieldMb ? refIdxCol >> 1 : refIdxCol;
  if (r >= kFrameListEntries) return -1;
  const int32_t frame = frameToList0[r];
  if (frame < 0) return -1;
  if (!fieldMb) return frame;
  // A field: the same parity place for a co-located frame macroblock, the
  // co-located field's own place for a field one.
  return 2 * frame + (colFieldMb ? (refIdxCol & 1) : 0);
}

}  // namespace SWE

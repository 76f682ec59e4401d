// The CAVLC residual blocks of one macroblock on the stream, through one
// BitRunWriter where the buffer has room, else code by code.
#include "bitstream/CavlcMacroblockResidual.h"

namespace SWE {

using namespace cavlc_residual;

Status PutLumaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool intra16x16, uint32_t groups) {
  if (!intra16x16 && groups == 0) return SWE_OK;
  int32_t left[4], top[4];
  LumaNeighbourCounts(slice, enc, left, top);
  const uint8_t* own = slice.cur.coeffCounts->lumaCounts;
  CH264pBs* bs = slice.bitstream;
  // One BitRunWriter for all blocks where the buffer has room for 17 of
  // the largest.
  uint32_t escapes;
  if (bs->HasRunRoom(17 * kMaxCavlcBlockBytes)) {
    BitRunWriter w(*bs);
    escapes = PutLumaBlocks(w, slice.cavlcStats, intra16x16, groups, left, top, own);
    w.End(*bs);
  } else {
    escapes = PutLumaBlocks(bs, slice.cavlcStats, intra16x16, groups, left, top, own);
  }
  CountEscapes(enc, escapes);
  return SWE_OK;
}

Status PutChromaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool withAc) {
  int32_t left[2][2] = {}, top[2][2] = {};
  if (withAc) ChromaNeighbourCounts(slice, enc, left, top);
  const uint8_t* own = slice.cur.coeffCounts->chromaCounts;
  CH264pBs* bs = slice.bitstream;
  uint32_t escapes;
  if (bs->HasRunRoom(10 * kMaxCavlcBlockBytes)) {
    BitRunWriter w(*bs);
    escapes = PutChromaBlocks(w, slice.cavlcStats, withAc, left, top, own);
    w.End(*bs);
  } else {
    escapes = PutChromaBlocks(bs, slice.cavlcStats, withAc, left, top, own);
  }
  CountEscapes(enc, escapes);
  return SWE_OK;
}

}  // namespace SWE

// The CAVLC residual blocks of one macroblock on the stream, through one
// BitRunWriter where the buffer has room, else code by code.
#include "bitstream/CavlcMacroblockResidual.h"

namespace SWE {

using namespace cavlc_residual;

Status PutLumaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool intra16x16, uint32_t groups) {
  if (!intra16x16 && groups == 0) return SWE_OK;
  int8_t around[24];
  LumaCountsAround(slice, enc, around);
  CH264pBs* bs = slice.bitstream;
  // One BitRunWriter for all blocks where the buffer has room for 17 of
  // the largest.
  uint32_t escapes;
  if (bs->HasRunRoom(17 * kMaxCavlcBlockBytes)) {
    BitRunWriter w(*bs);
    escapes = PutLumaBlocks(w, slice.cavlcStats, intra16x16, groups, around);
    w.End(*bs);
  } else {
    escapes = PutLumaBlocks(bs, slice.cavlcStats, intra16x16, groups, around);
  }
  CountEscapes(enc, escapes);
  return SWE_OK;
}

Status PutChromaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool withAc) {
  int8_t around[16] = {};
  if (withAc) ChromaCountsAround(slice, enc, around);
  CH264pBs* bs = slice.bitstream;
  uint32_t escapes;
  if (bs->HasRunRoom(10 * kMaxCavlcBlockBytes)) {
    BitRunWriter w(*bs);
    escapes = PutChromaBlocks(w, slice.cavlcStats, withAc, around);
    w.End(*bs);
  } else {
    escapes = PutChromaBlocks(bs, slice.cavlcStats, withAc, around);
  }
  CountEscapes(enc, escapes);
  return SWE_OK;
}

}  // namespace SWE

#pragma once
// Encoder parameters with their one extension: the coding option, attached
// through a one-entry array of the block's own. A copy points its array and
// entry at its own storage, never at the source's.
#include "mfx/MfxDefs.h"

struct EncodeParamBlock {
  mfxVideoParam params;
  mfxExtBuffer* extParams[1];
  mfxExtCodingOption codingOption;

  EncodeParamBlock();  // zeroed, nothing attached
  EncodeParamBlock(const EncodeParamBlock& other);
  EncodeParamBlock& operator=(const EncodeParamBlock& other);
};

// Attaches the block's coding option, cleared, with access-unit delimiters off.
void InitCodingOption(EncodeParamBlock* block);
// The parameters and extension count of the source; for "AVC " the array and
// entry of the destination's own, holding a copy of the source's coding option.
void CopyEncodeParamBlock(EncodeParamBlock* destination, const EncodeParamBlock* source);

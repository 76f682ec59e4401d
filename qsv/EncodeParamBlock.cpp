/*
 * Keeps encoder parameters and their coding option in one block that can be copied by value.
 * Construction zeroes the block; copying and assignment both go through CopyEncodeParamBlock.
 */
#include "EncodeParamBlock.h"

#include <cstring>

EncodeParamBlock::EncodeParamBlock() { std::memset(this, 0, sizeof(*this)); }

EncodeParamBlock::EncodeParamBlock(const EncodeParamBlock& other) : EncodeParamBlock() {
  CopyEncodeParamBlock(this, &other);
}

EncodeParamBlock& EncodeParamBlock::operator=(const EncodeParamBlock& other) {
  if (this != &other) CopyEncodeParamBlock(this, &other);
  return *this;
}

void InitCodingOption(EncodeParamBlock* block) {
  block->params.NumExtParam = 1;
  block->params.ExtParam = block->extParams;
  block->extParams[0] = &block->codingOption.Header;
  // Clearing must come before the header is filled in, or it would erase the id and size.
  std::memset(&block->codingOption, 0, sizeof(block->codingOption));
  block->codingOption.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
  block->codingOption.Header.BufferSz = sizeof(mfxExtCodingOption);
  block->codingOption.AUDelimiter = MFX_CODINGOPTION_OFF;
}

void CopyEncodeParamBlock(EncodeParamBlock* destination, const EncodeParamBlock* source) {
  destination->params = source->params;
  if (source->params.mfx.CodecId != MFX_CODEC_AVC) return;
  // The assignment above brought over the source's pointer; replacing it keeps an AVC copy valid
  // after the source is gone.
  destination->params.ExtParam = destination->extParams;
  destination->extParams[0] = &destination->codingOption.Header;
  destination->codingOption = source->codingOption;
}

// The picture-level side of CABAC: cabac_zero_words, which keep a picture's
// bins within the bound the standard sets against its NAL unit bytes.
#include "bitstream/CabacSyntax.h"
#include "bitstream/NalWriter.h"

namespace SWE {

uint32_t CabacZeroWordsNeeded(uint64_t bins, uint64_t vclBytes, uint32_t picSizeInMbs, uint32_t rawMbBits) {
  // bins <= 32/3 vclBytes + rawMbBits picSizeInMbs / 32, each word adding
  // three bytes (0x000003) to the NAL units.
  const uint64_t allowance = static_cast<uint64_t>(rawMbBits) * picSizeInMbs;
  if (32 * bins <= allowance) return 0;
  const uint64_t needBytes = (3 * (32 * bins - allowance) + 1023) / 1024;
  if (needBytes <= vclBytes) return 0;
  return static_cast<uint32_t>((needBytes - vclBytes + 2) / 3);
}

uint32_t AppendCabacZeroWords(CH264pBs* const* slices, int32_t count, uint32_t picSizeInMbs, bool hasChroma) {
  if (count <= 0) return 0;
  uint64_t bins = 0, vclBytes = 0;
  for (int32_t k = 0; k < count; ++k) {
    const CH264pBs* bs = slices[k];
    bins += bs->cabacBins;
    vclBytes += 1 + EscapedSize(bs->nalStart, bs->PendingNalBytes());  // header byte and escaped payload
  }
  const uint32_t words = CabacZeroWordsNeeded(bins, vclBytes, picSizeInMbs, RawMbBits(hasChroma));
  // After the last slice's trailing bits; each word becomes 0x000003.
  for (uint32_t i = 0; i < words; ++i) slices[count - 1]->PutBits(0, 16);
  return words;
}

}  // namespace SWE

// cabac_zero_words, which keep the bins of a picture within the bound the
// standard sets against its NAL unit bytes. Each slice keeps the bound of
// its own macroblocks, so the picture keeps it too, and a size-driven slice
// can count the words it will need against its budget.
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

uint64_t CabacBytesForBins(uint64_t bins, uint32_t mbs, uint32_t rawMbBits) {
  const uint64_t allowance = static_cast<uint64_t>(rawMbBits) * mbs;
  return 32 * bins <= allowance ? 0 : (3 * (32 * bins - allowance) + 1023) / 1024;
}

uint32_t AppendCabacZeroWords(CH264pBs* bs, uint32_t mbs, bool hasChroma) {
  const uint32_t raw = RawMbBits(hasChroma);
  const uint64_t needed = CabacBytesForBins(bs->cabacBins, mbs, raw);
  // The NAL unit is its header byte and the escaped payload, never less
  // than the payload.
  if (needed <= 1 + static_cast<uint64_t>(bs->PendingNalBytes())) return 0;
  const uint32_t words =
      CabacZeroWordsNeeded(bs->cabacBins, 1 + EscapedSize(bs->nalStart, bs->PendingNalBytes()), mbs, raw);
  for (uint32_t i = 0; i < words; ++i) bs->PutBits(0, 16);  // each becomes 0x000003 in the NAL unit
  return words;
}

}  // namespace SWE

/*
 * Builds the tables behind the vector cost: signed code lengths at compile time, and bit counts
 * times lambda in a static constructor at load.
 */
#include "mb/MotionCostTables.h"

#include "mb/MbEngine.h"

namespace SWE {

// Two components of at most 19 bits each sum to 38, the last column.
uint16_t MvBitCostTable[52][39];

namespace {

constexpr uint8_t CodeLength(int32_t v) {
  // For v = 3 codeNum is 5; 6 >> 2 is the last non-zero shift, so the length is 5.
  const uint32_t codeNum = v > 0 ? 2u * static_cast<uint32_t>(v) - 1u : 2u * static_cast<uint32_t>(-v);
  uint32_t log2 = 0;
  while ((codeNum + 1) >> (log2 + 1)) ++log2;
  return static_cast<uint8_t>(2 * log2 + 1);
}

struct SignedCodeLengths {
  uint8_t length[2 * kSignedCodeLengthRange + 1];
  constexpr SignedCodeLengths() : length() {
    for (int32_t v = -kSignedCodeLengthRange; v <= kSignedCodeLengthRange; ++v)
      length[v + kSignedCodeLengthRange] = CodeLength(v);
  }
};
constexpr SignedCodeLengths kSignedCodeLengths;

}  // namespace

// Points at the entry of 0, so that v = -383 reads length[0].
const uint8_t* const SignedCodeLengthTable = kSignedCodeLengths.length + kSignedCodeLengthRange;

void InitMvBitCostTable() {
  // The largest product, 38 x 91 = 3458, fits 16 bits.
  for (int qp = 0; qp < 52; ++qp)
    for (int bits = 0; bits < 39; ++bits) MvBitCostTable[qp][bits] = static_cast<uint16_t>(bits * Lambda(qp));
}

namespace {
// Filled when the module is loaded, before any encoder exists.
struct StaticInitMvBitCostTable {
  StaticInitMvBitCostTable() { InitMvBitCostTable(); }
} g_staticInitMvBitCostTable;
}  // namespace

}  // namespace SWE

#include "mb/MotionCostTables.h"

#include "mb/MbEngine.h"

namespace SWE {

uint16_t MvBitCostTable[52][39];

void InitMvBitCostTable() {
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

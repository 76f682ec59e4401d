// The SADs of all 41 partitions of a macroblock at one displacement, from
// one pass of sixteen 4x4 SADs.
#include "mb/motion/Motion.h"

#include "block/sad/Sad.h"

namespace SWE {

namespace {

// The z-order 4x4 entries of partitions 16..40, each list ended by -1.
constexpr int8_t PartitionSadGroups[25][17] = {
    {0, 2, -1},  {1, 3, -1},  {4, 6, -1},  {5, 7, -1},  {8, 10, -1},  {9, 11, -1},  {12, 14, -1},  {13, 15, -1},
    {0, 1, -1},  {2, 3, -1},  {4, 5, -1},  {6, 7, -1},  {8, 9, -1},   {10, 11, -1}, {12, 13, -1},  {14, 15, -1},
    {0, 1, 2, 3, -1},      {4, 5, 6, 7, -1},     {8, 9, 10, 11, -1},    {12, 13, 14, 15, -1},
    {0, 1, 2, 3, 8, 9, 10, 11, -1},              {4, 5, 6, 7, 12, 13, 14, 15, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, -1},                {8, 9, 10, 11, 12, 13, 14, 15, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1},
};

}  // namespace

void ComputePartitionSads(const uint8_t* src, int32_t srcStep, const uint8_t* ref, int32_t refStep, uint16_t* out) {
  uint16_t sad[16];
  ComputeSadSplit4x4(src, srcStep, ref, refStep, sad, 0);
  for (int k = 0; k < 16; ++k) out[LumaBlockCodingOrder[k]] = sad[k];
  for (int j = 0; j < 25; ++j) {
    uint32_t sum = 0;
    for (const int8_t* i = PartitionSadGroups[j]; *i >= 0; ++i) sum += out[*i];
    out[16 + j] = static_cast<uint16_t>(sum);  // at most 256 x 255
  }
}

}  // namespace SWE

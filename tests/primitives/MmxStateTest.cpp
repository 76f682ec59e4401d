/*
 * Calls the transform, quantisation and deblocking routines one after another and checks that each
 * returns with the x87 register stack empty. The calls sit in a table of named closures over one
 * shared set of inputs, and the table is run in each dispatch slot the processor supports, on
 * several stack offsets. The pixel and coefficient results are not compared here. The inputs are
 * picked so that the routines take different paths, such as strong and normal edge filtering.
 */
#include "PrimitiveTestHarness.h"

#include "block/H264Tables.h"
#include "block/deblock/Deblock.h"
#include "block/transform/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The x87 tag word: 0xffff when every register is empty, as emms leaves it.
// A routine that returns with MMX state set breaks later x87 arithmetic.
uint16_t FpuTagWord() {
    // Matches the 28-byte image that fnstenv stores in 32-bit protected mode: seven 32-bit words,
    // the tag word third. A shorter struct would let the store run over neighbouring stack data.
    struct {
        uint32_t control, status, tag, rest[4];
    } env;
    asm volatile("fnstenv %0" : "=m"(env));
    asm volatile("fldcw %0" : : "m"(env.control));  // fnstenv masks exceptions; restore them
    // The tags fill the low 16 bits, two per register, and 11 means empty, so eight empty
    // registers read 0xffff.
    return static_cast<uint16_t>(env.tag);
}

TEST(MmxState, EveryEntryLeavesTheFloatingPointRegistersEmpty) {
    uint16_t scanBits[16];
    // Inverts the scan table: the entry at a coefficient's position holds the bit of its place in
    // scan order.
    for (int i = 0; i < 16; ++i) scanBits[ZigzagScan4x4[i]] = static_cast<uint16_t>(1u << i);
    std::vector<uint8_t> plane(48 * 48, 100);
    // Columns rise by 3 every 4 samples, from 100 to 133, so vertical edges see a step well below
    // alpha 40 and beta 10.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(100 + (i % 48) / 4 * 3);
    // The macroblock starts at (16, 16) of the 48 x 48 plane, which leaves 16 samples on each side
    // for filters that reach across its edges.
    uint8_t* mb = plane.data() + 16 * 48 + 16;
    const uint8_t alpha[2] = {40, 40}, beta[2] = {10, 10};
    uint8_t tc0[16], bs[16], bs4[16];
    std::fill(tc0, tc0 + 16, 2);
    std::fill(bs, bs + 16, 2);
    std::copy(bs, bs + 16, bs4);
    // Strengths 4, 4, 4, 4 and then 2 put the strong and the normal filter into one call.
    std::fill(bs4, bs4 + 4, 4);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"ForwardTransformQuant4x4", [&] {
             int16_t b[16] = {5, -3, 20, 7};
             int8_t n;
             uint16_t l;
             ForwardTransformQuant4x4(b, 20, &n, 1, scanBits, &l);
             std::fill(b, b + 16, 2000);  // the overflow return
             ForwardTransformQuant4x4(b, 0, &n, 1, scanBits, &l);
         }},
        {"DequantInverseTransformAdd4x4", [&] {
             int16_t c[16] = {3, 1, 0, 2};
             uint8_t p[16] = {}, d[16];
             const int16_t dc = 50;
             DequantInverseTransformAdd4x4(p, c, nullptr, d, 4, 4, 20, 1);
             DequantInverseTransformAdd4x4(p, nullptr, &dc, d, 4, 4, 20, 0);
         }},
        {"DequantLumaDc4x4", [&] {
             int16_t l[16] = {3, -7, 12};
             DequantLumaDc4x4(l, 30);
             DequantLumaDc4x4(l, 4);
         }},
        {"AddBlockDcs", [&] {
             uint8_t p[256] = {}, d[256];
             const int16_t dcs[16] = {50, -700};
             AddBlockDcs(p, 16, dcs, d, 16, 4);
             AddBlockDcs(p, 16, dcs, d, 16, 2);
         }},
        {"ForwardTransformQuantLumaDc4x4", [&] {
             int16_t l[16], c[16];
             int8_t n;
             uint16_t mask;
             std::fill(l, l + 16, 4080);
             ForwardTransformQuantLumaDc4x4(l, c, 0, &n, 1, scanBits, &mask);
             ForwardTransformQuantLumaDc4x4(l, c, 20, &n, 0, scanBits, &mask);
         }},
        {"ForwardTransformQuantChromaDc2x2", [&] {
             int16_t l[4] = {4080, 4080, 4080, 4080}, c[4];
             int8_t n;
             ForwardTransformQuantChromaDc2x2(l, c, 0, &n, 1, 1);
             ForwardTransformQuantChromaDc2x2(l, c, 20, &n, 0, 0);
         }},
        {"Quant8x8 and Dequant8x8", [&] {
             int16_t c[64] = {100, -50}, q[64];
             uint16_t s[64] = {}, d[64];
             uint8_t m[64];
             std::fill(m, m + 64, 16);
             int32_t n, l;
             // Has to come first: d and q hold nothing until the tables are built.
             BuildScaleTables8x8(m, 8, d, q, 2);
             ForwardTransform8x8(c);
             Quant8x8(c, c, 2, 0, s, q, &n, &l);
             Dequant8x8(c, 2, d);
             InverseTransformAdd8x8(mb, 48, c, mb, 48);
         }},
        {"DeblockLumaVerticalEdges", [&] { DeblockLumaVerticalEdges(mb, 48, alpha, beta, tc0, bs4); }},
        {"DeblockLumaHorizontalEdges", [&] { DeblockLumaHorizontalEdges(mb, 48, alpha, beta, tc0, bs4); }},
        {"DeblockChromaVerticalEdges", [&] { DeblockChromaVerticalEdges(mb, 48, alpha, beta, tc0, bs); }},
        {"DeblockChromaHorizontalEdges", [&] { DeblockChromaHorizontalEdges(mb, 48, alpha, beta, tc0, bs); }},
        {"DeblockChromaPairVerticalEdges", [&] { DeblockChromaPairVerticalEdges(mb, mb + 8, 48, alpha, beta, tc0, bs); }},
        {"DeblockChromaPairHorizontalEdges",
         [&] { DeblockChromaPairHorizontalEdges(mb, mb + 8, 48, alpha, beta, tc0, bs); }},
        {"DeblockLumaVerticalEdge8Rows", [&] { DeblockLumaVerticalEdge8Rows(mb, 48, 40, 10, tc0, bs4); }},
        {"DeblockChromaVerticalEdge4Rows", [&] {
             DeblockChromaVerticalEdge4Rows(mb, 48, 40, 10, tc0, bs);
             // Starting at bs4 + 2 the strengths read 4, 4, 2, 2.
             DeblockChromaVerticalEdge4Rows(mb, 48, 40, 10, tc0, bs4 + 2);
         }},
    };
    primtest::ForEachSlot([&](CpuDispatchSlot) {
        for (const auto& [name, call] : calls) {
            ASSERT_EQ(FpuTagWord(), 0xffff);
            call();
            EXPECT_EQ(FpuTagWord(), 0xffff) << name;
            // Clears the state a failing routine left behind, so that the next routine is not
            // blamed for it.
            asm volatile("emms");
        }
    });
}

}  // namespace

#pragma once
#include "dispatch/DispatchStub.h"

// Macroblock edges: alpha and beta point to 2 bytes (edge 0, inner edges),
// tc0 to 16 (luma) or 8 (chroma) bytes, bs to the macroblock's 16 luma bS.
PRIM_OPERATION(DeblockLumaVerticalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                        const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockLumaHorizontalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaVerticalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, const uint8_t* alpha,
                                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaHorizontalEdges, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep,
                                                            const uint8_t* alpha, const uint8_t* beta,
                                                            const uint8_t* tc0, const uint8_t* bs));
// Single vertical edge segments of macroblock pairs: alpha and beta by value.
PRIM_OPERATION(DeblockLumaVerticalEdge8Rows, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,
                                                            uint32_t beta, const uint8_t* tc0, const uint8_t* bs));
PRIM_OPERATION(DeblockChromaVerticalEdge4Rows, PrimStatus (*)(uint8_t* srcDst, int32_t srcDstStep, uint32_t alpha,
                                                              uint32_t beta, const uint8_t* tc0, const uint8_t* bs));

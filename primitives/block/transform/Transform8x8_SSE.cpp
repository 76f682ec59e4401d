// The SSE slot computes the 8x8 operations in plain integer code.
#include "block/transform/Transform8x8Common.h"

// Adds no checks of its own: the status is whatever the shared division routine returns.
PrimStatus BuildScaleTables8x8_SSE(const uint8_t* scalingMatrix, int32_t matrixStep, uint16_t* dequantTable,
                                       int16_t* quantTable, int32_t qpRem) {
    return BuildScaleTables8x8ByDivision(scalingMatrix, matrixStep, dequantTable, quantTable, qpRem);
}
// Both the levels and the status come from the shared routine, so a change there changes this slot
// too.
PrimStatus Quant8x8_SSE(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,
                            const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,
                            int32_t* lastScanPos) {
    return Quant8x8Plain(coeffs, levels, qpPer, intra, scanPos, quantTable, numNonZero, lastScanPos);
}
// Works in place on coeffs and passes the shared routine's status through.
PrimStatus Dequant8x8_SSE(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable) {
    return Dequant8x8Plain(coeffs, qpPer, dequantTable);
}
// The null test sits here because no status is taken from the plain transform, which would
// otherwise be called with a null block.
PrimStatus ForwardTransform8x8_SSE(int16_t* block) {
    if (!block) return PRIM_ERR_NULL_POINTER;
    ForwardTransform8x8Plain(block);
    return PRIM_OK;
}
// Only the pointers are tested; both steps go on unchecked.
PrimStatus InverseTransformAdd8x8_SSE(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,
                                          int32_t dstStep) {
    if (!pred || !coeffs || !dst) return PRIM_ERR_NULL_POINTER;
    InverseTransformAdd8x8Plain(pred, predStep, coeffs, dst, dstStep);
    return PRIM_OK;
}

/*
 * Carries an 8x8 block through forward transform, quantisation, dequantisation and reconstruction
 * in scalar code. The scale tables are built per QP remainder, so the quantiser and dequantiser
 * need only the quotient, qpPer, which they apply as a shift. These three run their check first
 * and write nothing when it fails; the two transforms check nothing and need valid pointers. Both
 * transforms take rows before columns, and since their inner shifts drop bits, swapping the passes
 * could change results.
 */
#pragma once
// Checks and plain code of the 8x8 operations, shared by the slots whose
// entries compute in integer code (Generic, SSE).
#include "block/transform/Transform.h"
#include "block/transform/TransformTables.h"

#include <cstdlib>

namespace {

// Weights of 0 would divide by zero; H.264 scaling lists never hold one.
inline PrimStatus CheckBuildScaleTables8x8(const uint8_t* scalingMatrix, int32_t matrixStep,
                                           const uint16_t* dequantTable, const int16_t* quantTable, int32_t qpRem) {
    if (!scalingMatrix || !dequantTable || !quantTable) return PRIM_ERR_NULL_POINTER;
    if (qpRem < 0 || qpRem > 5) return PRIM_ERR_SCALING_INDEX;
    // The whole matrix is read before BuildScaleTables8x8ByDivision writes, so a 0 in its last
    // place still leaves both tables as they were.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (!scalingMatrix[y * matrixStep + x]) return PRIM_ERR_OUT_OF_RANGE;
    return PRIM_OK;
}

inline PrimStatus BuildScaleTables8x8ByDivision(const uint8_t* scalingMatrix, int32_t matrixStep,
                                                uint16_t* dequantTable, int16_t* quantTable, int32_t qpRem) {
    if (const PrimStatus s = CheckBuildScaleTables8x8(scalingMatrix, matrixStep, dequantTable, quantTable, qpRem))
        return s;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int k = 8 * y + x, m = scalingMatrix[y * matrixStep + x];
            // The weight multiplies one factor and divides the other, so it roughly cancels over
            // quantising and dequantising.
            dequantTable[k] = static_cast<uint16_t>(Dequant8x8Base[qpRem][k] * m);
            quantTable[k] = static_cast<int16_t>(Quant8x8Base[qpRem][k] / m);
        }
    return PRIM_OK;
}

inline PrimStatus CheckQuant8x8(const int16_t* coeffs, const int16_t* levels, int32_t qpPer, const uint16_t* scanPos,
                                const int16_t* quantTable, const int32_t* numNonZero, const int32_t* lastScanPos) {
    if (!coeffs || !levels || !scanPos || !quantTable || !numNonZero || !lastScanPos) return PRIM_ERR_NULL_POINTER;
    if (qpPer < 0 || qpPer > 8) return PRIM_ERR_SCALING_INDEX;
    return PRIM_OK;
}

inline PrimStatus Quant8x8Plain(const int16_t* coeffs, int16_t* levels, int32_t qpPer, int32_t intra,
                                const uint16_t* scanPos, const int16_t* quantTable, int32_t* numNonZero,
                                int32_t* lastScanPos) {
    if (const PrimStatus s = CheckQuant8x8(coeffs, levels, qpPer, scanPos, quantTable, numNonZero, lastScanPos))
        return s;
    // Rounding grows with the shift and stays about 1/3 of a level step for intra, 1/6 otherwise.
    // Intra with qpPer 0 has rounding 1364 and shift 12: a product of 2732 gives level 1, 2731
    // gives 0.
    const int32_t rounding = (intra ? 682 : 342) << (qpPer + 1), shift = qpPer + 12;
    // last is 0 both with no level and with a lone one at scan position 0; the count tells them
    // apart. It goes out negative when levels[0] is set: three levels including that one give -3.
    int32_t count = 0, last = 0;
    for (int k = 0; k < 64; ++k) {
        const int32_t u = coeffs[k];
        // Working on the magnitude makes u and -u round alike. The product is at most 32768 *
        // 32767, which leaves room for the rounding in 32 bits.
        const int32_t v = (std::abs(u) * quantTable[k] + rounding) >> shift;
        levels[k] = static_cast<int16_t>(u < 0 ? -v : v);
        if (levels[k]) {
            ++count;
            if (scanPos[k] > last) last = scanPos[k];
        }
    }
    *numNonZero = levels[0] ? -count : count;
    *lastScanPos = last;
    return PRIM_OK;
}

inline PrimStatus CheckDequant8x8(const int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable) {
    if (!coeffs || !dequantTable) return PRIM_ERR_NULL_POINTER;
    if (qpPer < 0 || qpPer > 8) return PRIM_ERR_SCALING_INDEX;
    return PRIM_OK;
}

inline PrimStatus Dequant8x8Plain(int16_t* coeffs, int32_t qpPer, const uint16_t* dequantTable) {
    if (const PrimStatus s = CheckDequant8x8(coeffs, qpPer, dequantTable)) return s;
    for (int k = 0; k < 64; ++k) {
        const int32_t p = coeffs[k] * static_cast<int32_t>(dequantTable[k]);
        // Below 6 the product is divided with rounding: qpPer 4 and p = 10 give (10 + 2) >> 2 = 3.
        // From 6 up it is shifted left, as unsigned because p may be negative.
        coeffs[k] = static_cast<int16_t>(qpPer < 6 ? (p + (1 << (5 - qpPer))) >> (6 - qpPer)
                                                   : static_cast<int32_t>(static_cast<uint32_t>(p) << (qpPer - 6)));
    }
    return PRIM_OK;
}

// The encoder's forward 8-point transform.
template <typename T>
inline void Forward8(const T* p, T* o) {
    // Sums of mirrored inputs feed the even outputs, differences the odd ones. Eight inputs of 1
    // give o[0] = 8 and 0 elsewhere.
    const T a0 = p[0] + p[7], a1 = p[1] + p[6], a2 = p[2] + p[5], a3 = p[3] + p[4];
    const T a4 = p[0] - p[7], a5 = p[1] - p[6], a6 = p[2] - p[5], a7 = p[3] - p[4];
    const T b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    const T b4 = a5 + a6 + (a4 + (a4 >> 1)), b5 = a4 - a7 - (a6 + (a6 >> 1));
    const T b6 = a4 + a7 - (a5 + (a5 >> 1)), b7 = a5 - a6 + (a7 + (a7 >> 1));
    o[0] = b0 + b1;
    o[4] = b0 - b1;
    o[2] = b2 + (b3 >> 1);
    o[6] = (b2 >> 1) - b3;
    o[1] = b4 + (b7 >> 2);
    o[7] = (b4 >> 2) - b7;
    o[3] = b5 + (b6 >> 2);
    o[5] = b6 - (b5 >> 2);
}

// The inverse 8-point transform of H.264.
template <typename T>
inline void Inverse8(const T* d, T* g) {
    // A lone d[0] reaches all eight outputs unchanged, so a block holding only a DC of 64 becomes
    // 64 everywhere, a residual of 1 after the final >> 6.
    const T e0 = d[0] + d[4], e2 = d[0] - d[4], e4 = (d[2] >> 1) - d[6], e6 = d[2] + (d[6] >> 1);
    const T e1 = -d[3] + d[5] - d[7] - (d[7] >> 1), e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const T e5 = -d[1] + d[7] + d[5] + (d[5] >> 1), e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const T f0 = e0 + e6, f2 = e2 + e4, f4 = e2 - e4, f6 = e0 - e6;
    const T f1 = e1 + (e7 >> 2), f3 = e3 + (e5 >> 2), f5 = (e3 >> 2) - e5, f7 = e7 - (e1 >> 2);
    g[0] = f0 + f7;
    g[1] = f2 + f5;
    g[2] = f4 + f3;
    g[3] = f6 + f1;
    g[4] = f6 - f1;
    g[5] = f4 - f3;
    g[6] = f2 - f5;
    g[7] = f0 - f7;
}

// Row pass at full precision, column pass, low 16 bits of each output.
inline void ForwardTransform8x8Plain(int16_t* block) {
    int32_t rows[64], in[8], col[8], out[8];
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) in[x] = block[8 * y + x];
        Forward8(in, rows + 8 * y);
    }
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) col[y] = rows[8 * y + x];
        Forward8(col, out);
        for (int u = 0; u < 8; ++u) block[8 * u + x] = static_cast<int16_t>(out[u]);
    }
}

// h is kept to 16 bits and left in coeffs; dst may be pred.
inline void InverseTransformAdd8x8Plain(const uint8_t* pred, int32_t predStep, int16_t* coeffs, uint8_t* dst,
                                        int32_t dstStep) {
    int32_t rows[64], col[8], out[8];
    for (int y = 0; y < 8; ++y) {
        int32_t in[8];
        for (int x = 0; x < 8; ++x) in[x] = coeffs[8 * y + x];
        Inverse8(in, rows + 8 * y);
    }
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) col[y] = rows[8 * y + x];
        Inverse8(col, out);
        for (int y = 0; y < 8; ++y) coeffs[8 * y + x] = static_cast<int16_t>(out[y]);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // The prediction is scaled by 64 to share one rounding with the residual: 250 and 640
            // give 16672 >> 6 = 260, clipped to 255.
            const int32_t v = (64 * pred[y * predStep + x] + coeffs[8 * y + x] + 32) >> 6;
            dst[y * dstStep + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

}  // namespace

// SSE slot: six kernels on the MMX registers, four samples per step; the
// mode picks the row or column that a quarter sample averages with.
#include "mc/LumaInterpSimd.h"
#include "mc/McVector64.h"
#include "mc/MotionCompensation.h"

namespace {

// Turns the run-time width into a template argument, so the column loop has a fixed count. The
// last branch takes whatever is not 4 or 8 and relies on the entry's check to make that 16.
template <int Dx, int Dy>
void RunSse(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width, int32_t height) {
    if (width == 4) InterpolateLumaSimd<V64, Dx, Dy, 4>(src, srcStep, dst, dstStep, height);
    else if (width == 8) InterpolateLumaSimd<V64, Dx, Dy, 8>(src, srcStep, dst, dstStep, height);
    else InterpolateLumaSimd<V64, Dx, Dy, 16>(src, srcStep, dst, dstStep, height);
}

using SseKernel = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t);

// Full samples: whole rows copied, not four samples a step.
template <int N>
void CopyRows(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t height) {
    // memcpy requires that the source and destination rows do not overlap. The constant N lets the
    // compiler expand it into plain moves.
    for (int32_t y = 0; y < height; ++y, src += srcStep, dst += dstStep) std::memcpy(dst, src, N);
}

// Unlike the other kernels it does not pass through InterpolateLumaSimd, so there is no V::End()
// on this path; it uses no vector operations of V64 either.
void InterpolateLumaCopyKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                                   int32_t height) {
    if (width == 4) CopyRows<4>(src, dst, srcStep, dstStep, height);
    else if (width == 8) CopyRows<8>(src, dst, srcStep, dstStep, height);
    else CopyRows<16>(src, dst, srcStep, dstStep, height);
}

// Mode 0 h, 1 averaged with G, 2 averaged with M.
void InterpolateLumaVerKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                                  int32_t height, int32_t mode) {
    // The table is in mode order, not dy order: the plain half sample comes first. The mode is
    // used as an index without a test, so a caller must pass 0 to 2.
    static const SseKernel kByMode[3] = {RunSse<0, 2>, RunSse<0, 1>, RunSse<0, 3>};
    kByMode[mode](src, dst, srcStep, dstStep, width, height);
}

// Mode 0 b, 1 averaged with G, 2 averaged with H.
void InterpolateLumaHorKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t width,
                                  int32_t height, int32_t mode) {
    // Mirrors the vertical table with dx in place of dy: modes 0, 1 and 2 stand for dx 2, 1 and 3.
    static const SseKernel kByMode[3] = {RunSse<2, 0>, RunSse<1, 0>, RunSse<3, 0>};
    kByMode[mode](src, dst, srcStep, dstStep, width, height);
}

// Modes 0..3: positions (1,1), (3,1), (1,3), (3,3).
void InterpolateLumaDiagonalKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                       int32_t width, int32_t height, int32_t mode) {
    // The mode is (dx >> 1) + 2 * (dy >> 1): position (1, 3) gives 0 + 2 = 2.
    static const SseKernel kByMode[4] = {RunSse<1, 1>, RunSse<3, 1>, RunSse<1, 3>, RunSse<3, 3>};
    kByMode[mode](src, dst, srcStep, dstStep, width, height);
}

// Mode 0 (1,2), mode 2 (3,2).
void InterpolateLumaCentreHorQuarterKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                               int32_t width, int32_t height, int32_t mode) {
    // There is no mode 1 here; the entry passes 0 or 2, and anything but 0 selects dx 3.
    if (mode == 0) RunSse<1, 2>(src, dst, srcStep, dstStep, width, height);
    else RunSse<3, 2>(src, dst, srcStep, dstStep, width, height);
}

// Mode 0 (2,2), 1 (2,1), 2 (2,3).
void InterpolateLumaCentreVerQuarterKernel_SSE(const uint8_t* src, uint8_t* dst, int32_t srcStep, int32_t dstStep,
                                               int32_t width, int32_t height, int32_t mode) {
    // All three use the centre sample; modes 1 and 2 average it with the horizontal half sample of
    // the own row or of the row below.
    static const SseKernel kByMode[3] = {RunSse<2, 2>, RunSse<2, 1>, RunSse<2, 3>};
    kByMode[mode](src, dst, srcStep, dstStep, width, height);
}

}  // namespace

// Validates first, since neither the width branches nor the mode tables below test their input.
PrimStatus InterpolateLuma_SSE(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t dx,
                               int32_t dy, int32_t width, int32_t height) {
    const PrimStatus status = CheckInterpolateLumaArgs(src, srcStep, dst, dstStep, dx, dy, width, height);
    if (status != PRIM_OK) return status;
    const int32_t s = srcStep, d = dstStep, w = width, h = height;
    // Each case must agree with the mode tables above. Case 11 is dx 2, dy 3, so it passes mode 2,
    // which selects RunSse<2, 3>.
    switch (dx * 4 + dy) {
        case 0: InterpolateLumaCopyKernel_SSE(src, dst, s, d, w, h); break;
        case 1: InterpolateLumaVerKernel_SSE(src, dst, s, d, w, h, 1); break;
        case 2: InterpolateLumaVerKernel_SSE(src, dst, s, d, w, h, 0); break;
        case 3: InterpolateLumaVerKernel_SSE(src, dst, s, d, w, h, 2); break;
        case 4: InterpolateLumaHorKernel_SSE(src, dst, s, d, w, h, 1); break;
        // Diagonal modes do not follow the case order: case 7, position (1, 3), is mode 2, while
        // case 13, position (3, 1), is mode 1.
        case 5: InterpolateLumaDiagonalKernel_SSE(src, dst, s, d, w, h, 0); break;
        case 6: InterpolateLumaCentreHorQuarterKernel_SSE(src, dst, s, d, w, h, 0); break;
        case 7: InterpolateLumaDiagonalKernel_SSE(src, dst, s, d, w, h, 2); break;
        case 8: InterpolateLumaHorKernel_SSE(src, dst, s, d, w, h, 0); break;
        case 9: InterpolateLumaCentreVerQuarterKernel_SSE(src, dst, s, d, w, h, 1); break;
        case 10: InterpolateLumaCentreVerQuarterKernel_SSE(src, dst, s, d, w, h, 0); break;
        case 11: InterpolateLumaCentreVerQuarterKernel_SSE(src, dst, s, d, w, h, 2); break;
        case 12: InterpolateLumaHorKernel_SSE(src, dst, s, d, w, h, 2); break;
        case 13: InterpolateLumaDiagonalKernel_SSE(src, dst, s, d, w, h, 1); break;
        case 14: InterpolateLumaCentreHorQuarterKernel_SSE(src, dst, s, d, w, h, 2); break;
        // Only 15, position (3, 3), can arrive here, because the check has limited dx and dy to
        // 0..3.
        default: InterpolateLumaDiagonalKernel_SSE(src, dst, s, d, w, h, 3); break;
    }
    return PRIM_OK;
}

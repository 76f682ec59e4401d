#pragma once
#include <cstdint>

namespace SWE {

// The replicated border of every reference frame, luma and chroma samples on
// each side: room for the farthest read of the motion search and motion
// compensation (the motion engine checks its reach against it).
constexpr int32_t kLumaBorder = 32;
constexpr int32_t kChromaBorder = 16;

// Extends a plane of w x h samples by n samples on every side: rows
// replicated above and below, the edge samples to the left and right, and the
// corner samples into the corners.
void ExpandPlaneBorder(int32_t n, uint8_t* plane, int32_t width, int32_t height, int32_t pitch);

// ExpandPlaneBorder in parts, for a plane whose rows become final one band
// after another: the sides of rows [firstRow, endRow); the rows above, once
// row 0 has its sides; the rows below, once the last row has its sides.
void ExpandPlaneSides(int32_t n, uint8_t* plane, int32_t width, int32_t pitch, int32_t firstRow, int32_t endRow);
void ExpandPlaneTop(int32_t n, uint8_t* plane, int32_t width, int32_t pitch);
void ExpandPlaneBottom(int32_t n, uint8_t* plane, int32_t width, int32_t height, int32_t pitch);

}  // namespace SWE

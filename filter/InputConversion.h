#pragma once
// Converts one input sample into the work picture of a frame-ring slot:
// planar 4:2:0 with a luma pitch of the aligned width, every plane filled up
// to the aligned size by repeating its last column and row. RGB goes through
// the BT.601 integer matrix, packed 4:2:2 averages its chroma vertically,
// planar inputs are copied and NV12 is split.

#include "FrameRing.h"

// 1 when it ran (also for an unknown format, which converts nothing); 0 when
// the picture is narrower than 4 or has no rows. Reads at most
// InputFrameBytes(eFormat, iWidth, rows) bytes of data, rows being the
// unhalved height.
int ConvertInputFrame(const FrameRingSlot& slot, const BYTE* data);

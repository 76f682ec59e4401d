/*
 * Holds one ResizePlane entry per processor slot, from Generic to SSE3.
 */
#include "resize/ResizePlane.h"

const ResizePlaneEntry ResizePlaneSlotTable[kCpuSlotCount] = {ResizePlane_Generic, ResizePlane_SSE, ResizePlane_SSE2,
                                                              ResizePlane_SSE3};

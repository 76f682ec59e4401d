#pragma once
// Copies of picture planes between buffers of different pitches, and NV12
// surfaces (Y plane, then one plane of interleaved U and V) from planar 4:2:0.
// Pitches may be negative for bottom-up planes.

#include <windows.h>

void CopyPlane(const BYTE* source, int sourcePitch, BYTE* destination, int destinationPitch, int rows);

// destination[2i] = first[i], destination[2i + 1] = second[i], row by row;
// both source planes use the one source pitch.
void InterleaveChroma(const BYTE* first, const BYTE* second, BYTE* destination, int width, int rows,
                      int sourcePitch, int destinationPitch);

// The source planes follow each other at sourcePitch × sourceHeight (Y) and the
// chroma plane size; the destination UV plane starts destinationPitch ×
// destinationHeight behind the destination. Odd heights copy one more Y row.
int ConvertI420ToNV12(const BYTE* source, BYTE* destination, int width, int height, int sourcePitch,
                      int sourceHeight, int destinationPitch, int destinationHeight);
// As I420, with the V plane before the U plane.
int ConvertYV12ToNV12(const BYTE* source, BYTE* destination, int width, int height, int sourcePitch,
                      int sourceHeight, int destinationPitch, int destinationHeight);
// NV12 to NV12 of another pitch or plane height; the width is not needed.
int CopyNV12(const BYTE* source, BYTE* destination, int width, int rows, int sourcePitch, int sourceHeight,
             int destinationPitch, int destinationHeight);

/*
 * Copies picture planes and turns planar 4:2:0 pictures into NV12, whose chroma is one plane of
 * alternating U and V bytes. The converters copy the luma rows with CopyPlane, find the chroma
 * planes from pitch and allocated height, and merge them with InterleaveChroma. Pointers and sizes
 * are not checked, so callers must supply planes large enough for the rounded-up row counts.
 */
#include "Planes.h"

#include <cstdlib>
#include <cstring>

void CopyPlane(const BYTE* source, int sourcePitch, BYTE* destination, int destinationPitch, int rows) {
    if (rows < 1) return;
    // Equal pitches copy whole rows, padding included, so the last row must be backed by its full
    // pitch too.
    if (sourcePitch == destinationPitch) {
        // One block; a bottom-up block begins at its last row in memory.
        const ptrdiff_t first = sourcePitch < 0 ? static_cast<ptrdiff_t>(rows - 1) * sourcePitch : 0;
        memcpy(destination + first, source + first, static_cast<size_t>(rows) * abs(sourcePitch));
        return;
    }
    // The shorter pitch limits each row: from 1920 to 2048, 1920 bytes are copied and the other
    // 128 stay untouched. Pitches of opposite sign flip the picture.
    const size_t rowBytes = static_cast<size_t>(abs(sourcePitch) < abs(destinationPitch) ? abs(sourcePitch)
                                                                                         : abs(destinationPitch));
    for (int row = 0; row < rows; ++row) {
        memcpy(destination, source, rowBytes);
        source += sourcePitch;
        destination += destinationPitch;
    }
}

// Here width counts chroma pairs, so each row reads width bytes from either source and writes
// twice as many.
void InterleaveChroma(const BYTE* first, const BYTE* second, BYTE* destination, int width, int rows,
                      int sourcePitch, int destinationPitch) {
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < width; ++i) {
            destination[2 * i] = first[i];
            destination[2 * i + 1] = second[i];
        }
        first += sourcePitch;
        second += sourcePitch;
        destination += destinationPitch;
    }
}

namespace {

// Planar 4:2:0 with the chroma planes in the given order behind the Y plane.
int ConvertPlanarToNV12(const BYTE* source, BYTE* destination, int width, int height, int sourcePitch,
                        int sourceHeight, int destinationPitch, int destinationHeight, bool uFirst) {
    // An odd height is rounded up so that the last chroma row has two luma rows: 5 becomes 6, with
    // 3 chroma rows. Both buffers must hold the extra row.
    const int rows = height + (height & 1);
    CopyPlane(source, sourcePitch, destination, destinationPitch, rows);
    // A chroma plane has half the pitch and half the rows, rounded up for
    // odd heights, as the planar layouts define it.
    const BYTE* firstChroma = source + static_cast<ptrdiff_t>(sourcePitch) * sourceHeight;
    const BYTE* secondChroma = firstChroma + static_cast<ptrdiff_t>(sourcePitch / 2) * ((sourceHeight + 1) / 2);
    const BYTE* u = uFirst ? firstChroma : secondChroma;
    const BYTE* v = uFirst ? secondChroma : firstChroma;
    BYTE* uv = destination + static_cast<ptrdiff_t>(destinationPitch) * destinationHeight;
    InterleaveChroma(u, v, uv, width / 2, rows / 2, sourcePitch / 2, destinationPitch);
    return 0;
}

}  // namespace

int ConvertI420ToNV12(const BYTE* source, BYTE* destination, int width, int height, int sourcePitch,
                      int sourceHeight, int destinationPitch, int destinationHeight) {
    return ConvertPlanarToNV12(source, destination, width, height, sourcePitch, sourceHeight, destinationPitch,
                               destinationHeight, true);
}

// YV12 stores V before U, the reverse of I420; the flag swaps the planes so that NV12 still gets U
// first.
int ConvertYV12ToNV12(const BYTE* source, BYTE* destination, int width, int height, int sourcePitch,
                      int sourceHeight, int destinationPitch, int destinationHeight) {
    return ConvertPlanarToNV12(source, destination, width, height, sourcePitch, sourceHeight, destinationPitch,
                               destinationHeight, false);
}

int CopyNV12(const BYTE* source, BYTE* destination, int /*width*/, int rows, int sourcePitch, int sourceHeight,
             int destinationPitch, int destinationHeight) {
    CopyPlane(source, sourcePitch, destination, destinationPitch, rows);
    // Interleaved chroma rows are as long as luma rows, so the full pitch applies to half the
    // rows, rounded up.
    CopyPlane(source + static_cast<ptrdiff_t>(sourcePitch) * sourceHeight, sourcePitch,
              destination + static_cast<ptrdiff_t>(destinationPitch) * destinationHeight, destinationPitch,
              (rows + 1) / 2);
    return 0;
}

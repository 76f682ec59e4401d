/*
 * Runs the input conversion on a single picture. The constructor configures a ring, pushes one
 * slot and points its three planes into a buffer the struct owns, Convert fills that buffer
 * through the slot, and Y, U and V read samples back.
 */
#pragma once
// A frame ring and a work picture for one geometry, to run the input
// conversion on its own.

#include <vector>

#include "FrameRing.h"
#include "InputConversion.h"

namespace conversiontest {

using Bytes = std::vector<BYTE>;

LONG Align16(LONG v) { return (v + 15) & ~15; }

struct WorkPicture {
    WorkPicture(LONG format, LONG width, LONG signedHeight, bool evenRows = false,
                LONG alignedWidth = 0, LONG alignedHeight = 0) {
        height = signedHeight < 0 ? -signedHeight : signedHeight;
        aw = alignedWidth ? alignedWidth : Align16(width);
        ah = alignedHeight ? alignedHeight : Align16(height);
        ring.Setup(signedHeight, height, width, ah, aw, aw * ah, format, 0, evenRows ? 1 : 0);
        // Stale contents, so that unwritten samples show.
        picture.assign(static_cast<size_t>(aw) * ah * 3 / 2, 0xEE);
        FrameRingSlot* s = nullptr;
        ring.Push(0, 1, 0, &s);
        slot = s;
        slot->pDst[0] = picture.data();
        // The planes lie back to back at the aligned size: 1920x1088 puts U at byte 2088960 and V
        // at 2611200. These pointers stay valid only while picture is not reallocated.
        slot->pDst[1] = picture.data() + aw * ah;
        slot->pDst[2] = slot->pDst[1] + aw * ah / 4;
    }
    int Convert(const BYTE* data) { return ConvertInputFrame(*slot, data); }
    BYTE Y(LONG x, LONG y) const { return picture[static_cast<size_t>(y) * aw + x]; }
    BYTE U(LONG x, LONG y) const { return picture[static_cast<size_t>(aw) * ah + y * (aw / 2) + x]; }
    BYTE V(LONG x, LONG y) const { return picture[static_cast<size_t>(aw) * ah * 5 / 4 + y * (aw / 2) + x]; }

    LONG height, aw, ah;
    FrameRing ring;
    FrameRingSlot* slot = nullptr;
    Bytes picture;
};

}  // namespace conversiontest

#pragma once
// Input media types of the NVCUVENC engine's tests.

#include "VideoInput.h"

const DWORD kFourccUYVY = MAKEFOURCC('U', 'Y', 'V', 'Y');

// An input type of the engine: planar 4:2:0 or packed 4:2:2 in a
// VIDEOINFOHEADER block, or a VIDEOINFOHEADER2 block with a picture aspect.
inline CMediaType CudaInputType(DWORD fourcc, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 400000,
                                DWORD aspectX = 0, DWORD aspectY = 0) {
    const bool packed = fourcc == kFourccYUY2 || fourcc == kFourccUYVY;
    CMediaType type = PlanarVideoType(fourcc, width, height, avgTimePerFrame);
    const LONG rows = height < 0 ? -height : height;
    type.lSampleSize = static_cast<ULONG>(packed ? width * rows * 2 : width * rows * 3 / 2);
    VIDEOINFOHEADER* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    info->bmiHeader.biBitCount = packed ? 16 : 12;
    info->bmiHeader.biSizeImage = type.lSampleSize;
    if (aspectX == 0) return type;
    VIDEOINFOHEADER2* info2 = static_cast<VIDEOINFOHEADER2*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER2)));
    ZeroMemory(info2, sizeof(*info2));
    info2->AvgTimePerFrame = info->AvgTimePerFrame;
    info2->dwPictAspectRatioX = aspectX;
    info2->dwPictAspectRatioY = aspectY;
    info2->bmiHeader = info->bmiHeader;
    CoTaskMemFree(type.pbFormat);
    type.pbFormat = reinterpret_cast<BYTE*>(info2);
    type.cbFormat = sizeof(VIDEOINFOHEADER2);
    type.formattype = FORMAT_VideoInfo2;
    return type;
}

#pragma once
// Input media types of the NVENC engine's tests: planar 4:2:0 in a
// VIDEOINFOHEADER block.

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include "MediaTypeUtilities.h"
#include "dshow/MediaType.h"

inline CMediaType PlanarVideoType(DWORD fourcc, LONG width, LONG height, REFERENCE_TIME avgTimePerFrame = 400000) {
    CMediaType type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = FourccSubtype(fourcc);
    type.formattype = FORMAT_VideoInfo;
    type.bFixedSizeSamples = TRUE;
    const LONG rows = height < 0 ? -height : height;
    type.lSampleSize = static_cast<ULONG>(width * rows * 3 / 2);
    VIDEOINFOHEADER* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    ZeroMemory(info, sizeof(*info));
    info->AvgTimePerFrame = avgTimePerFrame;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 12;
    info->bmiHeader.biCompression = fourcc;
    info->bmiHeader.biSizeImage = type.lSampleSize;
    type.pbFormat = reinterpret_cast<BYTE*>(info);
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    return type;
}

const DWORD kFourccI420 = MAKEFOURCC('I', '4', '2', '0');
const DWORD kFourccIYUV = MAKEFOURCC('I', 'Y', 'U', 'V');
const DWORD kFourccYV12 = MAKEFOURCC('Y', 'V', '1', '2');
const DWORD kFourccNV12 = MAKEFOURCC('N', 'V', '1', '2');
const DWORD kFourccYUY2 = MAKEFOURCC('Y', 'U', 'Y', '2');

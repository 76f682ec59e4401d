/*
 * Builds input for encoder tests: a DirectShow media type for 12-bit 4:2:0 video, and pictures
 * whose bytes depend only on size and frame index. PatternPicture makes the planar picture and
 * InLayout reorders its chroma for a FOURCC. A caller gives the same FOURCC and size to
 * PlanarVideoType and InLayout, so that the announced type matches the buffer. No state is kept
 * between calls, so a picture can be made again later as the reference.
 */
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
    // The sign of the height stays in biHeight, but the byte count needs the number of rows: 96 x
    // 64 and 96 x -64 both give 96 * 64 * 3 / 2 = 9216.
    const LONG rows = height < 0 ? -height : height;
    type.lSampleSize = static_cast<ULONG>(width * rows * 3 / 2);
    VIDEOINFOHEADER* info = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    ZeroMemory(info, sizeof(*info));
    // In units of 100 ns: the default 400000 is 40 ms, or 25 frames a second.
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

#include <vector>

// A planar 4:2:0 picture (Y, then U, then V) of a moving pattern.
inline std::vector<BYTE> PatternPicture(int width, int height, int index) {
    std::vector<BYTE> p(static_cast<size_t>(width) * height * 3 / 2);
    // Luma stays within 16 to 215. Each index moves the pattern three pixels to the left: x = 0 of
    // picture 1 equals x = 3 of picture 0, both 28 in the top row.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p[y * width + x] = static_cast<BYTE>(16 + ((x + 3 * index) * 4 + y * 2) % 200);
    BYTE* u = p.data() + width * height;
    BYTE* v = u + width * height / 4;
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // U (64 to 191) varies along x and V (65 to 192) along y, so exchanged chroma planes
            // change the picture. The offsets need an even width.
            u[y * width / 2 + x] = static_cast<BYTE>(64 + (x * 3 + index * 5) % 128);
            v[y * width / 2 + x] = static_cast<BYTE>(192 - (y * 4 + index * 3) % 128);
        }
    return p;
}

// The same picture in the layout of a FOURCC: I420 and IYUV as they are,
// YV12 with V before U, NV12 with U and V interleaved.
inline std::vector<BYTE> InLayout(const std::vector<BYTE>& planar, int width, int height, DWORD fourcc) {
    const size_t luma = static_cast<size_t>(width) * height, quarter = luma / 4;
    if (fourcc == kFourccYV12) {
        std::vector<BYTE> p(planar.begin(), planar.begin() + luma);
        p.insert(p.end(), planar.begin() + luma + quarter, planar.end());
        p.insert(p.end(), planar.begin() + luma, planar.begin() + luma + quarter);
        return p;
    }
    if (fourcc == kFourccNV12) {
        std::vector<BYTE> p(planar.begin(), planar.begin() + luma);
        for (size_t k = 0; k < quarter; ++k) {
            p.push_back(planar[luma + k]);
            p.push_back(planar[luma + quarter + k]);
        }
        return p;
    }
    return planar;
}

#pragma once
// Free functions over DirectShow media types and their video format blocks.
// They take AM_MEDIA_TYPE, so they serve CMediaType too; format blocks are
// task-memory blocks (CoTaskMem*), as everywhere in DirectShow. Every reader
// checks the block's length: a short or missing block is refused, never read
// or written past its end.

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

// The frame duration assumed when a format carries none: 30 frames a second.
const REFERENCE_TIME kDefaultAvgTimePerFrame = 333333;

// Input subtype codes of ClassifyInputSubtype.
enum InputSubtypeCode {
    INPUT_SUBTYPE_RGB32 = 0,  // RGB32 or ARGB32
    INPUT_SUBTYPE_RGB24 = 1,
    INPUT_SUBTYPE_RGB555 = 2,
    INPUT_SUBTYPE_RGB565 = 3,
    INPUT_SUBTYPE_RGB8_GREY = 4,
    INPUT_SUBTYPE_RGB8 = 5,
    INPUT_SUBTYPE_RGB4_GREY = 6,
    INPUT_SUBTYPE_RGB4 = 7,
    INPUT_SUBTYPE_RGB1_GREY = 8,
    INPUT_SUBTYPE_RGB1 = 9,
    INPUT_SUBTYPE_QGRY12 = 10,
    INPUT_SUBTYPE_QGRY16 = 11,
    INPUT_SUBTYPE_YUY2 = 12,
    INPUT_SUBTYPE_UYVY = 13,
    INPUT_SUBTYPE_YV12 = 14,
    INPUT_SUBTYPE_YVYU = 15,
    INPUT_SUBTYPE_IYU2 = 16,
    INPUT_SUBTYPE_IYU1 = 17,
    INPUT_SUBTYPE_Y41P = 18,
    INPUT_SUBTYPE_YVU9 = 19,
    INPUT_SUBTYPE_IY41 = 20,
    INPUT_SUBTYPE_IUYV = 21,
    INPUT_SUBTYPE_I420 = 22,
    INPUT_SUBTYPE_IYUV = 23,
    INPUT_SUBTYPE_V210 = 24,  // V210 or v210
    INPUT_SUBTYPE_NV12 = 25,
    INPUT_SUBTYPE_Y800 = 26,
    INPUT_SUBTYPE_OTHER = 27,
};

// The media subtype of a FOURCC, and whether a subtype is that FOURCC's.
GUID FourccSubtype(DWORD fourcc);
BOOL IsFourccSubtype(const GUID& subtype, DWORD fourcc);
// "QGRY": the system's own grey-scale FOURCC.
const DWORD kFourccQGRY = MAKEFOURCC('Q', 'G', 'R', 'Y');

// The bitmap header of a VideoInfo, VideoInfo2, MPEG2Video or MPEGVideo
// format block long enough for its kind; null otherwise.
BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE* mediaType);
// AvgTimePerFrame (offset 40) of those four kinds; null for other kinds and
// for blocks too short to hold it.
REFERENCE_TIME* GetAvgTimePerFrameField(const AM_MEDIA_TYPE* mediaType);
// The stored frame duration as it is, or kDefaultAvgTimePerFrame without one.
REFERENCE_TIME GetAvgTimePerFrame(const AM_MEDIA_TYPE* mediaType);
HRESULT SetAvgTimePerFrame(AM_MEDIA_TYPE* mediaType, REFERENCE_TIME value);
// 333667 (an NTSC rate rounded up) becomes 333666; TRUE when changed.
BOOL FixNtscAvgTimePerFrame(AM_MEDIA_TYPE* mediaType);

int ClassifyInputSubtype(const AM_MEDIA_TYPE* mediaType);
// Entries with equal blue, green and red that rise evenly from 0 to 255
// (within 2). A negative count counts as grey.
BOOL IsGreyPalette(const RGBQUAD* palette, int count);
BOOL HasGreyPalette(const AM_MEDIA_TYPE* mediaType);

BOOL IsSquarePixelVideoType(const AM_MEDIA_TYPE* mediaType);
BOOL HasSquarePixelAspect(const AM_MEDIA_TYPE* mediaType);
BOOL IsSquarePixelHeader(const VIDEOINFOHEADER2* header);
// Divides both by their greatest common divisor when the smaller exceeds 1.
void ReduceRatio(int* first, int* second);
// Grows the picture (never shrinks it) to the display aspect x:y.
void ScaleToAspect(int* width, int* height, int aspectX, int aspectY);

// Fills a VIDEOINFOHEADER block of destinationLength bytes from a
// VIDEOINFOHEADER2 block of sourceLength bytes. VFW_E_INVALID_MEDIA_TYPE
// when either block is too short for the headers or for the colours asked for.
HRESULT VideoInfo2ToVideoInfo(VIDEOINFOHEADER* destination, ULONG destinationLength, const VIDEOINFOHEADER2* source,
                              ULONG sourceLength, BOOL applyAspect, BOOL copyColours);
// The source type in its FORMAT_VideoInfo form, into destination (whose
// previous contents are freed).
HRESULT ConvertToVideoInfoType(const AM_MEDIA_TYPE* source, AM_MEDIA_TYPE* destination, BOOL applyAspect);
// The same, in place.
HRESULT ChangeFormatToVideoInfo(AM_MEDIA_TYPE* mediaType, BOOL applyAspect);

// Format-block and media-type memory, the DirectShow way (task memory).
// ReallocFormatBlock keeps the old block on failure.
BOOL ReallocFormatBlock(AM_MEDIA_TYPE* mediaType, ULONG length);
void FreeMediaTypeContents(AM_MEDIA_TYPE* mediaType);
HRESULT CopyMediaTypeContents(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source);

// Copies rows of rowBytes bytes between planes; -1 for a null plane, else 0.
int CopyPicturePlane(const BYTE* source, int sourcePitch, BYTE* destination, int destinationPitch, int rows,
                     int rowBytes);

// GetLastError as an HRESULT (0 stays S_OK).
HRESULT HResultFromLastError();

#pragma once
// Small video media types for the platform tests.
#include "dshow/MediaType.h"

#include <amvideo.h>
#include <dvdmedia.h>

namespace platformtest {

// FORMAT_VideoInfo, RGB32 unless told otherwise.
CMediaType VideoInfoType(LONG width, LONG height, WORD bitCount = 32);
// FORMAT_VideoInfo2 of the same picture with a picture aspect ratio.
CMediaType VideoInfo2Type(LONG width, LONG height, DWORD aspectX, DWORD aspectY,
                          WORD bitCount = 32);
// FORMAT_MPEG2Video (a VIDEOINFOHEADER2 first, no sequence header bytes).
CMediaType Mpeg2VideoType(LONG width, LONG height, DWORD aspectX, DWORD aspectY);

}  // namespace platformtest

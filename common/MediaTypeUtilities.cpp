/*
 * Reads, classifies and rewrites the format blocks of DirectShow media types, working by fixed
 * byte offsets chosen from formattype. Readers that find a block too short give null, FALSE or a
 * fallback value, and the pointers they hand out lead into the block itself, so they go stale once
 * it is reallocated. Conversion to FORMAT_VideoInfo runs from ConvertToVideoInfoType or
 * ChangeFormatToVideoInfo through a length check into FillVideoInfoFrom, which resizes the block
 * and has VideoInfo2ToVideoInfo move the fields. The source bytes must therefore lie outside the
 * block being rewritten. A plane copy and a last-error helper stand apart from this.
 */
#include "MediaTypeUtilities.h"

#include <cstdlib>
#include <cstring>

#include "Buffer.h"

namespace {

// Two RECTs (32 bytes), two rate DWORDs (8) and AvgTimePerFrame (8): the prefix both header
// versions share, so it can be copied in one piece.
const ULONG kVideoInfoHeaderSize = 48;       // rectangles, rates, AvgTimePerFrame
const ULONG kVideoInfoBitmapOffset = 48;     // VIDEOINFOHEADER
const ULONG kVideoInfo2BitmapOffset = 72;    // VIDEOINFOHEADER2, MPEG2VIDEOINFO
const ULONG kVideoInfoSize = 88;             // VIDEOINFOHEADER with its bitmap header
const ULONG kVideoInfo2Size = 112;           // VIDEOINFOHEADER2 with its bitmap header
// The 112 bytes of VIDEOINFOHEADER2 and five DWORDs of MPEG2VIDEOINFO come first: 112 + 20 = 132.
const ULONG kMpeg2SequenceHeaderOffset = 132;
// 88 bytes of VIDEOINFOHEADER plus the start time code and the sequence header length, 4 bytes
// each.
const ULONG kMpeg1VideoInfoMinimum = 96;
const ULONG kBitmapHeaderSize = 40;
const ULONG kAvgTimePerFrameOffset = 40;
// What a block loses on its way from VideoInfo2 to VideoInfo: the fields between AvgTimePerFrame
// and the bitmap header, 72 - 48 bytes.
const ULONG kVideoInfo2ExtraSize = kVideoInfo2Size - kVideoInfoSize;  // 24

bool IsFormat(const AM_MEDIA_TYPE* mediaType, const GUID& format) {
    return mediaType && IsEqualGUID(mediaType->formattype, format);
}

bool IsVideoFormatKind(const AM_MEDIA_TYPE* mediaType) {
    return IsFormat(mediaType, FORMAT_VideoInfo) || IsFormat(mediaType, FORMAT_VideoInfo2) ||
           IsFormat(mediaType, FORMAT_MPEG2Video) || IsFormat(mediaType, FORMAT_MPEGVideo);
}

// Dereferences mediaType unchecked, so callers must rule out null first. A length without a block
// pointer fails as well.
bool HasBlockOf(const AM_MEDIA_TYPE* mediaType, ULONG minimum) {
    return mediaType->pbFormat && mediaType->cbFormat >= minimum;
}

// The standard DIB size: rows times the row size in bytes, rows padded to 32 bits.
DWORD DibImageSize(const BITMAPINFOHEADER& header) {
    // Computed in 64 bits so that width times depth cannot overflow. A row of 3 pixels at 24 bits
    // has 72 bits, is rounded up to 96 and takes 12 bytes; the absolute height makes top-down
    // pictures count the same.
    const long long rowBits = static_cast<long long>(header.biWidth) * header.biBitCount;
    const long long rowBytes = ((rowBits + 31) & ~31LL) / 8;
    return static_cast<DWORD>(rowBytes * llabs(static_cast<long long>(header.biHeight)));
}

// The bytes behind a bitmap header that belong to its colours: the three masks
// of a BI_BITFIELDS picture, the palette of one of 8 bits or fewer, or the
// header's own extra bytes.
unsigned long long ColourBytes(const BITMAPINFOHEADER& header) {
    if (header.biBitCount > 8) {
        if (header.biCompression == BI_BITFIELDS) return 3 * sizeof(DWORD);
        // A biSize below 40 would wrap around in the unsigned subtraction, hence the comparison
        // first.
        return header.biSize > kBitmapHeaderSize ? header.biSize - kBitmapHeaderSize : 0;
    }
    // A colour count of 0 or above 256 means the full palette for the depth: 8 bits give 256
    // entries, or 1024 bytes.
    const unsigned long long entries =
        (header.biClrUsed >= 1 && header.biClrUsed <= 256) ? header.biClrUsed : (1ULL << header.biBitCount);
    return entries * sizeof(RGBQUAD);
}

// The tail shared by the subtypes made from a FOURCC; just Data1 differs between them.
const GUID kFourccBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace

GUID FourccSubtype(DWORD fourcc) {
    GUID subtype = kFourccBase;
    subtype.Data1 = fourcc;
    return subtype;
}

BOOL IsFourccSubtype(const GUID& subtype, DWORD fourcc) { return IsEqualGUID(subtype, FourccSubtype(fourcc)); }

// The minimum is the whole fixed part of each kind, not just the end of the bitmap header, so
// callers may also rely on the fields behind it. The result is writable although the media type is
// const, because it points into the format block.
BITMAPINFOHEADER* GetBitmapInfoHeader(const AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return nullptr;
    ULONG offset = 0;
    ULONG minimum = 0;
    if (IsFormat(mediaType, FORMAT_VideoInfo)) {
        offset = kVideoInfoBitmapOffset;
        minimum = kVideoInfoSize;
    } else if (IsFormat(mediaType, FORMAT_VideoInfo2)) {
        offset = kVideoInfo2BitmapOffset;
        minimum = kVideoInfo2Size;
    } else if (IsFormat(mediaType, FORMAT_MPEG2Video)) {
        offset = kVideoInfo2BitmapOffset;
        minimum = kMpeg2SequenceHeaderOffset;
    } else if (IsFormat(mediaType, FORMAT_MPEGVideo)) {
        offset = kVideoInfoBitmapOffset;
        minimum = kMpeg1VideoInfoMinimum;
    } else {
        return nullptr;
    }
    if (!HasBlockOf(mediaType, minimum)) return nullptr;
    return reinterpret_cast<BITMAPINFOHEADER*>(mediaType->pbFormat + offset);
}

REFERENCE_TIME* GetAvgTimePerFrameField(const AM_MEDIA_TYPE* mediaType) {
    // The kind check comes first because it also rejects null, which HasBlockOf does not. 48 bytes
    // are enough here: the field ends at 40 + 8.
    if (!IsVideoFormatKind(mediaType) || !HasBlockOf(mediaType, kVideoInfoHeaderSize)) return nullptr;
    return reinterpret_cast<REFERENCE_TIME*>(mediaType->pbFormat + kAvgTimePerFrameOffset);
}

REFERENCE_TIME GetAvgTimePerFrame(const AM_MEDIA_TYPE* mediaType) {
    const REFERENCE_TIME* field = GetAvgTimePerFrameField(mediaType);
    return field ? *field : kDefaultAvgTimePerFrame;
}

HRESULT SetAvgTimePerFrame(AM_MEDIA_TYPE* mediaType, REFERENCE_TIME value) {
    REFERENCE_TIME* field = GetAvgTimePerFrameField(mediaType);
    if (!field) return VFW_E_INVALID_MEDIA_TYPE;
    *field = value;
    return S_OK;
}

BOOL FixNtscAvgTimePerFrame(AM_MEDIA_TYPE* mediaType) {
    REFERENCE_TIME* field = GetAvgTimePerFrameField(mediaType);
    // An exact match, so a second call finds 333666 and returns FALSE.
    if (!field || *field != 333667) return FALSE;
    *field = 333666;
    return TRUE;
}

BOOL IsGreyPalette(const RGBQUAD* palette, int count) {
    if (!palette || count == 0) return FALSE;
    if (count < 0) return TRUE;
    for (int i = 0; i < count; ++i) {
        const RGBQUAD& entry = palette[i];
        if (entry.rgbBlue != entry.rgbGreen || entry.rgbBlue != entry.rgbRed) return FALSE;
        // A single entry has no ramp to follow, and count - 1 would divide by zero; equal
        // components are enough for it.
        if (count > 1) {
            // The expected level on an even ramp. With 16 entries the step is 17, so entry 5
            // should be 85 and passes from 83 to 87. The tolerance admits palettes that round
            // differently.
            const int expected = 255 * i / (count - 1);
            if (abs(entry.rgbBlue - expected) > 2) return FALSE;
        }
    }
    return TRUE;
}

BOOL HasGreyPalette(const AM_MEDIA_TYPE* mediaType) {
    if (!mediaType || !mediaType->pbFormat) return FALSE;
    const ULONG offset = IsFormat(mediaType, FORMAT_VideoInfo2) ? kVideoInfo2BitmapOffset : kVideoInfoBitmapOffset;
    if (mediaType->cbFormat < offset + kBitmapHeaderSize) return FALSE;
    const BITMAPINFOHEADER* header = reinterpret_cast<const BITMAPINFOHEADER*>(mediaType->pbFormat + offset);
    if (header->biBitCount > 8) return FALSE;
    // In 64 bits, since a large biClrUsed times 4 would wrap in 32 bits and could slip past the
    // length check below.
    const unsigned long long count = header->biClrUsed ? header->biClrUsed : (1ULL << header->biBitCount);
    const unsigned long long paletteEnd =
        static_cast<unsigned long long>(offset) + header->biSize + count * sizeof(RGBQUAD);
    // Once the palette is known to end inside cbFormat, count is below a quarter of the 32-bit
    // range, so the cast to int cannot turn it negative and take the "negative is grey" path of
    // IsGreyPalette.
    if (header->biSize < kBitmapHeaderSize || paletteEnd > mediaType->cbFormat) return FALSE;
    return IsGreyPalette(reinterpret_cast<const RGBQUAD*>(mediaType->pbFormat + offset + header->biSize),
                         static_cast<int>(count));
}

// Tests run from the system RGB subtypes through QGRY to the FOURCC table. A paletted subtype
// whose palette cannot be read gets its non-grey code, because HasGreyPalette returns FALSE then;
// QGRY with a short block or another depth becomes INPUT_SUBTYPE_OTHER.
int ClassifyInputSubtype(const AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return INPUT_SUBTYPE_OTHER;
    const GUID& s = mediaType->subtype;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB32) || IsEqualGUID(s, MEDIASUBTYPE_ARGB32)) return INPUT_SUBTYPE_RGB32;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB24)) return INPUT_SUBTYPE_RGB24;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB555)) return INPUT_SUBTYPE_RGB555;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB565)) return INPUT_SUBTYPE_RGB565;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB8)) return HasGreyPalette(mediaType) ? INPUT_SUBTYPE_RGB8_GREY : INPUT_SUBTYPE_RGB8;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB4)) return HasGreyPalette(mediaType) ? INPUT_SUBTYPE_RGB4_GREY : INPUT_SUBTYPE_RGB4;
    if (IsEqualGUID(s, MEDIASUBTYPE_RGB1)) return HasGreyPalette(mediaType) ? INPUT_SUBTYPE_RGB1_GREY : INPUT_SUBTYPE_RGB1;
    if (IsFourccSubtype(s, kFourccQGRY)) {
        if (!mediaType->pbFormat || mediaType->cbFormat < kVideoInfoSize) return INPUT_SUBTYPE_OTHER;
        const BITMAPINFOHEADER* header =
            reinterpret_cast<const BITMAPINFOHEADER*>(mediaType->pbFormat + kVideoInfoBitmapOffset);
        // End of the colour table, summed in 64 bits: a 40-byte header with 256 colours needs 48 +
        // 40 + 1024 = 1112 bytes.
        const unsigned long long needed =
            kVideoInfoBitmapOffset + static_cast<unsigned long long>(header->biSize) + 4ULL * header->biClrUsed;
        if (mediaType->cbFormat < needed) return INPUT_SUBTYPE_OTHER;
        if (header->biBitCount == 12) return INPUT_SUBTYPE_QGRY12;
        if (header->biBitCount == 16) return INPUT_SUBTYPE_QGRY16;
        return INPUT_SUBTYPE_OTHER;
    }
    static const struct {
        DWORD fourcc;
        int code;
    } kFourccCodes[] = {
        {MAKEFOURCC('Y', 'U', 'Y', '2'), INPUT_SUBTYPE_YUY2}, {MAKEFOURCC('U', 'Y', 'V', 'Y'), INPUT_SUBTYPE_UYVY},
        {MAKEFOURCC('Y', 'V', '1', '2'), INPUT_SUBTYPE_YV12}, {MAKEFOURCC('Y', 'V', 'Y', 'U'), INPUT_SUBTYPE_YVYU},
        {MAKEFOURCC('I', 'Y', 'U', '2'), INPUT_SUBTYPE_IYU2}, {MAKEFOURCC('I', 'Y', 'U', '1'), INPUT_SUBTYPE_IYU1},
        {MAKEFOURCC('Y', '4', '1', 'P'), INPUT_SUBTYPE_Y41P}, {MAKEFOURCC('Y', 'V', 'U', '9'), INPUT_SUBTYPE_YVU9},
        {MAKEFOURCC('I', 'Y', '4', '1'), INPUT_SUBTYPE_IY41}, {MAKEFOURCC('I', 'U', 'Y', 'V'), INPUT_SUBTYPE_IUYV},
        {MAKEFOURCC('I', '4', '2', '0'), INPUT_SUBTYPE_I420}, {MAKEFOURCC('I', 'Y', 'U', 'V'), INPUT_SUBTYPE_IYUV},
        {MAKEFOURCC('V', '2', '1', '0'), INPUT_SUBTYPE_V210}, {MAKEFOURCC('v', '2', '1', '0'), INPUT_SUBTYPE_V210},
        {MAKEFOURCC('N', 'V', '1', '2'), INPUT_SUBTYPE_NV12}, {MAKEFOURCC('Y', '8', '0', '0'), INPUT_SUBTYPE_Y800},
    };
    for (const auto& entry : kFourccCodes)
        if (IsFourccSubtype(s, entry.fourcc)) return entry.code;
    return INPUT_SUBTYPE_OTHER;
}

// Pixels are square when the picture's own ratio equals the display ratio, compared by
// cross-multiplying to avoid rounding. 1024x576 at 16:9 gives 9 * 1024 = 16 * 576 = 9216, so TRUE;
// 720x576 gives 6480 against 9216, so FALSE. Two zero ratio fields make both products 0 and count
// as square.
BOOL IsSquarePixelHeader(const VIDEOINFOHEADER2* header) {
    if (!header) return FALSE;
    const RECT& target = header->rcTarget;
    // In 64 bits from the start: a hostile rectangle must not overflow.
    long long width = static_cast<long long>(target.right) - target.left;
    long long height = static_cast<long long>(target.bottom) - target.top;
    // An empty target extent stands for the whole picture. Width and height fall back separately,
    // and the height loses its sign because top-down pictures store it negative.
    if (target.right == target.left) width = header->bmiHeader.biWidth;
    if (target.bottom == target.top) height = llabs(static_cast<long long>(header->bmiHeader.biHeight));
    // In 64 bits: the products of two 32-bit values must not wrap.
    return static_cast<long long>(header->dwPictAspectRatioY) * width ==
           static_cast<long long>(header->dwPictAspectRatioX) * height;
}

BOOL HasSquarePixelAspect(const AM_MEDIA_TYPE* mediaType) {
    if (!IsFormat(mediaType, FORMAT_VideoInfo2) && !IsFormat(mediaType, FORMAT_MPEG2Video)) return FALSE;
    // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so one length and one cast serve both kinds.
    if (!HasBlockOf(mediaType, kVideoInfo2Size)) return FALSE;
    return IsSquarePixelHeader(reinterpret_cast<const VIDEOINFOHEADER2*>(mediaType->pbFormat));
}

BOOL IsSquarePixelVideoType(const AM_MEDIA_TYPE* mediaType) {
    // A VIDEOINFOHEADER has no aspect fields, so its pixels are taken as square without looking at
    // the block.
    if (IsFormat(mediaType, FORMAT_VideoInfo)) return TRUE;
    return HasSquarePixelAspect(mediaType);
}

void ReduceRatio(int* first, int* second) {
    if (!first || !second) return;
    int a = *first;
    int b = *second;
    const int smaller = a < b ? a : b;
    // Also leaves zero and negative values alone, which keeps the divisions below defined.
    if (smaller <= 1) return;
    int divisor = smaller;
    // If the smaller value divides both it is already the divisor, as in 1920:960. Otherwise
    // Euclid finds it: 1024 and 576 give 64, hence 16:9.
    if (a % smaller != 0 || b % smaller != 0) {
        // Euclid; both are positive here.
        int x = a, y = b;
        while (y != 0) {
            const int r = x % y;
            x = y;
            y = r;
        }
        divisor = x;
    }
    *first = a / divisor;
    *second = b / divisor;
}

// Works out the width that fits the present height and keeps the height if that width is no
// smaller; otherwise the height grows instead. 720x576 at 16:9 becomes 1024x576, while 720x480 at
// 4:3 would need just 640 columns and so becomes 720x540. Both aspect values must be nonzero, as
// each serves as a divisor.
void ScaleToAspect(int* width, int* height, int aspectX, int aspectY) {
    if (!width || !height) return;
    const int absoluteHeight = *height < 0 ? -*height : *height;
    const int widthForHeight = MulDiv(absoluteHeight, aspectX, aspectY);
    if (widthForHeight >= *width) {
        *width = widthForHeight;
    } else {
        // The sign of the height carries the row order, so it is put back after scaling the
        // absolute value.
        const int newHeight = MulDiv(*width, aspectY, aspectX);
        *height = *height > 0 ? newHeight : -newHeight;
    }
}

HRESULT VideoInfo2ToVideoInfo(VIDEOINFOHEADER* destination, ULONG destinationLength, const VIDEOINFOHEADER2* source,
                              ULONG sourceLength, BOOL applyAspect, BOOL copyColours) {
    if (!destination || !source) return E_POINTER;
    if (destinationLength < kVideoInfoSize || sourceLength < kVideoInfo2Size) return VFW_E_INVALID_MEDIA_TYPE;
    // All lengths are settled before the first write, so a refused call leaves the destination
    // untouched. A 16-bit BI_BITFIELDS source with its 12 mask bytes needs 124 bytes here and 100
    // in the destination.
    const unsigned long long colours = copyColours ? ColourBytes(source->bmiHeader) : 0;
    if (kVideoInfo2Size + colours > sourceLength || kVideoInfoSize + colours > destinationLength)
        return VFW_E_INVALID_MEDIA_TYPE;

    BYTE* out = reinterpret_cast<BYTE*>(destination);
    const BYTE* in = reinterpret_cast<const BYTE*>(source);
    // Clears the whole destination, not just the header, so bytes behind the copied colours end up
    // zero. Source and destination must not overlap, or this would wipe the source.
    memset(out, 0, destinationLength);
    memcpy(out, in, kVideoInfoHeaderSize);
    memcpy(&destination->bmiHeader, &source->bmiHeader, kBitmapHeaderSize);

    // A zero in either ratio field means no usable aspect; the size and rectangles then stay as
    // copied.
    if (applyAspect && source->dwPictAspectRatioX != 0 && source->dwPictAspectRatioY != 0) {
        int width = destination->bmiHeader.biWidth;
        int height = destination->bmiHeader.biHeight;
        ScaleToAspect(&width, &height, static_cast<int>(source->dwPictAspectRatioX),
                      static_cast<int>(source->dwPictAspectRatioY));
        destination->bmiHeader.biWidth = width;
        destination->bmiHeader.biHeight = height;
        // The copied image size belongs to the old dimensions and has to follow the new ones.
        destination->bmiHeader.biSizeImage = DibImageSize(destination->bmiHeader);
        // The rectangles are in the old picture's coordinates. Empty ones stand for the full
        // picture.
        SetRectEmpty(&destination->rcSource);
        SetRectEmpty(&destination->rcTarget);
    }
    // The colours follow directly behind the bitmap header in both layouts, so they move from
    // offset 112 to 88.
    if (colours) memcpy(out + kVideoInfoSize, in + kVideoInfo2Size, static_cast<size_t>(colours));
    return S_OK;
}

BOOL ReallocFormatBlock(AM_MEDIA_TYPE* mediaType, ULONG length) {
    if (!mediaType) return FALSE;
    // Handled apart because CoTaskMemRealloc with length 0 frees the block and returns null, which
    // would look like a failure below.
    if (length == 0) {
        CoTaskMemFree(mediaType->pbFormat);
        mediaType->pbFormat = nullptr;
        mediaType->cbFormat = 0;
        return TRUE;
    }
    // A null pbFormat is fine: the call then allocates. The block may move, so pointers obtained
    // from it earlier must be fetched again.
    BYTE* block = static_cast<BYTE*>(CoTaskMemRealloc(mediaType->pbFormat, length));
    if (!block) return FALSE;
    mediaType->pbFormat = block;
    mediaType->cbFormat = length;
    return TRUE;
}

// Frees what the structure owns, not the structure itself. Clearing the fields makes a second call
// harmless.
void FreeMediaTypeContents(AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return;
    CoTaskMemFree(mediaType->pbFormat);
    mediaType->pbFormat = nullptr;
    mediaType->cbFormat = 0;
    if (mediaType->pUnk) mediaType->pUnk->Release();
    mediaType->pUnk = nullptr;
}

// The destination must be initialized, because its old block and pUnk are released. The new block
// is allocated before that, so running out of memory leaves the destination as it was.
HRESULT CopyMediaTypeContents(AM_MEDIA_TYPE* destination, const AM_MEDIA_TYPE* source) {
    if (!destination || !source) return E_POINTER;
    if (destination == source) return S_OK;
    BYTE* block = nullptr;
    if (source->cbFormat && source->pbFormat) {
        block = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (!block) return E_OUTOFMEMORY;
        memcpy(block, source->pbFormat, source->cbFormat);
    }
    FreeMediaTypeContents(destination);
    *destination = *source;
    // The assignment above also copied the source's block pointer; it is replaced at once, or both
    // types would free the same memory.
    destination->pbFormat = block;
    destination->cbFormat = block ? source->cbFormat : 0;
    // The copied pUnk is a second owner of the object and needs its own reference, which
    // FreeMediaTypeContents later releases.
    if (destination->pUnk) destination->pUnk->AddRef();
    return S_OK;
}

namespace {

// Rewrites mediaType's format block from a VIDEOINFOHEADER2 or MPEG2VIDEOINFO
// block held elsewhere (source, sourceLength).
HRESULT FillVideoInfoFrom(AM_MEDIA_TYPE* mediaType, const BYTE* source, ULONG sourceLength, bool mpeg2,
                          BOOL applyAspect) {
    // The caller has checked sourceLength with CheckConvertibleBlock, so the subtractions below
    // cannot wrap. The source must not be mediaType's own block, which is reallocated before the
    // source is read.
    const VIDEOINFOHEADER2* header = reinterpret_cast<const VIDEOINFOHEADER2*>(source);
    if (!mpeg2) {
        // Refuse colours the block does not hold before anything changes.
        const BOOL copyColours = sourceLength > kVideoInfo2Size;
        if (copyColours && kVideoInfo2Size + ColourBytes(header->bmiHeader) > sourceLength)
            return VFW_E_INVALID_MEDIA_TYPE;
        // With an 8-bit palette, 112 + 1024 = 1136 bytes shrink to 1112.
        if (!ReallocFormatBlock(mediaType, sourceLength - kVideoInfo2ExtraSize)) return E_OUTOFMEMORY;
        const HRESULT hr = VideoInfo2ToVideoInfo(reinterpret_cast<VIDEOINFOHEADER*>(mediaType->pbFormat),
                                                 mediaType->cbFormat, header, sourceLength, applyAspect,
                                                 copyColours);
        if (FAILED(hr)) return hr;
    } else {
        // The sequence header moves right behind the bitmap header.
        const ULONG sequenceBytes = sourceLength - kMpeg2SequenceHeaderOffset;
        if (!ReallocFormatBlock(mediaType, kVideoInfoSize + sequenceBytes)) return E_OUTOFMEMORY;
        VIDEOINFOHEADER* out = reinterpret_cast<VIDEOINFOHEADER*>(mediaType->pbFormat);
        // Passing just the header length and no colours keeps the MPEG-2 fields behind offset 112
        // from being taken for a palette.
        const HRESULT hr = VideoInfo2ToVideoInfo(out, mediaType->cbFormat, header, kVideoInfo2Size, applyAspect, FALSE);
        if (FAILED(hr)) return hr;
        memcpy(mediaType->pbFormat + kVideoInfoSize, source + kMpeg2SequenceHeaderOffset, sequenceBytes);
        // biSize grows to take in the sequence header, the way ColourBytes counts extra header
        // bytes. With 40 sequence bytes a 172-byte block becomes 128 bytes and a biSize of 40
        // becomes 80.
        out->bmiHeader.biSize += sequenceBytes;
    }
    // Set last, so that the new format GUID appears only once the block has the matching layout.
    mediaType->formattype = FORMAT_VideoInfo;
    return S_OK;
}

// The shortest block of each convertible kind.
HRESULT CheckConvertibleBlock(const AM_MEDIA_TYPE* mediaType, bool* mpeg2) {
    *mpeg2 = IsFormat(mediaType, FORMAT_MPEG2Video);
    // Checks kind and length but not pbFormat, which both callers test themselves.
    if (!*mpeg2 && !IsFormat(mediaType, FORMAT_VideoInfo2)) return E_INVALIDARG;
    const ULONG minimum = *mpeg2 ? kMpeg2SequenceHeaderOffset : kVideoInfo2Size;
    if (mediaType->cbFormat < minimum) return VFW_E_INVALID_MEDIA_TYPE;
    return S_OK;
}

}  // namespace

HRESULT ConvertToVideoInfoType(const AM_MEDIA_TYPE* source, AM_MEDIA_TYPE* destination, BOOL applyAspect) {
    if (!source || !destination) return E_POINTER;
    // Source and destination in one structure need the in-place route, since the path below would
    // free the source block before reading it.
    if (source == destination) return ChangeFormatToVideoInfo(destination, applyAspect);
    // Already in the wanted form: copied as it is, and applyAspect has no effect because there is
    // no ratio to apply.
    if (IsFormat(source, FORMAT_VideoInfo)) return CopyMediaTypeContents(destination, source);
    bool mpeg2 = false;
    if (!IsFormat(source, FORMAT_VideoInfo2) && !IsFormat(source, FORMAT_MPEG2Video)) return E_INVALIDARG;
    if (!source->pbFormat || source->cbFormat == 0) return E_POINTER;
    HRESULT hr = CheckConvertibleBlock(source, &mpeg2);
    if (FAILED(hr)) return hr;

    // The type without its block first, so that a failure leaves no stale block.
    AM_MEDIA_TYPE withoutBlock = *source;
    withoutBlock.pbFormat = nullptr;
    withoutBlock.cbFormat = 0;
    // pUnk and the other fields are copied with their proper reference. Until FillVideoInfoFrom
    // succeeds, the destination still carries the source's formattype.
    hr = CopyMediaTypeContents(destination, &withoutBlock);
    if (FAILED(hr)) return hr;
    return FillVideoInfoFrom(destination, source->pbFormat, source->cbFormat, mpeg2, applyAspect);
}

HRESULT ChangeFormatToVideoInfo(AM_MEDIA_TYPE* mediaType, BOOL applyAspect) {
    if (!mediaType) return E_POINTER;
    if (IsFormat(mediaType, FORMAT_VideoInfo)) return S_OK;
    bool mpeg2 = false;
    HRESULT hr = CheckConvertibleBlock(mediaType, &mpeg2);
    if (FAILED(hr)) return hr;
    if (!mediaType->pbFormat) return E_POINTER;
    // The old block is about to be resized and overwritten, so the conversion reads from this
    // copy, which lasts until the function returns.
    CBuffer copy;
    hr = copy.Assign(mediaType->pbFormat, static_cast<int>(mediaType->cbFormat));
    if (FAILED(hr)) return hr;
    if (!copy.Data()) return E_POINTER;
    return FillVideoInfoFrom(mediaType, copy.Data(), static_cast<ULONG>(copy.Length()), mpeg2, applyAspect);
}

int CopyPicturePlane(const BYTE* source, int sourcePitch, BYTE* destination, int destinationPitch, int rows,
                     int rowBytes) {
    if (!source || !destination) return -1;
    if (rows < 1 || rowBytes <= 0) return 0;
    // Rows that lie back to back in both planes, in the same direction, are one block.
    const int magnitude = sourcePitch < 0 ? -sourcePitch : sourcePitch;
    // Requires rows without padding; with padding, a single block copy would also overwrite the
    // bytes between the destination's rows.
    if (sourcePitch == destinationPitch && magnitude == rowBytes) {
        const size_t total = static_cast<size_t>(rows) * static_cast<size_t>(magnitude);
        if (sourcePitch >= 0) {
            memcpy(destination, source, total);
        } else {
            // With a negative pitch the pointers name the first row, which is the highest in
            // memory. For 3 rows at pitch -8 the block starts 16 bytes lower and is 24 bytes long.
            const ptrdiff_t last = static_cast<ptrdiff_t>(rows - 1) * sourcePitch;
            memcpy(destination + last, source + last, total);
        }
        return 0;
    }
    for (int row = 0; row < rows; ++row) {
        memcpy(destination, source, static_cast<size_t>(rowBytes));
        source += sourcePitch;
        destination += destinationPitch;
    }
    return 0;
}

// Call it directly after the failing function, as other API calls may replace the thread's last
// error.
HRESULT HResultFromLastError() {
    const DWORD error = GetLastError();
    const LONG value = static_cast<LONG>(error);
    // Zero, and codes with the top bit set, which are already failure HRESULTs, pass through
    // unchanged.
    if (value < 1) return static_cast<HRESULT>(value);
    // Wraps a Win32 code in the FACILITY_WIN32 failure range: error 5 becomes 0x80070005.
    return static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

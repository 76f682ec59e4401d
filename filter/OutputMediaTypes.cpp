// The output media types the engine frame offers: per output format a list
// of builders, each making a FORMAT_VideoInfo type whose format block carries
// the coded size, the output frame duration and the sequence header the
// stream will carry.
#include "BaseH264Encoder.h"

#include <dvdmedia.h>

#include <cstring>

#include "H264MediaTypes.h"
#include "Trace.h"

namespace {

// Upper bound for both the width and the height. GetMediaType answers E_UNEXPECTED above it, which
// also keeps the LONG arithmetic on the block sizes further down from overflowing.
const LONG kLargestInput = 4096;
// Size of the stack buffer in GetMediaType that MakeSequenceHeader copies into, so the two must
// change together.
const int kLargestSequenceHeader = 256;
// A hardware engine's header may carry more than the parameter sets (NVENC
// pads them, for one); what the two-byte length of the "Q264" layout can
// state is the limit.
const int kLargestSuppliedHeader = 0xFFFF;
const ULONG kVideoInfoBytes = sizeof(VIDEOINFOHEADER);  // 88
// Two RECTs, two DWORDs and a REFERENCE_TIME: 16 + 16 + 4 + 4 + 8. VIDEOINFOHEADER and
// VIDEOINFOHEADER2 both begin with these fields, so one copy serves either.
const ULONG kVideoInfoHeadBytes = 48;                    // rectangles, bit rates, frame duration

// Each value fixes a combination of subtype, FOURCC, major type and sequence header packaging,
// which GetMediaType resolves in separate steps. A new value has to be considered in each of them.
enum Builder { AVC1_ISO, AVC1_LOWER, AVC1_UPPER, H264_VIDEO, H264_STREAM, H264_UPPER, RTP_VIDEO, RTP_STREAM, Q264 };

// Entries past count are zero-initialised and would read as AVC1_ISO, so count has to bound every
// lookup. The RTP list already fills all eight places.
struct BuilderList {
    int count;
    Builder builders[8];
};

// The order within a list is the order in which positions 0, 1, 2 and so on are offered, so moving
// an entry changes which type a peer sees first. The lists are static, so the returned reference
// stays valid.
const BuilderList& BuildersOf(LONG outputFormat) {
    static const BuilderList automatic = {6, {AVC1_ISO, Q264, H264_VIDEO, H264_UPPER, AVC1_LOWER, AVC1_UPPER}};
    static const BuilderList byteStream = {5, {H264_VIDEO, H264_UPPER, AVC1_ISO, AVC1_LOWER, AVC1_UPPER}};
    static const BuilderList avc1 = {5, {AVC1_ISO, AVC1_LOWER, AVC1_UPPER, H264_VIDEO, H264_UPPER}};
    static const BuilderList own = {6, {Q264, H264_VIDEO, H264_UPPER, AVC1_ISO, AVC1_LOWER, AVC1_UPPER}};
    static const BuilderList rtp = {
        8, {RTP_VIDEO, RTP_STREAM, H264_STREAM, H264_VIDEO, H264_UPPER, AVC1_ISO, AVC1_LOWER, AVC1_UPPER}};
    switch (outputFormat) {
        case H264FORMAT_AUTO: return automatic;
        case H264FORMAT_STANDARD_H264:
        case H264FORMAT_BASELINE_H264:
        case H264FORMAT_HIGH_H264: return byteStream;
        case H264FORMAT_ORVO: return own;
        case H264FORMAT_BASELINE_RTP:
        case H264FORMAT_MAIN_RTP: return rtp;
        default: return avc1;  // 2, 7, 12 and the devices 4, 5, 10
    }
}

bool UsesAvcC(Builder b) {
    return b == AVC1_ISO || b == AVC1_LOWER || b == AVC1_UPPER || b == RTP_VIDEO || b == RTP_STREAM;
}

// The input block's parts the output block copies.
struct InputVideoInfo {
    BYTE head[kVideoInfoHeadBytes];  // rcSource, rcTarget, dwBitRate, dwBitErrorRate, AvgTimePerFrame
    // The same eight bytes that end the head, kept as a typed value for the rate converter.
    REFERENCE_TIME avgTimePerFrame;
    BITMAPINFOHEADER bitmap;
};

// Accepts only the two video info layouts, and checks the length against the matching structure
// before casting. The bitmap header lies at a different offset in each, hence the separate casts.
bool ReadInputVideoInfo(const GUID* formatType, const BYTE* format, ULONG length, InputVideoInfo* info) {
    if (!formatType || !format) return false;
    if (IsEqualGUID(*formatType, FORMAT_VideoInfo) && length >= sizeof(VIDEOINFOHEADER)) {
        info->bitmap = reinterpret_cast<const VIDEOINFOHEADER*>(format)->bmiHeader;
    } else if (IsEqualGUID(*formatType, FORMAT_VideoInfo2) && length >= sizeof(VIDEOINFOHEADER2)) {
        info->bitmap = reinterpret_cast<const VIDEOINFOHEADER2*>(format)->bmiHeader;
    } else {
        return false;
    }
    std::memcpy(info->head, format, kVideoInfoHeadBytes);
    // Offset 40 is where the duration follows the rectangles and the two rates.
    std::memcpy(&info->avgTimePerFrame, format + 40, sizeof info->avgTimePerFrame);
    return true;
}

// The sequence header of an engine built from the header-only settings copy.
HRESULT MakeSequenceHeader(const H264EncoderSettings& copy, BYTE* header, int* length) {
    // A local engine that is gone on return, so asking for a header leaves a running encoder
    // alone.
    SoftwareEngine engine;
    int status = engine.Init(copy);
    if (status == 0) {
        engine.m_output.SetDataSize(0);
        status = engine.m_pEncoder->GetSequenceHeader(&engine.m_output, copy.Reserved52 != 0);
    }
    if (status != 0) return TraceError(E_FAIL, __LINE__, "BaseH264Encoder");
    const uint32_t bytes = engine.m_output.GetDataSize();
    // Tested before the copy, because the caller's buffer holds no more than this.
    if (bytes > static_cast<uint32_t>(kLargestSequenceHeader)) return E_FAIL;
    std::memcpy(header, engine.m_output.GetDataPointer(), bytes);
    *length = static_cast<int>(bytes);
    return S_OK;
}

}  // namespace

// Fills mediaType with the type at the given position of the format's list. Past the end it
// returns VFW_S_NO_MORE_ITEMS, which is a success code, so callers must compare with S_OK instead
// of using SUCCEEDED. Later failures can leave m_iMaxOutputSampleSize already updated.
HRESULT CBaseH264Encoder::GetMediaType(LONG position, const GUID* inputMajorType, const GUID* inputFormatType,
                                       const BYTE* inputFormat, ULONG inputFormatLength,
                                       const CBuffer* sequenceHeader, CMediaType* mediaType, LONG outputFormat) {
    if (!mediaType) return E_POINTER;
    if (m_iWidth < 0 || m_iWidth > kLargestInput || m_iHeight < 0 || m_iHeight > kLargestInput) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    InputVideoInfo input = {};
    if (!inputMajorType || !IsEqualGUID(*inputMajorType, MEDIATYPE_Video) ||
        !ReadInputVideoInfo(inputFormatType, inputFormat, inputFormatLength, &input))
        return E_UNEXPECTED;
    // A negative argument selects the format from the settings; the range test below covers both
    // sources.
    const LONG format = outputFormat >= 0 ? outputFormat : m_settings.OutputFormat;
    if (format < 0 || format >= kOutputFormatCount) return VFW_S_NO_MORE_ITEMS;
    const BuilderList& list = BuildersOf(format);
    if (position >= list.count) return VFW_S_NO_MORE_ITEMS;
    const Builder builder = list.builders[position];

    // The output frame duration and the frame rate the stream will be coded
    // with, as StartEncoder will set them; a converter of its own, so that
    // offering types changes nothing that runs.
    RateConverter converter;
    float frameRate = m_settings.FrameRate;
    // Receives the address of the local rate, and whatever it leaves there goes into the header
    // settings, while m_settings keeps its own value.
    converter.SetRate(&frameRate, input.avgTimePerFrame);
    const REFERENCE_TIME outputDuration = converter.m_rtOutputFrameDuration;

    // Unsigned 64 bits hold 3 x 2^31 x 2^31: no size wraps.
    const ULONGLONG inputWidth = input.bitmap.biWidth < 0 ? -LONGLONG(input.bitmap.biWidth) : input.bitmap.biWidth;
    // The height may be negative for a top-down picture. Widening before the negation matters
    // because -(-2^31) does not fit a LONG.
    const ULONGLONG inputHeight = input.bitmap.biHeight < 0 ? -LONGLONG(input.bitmap.biHeight) : input.bitmap.biHeight;
    const ULONGLONG maxSampleSize = inputWidth * inputHeight * 3;
    // Three bytes per input pixel, for example 1920 x 1080 x 3 = 6220800, capped at the largest
    // LONG.
    m_iMaxOutputSampleSize = maxSampleSize > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(maxSampleSize);

    // The settings copy the header is made with: the stream's own sizes (the
    // format set-up's rounding), so that the header is the stream's.
    H264EncoderSettings copy = m_settings;
    copy.OutputFormat = format;
    copy.HeaderOnly = 1;
    copy.FrameRate = frameRate;
    copy.Width = m_iWidth >= 2 ? m_iWidth : 2;
    copy.Height = m_iHeight >= 2 ? m_iHeight : 2;
    copy.InputHeight = m_iSignedHeight;
    // Rounds up to a multiple of 16: 1080 becomes 1095 & ~15 = 1088, and 1920 stays 1920.
    copy.AlignedWidth = (copy.Width + 15) & ~15;
    copy.AlignedHeight = (copy.Height + 15) & ~15;
    // The format block states even sizes, rounded down: 1081 gives 1080, while 0 and 1 give 2.
    const LONG blockWidth = (m_iWidth & ~1) > 0 ? (m_iWidth & ~1) : 2;
    const LONG blockHeight = (m_iHeight & ~1) > 0 ? (m_iHeight & ~1) : 2;
    if (UsesAvcC(builder)) {
        copy.Reserved44 = 0;
        copy.Reserved52 = 1;
        copy.NalPrefixMode = NAL_PREFIX_LENGTH4;
    } else if (builder == Q264) {
        // Reserved44 keeps the value from the settings here, whereas the other two branches clear
        // it.
        copy.Reserved52 = 0;
        copy.NalPrefixMode = NAL_PREFIX_START_CODES;
    } else {
        copy.Reserved44 = 0;
        copy.Reserved52 = 0;
        copy.NalPrefixMode = NAL_PREFIX_START_CODES;
    }

    BYTE generated[kLargestSequenceHeader] = {};
    const BYTE* header = generated;
    int headerLength = 0;
    // This builder alone carries no header, so its block ends right after the VIDEOINFOHEADER.
    if (builder != H264_STREAM) {
        if (sequenceHeader) {
            if (sequenceHeader->Length() > kLargestSuppliedHeader) return E_FAIL;
            headerLength = sequenceHeader->Length();
            // Borrowed, not copied: the supplied buffer must stay unchanged until the copy into
            // the format block below.
            header = sequenceHeader->Data();
        } else {
            const HRESULT hr = MakeSequenceHeader(copy, generated, &headerLength);
            if (FAILED(hr)) return hr;
        }
    }

    // The defaults stand for H264_VIDEO and H264_STREAM; the RTP builders replace the subtype but
    // keep this FOURCC.
    DWORD fourcc = MAKEFOURCC('h', '2', '6', '4');
    const GUID* subtype = &MEDIASUBTYPE_h264;
    switch (builder) {
        case AVC1_ISO: fourcc = MAKEFOURCC('a', 'v', 'c', '1'), subtype = &MEDIASUBTYPE_avc1_ISO; break;
        case AVC1_LOWER: fourcc = MAKEFOURCC('a', 'v', 'c', '1'), subtype = &MEDIASUBTYPE_avc1; break;
        case AVC1_UPPER: fourcc = MAKEFOURCC('A', 'V', 'C', '1'), subtype = &MEDIASUBTYPE_AVC1; break;
        case H264_UPPER: fourcc = MAKEFOURCC('H', '2', '6', '4'), subtype = &MEDIASUBTYPE_H264; break;
        case RTP_VIDEO:
        case RTP_STREAM: subtype = &MEDIASUBTYPE_H264_RTP; break;
        case Q264:
            if (copy.EnableSuperCompression)
                fourcc = MAKEFOURCC('Q', 'X', '6', '4'), subtype = &MEDIASUBTYPE_QX64;
            else
                fourcc = MAKEFOURCC('Q', '2', '6', '4'), subtype = &MEDIASUBTYPE_Q264;
            break;
        default: break;
    }
    const ULONG lengthPrefix = builder == Q264 ? 2 : 0;
    // A 40-byte header takes 88 + 40 = 128 bytes, or 130 with the two-byte length in front.
    const ULONG blockLength = kVideoInfoBytes + lengthPrefix + static_cast<ULONG>(headerLength);

    mediaType->SetType(&MEDIATYPE_Video);
    mediaType->SetSubtype(subtype);
    mediaType->SetFormatType(&FORMAT_VideoInfo);
    // Access units differ in size: the product is only the largest sample.
    mediaType->bFixedSizeSamples = FALSE;
    mediaType->lSampleSize = static_cast<ULONG>(m_iMaxOutputSampleSize);
    mediaType->SetTemporalCompression(TRUE);
    BYTE* block = mediaType->AllocFormatBuffer(blockLength);
    if (!block) return E_OUTOFMEMORY;
    std::memset(block, 0, blockLength);

    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block);
    std::memcpy(block, input.head, kVideoInfoHeadBytes);
    info->rcSource.right = info->rcSource.bottom = 0;
    info->rcTarget.right = info->rcTarget.bottom = 0;
    // Replaces the input duration that came along with the copied head.
    info->AvgTimePerFrame = outputDuration;
    BITMAPINFOHEADER& bitmap = info->bmiHeader;
    // Counts the bytes behind the structure too: with a 40-byte header and the length prefix it is
    // 40 + 2 + 40 = 82, which with the 48 bytes before it makes up the whole block of 130.
    bitmap.biSize = sizeof(BITMAPINFOHEADER) + lengthPrefix + static_cast<DWORD>(headerLength);
    bitmap.biWidth = blockWidth;
    bitmap.biHeight = blockHeight;
    bitmap.biPlanes = 1;
    bitmap.biBitCount = 24;
    bitmap.biCompression = fourcc;
    // Rows of 24-bit pixels padded to four bytes: width 1366 needs 4098 bytes and gets 32815 / 8 =
    // 4101, & ~3 = 4100. The division binds tighter than the mask.
    bitmap.biSizeImage = static_cast<DWORD>(((24 * blockWidth + 31) / 8 & ~3) * blockHeight);
    bitmap.biXPelsPerMeter = input.bitmap.biXPelsPerMeter;
    bitmap.biYPelsPerMeter = input.bitmap.biYPelsPerMeter;
    bitmap.biClrUsed = input.bitmap.biClrUsed;
    bitmap.biClrImportant = input.bitmap.biClrImportant;
    BYTE* extra = block + kVideoInfoBytes;
    if (lengthPrefix) {
        // Low byte first: a length of 300 (0x012C) is stored as 2C 01.
        extra[0] = static_cast<BYTE>(headerLength);
        extra[1] = static_cast<BYTE>(headerLength >> 8);
    }
    if (headerLength > 0) std::memcpy(extra + lengthPrefix, header, static_cast<size_t>(headerLength));
    // Overrides the video major type set earlier; subtype and format block stay as built.
    if (builder == H264_STREAM || builder == RTP_STREAM) mediaType->SetType(&MEDIATYPE_Stream);
    return S_OK;
}

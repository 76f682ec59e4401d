/*
 * Converts a DirectShow media type in place between the ways of labelling H.264 video, together
 * with the parameter sets stored behind its bitmap header. Convert picks a target by number; the
 * Make methods first bring the format block to VIDEOINFOHEADER form, so that the sequence header
 * starts at byte 88, and then rewrite subtype, compression code and header bytes. BuildAvcCBox
 * packs SPS and PPS units into an avcC box, and CSequenceHeaderReader unpacks such a box into
 * start-code form. Pointers into the format block hold only until it is reallocated, which
 * dictates the order of many steps. A conversion that fails may already have changed part of the
 * type.
 */
#include "H264MediaTypes.h"

#include <cstring>

#include "MediaTypeUtilities.h"
#include "Trace.h"

// Builds the standard subtype GUID of a FOURCC. MAKEFOURCC puts the first character into the
// lowest byte, so 'a','v','c','1' gives 0x31637661 as the first field.
#define FOURCC_GUID(a, b, c, d) \
    {MAKEFOURCC(a, b, c, d), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}}

extern "C" {
const GUID MEDIASUBTYPE_avc1 = FOURCC_GUID('a', 'v', 'c', '1');
const GUID MEDIASUBTYPE_AVC1 = FOURCC_GUID('A', 'V', 'C', '1');
const GUID MEDIASUBTYPE_h264 = FOURCC_GUID('h', '2', '6', '4');
const GUID MEDIASUBTYPE_H264 = FOURCC_GUID('H', '2', '6', '4');
const GUID MEDIASUBTYPE_Q264 = FOURCC_GUID('Q', '2', '6', '4');
const GUID MEDIASUBTYPE_QX64 = FOURCC_GUID('Q', 'X', '6', '4');
// "avc1" "IS" "OM" "EDIATYPE" as the GUID's fields lie in memory.
const GUID MEDIASUBTYPE_avc1_ISO = {0x31637661, 0x5349, 0x4D4F, {'E', 'D', 'I', 'A', 'T', 'Y', 'P', 'E'}};
const GUID MEDIASUBTYPE_H264_RTP = {0xB7A02FD5, 0x3765, 0x4374, {0xB2, 0x07, 0x6F, 0xAE, 0x6D, 0x5D, 0x3A, 0x24}};
}

namespace {

const ULONG kVideoInfoSize = 88;  // VIDEOINFOHEADER with its bitmap header
const ULONG kBitmapHeaderSize = 40;
const int kNalSps = 7;
const int kNalPps = 8;
// The first character is in the highest byte here, the reverse of the MAKEFOURCC values below,
// because FindBigEndianCode compares the highest byte first.
const DWORD kAvcCBigEndian = 0x61766343;                 // 'a' 'v' 'c' 'C'

const DWORD kCompressionAvc1 = MAKEFOURCC('a', 'v', 'c', '1');
const DWORD kCompressionAVC1 = MAKEFOURCC('A', 'V', 'C', '1');
const DWORD kCompressionH264 = MAKEFOURCC('H', '2', '6', '4');
const DWORD kCompressionh264 = MAKEFOURCC('h', '2', '6', '4');
const DWORD kCompressionQ264 = MAKEFOURCC('Q', '2', '6', '4');

bool Is(const GUID& a, const GUID& b) { return IsEqualGUID(a, b) != FALSE; }
bool IsAvc1Family(const GUID& s) {
    return Is(s, MEDIASUBTYPE_avc1) || Is(s, MEDIASUBTYPE_AVC1) || Is(s, MEDIASUBTYPE_avc1_ISO) ||
           Is(s, MEDIASUBTYPE_H264_RTP);
}
// The sequence header of these subtypes starts with a two-byte count. MakeQ264MediaType writes it;
// MakeAvc1MediaType and MakeH264MediaType have to take it off before they use the units behind it.
bool IsQ264Family(const GUID& s) { return Is(s, MEDIASUBTYPE_Q264) || Is(s, MEDIASUBTYPE_QX64); }
bool IsH264Family(const GUID& s) { return Is(s, MEDIASUBTYPE_h264) || Is(s, MEDIASUBTYPE_H264) || IsQ264Family(s); }

int ReadBigEndian16(const BYTE* p) { return (p[0] << 8) | p[1]; }

// The bitmap header of a FORMAT_VideoInfo block (after ChangeFormatToVideoInfo).
BITMAPINFOHEADER* VideoInfoBitmap(AM_MEDIA_TYPE* mediaType) {
    if (!mediaType->pbFormat || mediaType->cbFormat < kVideoInfoSize) return nullptr;
    return &reinterpret_cast<VIDEOINFOHEADER*>(mediaType->pbFormat)->bmiHeader;
}

// Replaces everything behind the bitmap header of a FORMAT_VideoInfo type.
HRESULT ReplaceSequenceHeader(AM_MEDIA_TYPE* mediaType, const BYTE* bytes, int length, DWORD compression) {
    if (length < 0) return VFW_E_INVALID_MEDIA_TYPE;
    // The block is resized before the copy, so bytes must not point into this media type's own
    // format block. Callers pass data held in a separate buffer.
    if (!ReallocFormatBlock(mediaType, kVideoInfoSize + static_cast<ULONG>(length)))
        return TraceError(E_OUTOFMEMORY, __LINE__, __FILE__);
    // Fetched only after the resize, since the block may have moved.
    BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType);
    bitmap->biCompression = compression;
    // biSize covers the bitmap header and the sequence bytes, and GetFormatSequenceHeader derives
    // the length from it. A sequence of 48 bytes gives biSize 88 and a format block of 136 bytes.
    bitmap->biSize = kBitmapHeaderSize + static_cast<DWORD>(length);
    if (length > 0) memcpy(mediaType->pbFormat + kVideoInfoSize, bytes, static_cast<size_t>(length));
    return S_OK;
}

}  // namespace

HRESULT GetFormatSequenceHeader(const AM_MEDIA_TYPE* mediaType, const BYTE** header, int* length) {
    if (!mediaType || !header || !length) return E_POINTER;
    *header = nullptr;
    *length = 0;
    const bool videoInfo = Is(mediaType->formattype, FORMAT_VideoInfo);
    const bool videoInfo2 = Is(mediaType->formattype, FORMAT_VideoInfo2);
    const ULONG cb = mediaType->pbFormat ? mediaType->cbFormat : 0;
    if (videoInfo || videoInfo2) {
        const ULONG start = videoInfo ? 88 : 112;
        if (cb < start) return VFW_E_TYPE_NOT_ACCEPTED;
        // The bitmap header is the last 40 bytes of either structure, so it begins at byte 48 of a
        // VIDEOINFOHEADER and at byte 72 of a VIDEOINFOHEADER2.
        const BITMAPINFOHEADER* bitmap = reinterpret_cast<const BITMAPINFOHEADER*>(mediaType->pbFormat + start - 40);
        // A header that claims more than the block holds is a truncated block.
        if (bitmap->biSize < kBitmapHeaderSize || bitmap->biSize - kBitmapHeaderSize > cb - start)
            return VFW_E_TYPE_NOT_ACCEPTED;
        *header = mediaType->pbFormat + start;
        *length = static_cast<int>(bitmap->biSize - kBitmapHeaderSize);
        return S_OK;
    }
    if (Is(mediaType->formattype, FORMAT_MPEG2Video)) {
        // MPEG2VIDEOINFO is 136 bytes with its one-element sequence array, and that array begins
        // at 132. The sequence may therefore fill whatever the block holds from byte 132 on: a
        // block of 150 bytes allows 18.
        if (cb < 136) return VFW_E_TYPE_NOT_ACCEPTED;
        const MPEG2VIDEOINFO* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mediaType->pbFormat);
        if (info->cbSequenceHeader > cb - 132) return VFW_E_TYPE_NOT_ACCEPTED;
        *header = mediaType->pbFormat + 132;
        *length = static_cast<int>(info->cbSequenceHeader);
        return S_OK;
    }
    return VFW_E_INVALID_MEDIA_TYPE;
}

int DetectH264StreamFormat(const BYTE* bytes, int length) {
    if (!bytes || length < 0) return H264_STREAM_UNKNOWN;
    // Tested first because a box starts with its size, whose leading bytes could otherwise pass
    // for a start code or a length field.
    if (FindBigEndianCode(bytes, bytes + length, kAvcCBigEndian)) return H264_STREAM_AVCC;
    if (length < 4) return H264_STREAM_UNKNOWN;
    if (bytes[0] != 0 || bytes[1] != 0) {
        // Data that does not open with two zero bytes is tried as units behind 2-byte lengths, and
        // the first two must fit. A first field of 25 puts the second at offset 27; if that one
        // says 4, at least 27 + 2 + 4 = 33 bytes are needed.
        const int second = 2 + ReadBigEndian16(bytes);
        if (length - second < 4) return H264_STREAM_UNKNOWN;
        const int secondLength = ReadBigEndian16(bytes + second);
        return second + 2 + secondLength <= length ? H264_STREAM_LENGTH_PREFIXED : H264_STREAM_UNKNOWN;
    }
    if (bytes[2] == 1 || (bytes[2] == 0 && bytes[3] == 1)) return H264_STREAM_ANNEX_B;
    return H264_STREAM_UNKNOWN;
}

const BYTE* FindBigEndianCode(const BYTE* begin, const BYTE* end, DWORD code) {
    if (!begin || !end) return nullptr;
    const BYTE pattern[4] = {BYTE(code >> 24), BYTE(code >> 16), BYTE(code >> 8), BYTE(code)};
    for (const BYTE* p = begin; end - p >= 4; ++p)
        if (memcmp(p, pattern, 4) == 0) return p;
    return nullptr;
}

const BYTE* FindStartCode(const BYTE* begin, const BYTE* end, const BYTE* start) {
    if (!begin || !end || !start || start < begin) return nullptr;
    // The result is the first zero of the three-byte form. For 00 00 00 01 that is the second
    // zero, so one zero of the longer code remains in front of the result.
    for (const BYTE* p = start; end - p >= 3; ++p)
        if (p[0] == 0 && p[1] == 0 && p[2] == 1) return p;
    return nullptr;
}

const BYTE* FindNalUnitAnnexB(const BYTE* begin, const BYTE* end, const BYTE* start, int nalType, int* length) {
    if (!begin || !end || !start || start < begin || end - start <= 4) return nullptr;
    const BYTE* code = FindStartCode(begin, end, start);
    // A start code counts while its header and at least one payload byte lie
    // inside the range.
    while (code && end - code > 4) {
        const BYTE* header = code + 3;
        if ((header[0] & 0x1F) == nalType) {
            const BYTE* next = FindStartCode(begin, end, header);
            const BYTE* unitEnd = end;
            // A zero directly before the next start code is taken as part of a four-byte code and
            // left out of the unit. In 00 00 00 01 68 CE 3C 80 00 00 00 01 the unit ends after 80,
            // and the length is 3.
            if (next) unitEnd = next[-1] == 0 && next - 1 > header ? next - 1 : next;
            if (length) *length = static_cast<int>(unitEnd - header - 1);
            // The result points behind the NAL header byte, and the length leaves that byte out.
            // BuildAvcCBox relies on this when it steps back one byte to copy the whole unit.
            return header + 1;
        }
        code = FindStartCode(begin, end, header);
    }
    return nullptr;
}

const BYTE* FindNalUnitLengthPrefixed(const BYTE* begin, const BYTE* end, const BYTE* start, int nalType,
                                      int* length) {
    if (!begin || !end || !start || start < begin || end - start <= 3) return nullptr;
    const BYTE* p = start;
    while (end - p >= 4) {
        const int unitLength = ReadBigEndian16(p);
        const BYTE* unit = p + 2;
        if (unitLength > end - unit) return nullptr;
        if (unitLength > 0 && (unit[0] & 0x1F) == nalType) {
            if (length) *length = unitLength - 1;
            return unit + 1;
        }
        // The two field bytes are passed even when a unit is empty, so the walk advances on every
        // turn.
        p = unit + unitLength;
    }
    return nullptr;
}

BOOL BuildAvcCBox(CAvcCBoxBuilder* builder, const BYTE* bytes, int length) {
    if (!builder) return FALSE;
    if (!bytes || length <= 8) return FALSE;
    builder->m_box.FreeData();
    const BYTE* const end = bytes + length;
    const bool lengthPrefixed = DetectH264StreamFormat(bytes, length) == H264_STREAM_LENGTH_PREFIXED;
    auto find = [&](const BYTE* from, int type, int* payloadLength) {
        return lengthPrefixed ? FindNalUnitLengthPrefixed(bytes, end, from, type, payloadLength)
                              : FindNalUnitAnnexB(bytes, end, from, type, payloadLength);
    };
    int spsLength = 0;
    int ppsLength = 0;
    const BYTE* sps = find(bytes, kNalSps, &spsLength);
    const BYTE* pps = find(bytes, kNalPps, &ppsLength);
    // The box header takes its profile from sps[0] and its level from sps[2], so three payload
    // bytes must exist.
    if (!sps || !pps || spsLength < 3) return FALSE;

    // Each unit takes at least as many bytes in the source as in the box
    // (its 2-byte length against a start code or length field).
    BYTE* box = nullptr;
    // The 15 bytes on top are the fixed part of the box: 4 for the size, 4 for the tag, 5 for the
    // configuration and 2 for the unit counts.
    if (FAILED(builder->m_box.GetWritePointer(length + 15, &box))) return FALSE;
    int used = 0;
    auto put = [&](BYTE b) { box[used++] = b; };
    // Leaves room for the box size, which is known only after the last unit has been written.
    used = 4;
    put('a'), put('v'), put('c'), put('C');
    put(1);                // configurationVersion
    put(sps[0]);           // AVCProfileIndication
    put(0x40);             // profile_compatibility, as the stored types have always carried it
    put(sps[2]);           // AVCLevelIndication
    put(0xFF);             // lengthSizeMinusOne 3
    // Writes the units of one type from the first one on; the count byte at
    // countAt says how many.
    auto putUnits = [&](const BYTE* first, int firstLength, int type, int countAt, BYTE countBase, int countLimit) {
        const BYTE* payload = first;
        int payloadLength = firstLength;
        int count = 0;
        while (payload && count < countLimit) {
            const int unitLength = payloadLength + 1;
            // The box stores each unit's length in 16 bits, so a longer unit makes the build fail.
            if (unitLength > 0xFFFF) return false;
            put(BYTE(unitLength >> 8));
            put(BYTE(unitLength));
            memcpy(box + used, payload - 1, static_cast<size_t>(unitLength));
            used += unitLength;
            ++count;
            // The search goes on behind the unit just copied and skips units of other types, so
            // parameter sets may be interleaved in the source.
            payload = find(payload + payloadLength, type, &payloadLength);
        }
        box[countAt] = BYTE(countBase | count);
        return true;
    };
    const int spsCountAt = used++;
    // The SPS count has five bits below three set ones, hence the limit of 31: a single SPS gives
    // 0xE1. The PPS count has a whole byte. Units beyond either limit are left out.
    if (!putUnits(sps, spsLength, kNalSps, spsCountAt, 0xE0, 31)) return FALSE;
    const int ppsCountAt = used++;
    if (!putUnits(pps, ppsLength, kNalPps, ppsCountAt, 0x00, 255)) return FALSE;
    // The size includes its own four bytes. One SPS unit of 25 bytes and one PPS unit of 4 give 15
    // + 27 + 6 = 48, stored as 00 00 00 30.
    box[0] = BYTE(used >> 24);
    box[1] = BYTE(used >> 16);
    box[2] = BYTE(used >> 8);
    box[3] = BYTE(used);
    builder->m_box.SetLength(used);
    return TRUE;
}

CSequenceHeaderReader::CSequenceHeaderReader(const BYTE* bytes, int length) {
    if (!bytes || length < 8) return;
    const BYTE* const end = bytes + length;
    const BYTE* tag = FindBigEndianCode(bytes, end, kAvcCBigEndian);
    if (!tag) return;
    // From here on an avcC tag has been seen, so each early return below reports a broken box as
    // -1. The real length is set only once both lists have been read completely.
    m_length = -1;
    if (tag - bytes < 4) return;
    const BYTE* box = tag - 4;
    const DWORD boxSize = (DWORD(box[0]) << 24) | (DWORD(box[1]) << 16) | (DWORD(box[2]) << 8) | box[3];
    // The stated size must cover at least its own field and the tag, and must not pass the input.
    // Later reads are checked against boxEnd, so bytes behind the box are not taken for units.
    if (boxSize < 8 || boxSize > static_cast<DWORD>(end - box)) return;
    const BYTE* const boxEnd = box + boxSize;
    const BYTE* p = tag + 4;
    // version, profile, compatibility, level, NAL length size, SPS count
    if (boxEnd - p < 6) return;
    int count = p[5] & 31;
    p += 6;
    for (int set = 0; set < 2; ++set) {
        // The first pass reads SPS units with the count taken from the low five bits above; the
        // second reads the PPS count from the byte that follows the last SPS.
        if (set == 1) {
            if (boxEnd - p < 1) return;
            count = *p++;
        }
        for (int i = 0; i < count; ++i) {
            if (boxEnd - p < 2) return;
            const int unitLength = ReadBigEndian16(p);
            p += 2;
            if (unitLength > boxEnd - p) return;
            static const BYTE startCode[4] = {0, 0, 0, 1};
            // Each 2-byte length is replaced by a 4-byte start code, so a unit of 25 bytes takes
            // 29 in the output.
            if (FAILED(m_annexB.Append(startCode, 4)) || FAILED(m_annexB.Append(p, unitLength))) return;
            p += unitLength;
        }
    }
    m_length = m_annexB.Length();
}

HRESULT H264MediaTypeConverter::Convert(AM_MEDIA_TYPE* mediaType, int kind) {
    if (kind < 0 || kind > 8) return E_INVALIDARG;
    if (!mediaType) return TraceError(E_POINTER, __LINE__, __FILE__);
    HRESULT hr = S_OK;
    switch (kind) {
        case 0:
            hr = MakeAvc1MediaType(mediaType);
            // The label is changed only after the conversion, because MakeAvc1MediaType sets the
            // subtype itself.
            if (SUCCEEDED(hr)) mediaType->subtype = MEDIASUBTYPE_avc1_ISO;
            return hr;
        case 1: return MakeAvc1MediaType(mediaType);
        case 2:
            hr = MakeAvc1MediaType(mediaType);
            if (SUCCEEDED(hr)) {
                mediaType->subtype = MEDIASUBTYPE_AVC1;
                if (BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType)) bitmap->biCompression = kCompressionAVC1;
            }
            return hr;
        case 3: return MakeH264MediaType(mediaType, FALSE);
        case 4: return MakeH264MediaType(mediaType, TRUE);
        case 5:
            hr = MakeH264MediaType(mediaType, FALSE);
            if (SUCCEEDED(hr)) {
                mediaType->subtype = MEDIASUBTYPE_H264;
                if (BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType)) bitmap->biCompression = kCompressionH264;
            }
            return hr;
        case 6: return MakeH264VariantMediaType(mediaType, FALSE);
        case 7: return MakeH264VariantMediaType(mediaType, TRUE);
        // Only kind 8 gets here, as the range was checked at the top.
        default: return MakeQ264MediaType(mediaType);
    }
}

HRESULT H264MediaTypeConverter::MakeAvc1MediaType(AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return TraceError(E_POINTER, __LINE__, __FILE__);
    HRESULT hr = ChangeFormatToVideoInfo(mediaType, FALSE);
    if (FAILED(hr)) return hr;
    const BYTE* header = nullptr;
    int headerLength = 0;
    hr = GetFormatSequenceHeader(mediaType, &header, &headerLength);
    if (FAILED(hr)) return hr;
    // Not null at this point: GetFormatSequenceHeader has just succeeded, and it accepts no block
    // shorter than 88 bytes.
    BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType);

    if (IsAvc1Family(mediaType->subtype)) {
        if (!Is(mediaType->subtype, MEDIASUBTYPE_avc1)) bitmap->biCompression = kCompressionAvc1;
        mediaType->subtype = MEDIASUBTYPE_avc1;
        // The subtype alone does not prove that the header is an avcC box. A header with start
        // codes or length prefixes is relabelled h264 and goes through the box building below; an
        // unrecognised one, which includes an empty one, is rejected.
        switch (DetectH264StreamFormat(header, headerLength)) {
            case H264_STREAM_UNKNOWN: return VFW_E_INVALID_MEDIA_TYPE;
            case H264_STREAM_AVCC: return S_OK;
            default: mediaType->subtype = MEDIASUBTYPE_h264; break;
        }
    }
    if (!IsH264Family(mediaType->subtype) && !Is(mediaType->subtype, MEDIASUBTYPE_H264_RTP))
        return VFW_E_INVALID_MEDIA_TYPE;
    if (IsQ264Family(mediaType->subtype)) {
        header += 2;
        headerLength -= 2;
        if (headerLength < 0) return VFW_E_INVALID_MEDIA_TYPE;
    }

    // Built before the block changes: the header lies inside it.
    CAvcCBoxBuilder box;
    const BOOL built = BuildAvcCBox(&box, header, headerLength);
    mediaType->subtype = MEDIASUBTYPE_avc1;
    // A header without a usable SPS and PPS is not an error: the result is then an avc1 type with
    // no sequence header, with biSize 40 and a block of 88 bytes.
    return ReplaceSequenceHeader(mediaType, box.Data(), built ? box.Length() : 0, kCompressionAvc1);
}

HRESULT H264MediaTypeConverter::MakeH264MediaType(AM_MEDIA_TYPE* mediaType, BOOL streamForm) {
    if (!mediaType) return TraceError(E_POINTER, __LINE__, __FILE__);
    HRESULT hr = ChangeFormatToVideoInfo(mediaType, FALSE);
    if (FAILED(hr)) return hr;
    BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType);

    if (streamForm) {
        mediaType->majortype = MEDIATYPE_Stream;
        mediaType->subtype = MEDIASUBTYPE_h264;
        if (!bitmap || bitmap->biSize < kBitmapHeaderSize) return VFW_E_INVALID_MEDIA_TYPE;
        // The stream form carries no sequence header. Only biSize shrinks while the block keeps
        // its size, and GetFormatSequenceHeader then reports a length of 0. The incoming subtype
        // is not checked on this path.
        bitmap->biSize = kBitmapHeaderSize;
        bitmap->biCompression = kCompressionh264;
        return S_OK;
    }
    if (IsH264Family(mediaType->subtype)) {
        mediaType->majortype = MEDIATYPE_Video;
        if (IsQ264Family(mediaType->subtype)) {
            if (!bitmap) return VFW_E_INVALID_MEDIA_TYPE;
            bitmap->biCompression = kCompressionh264;
            const BYTE* header = nullptr;
            int headerLength = 0;
            hr = GetFormatSequenceHeader(mediaType, &header, &headerLength);
            // Requiring two bytes behind the bitmap header keeps headerLength - 2 from going
            // negative in the move below.
            if (FAILED(hr) || bitmap->biSize < kBitmapHeaderSize + 2) return VFW_E_INVALID_MEDIA_TYPE;
            BYTE* sequence = mediaType->pbFormat + kVideoInfoSize;
            memmove(sequence, sequence + 2, static_cast<size_t>(headerLength - 2));
            // The block is not reallocated; lowering biSize is enough to drop the two bytes left
            // over at the end.
            bitmap->biSize -= 2;
        }
        mediaType->subtype = MEDIASUBTYPE_h264;
        return S_OK;
    }
    if (IsAvc1Family(mediaType->subtype)) {
        const BYTE* header = nullptr;
        int headerLength = 0;
        hr = GetFormatSequenceHeader(mediaType, &header, &headerLength);
        if (FAILED(hr)) return hr;
        CSequenceHeaderReader reader(header, headerLength);
        // A negative length means that an avcC tag was found but its box could not be read.
        if (reader.Length() < 0) return VFW_E_INVALID_MEDIA_TYPE;
        mediaType->subtype = MEDIASUBTYPE_h264;
        return ReplaceSequenceHeader(mediaType, reader.Data(), reader.Length(), kCompressionh264);
    }
    return VFW_E_INVALID_MEDIA_TYPE;
}

HRESULT H264MediaTypeConverter::MakeH264VariantMediaType(AM_MEDIA_TYPE* mediaType, BOOL streamForm) {
    if (!mediaType) return TraceError(E_POINTER, __LINE__, __FILE__);
    HRESULT hr = ChangeFormatToVideoInfo(mediaType, FALSE);
    if (FAILED(hr)) return hr;
    // A type that already has this subtype keeps its header and compression code; only the major
    // type follows streamForm.
    if (Is(mediaType->subtype, MEDIASUBTYPE_H264_RTP)) {
        mediaType->majortype = streamForm ? MEDIATYPE_Stream : MEDIATYPE_Video;
        return S_OK;
    }
    hr = MakeH264MediaType(mediaType, streamForm);
    if (FAILED(hr)) return hr;
    mediaType->subtype = MEDIASUBTYPE_H264_RTP;
    if (BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType)) bitmap->biCompression = kCompressionh264;
    return S_OK;
}

HRESULT H264MediaTypeConverter::MakeQ264MediaType(AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return TraceError(E_POINTER, __LINE__, __FILE__);
    HRESULT hr = ChangeFormatToVideoInfo(mediaType, FALSE);
    if (FAILED(hr)) return hr;
    if (IsQ264Family(mediaType->subtype)) return S_OK;
    hr = MakeH264MediaType(mediaType, FALSE);
    if (FAILED(hr)) return hr;
    mediaType->subtype = MEDIASUBTYPE_Q264;
    const ULONG oldLength = mediaType->cbFormat;
    if (oldLength < kVideoInfoSize) return VFW_E_INVALID_MEDIA_TYPE;
    // Makes room for the two-byte count in front of the sequence header, so the bytes behind the
    // bitmap header have to move up before the count is written.
    if (!ReallocFormatBlock(mediaType, oldLength + 2)) return TraceError(E_OUTOFMEMORY, __LINE__, __FILE__);
    const ULONG moved = oldLength - kVideoInfoSize;
    BYTE* sequence = mediaType->pbFormat + kVideoInfoSize;
    memmove(sequence + 2, sequence, moved);
    // The count is stored low byte first, unlike the big-endian lengths inside an avcC box: 37
    // bytes give 25 00, and 300 give 2C 01.
    sequence[0] = BYTE(moved);
    sequence[1] = BYTE(moved >> 8);
    BITMAPINFOHEADER* bitmap = VideoInfoBitmap(mediaType);
    // The count belongs to the sequence header, so biSize has to include it: a header of 37 bytes
    // goes from 77 to 79.
    bitmap->biSize += 2;
    bitmap->biCompression = kCompressionQ264;
    return S_OK;
}

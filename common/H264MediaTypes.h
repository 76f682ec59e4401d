#pragma once
// H.264 output media types and the sequence header (SPS and PPS) in their
// format blocks: as an avcC box behind the bitmap header ("avc1" subtypes),
// as Annex B units with start codes ("h264" family), or in the Q264 form (a
// 2-byte little-endian length, then Annex B). Every reader stays inside the
// bytes it is given; a truncated header or box is refused.

#include <windows.h>
#include <dshow.h>

#include "Buffer.h"

// FOURCC subtypes. C linkage, as wmcodecdsp.h declares three of them.
EXTERN_C const GUID MEDIASUBTYPE_avc1;
EXTERN_C const GUID MEDIASUBTYPE_AVC1;
EXTERN_C const GUID MEDIASUBTYPE_h264;
EXTERN_C const GUID MEDIASUBTYPE_H264;
EXTERN_C const GUID MEDIASUBTYPE_Q264;
EXTERN_C const GUID MEDIASUBTYPE_QX64;
// The ISO avc1 subtype: its 16 bytes are the text "avc1ISOMEDIATYPE".
EXTERN_C const GUID MEDIASUBTYPE_avc1_ISO;
// RTP-packetized H.264 output, the system's own subtype.
EXTERN_C const GUID MEDIASUBTYPE_H264_RTP;

// Stream formats of a sequence-header byte run.
enum H264StreamFormat {
    H264_STREAM_UNKNOWN = 0,
    H264_STREAM_AVCC = 1,             // contains an avcC box
    H264_STREAM_ANNEX_B = 2,          // start codes
    H264_STREAM_LENGTH_PREFIXED = 3,  // 2-byte big-endian lengths
};

// The sequence header of a VideoInfo, VideoInfo2 or MPEG2Video format block.
// VFW_E_TYPE_NOT_ACCEPTED for a block too short for it, VFW_E_INVALID_MEDIA_TYPE
// (null, 0) for another format, E_POINTER for a null argument.
HRESULT GetFormatSequenceHeader(const AM_MEDIA_TYPE* mediaType, const BYTE** header, int* length);

int DetectH264StreamFormat(const BYTE* bytes, int length);

// The first byte of the first occurrence of code's four big-endian bytes.
const BYTE* FindBigEndianCode(const BYTE* begin, const BYTE* end, DWORD code);
// The next 00 00 01 at or after start.
const BYTE* FindStartCode(const BYTE* begin, const BYTE* end, const BYTE* start);
// The payload (behind the header byte) of the first NAL unit of the given type
// at or after start, and its length.
const BYTE* FindNalUnitAnnexB(const BYTE* begin, const BYTE* end, const BYTE* start, int nalType, int* length);
const BYTE* FindNalUnitLengthPrefixed(const BYTE* begin, const BYTE* end, const BYTE* start, int nalType,
                                      int* length);

// Owns an avcC box built by BuildAvcCBox.
class CAvcCBoxBuilder {
public:
    const BYTE* Data() const { return m_box.Data(); }
    int Length() const { return m_box.Length(); }

private:
    friend BOOL BuildAvcCBox(CAvcCBoxBuilder* builder, const BYTE* bytes, int length);
    CBuffer m_box;
};

// An avcC box (4-byte NAL lengths) from a sequence header in Annex B or
// length-prefixed form; FALSE without an SPS and a PPS.
BOOL BuildAvcCBox(CAvcCBoxBuilder* builder, const BYTE* bytes, int length);

// Reads the avcC box found in the bytes and holds the equivalent Annex B
// sequence header (each unit behind 00 00 00 01). Length 0 without a box,
// -1 for a box that is truncated or runs past the bytes.
class CSequenceHeaderReader {
public:
    CSequenceHeaderReader(const BYTE* bytes, int length);
    const BYTE* Data() const { return m_annexB.Data(); }
    int Length() const { return m_length; }

private:
    CBuffer m_annexB;
    int m_length = 0;
};

// Rewrites a finished H.264 output media type, in place, into one of the nine
// output kinds (0-8); E_INVALIDARG for another kind. A failed conversion may
// leave the type partly changed.
class H264MediaTypeConverter {
public:
    static HRESULT Convert(AM_MEDIA_TYPE* mediaType, int kind);

    static HRESULT MakeAvc1MediaType(AM_MEDIA_TYPE* mediaType);
    static HRESULT MakeH264MediaType(AM_MEDIA_TYPE* mediaType, BOOL streamForm);
    static HRESULT MakeH264VariantMediaType(AM_MEDIA_TYPE* mediaType, BOOL streamForm);
    static HRESULT MakeQ264MediaType(AM_MEDIA_TYPE* mediaType);
};

/*
 * Walks the NAL units of an encoded H.264 access unit and the messages of its SEI units in order
 * to find, place and insert a precision time stamp. FindTimeStampInsertPoint drives the walk:
 * CNalReader hands it one unit at a time, and ScanSeiMessages classifies an SEI unit by reading
 * its message headers. InsertTimeStampSei then opens a gap in the caller's buffer for the new
 * message. Nothing is allocated, and the only state kept between calls is the reader's length
 * size; the pointers returned lead into the caller's bytes.
 */
#include "H264ByteStream.h"

#include <climits>
#include <cstring>

const BYTE kTimeStampSeiUuid[16] = {'M', 'I', 'S', 'P', 'm', 'i', 'c', 'r',
                                    'o', 's', 'e', 'c', 't', 'i', 'm', 'e'};

namespace {

const int kUserDataUnregistered = 5;
const int kBufferingPeriod = 0;

bool IsCodedSlice(BYTE nalType) { return (nalType >= 1 && nalType <= 5) || (nalType >= 14 && nalType <= 18); }

// One ff_byte-coded value of an SEI message header (a run of 0xFF, each 255,
// plus a final byte below 255).
bool ReadSeiValue(const BYTE** position, const BYTE* end, int* value) {
    // Works on a copy of the position, so a failed read leaves the caller's pointer where it was.
    // The bytes FF 05 give 255 + 5 = 260.
    const BYTE* p = *position;
    long long sum = 0;
    while (p < end && *p == 0xFF) {
        sum += 255;
        ++p;
        if (sum > INT_MAX) return false;
    }
    if (p >= end) return false;
    sum += *p++;
    // The final byte can still pass the limit: 8421504 bytes of 0xFF sum to 2147483520, which
    // leaves room for at most 127 more.
    if (sum > INT_MAX) return false;
    *value = static_cast<int>(sum);
    *position = p;
    return true;
}

bool IsTimeStampMessage(int type, int size, const BYTE* payload) {
    return type == kUserDataUnregistered && size == kTimeStampSeiPayloadSize &&
           memcmp(payload, kTimeStampSeiUuid, sizeof kTimeStampSeiUuid) == 0;
}

}  // namespace

const BYTE* FindNextNalUnit(const BYTE* bytes, int length) {
    if (!bytes || length < 4) return nullptr;
    const BYTE* const end = bytes + length;
    // A start code's third byte must leave one byte behind it: the last
    // useful first zero lies four bytes before the end.
    const BYTE* p = bytes;
    while (end - p >= 4) {
        p = static_cast<const BYTE*>(memchr(p, 0, static_cast<size_t>(end - 3 - p)));
        if (!p) return nullptr;
        if (p[1] == 0 && p[2] == 1) return p + 3;
        // Moving on by a single byte after a miss is what finds four-byte start codes. In 00 00 00
        // 01 65 the first zero fails, the second matches, and the result points at 65.
        ++p;
    }
    return nullptr;
}

BOOL CNalReader::SetLengthSize(int lengthSize) {
    if (lengthSize < 1 || lengthSize > 4) return FALSE;
    m_lengthSize = lengthSize;
    return TRUE;
}

const BYTE* CNalReader::NextNalUnit(const BYTE* position, const BYTE* end, int* length) const {
    if (!position || !end || position >= end) return nullptr;
    if (m_lengthSize == 1) {
        if (length) *length = -1;
        const ptrdiff_t available = end - position;
        return FindNextNalUnit(position, available > INT_MAX ? INT_MAX : static_cast<int>(available));
    }
    if (end - position <= m_lengthSize) return nullptr;
    DWORD unitLength = 0;
    // Most significant byte first: with a length size of 4, the bytes 00 00 01 2C give 300.
    for (int i = 0; i < m_lengthSize; ++i) unitLength = (unitLength << 8) | position[i];
    const BYTE* unit = position + m_lengthSize;
    // A unit that claims more bytes than are left is a truncated stream.
    if (unitLength > static_cast<DWORD>(end - unit)) return nullptr;
    if (length) *length = static_cast<int>(unitLength);
    return unit;
}

void CNalReader::WriteLength(BYTE* destination, DWORD value) const {
    if (!destination || m_lengthSize < 2) return;
    for (int i = m_lengthSize - 1; i >= 0; --i) {
        destination[i] = static_cast<BYTE>(value);
        value >>= 8;
    }
}

BOOL ReadSeiMessageHeader(const BYTE** position, const BYTE* end, int* payloadType, int* payloadSize) {
    if (!position || !*position || !end || !payloadType || !payloadSize) return FALSE;
    const BYTE* p = *position;
    int type = 0;
    int size = 0;
    if (!ReadSeiValue(&p, end, &type) || !ReadSeiValue(&p, end, &size)) return FALSE;
    if (size > end - p) return FALSE;
    *payloadType = type;
    *payloadSize = size;
    *position = p;
    return TRUE;
}

DWORD ScanSeiMessages(const BYTE* payload, const BYTE* end) {
    DWORD flags = 0;
    if (!payload || !end || end - payload < 3) return 0;
    const BYTE* p = payload;
    // Stopping below three bytes keeps the trailing byte 0x80 of an SEI unit from being taken for
    // a message type.
    while (end - p >= 3) {
        int type = 0;
        int size = 0;
        if (!ReadSeiMessageHeader(&p, end, &type, &size)) break;
        if (type == kBufferingPeriod) flags |= SEI_HAS_BUFFERING_PERIOD;
        if (IsTimeStampMessage(type, size, p)) flags |= SEI_HAS_TIME_STAMP;
        p += size;
    }
    return flags;
}

const BYTE* FindTimeStampSei(const BYTE* payload, const BYTE* end) {
    if (!payload || !end) return nullptr;
    const BYTE* p = payload;
    while (end - p >= 3) {
        int type = 0;
        int size = 0;
        if (!ReadSeiMessageHeader(&p, end, &type, &size)) break;
        if (IsTimeStampMessage(type, size, p)) return p;
        p += size;
    }
    return nullptr;
}

const BYTE* FindTimeStampInsertPoint(const BYTE* accessUnit, int length, const CNalReader& reader,
                                     int* unitLength, DWORD* flags) {
    if (!accessUnit || length <= 0) return nullptr;
    const BYTE* const end = accessUnit + length;
    const bool startCodes = reader.GetLengthSize() == 1;
    const BYTE* position = accessUnit;
    while (position < end) {
        int nalLength = 0;
        const BYTE* unit = reader.NextNalUnit(position, end, &nalLength);
        if (!unit) return nullptr;
        // A unit of length 0 has no header byte: there is nothing to look at.
        const BYTE nalType = (startCodes || nalLength > 0) ? (unit[0] & 0x1F) : 0;
        if (nalType == kNalTypeSei) {
            if (startCodes) {
                // A start-code unit has no stored length, so the following start code has to
                // delimit it, and an SEI unit that comes last gives null. The 3 taken off are the
                // bytes of that start code.
                const BYTE* next = FindNextNalUnit(unit, static_cast<int>(end - unit));
                if (!next) return nullptr;
                nalLength = static_cast<int>(next - unit) - 3;
            }
            const DWORD found = ScanSeiMessages(unit + 1, unit + nalLength);
            if (flags) *flags = found;
            if ((found & SEI_HAS_TIME_STAMP) || !(found & SEI_HAS_BUFFERING_PERIOD)) {
                if (unitLength) *unitLength = nalLength;
                return unit;
            }
        } else if (nalType != 0 && IsCodedSlice(nalType)) {
            if (unitLength) *unitLength = nalLength;
            return unit;
        }
        // With start codes the search resumes at this unit's header and so finds the next start
        // code. With length fields the walk steps over the whole unit and may land exactly on end,
        // which finishes the loop.
        position = startCodes ? unit : unit + nalLength;
    }
    if (unitLength) *unitLength = 0;
    return end;
}

HRESULT InsertTimeStampSei(BYTE* messageStart, BYTE* messageEnd, BYTE* dataEnd,
                           const BYTE payload[kTimeStampSeiPayloadSize], int capacity, int* dataLength) {
    if (!messageStart || !messageEnd || !dataEnd || !payload || !dataLength) return E_POINTER;
    const int length = *dataLength;
    if (length < 0 || messageStart > messageEnd || messageEnd > dataEnd || messageStart < dataEnd - length)
        return E_INVALIDARG;
    if (static_cast<long long>(length) + kTimeStampSeiMessageSize > capacity)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    // Buffering period, picture timing and the other messages below type 5
    // stay in front of the new one.
    BYTE* insertion = messageStart;
    // The header is read through the copy p, so insertion advances only past messages that stay in
    // front. A malformed message stops the walk just as one of type 5 or above does.
    while (messageEnd - insertion >= 3) {
        const BYTE* p = insertion;
        int type = 0;
        int size = 0;
        if (!ReadSeiMessageHeader(&p, messageEnd, &type, &size) || type >= kUserDataUnregistered) break;
        insertion = const_cast<BYTE*>(p) + size;
    }

    // The tail has to move before the message is written over its old place. payload is read after
    // the move and therefore must not lie in the moved part.
    memmove(insertion + kTimeStampSeiMessageSize, insertion, static_cast<size_t>(dataEnd - insertion));
    insertion[0] = kUserDataUnregistered;
    insertion[1] = kTimeStampSeiPayloadSize;
    memcpy(insertion + 2, payload, kTimeStampSeiPayloadSize);
    *dataLength = length + kTimeStampSeiMessageSize;
    return S_OK;
}

BOOL IncrementRtpSequenceNumber(BYTE* packet, int length) {
    if (!packet || length < 12) return FALSE;
    // Byte 3 is the low half, and its wrap to 0 carries into byte 2: 12 FF becomes 13 00, and FF
    // FF becomes 00 00.
    if (++packet[3] == 0) ++packet[2];
    return TRUE;
}

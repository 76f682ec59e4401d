#pragma once
// Allocation-free helpers over encoded H.264 access units: NAL units behind
// start codes or big-endian length fields, the messages of an SEI NAL unit,
// and the precision-time-stamp SEI message (user data unregistered, UUID
// "MISPmicrosectime"). Every routine stays inside the byte range it is given:
// a truncated or malformed unit is reported as absent, never read past.

#include <windows.h>

// The user-data-unregistered payload of a precision time stamp: the UUID and
// 12 bytes of time-stamp data.
const int kTimeStampSeiPayloadSize = 28;
// payloadType, payloadSize and the payload, as inserted into an SEI unit.
const int kTimeStampSeiMessageSize = 30;
extern const BYTE kTimeStampSeiUuid[16];

// Flags of ScanSeiMessages.
const DWORD SEI_HAS_BUFFERING_PERIOD = 1;
const DWORD SEI_HAS_TIME_STAMP = 4;

const BYTE kNalTypeSei = 6;

// The first byte behind the first 00 00 01 that has at least one byte after
// it inside the range; null when there is none.
const BYTE* FindNextNalUnit(const BYTE* bytes, int length);
inline BYTE* FindNextNalUnit(BYTE* bytes, int length) {
    return const_cast<BYTE*>(FindNextNalUnit(static_cast<const BYTE*>(bytes), length));
}

// Walks NAL units delimited by start codes (length size 1) or preceded by a
// big-endian length field of 2 to 4 bytes.
class CNalReader {
public:
    // Accepts 1 to 4; FALSE and unchanged otherwise.
    BOOL SetLengthSize(int lengthSize);
    int GetLengthSize() const { return m_lengthSize; }

    // The next unit's header byte at or after position, or null. Its length
    // goes to *length when asked: -1 with start codes, else the length field.
    // A length field whose unit would run past end gives null.
    const BYTE* NextNalUnit(const BYTE* position, const BYTE* end, int* length) const;
    BYTE* NextNalUnit(BYTE* position, const BYTE* end, int* length) const {
        return const_cast<BYTE*>(NextNalUnit(static_cast<const BYTE*>(position), end, length));
    }

    // Writes value big-endian into the length field at destination (length
    // sizes 2 to 4); with start codes there is no field and nothing is written.
    void WriteLength(BYTE* destination, DWORD value) const;

private:
    int m_lengthSize = 1;
};

// Reads an SEI message's payloadType and payloadSize at *position. FALSE when
// either, or the payload behind them, runs past end; on success *position is
// the payload.
BOOL ReadSeiMessageHeader(const BYTE** position, const BYTE* end, int* payloadType, int* payloadSize);

// The SEI_HAS_* flags of the messages between payload (behind the NAL header)
// and end.
DWORD ScanSeiMessages(const BYTE* payload, const BYTE* end);

// The 28 payload bytes of the first precision-time-stamp message between
// payload and end, or null.
const BYTE* FindTimeStampSei(const BYTE* payload, const BYTE* end);
inline BYTE* FindTimeStampSei(BYTE* payload, const BYTE* end) {
    return const_cast<BYTE*>(FindTimeStampSei(static_cast<const BYTE*>(payload), end));
}

// Where a precision time stamp belongs in an access unit: the header byte of
// an SEI unit that holds one or holds no buffering-period message, else of the
// first coded slice (types 1-5, 14-18), else the end of the access unit; null
// when the walk runs out of units first. *unitLength receives the unit's
// length (-1 with start codes for units other than SEI, 0 at the end), *flags
// the scan of the last SEI unit looked at.
const BYTE* FindTimeStampInsertPoint(const BYTE* accessUnit, int length, const CNalReader& reader,
                                     int* unitLength, DWORD* flags);
inline BYTE* FindTimeStampInsertPoint(BYTE* accessUnit, int length, const CNalReader& reader,
                                      int* unitLength, DWORD* flags) {
    return const_cast<BYTE*>(
        FindTimeStampInsertPoint(static_cast<const BYTE*>(accessUnit), length, reader, unitLength, flags));
}

// Inserts a 30-byte precision-time-stamp message into the SEI unit whose
// messages run from messageStart to messageEnd, behind its messages of types
// 0 to 4. The data ends at dataEnd and is *dataLength bytes long in a buffer
// of capacity bytes; the bytes behind the insertion move up. The caller
// rewrites the unit's length field. HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)
// with nothing changed when the message does not fit.
HRESULT InsertTimeStampSei(BYTE* messageStart, BYTE* messageEnd, BYTE* dataEnd,
                           const BYTE payload[kTimeStampSeiPayloadSize], int capacity, int* dataLength);

// Adds 1 to the RTP sequence number (bytes 2-3, big-endian); FALSE for a
// packet shorter than the 12-byte RTP header.
BOOL IncrementRtpSequenceNumber(BYTE* packet, int length);

#pragma once
// Puts the precision time stamp into access units (start codes or length
// prefixes) or next to the RTP packets of an access unit.

#include <windows.h>

#include "Buffer.h"
#include "H264ByteStream.h"
#include "PrecisionTimeStamp.h"

// Results of InsertIntoNalUnit besides failures.
const HRESULT TIME_STAMP_PACKET_BEFORE = 0;  // send the result packet before this one
const HRESULT TIME_STAMP_NOT_HERE = 1;       // send this packet unchanged
const HRESULT TIME_STAMP_PACKET_INSTEAD = 2; // send the result packet in place of this one

// A new SEI NAL unit: header, payload type, size, payload, trailing bits.
const int kTimeStampSeiNalSize = 32;
const int kTimeStampRtpPacketSize = 12 + kTimeStampSeiNalSize;

class CPrecisionTimeStampWriter {
public:
    // lengthSize 1 for start codes, 2..4 for length prefixes; else
    // E_INVALIDARG and nothing changes.
    HRESULT StartStreaming(int lengthSize, LONGLONG start);
    void SetSampleTime(LONGLONG sampleTime, bool discontinuity);

    // Overwrites a time-stamp message in the SEI payload [payload, payloadEnd)
    // or inserts one, growing *dataLength.
    HRESULT UpdateOrInsertSei(BYTE* payload, BYTE* payloadEnd, BYTE* dataEnd, int capacity, int* dataLength);
    // Stamps one access unit in place: S_OK, 1 when it has neither an SEI nor
    // a coded slice, E_INVALIDARG, or HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_
    // BUFFER) when the new SEI unit does not fit (nothing changed).
    HRESULT InsertIntoAccessUnit(BYTE* data, int capacity, int* dataLength);
    // The RTP form, one packet at a time (TIME_STAMP_* or a failure). An SEI
    // packet is rewritten only when the result stays within maxPacketLength;
    // otherwise it goes unchanged and the stamp travels in its own packet
    // before the first coded slice.
    HRESULT InsertIntoNalUnit(const BYTE* packet, int length, int maxPacketLength, const BYTE** result,
                              int* resultLength);

    const CPrecisionTimeStamp& TimeStamp() const { return m_timeStamp; }
    int LengthSize() const { return m_reader.GetLengthSize(); }

private:
    CPrecisionTimeStamp m_timeStamp;
    CNalReader m_reader;
    CBuffer m_work;
};

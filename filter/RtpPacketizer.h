#pragma once
// RTP packets of the H.264 payload format (RFC 6184 over RFC 3550): a single
// NAL unit packet when the unit fits the maximum length, else FU-A fragments.

#include <windows.h>

#include "RtpClock.h"

const int kRtpHeaderSize = 12;
const int kRtpFuAHeaderSize = 14;  // RTP header, FU indicator and FU header

// Results of PacketizeNal.
const int RTP_SINGLE_PACKET = 0;
const int RTP_FRAGMENT_PENDING = 1;
const int RTP_NAL_DROPPED = 2;  // access unit delimiter: nothing written
const int RTP_NAL_INVALID = 3;  // nothing written

class RtpPacketizer {
public:
    // An SSRC of 0 is replaced by a random one; a payload type above 127 by 97.
    RtpPacketizer(int maxPacketLength, DWORD payloadType, DWORD ssrc);

    // Once per access unit, before its first packet: the next packet takes a
    // fresh time stamp.
    void MarkNewFrame() { m_clock.MarkNewFrame(); }
    // The 12-byte header; uses and then increments the sequence number.
    void WriteHeader(BYTE* output, BOOL marker, DWORD networkTimeStamp);
    // One packet of the unit (no start code or length prefix) into output,
    // which holds at least the maximum packet length. marker says the unit
    // ends the access unit. A unit that needs fragments while the maximum
    // leaves no room for fragment payload is refused (RTP_NAL_INVALID).
    int PacketizeNal(const BYTE* nal, int length, BYTE* output, int* packetLength, BOOL marker);
    // Bytes of the unit being fragmented not yet sent.
    int HasPending() const { return m_pendingCount; }
    // 1 with the next fragment written, 0 when nothing is pending.
    int NextFragment(BYTE* output, int* packetLength, BOOL marker);

    DWORD Ssrc() const { return m_ssrc; }
    DWORD PayloadType() const { return m_payloadType; }
    WORD SequenceNumber() const { return m_sequenceNumber; }

private:
    void WriteFuA(DWORD networkTimeStamp, BOOL start, const BYTE* payload, int available, BYTE* output,
                  int* packetLength, BOOL marker);

    DWORD m_ssrc;
    WORD m_sequenceNumber = 0;
    DWORD m_payloadType;
    RtpClock m_clock;
    int m_maxPacketLength;
    DWORD m_pendingNalHeader = 0;
    const BYTE* m_pendingData = nullptr;
    int m_pendingCount = 0;
};

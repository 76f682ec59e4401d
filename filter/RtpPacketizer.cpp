/*
 * Splits H.264 NAL units into RTP packets, one packet per call. PacketizeNal sends a unit whole if
 * it fits, or else writes the first FU-A fragment and leaves the rest pending. The caller then
 * repeats NextFragment until it returns 0. The pending pointer refers to the caller's own NAL
 * buffer, which must stay unchanged until then.
 */
#include "RtpPacketizer.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

const BYTE kNalTypeAccessUnitDelimiter = 9;
const BYTE kNalTypeFuA = 28;

void WriteBigEndian32(BYTE* p, DWORD value) {
    p[0] = static_cast<BYTE>(value >> 24);
    p[1] = static_cast<BYTE>(value >> 16);
    p[2] = static_cast<BYTE>(value >> 8);
    p[3] = static_cast<BYTE>(value);
}

}  // namespace

RtpPacketizer::RtpPacketizer(int maxPacketLength, DWORD payloadType, DWORD ssrc)
    : m_ssrc(ssrc), m_payloadType(payloadType > 127 ? 97 : payloadType), m_maxPacketLength(maxPacketLength) {
    if (m_ssrc == 0) {
        srand(static_cast<unsigned>(time(nullptr)));
        const DWORD r1 = static_cast<DWORD>(rand()) & 0x7FFF;
        const DWORD r2 = static_cast<DWORD>(rand()) & 0x7FFF;
        // Each rand value fills 15 bits, so r2 lands in bits 16..30 and r1 in bits 0..14.
        m_ssrc = (r2 << 16) | r1;
    }
}

void RtpPacketizer::WriteHeader(BYTE* output, BOOL marker, DWORD networkTimeStamp) {
    output[0] = 0x80;  // version 2, no padding, no extension, no CSRC
    output[1] = static_cast<BYTE>((marker ? 0x80 : 0) | (m_payloadType & 0x7F));
    output[2] = static_cast<BYTE>(m_sequenceNumber >> 8);
    output[3] = static_cast<BYTE>(m_sequenceNumber);
    // GetTimeStamp already returns network byte order, so the bytes are copied without another
    // swap.
    memcpy(output + 4, &networkTimeStamp, 4);
    WriteBigEndian32(output + 8, m_ssrc);
    ++m_sequenceNumber;
}

int RtpPacketizer::PacketizeNal(const BYTE* nal, int length, BYTE* output, int* packetLength, BOOL marker) {
    if (!nal || length < 1 || !output || !packetLength) return RTP_NAL_INVALID;
    // Leaves before the clock is read, so a pending new-frame mark is kept for the next unit that
    // is really sent.
    if ((nal[0] & 0x1F) == kNalTypeAccessUnitDelimiter) return RTP_NAL_DROPPED;
    if (length > m_maxPacketLength - kRtpHeaderSize && m_maxPacketLength <= kRtpFuAHeaderSize)
        return RTP_NAL_INVALID;  // fragments without payload would never end
    const DWORD timeStamp = m_clock.GetTimeStamp();
    if (length <= m_maxPacketLength - kRtpHeaderSize) {
        WriteHeader(output, marker, timeStamp);
        memcpy(output + kRtpHeaderSize, nal, static_cast<size_t>(length));
        *packetLength = length + kRtpHeaderSize;
        return RTP_SINGLE_PACKET;
    }
    m_pendingNalHeader = nal[0] & 0x7F;
    // The NAL header is not sent as payload, because the two FU-A bytes carry its fields. What
    // remains always exceeds one fragment here: length - 1 is at least the maximum minus 12, and
    // the room is the maximum minus 14.
    WriteFuA(timeStamp, TRUE, nal + 1, length - 1, output, packetLength, marker);
    return RTP_FRAGMENT_PENDING;
}

int RtpPacketizer::NextFragment(BYTE* output, int* packetLength, BOOL marker) {
    if (m_pendingCount == 0 || !output || !packetLength) return 0;
    WriteFuA(m_clock.GetTimeStamp(), FALSE, m_pendingData, m_pendingCount, output, packetLength, marker);
    return 1;
}

void RtpPacketizer::WriteFuA(DWORD networkTimeStamp, BOOL start, const BYTE* payload, int available, BYTE* output,
                             int* packetLength, BOOL marker) {
    const int room = m_maxPacketLength - kRtpFuAHeaderSize;
    const bool last = available <= room;
    // The marker ends an access unit, so only the last fragment may carry it.
    WriteHeader(output, last && marker, networkTimeStamp);
    // For a NAL header of 0x65 this byte is 0x7C, and the next one is 0x85 in the first fragment,
    // 0x05 in the middle and 0x45 in the last.
    output[12] = static_cast<BYTE>((m_pendingNalHeader & 0x60) | kNalTypeFuA);
    output[13] = static_cast<BYTE>((start ? 0x80 : 0) | (last ? 0x40 : 0) | (m_pendingNalHeader & 0x1F));
    const int n = last ? available : room;
    memcpy(output + kRtpFuAHeaderSize, payload, static_cast<size_t>(n));
    *packetLength = n + kRtpFuAHeaderSize;
    if (last) {
        // A zero count is what makes the following NextFragment return 0.
        m_pendingData = nullptr;
        m_pendingCount = 0;
    } else {
        m_pendingData = payload + n;
        m_pendingCount = available - n;
    }
}

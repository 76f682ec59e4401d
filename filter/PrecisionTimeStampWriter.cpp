/*
 * Carries the current time stamp into H.264 data as an SEI message. StartStreaming sets the
 * framing and the base time, SetSampleTime refreshes the payload for each access unit, and one of
 * the two insert methods then copies that payload out. InsertIntoAccessUnit edits the caller's
 * buffer, while InsertIntoNalUnit leaves the packet alone and builds its result in m_work, where
 * the next call may overwrite it.
 */
#include "PrecisionTimeStampWriter.h"

#include <cstring>

namespace {

const HRESULT kInsufficientBuffer = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

bool IsCodedSlice(int type) { return (type >= 1 && type <= 5) || (type >= 14 && type <= 18); }

// Three header bytes, the 28-byte payload and the trailing byte make the 32 bytes of
// kTimeStampSeiNalSize; p must have room for them.
void WriteSeiNalUnit(BYTE* p, const BYTE* payload) {
    p[0] = kNalTypeSei;  // nal_ref_idc 0
    p[1] = 5;            // user data unregistered
    p[2] = kTimeStampSeiPayloadSize;
    memcpy(p + 3, payload, kTimeStampSeiPayloadSize);
    p[3 + kTimeStampSeiPayloadSize] = 0x80;  // rbsp trailing bits
}

}  // namespace

HRESULT CPrecisionTimeStampWriter::StartStreaming(int lengthSize, LONGLONG start) {
    if (!m_reader.SetLengthSize(lengthSize)) return E_INVALIDARG;
    m_timeStamp.SetStartTime(start);
    return S_OK;
}

void CPrecisionTimeStampWriter::SetSampleTime(LONGLONG sampleTime, bool discontinuity) {
    m_timeStamp.SetDiscontinuity(discontinuity);
    m_timeStamp.SetTime(sampleTime);
}

HRESULT CPrecisionTimeStampWriter::UpdateOrInsertSei(BYTE* payload, BYTE* payloadEnd, BYTE* dataEnd, int capacity,
                                                     int* dataLength) {
    BYTE* existing = FindTimeStampSei(payload, payloadEnd);
    if (existing) {
        // The old and new payloads have the same size, so nothing moves and *dataLength stays as
        // it is.
        memcpy(existing, m_timeStamp.Payload(), kTimeStampSeiPayloadSize);
        return S_OK;
    }
    return InsertTimeStampSei(payload, payloadEnd, dataEnd, m_timeStamp.Payload(), capacity, dataLength);
}

HRESULT CPrecisionTimeStampWriter::InsertIntoAccessUnit(BYTE* data, int capacity, int* dataLength) {
    if (!data || !dataLength || *dataLength <= 4 || capacity <= *dataLength) return E_INVALIDARG;
    const int length = *dataLength;
    int unitLength = 0;
    DWORD flags = 0;
    BYTE* unit = FindTimeStampInsertPoint(data, length, m_reader, &unitLength, &flags);
    if (!unit || unit >= data + length) return TIME_STAMP_NOT_HERE;

    const int lengthSize = m_reader.GetLengthSize();
    if ((unit[0] & 0x1F) != kNalTypeSei) {
        // A new SEI unit with a prefix of its own goes right before the slice:
        // the room needed is what is written, prefix included.
        const int prefix = lengthSize == 1 ? 3 : lengthSize;
        const int added = prefix + kTimeStampSeiNalSize;
        if (static_cast<long long>(length) + added > capacity) return kInsufficientBuffer;
        // The slice moves together with its own prefix. With a four-byte start code its leading
        // zero stays in front: 00 | 00 00 01 SEI | 00 00 01 slice, which adds 3 + 32 = 35 bytes.
        BYTE* at = unit - prefix;
        memmove(at + added, at, static_cast<size_t>(data + length - at));
        if (lengthSize == 1) {
            at[0] = 0;
            at[1] = 0;
            at[2] = 1;
        } else {
            m_reader.WriteLength(at, kTimeStampSeiNalSize);
        }
        WriteSeiNalUnit(at + prefix, m_timeStamp.Payload());
        *dataLength = length + added;
        return S_OK;
    }

    const int payloadSize = unitLength - 1;
    // Works on a copy, so a failed insertion leaves the caller's length unchanged.
    int newLength = length;
    if (FAILED(UpdateOrInsertSei(unit + 1, unit + 1 + payloadSize, data + length, capacity, &newLength)))
        return S_OK;  // left unstamped
    // Start codes carry no length, but a length prefix must grow with its unit. The 1 restores the
    // NAL header byte that payloadSize leaves out.
    if (newLength != length && lengthSize >= 2)
        m_reader.WriteLength(unit - lengthSize, static_cast<DWORD>(payloadSize + (newLength - length) + 1));
    *dataLength = newLength;
    return S_OK;
}

// Nothing here remembers an earlier stamp: each call with the first packet of a coded slice yields
// another stamp packet.
HRESULT CPrecisionTimeStampWriter::InsertIntoNalUnit(const BYTE* packet, int length, int maxPacketLength,
                                                     const BYTE** result, int* resultLength) {
    if (!packet || !result || !resultLength) return E_POINTER;
    if (length <= 12) return TIME_STAMP_NOT_HERE;
    int type = packet[12] & 0x1F;
    if (type == 28 || type == 29) {
        // Only the fragment with the start bit qualifies, since a stamp before a later one would
        // split the fragmented unit. The real NAL type is in the low bits of the second byte.
        if (length < 14 || !(packet[13] & 0x80)) return TIME_STAMP_NOT_HERE;
        type = packet[13] & 0x1F;
        // A fragmented SEI unit cannot be extended packet by packet: its
        // stamp goes before the first slice instead.
        if (type == kNalTypeSei) return TIME_STAMP_NOT_HERE;
    }
    if (type == kNalTypeSei) {
        HRESULT hr = m_work.Assign(packet, length);
        if (FAILED(hr)) return hr;
        if (!m_work.Reserve(length + kTimeStampSeiMessageSize)) return E_OUTOFMEMORY;
        BYTE* data = m_work.Data();
        int payloadLength = length - 13;
        // The 13 bytes are the RTP header and the NAL header. Data, capacity and length all leave
        // them out, so they are added back below.
        hr = UpdateOrInsertSei(data + 13, data + length, data + length, m_work.Capacity() - 13, &payloadLength);
        if (FAILED(hr)) return hr;
        // The size is known only after the insertion. An oversized result is simply not handed
        // out, and the original packet was never touched.
        if (payloadLength + 13 > maxPacketLength) return TIME_STAMP_NOT_HERE;
        hr = m_work.SetLength(payloadLength + 13);
        if (FAILED(hr)) return hr;
        *result = m_work.Data();
        *resultLength = m_work.Length();
        return TIME_STAMP_PACKET_INSTEAD;
    }
    if (IsCodedSlice(type)) {
        if (!m_work.Reserve(kTimeStampRtpPacketSize)) return E_OUTOFMEMORY;
        BYTE* data = m_work.Data();
        // The copied header gives the stamp the same time stamp, SSRC and sequence number as the
        // slice's packet.
        memcpy(data, packet, 12);
        // The slice's packet keeps the marker: the stamp never ends the unit.
        data[1] &= 0x7F;
        WriteSeiNalUnit(data + 12, m_timeStamp.Payload());
        m_work.SetLength(kTimeStampRtpPacketSize);
        *result = m_work.Data();
        *resultLength = kTimeStampRtpPacketSize;
        return TIME_STAMP_PACKET_BEFORE;
    }
    return TIME_STAMP_NOT_HERE;
}

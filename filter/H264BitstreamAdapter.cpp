/*
 * Converts one encoded H.264 access unit at a time into the form the output needs: untouched, with
 * lengths in place of start codes, or as RTP packets. The constructor fixes the mode. Convert
 * finds the first start code when firstCall is true and sets the cursor, and ConvertUnits walks
 * the NAL units from there. In RTP mode the caller repeats Convert with firstCall false while it
 * gets MFX_TASK_WORKING. The cursor points into the caller's buffer, so that buffer must stay put
 * and unchanged between those calls.
 */
#include "H264BitstreamAdapter.h"

#include <climits>
#include <cstring>

#include "H264ByteStream.h"

namespace {

const BYTE kNalTypeSlice = 1;
const BYTE kNalTypeIdrSlice = 5;
const BYTE kNalTypeSps = 7;
// The shortest access unit worth converting: a start code and two bytes.
const mfxU32 kMinimumDataLength = 5;

RtpConfiguration ConfigurationOrOff(const RtpConfiguration* rtp) {
    if (rtp) return *rtp;
    return RtpConfiguration{0, 0, 0, 0};
}

// The access unit's bytes are within the record's own bounds.
bool IsUsable(const mfxBitstream* bitstream) {
    // The INT_MAX bound lets Convert, IsKeyFrame and OnSampleTime cast these lengths to int
    // without overflow.
    return bitstream && bitstream->Data && bitstream->DataLength <= bitstream->MaxLength &&
           bitstream->MaxLength <= static_cast<mfxU32>(INT_MAX);
}

// 4 for 00 00 00 01, else 3; at least three bytes lie at a start code.
int StartCodeLengthAt(const BYTE* startCode) {
    return startCode[0] == 0 && startCode[1] == 0 && startCode[2] == 0 ? 4 : 3;
}

void WriteBigEndian32(BYTE* p, int value) {
    p[0] = static_cast<BYTE>(value >> 24);
    p[1] = static_cast<BYTE>(value >> 16);
    p[2] = static_cast<BYTE>(value >> 8);
    p[3] = static_cast<BYTE>(value);
}

}  // namespace

CH264BitstreamAdapter::CH264BitstreamAdapter(BOOL lengthPrefixes, const RtpConfiguration* rtp,
                                             CPrecisionTimeStampHelperH264* stamps, HRESULT* phr)
    : m_packetizer(static_cast<int>(ConfigurationOrOff(rtp).maxPacketLength), ConfigurationOrOff(rtp).payloadType,
                   ConfigurationOrOff(rtp).ssrc),
      m_pStamps(stamps) {
    HRESULT hr = S_OK;
    const RtpConfiguration configuration = ConfigurationOrOff(rtp);
    if (configuration.enabled) {
        m_mode = kRtp;
        // Every packet is written into this buffer: without it there is no RTP output.
        if (configuration.maxPacketLength > static_cast<DWORD>(INT_MAX)) {
            hr = E_INVALIDARG;
        } else {
            m_maxPacketLength = static_cast<int>(configuration.maxPacketLength);
            if (!m_packet.Reserve(m_maxPacketLength)) hr = E_OUTOFMEMORY;
        }
    } else if (lengthPrefixes) {
        m_mode = kLengthPrefixes;
    }
    if (phr && FAILED(hr)) *phr = hr;
}

mfxStatus CH264BitstreamAdapter::Convert(mfxBitstream* bitstream, mfxU8** output, mfxU32* outputLength,
                                         bool firstCall) {
    // Pass-through leaves both output arguments alone: the result is the bitstream's own Data and
    // DataLength.
    if (m_mode == kPassThrough) return MFX_ERR_NONE;
    if (!output || !outputLength) return MFX_ERR_NOT_ENOUGH_BUFFER;
    // The mode is kRtp even when the constructor could not reserve the buffer, so the check is
    // repeated here before anything is written to it.
    if (m_mode == kRtp && (m_packet.Capacity() < m_maxPacketLength || !m_packet.Data()))
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    int startCodeLength = 0;
    if (firstCall) {
        m_pCursor = nullptr;
        m_remaining = 0;
        if (!IsUsable(bitstream) || bitstream->DataLength < kMinimumDataLength) return MFX_ERR_NOT_ENOUGH_BUFFER;
        BYTE* data = bitstream->Data;
        const int length = static_cast<int>(bitstream->DataLength);
        BYTE* first = FindNextNalUnit(data, length);
        // Bytes without a start code are no access unit: delivering them as
        // length-prefixed units or as a packet would hand on garbage.
        if (!first) return MFX_ERR_NOT_ENOUGH_BUFFER;
        startCodeLength = StartCodeLengthAt(data);
        m_pCursor = first - startCodeLength;
        // With 00 00 00 01 67 at the front of 100 bytes, first is at offset 4, so the cursor goes
        // back to 0 and 100 - 4 + 4 = 100 bytes remain.
        m_remaining = length - static_cast<int>(first - data) + startCodeLength;
        if (m_mode == kRtp) m_packetizer.MarkNewFrame();
    } else if (m_mode == kRtp) {
        if (m_packetizer.HasPending()) {
            int packetLength = 0;
            // The rest of a split NAL unit goes out before a new unit is started. The cursor moved
            // past that unit when its first fragment was made, so a null cursor means it is the
            // last of the access unit.
            m_packetizer.NextFragment(m_packet.Data(), &packetLength, m_pCursor == nullptr);
            *output = m_packet.Data();
            *outputLength = static_cast<mfxU32>(packetLength);
            return m_pCursor || m_packetizer.HasPending() ? MFX_TASK_WORKING : MFX_ERR_NONE;
        }
        // The start code's length is not kept between calls. It can be read again because RTP mode
        // leaves the bitstream unaltered.
        if (m_pCursor) startCodeLength = StartCodeLengthAt(m_pCursor);
    }
    if (!m_pCursor) {
        if (m_mode == kRtp) *outputLength = 0;  // no packet this time
        return MFX_ERR_NONE;
    }
    return ConvertUnits(bitstream, output, outputLength, startCodeLength);
}

mfxStatus CH264BitstreamAdapter::ConvertUnits(mfxBitstream* bitstream, mfxU8** output, mfxU32* outputLength,
                                              int startCodeLength) {
    int L = startCodeLength;
    bool wrotePacket = false;
    while (m_pCursor) {
        BYTE* next = nullptr;
        int nextStartCodeLength = 0;
        // Assume first that the unit runs to the end, then shorten it if another start code
        // follows. For 00 00 00 01 67 42 00 00 01 68, L is 4 and size 6; q is at offset 9 and
        // q[-4] is 42, so next is at offset 6 and size becomes 6 - 4 = 2.
        int size = m_remaining - L;
        BYTE* q = size > 0 ? FindNextNalUnit(m_pCursor + L, size) : nullptr;
        if (q) {
            // q lies at least three bytes behind the current unit's header.
            nextStartCodeLength = q[-4] == 0 ? 4 : 3;
            next = q - nextStartCodeLength;
            size = static_cast<int>(next - m_pCursor) - L;
        }
        if (size < 0) size = 0;

        if (m_mode == kLengthPrefixes) {
            if (L == 3) {
                // One more byte for the length field, inside MaxLength only.
                if (bitstream->DataLength >= bitstream->MaxLength) {
                    m_pCursor = nullptr;
                    return MFX_ERR_NOT_ENOUGH_BUFFER;
                }
                // Taken before DataLength grows. Moving the tail by one turns 00 00 01 65 88 into
                // a 4-byte slot followed by 65 88, and DataLength goes from 5 to 6.
                BYTE* end = bitstream->Data + bitstream->DataLength;
                memmove(m_pCursor + 4, m_pCursor + 3, static_cast<size_t>(end - (m_pCursor + 3)));
                ++bitstream->DataLength;
                ++m_remaining;
                // The next start code moved along with the tail; size stays right, as it does not
                // count the start code.
                if (next) ++next;
            }
            WriteBigEndian32(m_pCursor, size);
            if (!next) {
                *output = bitstream->Data;
                *outputLength = static_cast<mfxU32>(m_pCursor - bitstream->Data) + 4 + static_cast<mfxU32>(size);
                m_pCursor = nullptr;
                return MFX_ERR_NONE;
            }
        } else {
            *output = m_packet.Data();
            int packetLength = 0;
            const int r = m_packetizer.PacketizeNal(m_pCursor + L, size, m_packet.Data(), &packetLength, !next);
            if (r == RTP_NAL_INVALID) {
                m_pCursor = nullptr;
                return MFX_ERR_UNKNOWN;
            }
            if (r != RTP_NAL_DROPPED) {
                *outputLength = static_cast<mfxU32>(packetLength);
                wrotePacket = true;
            }
            m_remaining = next ? m_remaining - static_cast<int>(next - m_pCursor) : 0;
            m_pCursor = next;
            L = nextStartCodeLength;
            // One packet per call. A pending fragment keeps the caller coming back even after the
            // last unit; if the units still left are all dropped, the final call reports length 0.
            if (wrotePacket) return m_remaining != 0 || r == RTP_FRAGMENT_PENDING ? MFX_TASK_WORKING : MFX_ERR_NONE;
            continue;
        }
        m_remaining -= static_cast<int>(next - m_pCursor);
        m_pCursor = next;
        L = nextStartCodeLength;
    }
    // Only dropped units were left: this call has no packet to deliver.
    *outputLength = 0;
    return MFX_ERR_NONE;
}

bool CH264BitstreamAdapter::IsKeyFrame(const mfxBitstream* bitstream) {
    // The scan looks for start codes, so in length-prefix mode it has to run before Convert
    // overwrites them. Types other than 1, 5 and 7 are passed over, and data that ends without one
    // of these is no key frame.
    if (!IsUsable(bitstream) || bitstream->DataLength < 1) return false;
    const BYTE* p = bitstream->Data;
    const BYTE* end = p + bitstream->DataLength;
    while (p < end) {
        const BYTE* q = FindNextNalUnit(p, static_cast<int>(end - p));
        if (!q) return false;
        const BYTE type = q[0] & 0x1F;
        if (type == kNalTypeSlice) return false;
        if (type == kNalTypeIdrSlice || type == kNalTypeSps) return true;
        p = q + 1;
    }
    return false;
}

void CH264BitstreamAdapter::OnSampleTime(mfxBitstream* bitstream, LONGLONG sampleTime) {
    if (!m_pStamps || !m_pStamps->m_bEnable) return;
    // The helper gets the time even when the bitstream turns out unusable. The stamp can change
    // DataLength, so it has to go in before the first Convert of the access unit, which takes that
    // length into m_remaining.
    m_pStamps->OnSampleTime(sampleTime);
    if (!IsUsable(bitstream)) return;
    int length = static_cast<int>(bitstream->DataLength);
    // A unit that cannot take the stamp goes unstamped.
    if (SUCCEEDED(m_pStamps->InsertTimeStampIfEnabled(bitstream->Data, static_cast<int>(bitstream->MaxLength),
                                                      &length)) &&
        length >= 0 && static_cast<mfxU32>(length) <= bitstream->MaxLength)
        bitstream->DataLength = static_cast<mfxU32>(length);
}

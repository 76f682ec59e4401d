#pragma once
// The Quick Sync engine's H.264 output adapter: leaves the Annex B access unit
// as it is, rewrites its start codes into 4-byte big-endian lengths in place,
// or cuts it into RTP packets one per call. DataOffset must be 0: the access
// unit begins at Data.

#include "BitstreamAdapter.h"
#include "Buffer.h"
#include "PrecisionTimeStampHelperH264.h"
#include "RtpPacketizer.h"

// The engine's RTP settings, in this order.
struct RtpConfiguration {
    DWORD enabled;  // nonzero: RTP packets
    DWORD maxPacketLength;
    DWORD payloadType;
    DWORD ssrc;
};

class CH264BitstreamAdapter : public CBitstreamAdapter {
public:
    enum Mode { kPassThrough = 0, kLengthPrefixes = 1, kRtp = 2 };

    // RTP wins over length prefixes. stamps (not owned) may be null. *phr gets
    // E_OUTOFMEMORY when the packet buffer cannot be reserved, E_INVALIDARG
    // for a maximum packet length above 2^31 - 1; the adapter is then unusable.
    CH264BitstreamAdapter(BOOL lengthPrefixes, const RtpConfiguration* rtp, CPrecisionTimeStampHelperH264* stamps,
                          HRESULT* phr);
    CH264BitstreamAdapter(const CH264BitstreamAdapter&) = delete;
    CH264BitstreamAdapter& operator=(const CH264BitstreamAdapter&) = delete;

    // MFX_ERR_NONE: the last (or only) piece; MFX_TASK_WORKING: more follow;
    // MFX_ERR_NOT_ENOUGH_BUFFER: no, too little or malformed data, or no room
    // to grow; MFX_ERR_UNKNOWN: the packetizer refused a NAL unit.
    mfxStatus Convert(mfxBitstream* bitstream, mfxU8** output, mfxU32* outputLength, bool firstCall) override;
    // An IDR slice or an SPS before any non-IDR slice.
    bool IsKeyFrame(const mfxBitstream* bitstream) override;
    void OnSampleTime(mfxBitstream* bitstream, LONGLONG sampleTime) override;

    Mode GetMode() const { return m_mode; }

private:
    mfxStatus ConvertUnits(mfxBitstream* bitstream, mfxU8** output, mfxU32* outputLength, int startCodeLength);

    Mode m_mode = kPassThrough;
    RtpPacketizer m_packetizer;
    CBuffer m_packet;
    int m_maxPacketLength = 0;
    CPrecisionTimeStampHelperH264* m_pStamps;
    BYTE* m_pCursor = nullptr;  // the start code of the next unit; null when the unit is done
    int m_remaining = 0;        // bytes from the cursor to the end of the data
};

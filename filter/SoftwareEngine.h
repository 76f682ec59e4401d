#pragma once
// The software encoder as the engine frame holds it: the encoder object, its
// parameter record (filled from the settings record), the work picture the
// input is converted into, and the buffer each access unit comes out in.

#include <windows.h>

#include "H264EncoderSettings.h"
#include "sequence/H264EncoderParams.h"
#include "sequence/H264VideoEncoder.h"
#include "sequence/MediaData.h"

// A byte buffer from the 32-byte aligned allocator.
class cBuffer {
public:
    cBuffer() = default;
    virtual ~cBuffer();
    cBuffer(const cBuffer&) = delete;
    cBuffer& operator=(const cBuffer&) = delete;
    // 0, -998 for a negative size, -881 when the memory cannot be had.
    virtual int Alloc(int size);
    virtual int Free();

    BYTE* m_pData = nullptr;
    int m_iSize = 0;
};

// A planar 4:2:0 picture: Y, then U, then V, without gaps.
class cYUVBuf : public cBuffer {
public:
    int Free() override;

    int m_iWidth = 0;
    int m_iHeight = 0;
    BYTE* m_pY = nullptr;
    BYTE* m_pU = nullptr;
    BYTE* m_pV = nullptr;
};

class SoftwareEngine {
public:
    // Chooses the processor variant of the video primitives.
    SoftwareEngine();
    ~SoftwareEngine();
    SoftwareEngine(const SoftwareEngine&) = delete;
    SoftwareEngine& operator=(const SoftwareEngine&) = delete;

    // Builds the encoder from the settings; 0, or the software encoder's
    // status (-998 when an object cannot be made or the picture is above
    // 4096 x 4096, -881 when a buffer cannot be had). With HeaderOnly the
    // engine only makes sequence headers: no work picture.
    int Init(const H264EncoderSettings& settings);
    // Releases everything; 0.
    int Close();
    // The work picture of w x h; -998 above 4096, -881 without memory.
    int AllocWorkBuffer(int w, int h);
    // The system's defaults of every parameter the engine sets.
    int SetDefaultParams();
    // The settings mapped onto the parameters, with the rules of the device
    // and RTP output formats.
    int ApplySettings(const H264EncoderSettings& settings);

    // Both the encoder object and its parameter record exist.
    bool IsBuilt() const { return m_pEncoder && m_pParams; }

    SWE::H264VideoEncoder* m_pEncoder = nullptr;
    SWE::H264EncoderParams* m_pParams = nullptr;
    cYUVBuf m_workPicture;
    SWE::VideoData m_inputPicture;  // the work picture as the encoder reads it
    cBuffer m_outputBuffer;
    SWE::MediaData m_output;        // one access unit at a time
    BYTE m_bReady = 0;
};

/*
 * Builds and tears down the software encoder together with the memory it works on. Init creates
 * the encoder and its parameters, lets the encoder settle the aligned picture size, and then sizes
 * the work picture and output buffer from it. The input picture and output object only point into
 * those buffers, so the buffers must outlive their use.
 */
#include "SoftwareEngine.h"

#include <new>

#include "base/SweStatus.h"
#include "block/memory/Memory.h"
#include "dispatch/CpuDispatch.h"

namespace {

const int kStatusNoObject = SWE::SWE_NOT_INITIALIZED;  // -998
const int kStatusNoMemory = SWE::SWE_NO_MEMORY;        // -881
const int kLargestPicture = 4096;
const int kHeaderBufferBytes = 1024;
// Beyond two bytes a pixel, room for the parameter sets, RTP headers and a
// precision time stamp on the smallest pictures.
const int kOutputMarginBytes = 4096;

}  // namespace

cBuffer::~cBuffer() { cBuffer::Free(); }

// A negative size is refused before the old buffer is touched, but a failed allocation has already
// lost it. Free is virtual, so on a cYUVBuf this also clears the dimensions and plane pointers.
int cBuffer::Alloc(int size) {
    if (size < 0) return kStatusNoObject;
    Free();
    m_pData = static_cast<BYTE*>(AllocAligned(size));
    if (!m_pData) return kStatusNoMemory;
    m_iSize = size;
    return 0;
}

int cBuffer::Free() {
    FreeAligned(m_pData);
    m_pData = nullptr;
    m_iSize = 0;
    return 0;
}

int cYUVBuf::Free() {
    cBuffer::Free();
    m_iWidth = m_iHeight = 0;
    m_pY = m_pU = m_pV = nullptr;
    return 0;
}

SoftwareEngine::SoftwareEngine() { InitCpuDispatch(); }

SoftwareEngine::~SoftwareEngine() { Close(); }

int SoftwareEngine::AllocWorkBuffer(int w, int h) {
    if (w > kLargestPicture || h > kLargestPicture || w < 0 || h < 0) return kStatusNoObject;
    m_workPicture.Free();
    const int luma = w * h;
    if (m_workPicture.Alloc(luma * 3 / 2) != 0) return kStatusNoMemory;
    // Set only after Alloc, which resets these fields. For 640 x 480, luma is 307200 bytes, U
    // starts at 307200, V at 384000, and the total is 460800.
    m_workPicture.m_iWidth = w;
    m_workPicture.m_iHeight = h;
    m_workPicture.m_pY = m_workPicture.m_pData;
    m_workPicture.m_pU = m_workPicture.m_pData + luma;
    m_workPicture.m_pV = m_workPicture.m_pData + luma + luma / 4;
    return 0;
}

int SoftwareEngine::Init(const H264EncoderSettings& settings) {
    delete m_pEncoder;
    m_pEncoder = SWE::CreateH264VideoEncoder();
    if (!m_pEncoder) return kStatusNoObject;
    delete m_pParams;
    m_pParams = new (std::nothrow) SWE::H264EncoderParams();
    if (!m_pParams) return kStatusNoObject;
    SetDefaultParams();
    ApplySettings(settings);
    int status = m_pEncoder->Init(m_pParams);
    if (status != 0) return status;
    status = m_pEncoder->GetInfo(m_pParams);
    if (status != 0) return status;

    int outputBytes = kHeaderBufferBytes;
    if (!settings.HeaderOnly) {
        // Read only after Init and GetInfo have run on the record; the buffers follow the aligned
        // size, not the one in the settings.
        const int w = m_pParams->aligned_width, h = m_pParams->aligned_height;
        status = AllocWorkBuffer(w, h);
        if (status != 0) return status;
        m_inputPicture.SetInfo(w, h, 0);
        m_inputPicture.m_Pitches[0] = w;
        m_inputPicture.m_Pitches[1] = m_inputPicture.m_Pitches[2] = w / 2;
        m_inputPicture.SetBufferPointer(m_workPicture.m_pData, static_cast<uint32_t>(m_workPicture.m_iSize));
        // For 640 x 480 this gives 614400 + 4096 = 618496 bytes.
        outputBytes = w * h * 2 + kOutputMarginBytes;
    }
    status = m_outputBuffer.Alloc(outputBytes);
    if (status != 0) return status;
    m_output.SetBufferPointer(m_outputBuffer.m_pData, static_cast<uint32_t>(m_outputBuffer.m_iSize));
    m_output.SetDataSize(0);
    // Set last, so a first Init that fails leaves it 0, and EndOfStream then releases its frames
    // instead of draining.
    m_bReady = 1;
    return 0;
}

int SoftwareEngine::Close() {
    m_bReady = 0;
    // Both objects let go of their pointers before the memory behind them is freed. Nulling the
    // deleted pointers lets the destructor call Close again after an explicit one.
    m_inputPicture.SetBufferPointer(nullptr, 0);
    m_output.SetBufferPointer(nullptr, 0);
    m_workPicture.Free();
    m_outputBuffer.Free();
    delete m_pEncoder;
    m_pEncoder = nullptr;
    delete m_pParams;
    m_pParams = nullptr;
    return 0;
}

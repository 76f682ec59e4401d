// The NVCUVENC engine: construction, the encoder's states, start and stop,
// the input side, end of stream and flushes.

#include "CudaH264Encoder.h"

#include <vfwmsgs.h>

#include <cstring>
#include <new>

#include "Trace.h"
#include "TraceTexts.h"

CCUDAH264Encoder::CCUDAH264Encoder(CVirtualEncoder* owner, HRESULT* phr) : CCUDAUtils(phr), m_pOwner(owner) {
    HRESULT local = S_OK;
    if (!phr) phr = &local;
    memset(&m_GpuRecord, 0, sizeof(m_GpuRecord));
    memset(&m_Params, 0, sizeof(m_Params));
    memset(&m_FrameParams, 0, sizeof(m_FrameParams));

    // A library that cannot be bound answers 0xC06D007E here.
    NVEncoder encoder = nullptr;
    HRESULT hr = NVCreateEncoder(&encoder);
    if (SUCCEEDED(hr) && !encoder) hr = E_FAIL;
    if (FAILED(hr)) {
        Trace("\nCUDAH264Encoder::CCUDAH264Encoder: NVCreateEncoder failed %s!", GetErrorTextIfTracing(hr));
        *phr = hr;
        return;
    }
    m_hEncoder = encoder;
    SetDefaultParams();
    hr = InitCodec();
    if (FAILED(hr)) *phr = hr;
}

CCUDAH264Encoder::~CCUDAH264Encoder() {
    CAutoLock control(&m_ControlSection);
    DetachAndDestroyEncoder(FALSE);
    if (m_pOutputSample) m_pOutputSample->Release();
    m_pOutputSample = nullptr;
    delete m_pRtpPacketizer;
    m_pRtpPacketizer = nullptr;
}

HRESULT CCUDAH264Encoder::InitCodec() {
    const HRESULT hr = NVSetCodec(m_hEncoder, NV_CODEC_TYPE_H264);
    if (FAILED(hr)) {
        Trace("\nCCUDAH264Encoder: NVSetCodec(NV_CODEC_TYPE_H264) failed %s", GetErrorTextIfTracing(hr));
        return hr;
    }
    return CalculateSelectedGPU();
}

void CCUDAH264Encoder::DetachAndDestroyEncoder(BOOL holdsLockExclusive) {
    // Detached under the exclusive hold: from here on the streaming side
    // and the callbacks see state 0 and no encoder, and touch nothing.
    NVEncoder encoder = nullptr;
    IMediaSample* sampleInLibrary = nullptr;
    {
        CSharedLockGuard exclusive(holdsLockExclusive ? nullptr : &m_Lock, TRUE);
        encoder = m_hEncoder;
        m_hEncoder = nullptr;
        m_nState = 0;
        m_pAcquiredBuffer = nullptr;
        sampleInLibrary = m_pSampleInLibrary;
        m_pSampleInLibrary = nullptr;
    }
    if (encoder) {
        // The library may wait for its callback threads, which need the lock
        // shared: nothing is held while it goes.
        if (holdsLockExclusive) m_Lock.ReleaseExclusive();
        NVDestroyEncoder(encoder);
        if (holdsLockExclusive) m_Lock.AcquireExclusive();
    }
    // The callback threads have ended: nothing writes into its buffer now.
    if (sampleInLibrary) sampleInLibrary->Release();
}

HRESULT CCUDAH264Encoder::RecreateEncoder(BOOL holdsLockExclusive) {
    DetachAndDestroyEncoder(holdsLockExclusive);
    NVEncoder encoder = nullptr;
    HRESULT hr = NVCreateEncoder(&encoder);
    if (SUCCEEDED(hr) && !encoder) hr = E_FAIL;
    if (FAILED(hr)) return hr;
    m_hEncoder = encoder;
    return InitCodec();
}

HRESULT CCUDAH264Encoder::CreateHardwareEncoder() {
    if (!m_hEncoder) return E_POINTER;
    const NvcuvencCallbacks callbacks = {&CCUDAH264Encoder::AcquireBitstreamCallback,
                                         &CCUDAH264Encoder::ReleaseBitstreamCallback,
                                         &CCUDAH264Encoder::BeginFrameCallback, &CCUDAH264Encoder::EndFrameCallback};
    // Without its callbacks the hardware encoder's output would go nowhere.
    HRESULT hr = NVRegisterCB(m_hEncoder, callbacks, this);
    if (SUCCEEDED(hr)) hr = NVCreateHWEncoder(m_hEncoder);
    if (FAILED(hr)) {
        Trace("\nH264.CreateHardwareEncoder: NVCreateHWEncoder failed %s", GetErrorTextIfTracing(hr));
        return E_CUDA_FAILED_CREATE_HWENCODER;
    }
    m_nState = 2;
    return S_OK;
}

HRESULT CCUDAH264Encoder::ChangeState(int target, BOOL rebuild) {
    if (m_nState == target) return S_OK;
    if (target > m_nState) {
        if (m_nState == 0) {
            const HRESULT hr = SetParams(FALSE);
            if (FAILED(hr)) return hr;
        }
        if (m_nState < 2 && target >= 2) return CreateHardwareEncoder();
        return S_OK;
    }
    if (rebuild && m_nState == 2) return RecreateEncoder(FALSE);
    return S_OK;
}

HRESULT CCUDAH264Encoder::StartStreaming() {
    CAutoLock control(&m_ControlSection);
    CSharedLockGuard exclusive(&m_Lock, TRUE);
    HRESULT hr = S_OK;
    if (m_nDesiredGPU == -1 && m_GpuRecord.gpuCount >= 2) {
        hr = CalculateSelectedGPU();
        if (FAILED(hr)) return hr;
        Trace("\nCUDAH264Encoder.StartStreaming(%03X): AutoSelected CUDA device %d",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pOwner) & 0xFFF), m_nSelectedGPU);
    }
    hr = SetParams(TRUE);  // rebuilds an encoder that has a hardware encoder
    if (FAILED(hr)) return hr;
    hr = CreateHardwareEncoder();
    if (FAILED(hr)) return hr;

    m_RateConverterDriver.Init(&CCUDAH264Encoder::EncodeCallback, this);
    float frameRate = m_Params.settingsFrameRate;
    m_RateConverterDriver.m_rateConverter.SetRate(&frameRate,
                                                  m_RateConverterDriver.m_rateConverter.m_rtInputFrameDuration);

    delete m_pRtpPacketizer;
    m_pRtpPacketizer = nullptr;
    if (m_Params.rtpMode) {
        const LONGLONG bytes = static_cast<LONGLONG>(m_FrameParams.width) * m_FrameParams.height * 3;
        if (bytes <= 0 || bytes > 0x7FFFFFFF || !m_RtpBuffer.Reserve(static_cast<int>(bytes))) return E_OUTOFMEMORY;
        m_pRtpPacketizer = new (std::nothrow) RtpPacketizer(
            m_Params.maxRtpPacketLength, static_cast<DWORD>(m_Params.rtpPayloadType), static_cast<DWORD>(m_Params.rtpSsrc));
        if (!m_pRtpPacketizer) return E_OUTOFMEMORY;
    }
    m_nLastFrameNumber = -1;
    m_hrPending = S_OK;
    m_bFlushing = 0;
    m_pAcquiredBuffer = nullptr;
    m_nAcquiredSize = 0;
    m_nState = 3;
    return S_OK;
}

void CCUDAH264Encoder::StopStreaming() {
    CAutoLock control(&m_ControlSection);
    CSharedLockGuard exclusive(&m_Lock, TRUE);
    // A buffer the library acquired and has not released may be being
    // written by its callback thread right now (the write itself holds no
    // lock): it is kept until the encoder is destroyed, which waits for that
    // thread. The next start rebuilds the encoder.
    const bool bufferInLibrary = m_pAcquiredBuffer != nullptr;
    if (m_Params.rtpMode && !bufferInLibrary) m_RtpBuffer.FreeData();
    delete m_pRtpPacketizer;
    m_pRtpPacketizer = nullptr;
    if (m_pOutputSample && bufferInLibrary && !m_Params.rtpMode) {
        m_pSampleInLibrary = m_pOutputSample;
    } else if (m_pOutputSample) {
        m_pOutputSample->Release();
    }
    m_pOutputSample = nullptr;
    m_pAcquiredBuffer = nullptr;
    if (m_nState == 3) m_nState = 2;
}

HRESULT CCUDAH264Encoder::Receive(IMediaSample* sample) {
    if (m_bFlushing) return S_FALSE;
    if (m_nState != 3) return VFW_E_WRONG_STATE;
    const HRESULT hr = m_RateConverterDriver.ProcessSample(sample);
    if (FAILED(hr)) return hr;
    // A delivery that failed or was refused on a callback thread.
    return m_hrPending;
}

HRESULT __stdcall CCUDAH264Encoder::EncodeCallback(IMediaSample* sample, LONG, TimeStampEntry*, void* context) {
    if (!context) return E_POINTER;
    return static_cast<CCUDAH264Encoder*>(context)->EncodeFrame(sample);
}

HRESULT CCUDAH264Encoder::EncodeFrame(IMediaSample* sample) {
    const HRESULT pending = m_hrPending;
    if (FAILED(pending)) return pending;
    CSharedLockGuard shared(&m_Lock, FALSE);
    if (m_nState != 3 || !m_hEncoder) return m_bFlushing ? S_FALSE : VFW_E_WRONG_STATE;
    BYTE* picture = nullptr;
    HRESULT hr = sample->GetPointer(&picture);
    if (FAILED(hr)) return hr;
    if (!picture) return E_POINTER;
    // The library reads a whole picture of the input type from the pointer.
    const LONGLONG needed = PictureBytes();
    if (sample->GetActualDataLength() < needed) {
        Trace("\nCUDAH264Encoder.EncodeFrame: the sample holds %ld bytes, a %dx%d picture needs %lld",
              static_cast<long>(sample->GetActualDataLength()), m_FrameParams.width, m_FrameParams.height, needed);
        return VFW_E_BUFFER_UNDERFLOW;
    }
    NvcuvencFrameParams frame = m_FrameParams;
    frame.picture = picture;
    // The library has read the picture when this returns.
    return NVEncodeFrame(m_hEncoder, &frame, 0, nullptr);
}

HRESULT CCUDAH264Encoder::EndOfStream() {
    // Held shared, so that no rebuild destroys the encoder under the drain;
    // the library delivers every pending access unit before it returns.
    CSharedLockGuard shared(&m_Lock, FALSE);
    if (m_nState != 3 || !m_hEncoder) return S_OK;
    NvcuvencFrameParams frame = m_FrameParams;
    frame.lastFrame = 1;
    frame.picture = nullptr;
    return NVEncodeFrame(m_hEncoder, &frame, 0, nullptr);
}

HRESULT CCUDAH264Encoder::BeginFlush() {
    m_bFlushing = 1;
    CAutoLock control(&m_ControlSection);
    // Frames went to the encoder since the start: a restart rebuilds the
    // encoder and so drops what it holds (and clears the flag).
    if (m_nState == 3 && !m_RateConverterDriver.m_timeStamps.m_bFresh) {
        StopStreaming();
        return StartStreaming();
    }
    return S_OK;
}

HRESULT CCUDAH264Encoder::EndFlush() {
    m_bFlushing = 0;
    return S_OK;
}

HRESULT CCUDAH264Encoder::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    m_hrPending = S_OK;
    m_bFlushing = 0;
    return S_OK;
}

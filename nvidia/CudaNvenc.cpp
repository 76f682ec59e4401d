// The NVENC engine: construction, the encoder's states, the buffer pairs,
// start and stop, the input side and end of stream.

#include "CudaNvenc.h"

#include <vfwmsgs.h>

#include <cstring>
#include <new>

#include "MediaTypeUtilities.h"
#include "Planes.h"
#include "Trace.h"
#include "TraceTexts.h"
#include "nvidia/CudaDriverApi.h"

CUDANvenc::CUDANvenc(CVirtualEncoder* owner, HRESULT* phr) : CCUDAInfo(phr), CAMThread(nullptr), m_pOwner(owner) {
    HRESULT local = S_OK;
    // The base class has already run with the caller's pointer; the local only lets the code below
    // write without null checks.
    if (!phr) phr = &local;
    memset(&m_Config, 0, sizeof(m_Config));
    memset(&m_AppliedConfig, 0, sizeof(m_AppliedConfig));
    memset(m_EncodeIoBuffers, 0, sizeof(m_EncodeIoBuffers));
    memset(&m_stEOSOutputBfr, 0, sizeof(m_stEOSOutputBfr));
    // Auto-reset and initially unset: each signal releases one wait and is then gone.
    m_hFrameEncodedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hFrameEncodedEvent && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;

    // The order is fixed: the device and its context first, then the wrapper object, then the
    // session that InitNvEnc opens.
    if (InitCuda(m_nSelectedGPU) != 0) {
        *phr = E_FAIL;
        return;
    }
    m_pNvHWEncoder = new (std::nothrow) CNvHWEncoder;
    if (!m_pNvHWEncoder) {
        if (SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
        return;
    }
    const HRESULT hr = InitNvEnc();
    // An earlier failure is kept, so the caller sees the first cause and not a consequence of it.
    if (FAILED(hr) && SUCCEEDED(*phr)) *phr = hr;
}

// Teardown runs from the dependent parts to what they depend on: the encoder with its buffers,
// then the CUDA context under it, then the worker thread, and last the event and semaphore shared
// between the threads.
CUDANvenc::~CUDANvenc() {
    // The filter stops the engine first; a running one is stopped here.
    if (m_nState == 3) StopStreaming();
    if (m_pNvHWEncoder) {
        DeinitEncoder();
        delete m_pNvHWEncoder;
        m_pNvHWEncoder = nullptr;
    }
    if (m_cuContext) {
        const CUresult result = cuCtxDestroy_v2(m_cuContext);
        if (result != CUDA_SUCCESS) Trace("cuCtxDestroy error:0x%x\n", static_cast<unsigned>(result));
        m_cuContext = nullptr;
    }
    if (m_pOutputSample) m_pOutputSample->Release();
    m_pOutputSample = nullptr;
    delete m_pRtpPacketizer;
    m_pRtpPacketizer = nullptr;
    if (ThreadExists()) {
        CallWorker(kRequestEnd);
        // The thread still runs after its reply (it leaves the reply's lock
        // and its COM apartment): it must be gone before this object is.
        if (HANDLE thread = TakeThreadHandle()) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
    if (m_hFrameEncodedEvent) CloseHandle(m_hFrameEncodedEvent);
    if (m_hFreeBufferSemaphore) CloseHandle(m_hFreeBufferSemaphore);
}

HRESULT CUDANvenc::CheckInputType(const AM_MEDIA_TYPE* mediaType) {
    if (!mediaType || mediaType->majortype != MEDIATYPE_Video) return E_INVALIDARG;
    // The accepted layouts must match the switch in OnEncodeSample. A subtype added only here
    // would land in its default case and be read as I420.
    switch (ClassifyInputSubtype(mediaType)) {
        case INPUT_SUBTYPE_NV12:
        case INPUT_SUBTYPE_YV12:
        case INPUT_SUBTYPE_I420:
        case INPUT_SUBTYPE_IYUV:
            return S_OK;
    }
    return VFW_E_INVALID_MEDIA_TYPE;
}

// Replaces the session but leaves the engine in state 0 without an initialised encoder; SetParams
// has to follow before frames can be encoded. The wrapper object is reused when it exists.
HRESULT CUDANvenc::RecreateEncoder(BOOL holdsLockExclusive) {
    if (m_pNvHWEncoder) {
        // A restart inside BeginFlush gives up its exclusive hold meanwhile.
        const bool release = holdsLockExclusive && m_bFlushing;
        if (release) m_Lock.ReleaseExclusive();
        DeinitEncoder();
        // Taken again before the state changes, so that the caller's guard finds the lock as it
        // left it.
        if (release) m_Lock.AcquireExclusive();
    }
    m_nState = 0;
    if (!m_pNvHWEncoder) m_pNvHWEncoder = new (std::nothrow) CNvHWEncoder;
    if (!m_pNvHWEncoder) return E_OUTOFMEMORY;
    return InitNvEnc();
}

// Must be called with m_pNvHWEncoder set. Pending work is flushed first, while its buffers and the
// end-of-stream event still exist; the buffers go next, while there is still a session to
// unregister them from; the encoder goes last.
void CUDANvenc::DeinitEncoder() {
    if (m_bFramesSubmitted) {
        m_pNvHWEncoder->FlushEncoder(m_stEOSOutputBfr.hOutputEvent);
        m_bFramesSubmitted = 0;
    }
    ReleaseIOBuffers();
    m_pNvHWEncoder->NvEncDestroyEncoder();
}

// Brings the encoder into line with m_Config. An encoder that already has this configuration is
// kept, and the state stays as it is, 2 or 3. A changed configuration costs a full teardown and a
// new session before CreateEncoder runs.
HRESULT CUDANvenc::SetParams(BOOL holdsLockExclusive) {
    if (m_nState == 2 || m_nState == 3) {
        if (m_Config == m_AppliedConfig) return S_OK;
        const HRESULT hr = RecreateEncoder(holdsLockExclusive);
        if (FAILED(hr)) {
            Trace("\nCUDAH264Encoder.SetParams: RecreateEncoder failed %s", GetErrorTextIfTracing(hr));
            return hr;
        }
    }
    if (!m_pNvHWEncoder) return E_UNEXPECTED;
    const NVENCSTATUS status = m_pNvHWEncoder->CreateEncoder(&m_Config);
    if (status != NV_ENC_SUCCESS) {
        Trace("\nCUDAH264Encoder.SetParams: m_pNvHWEncoder->CreateEncoder failed %x", static_cast<unsigned>(status));
        return E_FAIL;
    }
    m_nState = 2;
    // This copy is what the next call compares with, so it is taken only after the encoder
    // accepted the configuration.
    m_AppliedConfig = m_Config;
    return S_OK;
}

// Acts on two transitions only: up from state 0, which creates the encoder and ends in state 2,
// and down from state 2 when recreate is set. Other requests return S_OK and change nothing. State
// 3 is entered only through StartStreaming.
HRESULT CUDANvenc::ChangeState(int state, BOOL recreate) {
    if (state == m_nState) return S_OK;
    if (m_nState == 0 && state > m_nState) return SetParams(FALSE);
    if (m_nState == 2 && state < m_nState && recreate) return RecreateEncoder(FALSE);
    return S_OK;
}

// m_uEncodeBufferCount must be set beforehand and must not exceed the 32 records of
// m_EncodeIoBuffers. After a failure the pairs made so far stay in their records, where
// ReleaseIOBuffers finds them later.
HRESULT CUDANvenc::AllocateIOBuffers(uint32_t width, uint32_t height) {
    if (!m_EncodeBufferQueue.Initialize(m_EncodeIoBuffers, m_uEncodeBufferCount)) return E_OUTOFMEMORY;
    // Two bytes per pixel leave room above the raw picture: 1920x1088 gives 4,177,920 bytes,
    // against 3,133,440 for the same picture in NV12.
    const uint32_t bitstreamSize = width * height * 2;
    for (uint32_t i = 0; i < m_uEncodeBufferCount; ++i) {
        EncodeIoBuffer& record = m_EncodeIoBuffers[i];
        if (m_pNvHWEncoder->NvEncCreateInputBuffer(width, height, &record.input.inputSurface) != NV_ENC_SUCCESS)
            return E_OUTOFMEMORY;
        record.input.bufferFormat = NV_ENC_BUFFER_FORMAT_NV12_PL;
        record.input.width = width;
        record.input.height = height;
        if (m_pNvHWEncoder->NvEncCreateBitstreamBuffer(bitstreamSize, &record.output.bitstreamBuffer) != NV_ENC_SUCCESS)
            return E_OUTOFMEMORY;
        record.output.bitstreamBufferSize = bitstreamSize;
        if (m_pNvHWEncoder->NvEncRegisterAsyncEvent(&record.output.hOutputEvent) != NV_ENC_SUCCESS) return E_OUTOFMEMORY;
        record.output.waitForEvent = 1;
    }
    // The end-of-stream record has an event but no surface and no bitstream buffer.
    m_stEOSOutputBfr.endOfStream = 1;
    if (m_pNvHWEncoder->NvEncRegisterAsyncEvent(&m_stEOSOutputBfr.hOutputEvent) != NV_ENC_SUCCESS) return E_OUTOFMEMORY;
    return S_OK;
}

// May run at any time and more than once: null fields are skipped and each record is zeroed, so a
// second call finds nothing to free. The count must still be the one the records were allocated
// with.
void CUDANvenc::ReleaseIOBuffers() {
    for (uint32_t i = 0; i < m_uEncodeBufferCount; ++i) {
        EncodeIoBuffer& record = m_EncodeIoBuffers[i];
        if (m_pNvHWEncoder) {
            if (record.input.inputSurface) m_pNvHWEncoder->NvEncDestroyInputBuffer(record.input.inputSurface);
            if (record.output.bitstreamBuffer) m_pNvHWEncoder->NvEncDestroyBitstreamBuffer(record.output.bitstreamBuffer);
            if (record.output.hOutputEvent) m_pNvHWEncoder->NvEncUnregisterAsyncEvent(record.output.hOutputEvent);
        }
        // The handle is closed only after the encoder has been told to forget it.
        if (record.output.hOutputEvent) CloseHandle(record.output.hOutputEvent);
        memset(&record, 0, sizeof(record));
    }
    if (m_stEOSOutputBfr.hOutputEvent) {
        if (m_pNvHWEncoder) m_pNvHWEncoder->NvEncUnregisterAsyncEvent(m_stEOSOutputBfr.hOutputEvent);
        CloseHandle(m_stEOSOutputBfr.hOutputEvent);
    }
    memset(&m_stEOSOutputBfr, 0, sizeof(m_stEOSOutputBfr));
}

// Holds the exclusive lock for the whole start, so no frame can be in OnEncodeSample while the
// buffers, counters and packetizer are replaced. The encoder is settled first, then the buffers
// sized for it, then the counters and the semaphore, and the output thread is set running last.
HRESULT CUDANvenc::StartStreaming() {
    CAutoLock control(&m_ControlSection);
    CSharedLockGuard exclusive(&m_Lock, TRUE);
    HRESULT hr = S_OK;
    if (m_bDeviceChangePending) {
        // The device chosen while the engine ran.
        m_bDeviceChangePending = 0;
        hr = RecreateEncoder(TRUE);
        if (FAILED(hr)) return hr;
    } else if (m_nDesiredGPU == -1 && m_nGPUCount > 1) {
        // Runs at each start while no device was asked for and there are several, so the choice
        // can differ from one start to the next.
        hr = CalculateSelectedGPU();
        if (FAILED(hr)) return hr;
        Trace("\nCUDAH264Encoder.StartStreaming(%03X): AutoSelected CUDA device %d",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pOwner) & 0xFFF), m_nSelectedGPU);
        // A new device took the session with its old context: open one anew.
        if (m_pNvHWEncoder && !m_pNvHWEncoder->HasSession()) {
            hr = InitNvEnc();
            if (FAILED(hr)) return hr;
        }
    }
    // Also creates the encoder after the branches above, which at most leave an open session.
    hr = SetParams(TRUE);
    if (FAILED(hr)) return hr;

    // The converter hands its frames to EncodeCallback, with this engine as the context.
    m_RateConverterDriver.Init(&CUDANvenc::EncodeCallback, this);
    float frameRate = m_fFrameRate;
    m_RateConverterDriver.m_rateConverter.SetRate(&frameRate, m_RateConverterDriver.m_rateConverter.m_rtInputFrameDuration);

    // Must come before the count changes. If B-frames go from 2 to 0, the count falls from 6 to 4,
    // and releasing afterwards would miss the last two pairs.
    ReleaseIOBuffers();
    // Frames held back for B-frames keep their pairs until a later frame arrives, so there must be
    // more pairs than B-frames: 2 B-frames give 6 pairs.
    m_uEncodeBufferCount = static_cast<uint32_t>(m_Config.bFrames + 4);
    m_nPictureStructure = m_Config.pictureStructure;
    const uint32_t width = static_cast<uint32_t>(m_Config.width), height = static_cast<uint32_t>(m_Config.height);
    hr = AllocateIOBuffers(width, height);
    if (FAILED(hr)) return hr;

    delete m_pRtpPacketizer;
    m_pRtpPacketizer = nullptr;
    if (m_nRtpMode) {
        m_pRtpPacketizer = new (std::nothrow)
            RtpPacketizer(m_nMaxRtpPacketLength, static_cast<DWORD>(m_nRtpPayloadType), static_cast<DWORD>(m_nRtpSsrc));
        if (!m_RtpBuffer.Reserve(static_cast<int>(width * height * 3)) || !m_pRtpPacketizer) return E_OUTOFMEMORY;
    }

    m_nOutputFrame = -1;
    m_hrDelivery = S_OK;
    m_bFlushing = 0;
    m_bStopping = 0;
    m_bFramesSubmitted = 0;
    // Both counters restart together, because the output side matches time-stamp entries to frames
    // by number.
    m_nFramesIn = 0;
    m_nEntriesTaken = 0;
    m_CurrentTimes = TimeStampEntry();

    // Drops a signal left over from the previous run.
    ResetEvent(m_hFrameEncodedEvent);
    if (m_hFreeBufferSemaphore) CloseHandle(m_hFreeBufferSemaphore);
    // The count stands for the free pairs, and all are free now. A new semaphore is made because
    // the pair count may have changed and StopStreaming may have added an extra count to the old
    // one.
    m_hFreeBufferSemaphore = CreateSemaphoreW(nullptr, static_cast<LONG>(m_uEncodeBufferCount),
                                              static_cast<LONG>(m_uEncodeBufferCount), nullptr);
    Trace("\n  CUDA.CreateSemaphore(m_uEncodeBufferCount=%d)", static_cast<int>(m_uEncodeBufferCount));
    if (!m_hFreeBufferSemaphore) return E_OUTOFMEMORY;

    // The thread outlives a stop and waits for the next request, so it is created only once.
    if (!ThreadExists() && !Create()) return E_OUTOFMEMORY;
    CallWorker(kRequestRun);
    // Set only when all resources exist, since OnEncodeSample accepts frames on the strength of
    // state 3.
    m_nState = 3;
    return S_OK;
}

HRESULT CUDANvenc::StopStreaming() {
    // Wakes a streaming thread that waits for a free buffer pair (holding the
    // lock shared): it sees the flag and leaves.
    m_bStopping = 1;
    if (m_hFreeBufferSemaphore) ReleaseSemaphore(m_hFreeBufferSemaphore, 1, nullptr);
    // The output thread leaves its loop before the lock is taken: it holds
    // the lock shared while it delivers, so asking it while holding the lock
    // exclusively could wait for ever.
    if (ThreadExists()) CallWorker(kRequestLeave);

    CAutoLock control(&m_ControlSection);
    // Obtaining the exclusive hold means that any OnEncodeSample call in progress has returned, so
    // the objects below are no longer in use there.
    CSharedLockGuard exclusive(&m_Lock, TRUE);
    if (m_nRtpMode) {
        m_RtpBuffer.FreeData();
        delete m_pRtpPacketizer;
        m_pRtpPacketizer = nullptr;
    }
    if (m_pOutputSample) m_pOutputSample->Release();
    m_pOutputSample = nullptr;
    // The encoder itself stays, and the next start reuses it if the configuration is unchanged.
    if (m_nState == 3) m_nState = 2;
    if (m_bFramesSubmitted) {
        // Nobody waits for this end-of-stream picture.
        m_pNvHWEncoder->FlushEncoder(m_stEOSOutputBfr.hOutputEvent);
        // Cleared so that a later DeinitEncoder does not flush a second time.
        m_bFramesSubmitted = 0;
    }
    return S_OK;
}

HRESULT CUDANvenc::Receive(IMediaSample* sample) {
    if (m_bFlushing) return S_FALSE;
    // After a failed or refused delivery new input is refused at once.
    const HRESULT delivery = m_hrDelivery;
    if (delivery != S_OK) return delivery;
    const HRESULT hr = m_RateConverterDriver.ProcessSample(sample);
    // Read again because the delivery result can change while the sample is being processed; a
    // failure then reaches the host with this sample and not only with the next.
    return FAILED(hr) ? hr : static_cast<HRESULT>(m_hrDelivery);
}

HRESULT __stdcall CUDANvenc::EncodeCallback(IMediaSample* sample, LONG slotKind, TimeStampEntry*, void* context) {
    if (!context) return E_POINTER;
    if (slotKind == RATE_SLOT_NONE) return S_OK;
    CUDANvenc* engine = static_cast<CUDANvenc*>(context);
    // The driver pushed this frame's time-stamp entry just before.
    const uint32_t frameNumber = engine->m_nFramesIn++;
    // The number is used up even if the frame is refused. If frame 5 fails, the next one is still
    // 6, in step with its time-stamp entry.
    return engine->OnEncodeSample(sample, frameNumber);
}

// Makes a failed pair look like a finished one: the encoder would signal the pair's event, and a
// submission would set m_hFrameEncodedEvent. The flag is set before both, so a thread woken by
// either already sees it.
void CUDANvenc::AbandonRecord(EncodeIoBuffer* record) {
    // The output side takes the pair back with nothing to deliver.
    InterlockedExchange(&record->output.abandoned, 1);
    SetEvent(record->output.hOutputEvent);
    SetEvent(m_hFrameEncodedEvent);
}

// Takes one frame from the sample to the encoder: waits for a free pair, writes the picture into
// its surface as NV12 and submits it. The shared lock is held throughout, even during the wait,
// which is why StopStreaming has to wake that wait before it asks for the exclusive lock.
HRESULT CUDANvenc::OnEncodeSample(IMediaSample* sample, uint32_t frameNumber) {
    HRESULT hr = m_hrDelivery;
    if (hr != S_OK) return hr;
    if (m_bStopping) {
        Trace("\n  CUDANvenc::OnEncodeSample: Stopping... return VFW_E_STATE_CHANGED (1)");
        return m_pOwner->SetPendingError(VFW_E_STATE_CHANGED);
    }
    CSharedLockGuard shared(&m_Lock, FALSE);
    // A whole stop may have run since the look above. The flag is set before
    // the stop takes the lock and cleared only by the next start: under the
    // lock it tells a stopped engine from one that was never started.
    if (m_bStopping) {
        Trace("\n  CUDANvenc::OnEncodeSample: Stopped... return VFW_E_STATE_CHANGED");
        return m_pOwner->SetPendingError(VFW_E_STATE_CHANGED);
    }
    if (m_nState != 3 || !m_hFreeBufferSemaphore) return VFW_E_WRONG_STATE;
    // Takes one count for one pair and blocks the host's thread while all pairs are in use: with 6
    // pairs, a seventh frame waits until the output side frees one.
    if (WaitForSingleObject(m_hFreeBufferSemaphore, INFINITE) != WAIT_OBJECT_0) return E_UNEXPECTED;
    // The count may have come from StopStreaming and not from a free pair, so the flag is tested
    // before a pair is taken.
    if (m_bStopping) {
        Trace("\n- CUDANvenc::OnEncodeSample: Stopping... return VFW_E_STATE_CHANGED (2)");
        return m_pOwner->SetPendingError(VFW_E_STATE_CHANGED);
    }
    hr = m_hrDelivery;
    if (hr != S_OK) {
        // No pair was taken, so the count goes back.
        ReleaseSemaphore(m_hFreeBufferSemaphore, 1, nullptr);
        return hr;
    }
    EncodeIoBuffer* record = m_EncodeBufferQueue.GetAvailable();
    if (!record) {
        Trace("\n  CUDANvenc::OnEncodeSample: m_EncodeBufferQueue.GetAvailable returned NULL");
        return E_UNEXPECTED;
    }
    record->frameNumber = frameNumber;
    record->output.abandoned = 0;

    // From here on the pair is pending: every way out without a submission
    // abandons it, so that the output side does not wait for it for ever.
    BYTE* source = nullptr;
    if (FAILED(sample->GetPointer(&source)) || !source) {
        AbandonRecord(record);
        return E_POINTER;
    }
    const int width = m_Config.width, codedHeight = m_Config.height;
    // Measured with the source height, because the sample need not contain the extra lines of a
    // larger coded height: 1920x1080 needs 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
    const LONGLONG needed = static_cast<LONGLONG>(width) * m_nSourceHeight * 3 / 2;
    if (sample->GetActualDataLength() < needed) {
        Trace("\n  CUDANvenc::OnEncodeSample: the sample holds %ld bytes, a %dx%d picture needs %lld",
              static_cast<long>(sample->GetActualDataLength()), width, m_nSourceHeight, needed);
        AbandonRecord(record);
        return VFW_E_BUFFER_UNDERFLOW;
    }
    void* surface = nullptr;
    uint32_t pitch = 0;
    // The driver chooses the pitch, which can be larger than the width, so the copies below must
    // step through the surface by it.
    NVENCSTATUS status = m_pNvHWEncoder->NvEncLockInputBuffer(record->input.inputSurface, &surface, &pitch);
    if (status != NV_ENC_SUCCESS || !surface) {
        Trace("\n  CUDANvenc::OnEncodeSample: m_pNvHWEncoder->NvEncLockInputBuffer failed %d", status);
        AbandonRecord(record);
        return E_FAIL;
    }
    BYTE* destination = static_cast<BYTE*>(surface);
    const int destinationPitch = static_cast<int>(pitch);
    switch (m_nInputSubtype) {
        case INPUT_SUBTYPE_NV12:
            CopyNV12(source, destination, width, codedHeight, width, m_nSourceHeight, destinationPitch, codedHeight);
            break;
        case INPUT_SUBTYPE_YV12:
            ConvertYV12ToNV12(source, destination, width, codedHeight, width, m_nSourceHeight, destinationPitch,
                              codedHeight);
            break;
        // I420 and IYUV are the same layout, with U before V. YV12 stores V first and therefore
        // has its own case.
        default:
            ConvertI420ToNV12(source, destination, width, codedHeight, width, m_nSourceHeight, destinationPitch,
                              codedHeight);
            break;
    }
    // The surface must be unlocked before it is submitted for encoding.
    status = m_pNvHWEncoder->NvEncUnlockInputBuffer(record->input.inputSurface);
    if (status != NV_ENC_SUCCESS) {
        Trace("\n  CUDANvenc::OnEncodeSample: m_pNvHWEncoder->NvEncUnlockInputBuffer failed %d", status);
        AbandonRecord(record);
        return E_FAIL;
    }

    // The first frame after each start (or end of stream) is an IDR picture.
    EncodeFrameCommand command = {};
    command.forceIdr = 1;
    status = m_pNvHWEncoder->EncodeFrame(record, m_bFramesSubmitted ? nullptr : &command, static_cast<uint32_t>(width),
                                         static_cast<uint32_t>(codedHeight), m_nPictureStructure);
    if (status != NV_ENC_SUCCESS) {
        // A lost frame is a failure, not a silent success.
        Trace("\n  CUDANvenc::OnEncodeSample: m_pNvHWEncoder->EncodeFrame failed %d", status);
        AbandonRecord(record);
        return E_FAIL;
    }
    // Set only after a successful submission: if the first frame fails, the next one still carries
    // the IDR request.
    m_bFramesSubmitted = 1;
    SetEvent(m_hFrameEncodedEvent);
    return S_OK;
}

// Ends the stream and waits until the output side is done. The free-pair semaphore serves as the
// gauge: once all its counts have been taken here, no pair is pending any more.
NVENCSTATUS CUDANvenc::FlushEncoder() {
    // Nothing was submitted since the start or the last end of stream: there
    // is nothing to drain, and the end of stream goes on at once.
    if (!m_bFramesSubmitted || !m_pNvHWEncoder) return NV_ENC_SUCCESS;
    const NVENCSTATUS status = m_pNvHWEncoder->FlushEncoder(m_stEOSOutputBfr.hOutputEvent);
    if (status != NV_ENC_SUCCESS) return status;
    m_bFramesSubmitted = 0;
    SetEvent(m_hFrameEncodedEvent);

    // The order gives the results their meaning: 0 is a request to the output thread, which ends
    // the draining, 1 is a free pair, and 2 is the end-of-stream event. When several are
    // signalled, the lowest index wins.
    const HANDLE handles[3] = {GetRequestHandle(), m_hFreeBufferSemaphore, m_stEOSOutputBfr.hOutputEvent};
    LONG taken = 0;
    bool endOfStreamSeen = false;
    // One pass per pair. With 6 pairs and 2 still in the encoder, four passes succeed at once and
    // the other two wait for the output side.
    for (uint32_t pass = 0; pass < m_uEncodeBufferCount; ++pass) {
        DWORD result = WaitForMultipleObjects(2, handles, FALSE, m_FlushTimeouts.passMs);
        if (result == WAIT_TIMEOUT) {
            Trace("\n  CUDA.FlushEncoder: Warning! WaitForMultipleObjects returned WAIT_TIMEOUT. Set "
                  "m_hFrameEncodedEvent and try again");
            SetEvent(m_hFrameEncodedEvent);
            result = WaitForMultipleObjects(2, handles, FALSE, m_FlushTimeouts.retryMs);
            // Only this last attempt also looks at the end-of-stream event. With the default
            // timeouts a pass gives up after 3000 + 1000 + 1000 ms.
            if (result == WAIT_TIMEOUT) result = WaitForMultipleObjects(3, handles, FALSE, m_FlushTimeouts.retryMs);
        }
        if (result == WAIT_OBJECT_0 + 1) {
            ++taken;  // one more free pair held
            continue;
        }
        if (result == WAIT_OBJECT_0 + 2) {
            Trace("\n  CUDA.FlushEncoder: Warning! m_stEOSOutputBfr.hOutputEvent is set! Return");
            endOfStreamSeen = true;
        }
        break;
    }
    DWORD result = WAIT_OBJECT_0;
    if (!endOfStreamSeen) {
        Trace("\n  CUDA.FlushEncoder: + Wait(m_stEOSOutputBfr.hOutputEvent)");
        result = WaitForSingleObject(m_stEOSOutputBfr.hOutputEvent, m_FlushTimeouts.endOfStreamMs);
        Trace("\n- CUDA.FlushEncoder: - Wait(m_stEOSOutputBfr.hOutputEvent)");
    }
    // The pairs are free again: frames after a new segment can be taken.
    if (taken > 0) ReleaseSemaphore(m_hFreeBufferSemaphore, taken, nullptr);
    // The end-of-stream event alone decides the result: draining that stopped early still counts
    // as success if the event arrives in time.
    return result == WAIT_OBJECT_0 ? NV_ENC_SUCCESS : NV_ENC_ERR_GENERIC;
}

HRESULT CUDANvenc::EndOfStream() { return FlushEncoder() != NV_ENC_SUCCESS ? E_UNEXPECTED : S_OK; }

HRESULT CUDANvenc::BeginFlush() {
    // Set before the restart, so that Receive turns new samples away with S_FALSE at once.
    m_bFlushing = 1;
    // Frames went to the encoder since the start: drop them by a restart.
    if (m_nState == 3 && !m_RateConverterDriver.m_timeStamps.m_bFresh) {
        StopStreaming();
        StartStreaming();
    }
    return S_OK;
}

HRESULT CUDANvenc::EndFlush() {
    m_bFlushing = 0;
    return S_OK;
}

HRESULT CUDANvenc::NewSegment(REFERENCE_TIME, REFERENCE_TIME) {
    // Forgets a failed or refused delivery, so Receive accepts samples again without a restart.
    m_hrDelivery = S_OK;
    m_bFlushing = 0;
    return S_OK;
}

HRESULT CUDANvenc::GetSeqBuffer(CBaseBuffer* buffer) {
    if (!buffer) return E_POINTER;
    if (!buffer->Reserve(512)) return E_OUTOFMEMORY;
    CAutoLock control(&m_ControlSection);
    // Creates the encoder if only the session is open, so the header is available before streaming
    // starts. In states 2 and 3 this changes nothing and the existing encoder answers.
    HRESULT hr = ChangeState(2, FALSE);
    if (FAILED(hr)) return hr;
    if (!m_pNvHWEncoder) return E_UNEXPECTED;
    uint32_t size = 0;
    NV_ENC_SEQUENCE_PARAM_PAYLOAD payload;
    memset(&payload, 0, sizeof(payload));
    payload.version = NV_ENC_SEQUENCE_PARAM_PAYLOAD_VER;
    payload.inBufferSize = static_cast<uint32_t>(buffer->Capacity());
    payload.spsId = 0;
    payload.ppsId = 0;
    payload.spsppsBuffer = buffer->Data();
    payload.outSPSPPSPayloadSize = &size;
    NVENCSTATUS status = m_pNvHWEncoder->NvEncGetSequenceParams(&payload);
    if (status != NV_ENC_SUCCESS) {
        Trace("\nCUDANvenc::GetSeqBuffer: m_pNvHWEncoder->NvEncGetSequenceParams failed %x", static_cast<unsigned>(status));
        return E_FAIL;
    }
    // A second attempt is made only if the reported size exceeds the room: a header of 600 bytes
    // in a 512-byte buffer asks for 602.
    if (static_cast<uint32_t>(buffer->Capacity()) < size) {
        // The limit keeps the conversion to int and the addition of 2 from overflowing.
        if (size > 0x7FFFFFF0u || !buffer->Reserve(static_cast<int>(size) + 2)) return E_OUTOFMEMORY;
        payload.inBufferSize = static_cast<uint32_t>(buffer->Capacity());
        // Growing the buffer can move its data, so the pointer is set again along with the size.
        payload.spsppsBuffer = buffer->Data();
        status = m_pNvHWEncoder->NvEncGetSequenceParams(&payload);
        if (status != NV_ENC_SUCCESS || static_cast<uint32_t>(buffer->Capacity()) < size) {
            Trace("\nCUDANvenc::GetSeqBuffer: m_pNvHWEncoder->NvEncGetSequenceParams failed %x",
                  static_cast<unsigned>(status));
            return E_FAIL;
        }
    }
    return buffer->SetLength(static_cast<int>(size));
}

// The NVENC engine's output side: the output thread waits for each finished
// buffer pair in submission order, packages its access unit and delivers it
// through the owner's CVirtualEncoder, then hands the pair back to the
// streaming thread.

#include <vfwmsgs.h>

#include <cstring>

#include "CudaNvenc.h"
#include "H264ByteStream.h"
#include "NalFraming.h"
#include "ThreadName.h"
#include "Trace.h"
#include "TraceTexts.h"

DWORD CUDANvenc::ThreadProc() {
    SetCurrentThreadName("CUDANvenc::ThreadProc");
    for (;;) {
        switch (GetRequest()) {
            case kRequestRun:
                Reply(0);
                StartProcessOutput(GetRequestHandle());
                break;
            case kRequestLeave:
                Reply(0);
                break;
            case kRequestEnd:
                Reply(0);  // the destructor waits for the thread to end
                return 0;
            default:
                break;  // read and not answered
        }
    }
}

void CUDANvenc::StartProcessOutput(HANDLE requestEvent) {
    for (;;) {
        const HANDLE handles[2] = {requestEvent, m_hFrameEncodedEvent};
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) return;  // a request is pending
        if (result != WAIT_OBJECT_0 + 1) {
            Trace("\nCUDANvenc.StartProcessOutput: Warning! WaitForMultipleObjects failed %d. Abort wait",
                  static_cast<int>(result));
            return;
        }
        while (const EncodeIoBuffer* record = m_EncodeBufferQueue.GetPending()) {
            m_pCurrentRecord = record;
            const NVENCSTATUS status = m_pNvHWEncoder->ProcessOutput(record, requestEvent);
            m_pCurrentRecord = nullptr;
            ReleaseSemaphore(m_hFreeBufferSemaphore, 1, nullptr);
            if (status == NV_ENC_SUCCESS) continue;
            if (WaitForSingleObject(requestEvent, 0) == WAIT_OBJECT_0) return;
            // One pair that could not be delivered does not stop the others:
            // the loop goes on draining, and a failed delivery is sticky in
            // m_hrDelivery, so that new input is refused instead of waiting
            // for pairs that would never come back.
            Trace("\nCUDANvenc.StartProcessOutput: Warning! m_pNvHWEncoder->ProcessOutput failed %d", status);
        }
    }
}

void CUDANvenc::TakeTimeStampsOf(const EncodeIoBuffer* record) {
    // Entries of frames that never reached the encoder are passed over.
    CTimeStampRing& ring = m_RateConverterDriver.m_timeStamps;
    while (m_nEntriesTaken <= record->frameNumber) {
        m_CurrentTimes = ring.Pop();
        ++m_nEntriesTaken;
    }
}

void CUDANvenc::FailDelivery(HRESULT hr) {
    HRESULT expected = S_OK;
    m_hrDelivery.compare_exchange_strong(expected, hr);
}

NVENCSTATUS CUDANvenc::OutputCallback(BYTE* bytes, uint32_t size, NV_ENC_PIC_TYPE pictureType, void* context) {
    if (!context) return NV_ENC_ERR_INVALID_PTR;
    return static_cast<CUDANvenc*>(context)->OnReleaseBitStream(bytes, size, pictureType == NV_ENC_PIC_TYPE_IDR);
}

void CUDANvenc::PrepareSample(IMediaSample* sample, BOOL keyFrame) {
    REFERENCE_TIME start = m_CurrentTimes.start, stop = m_CurrentTimes.stop;
    sample->SetSyncPoint(keyFrame);
    sample->SetTime(&start, &stop);
}

HRESULT CUDANvenc::InitializeOutputSample(BOOL keyFrame) {
    const HRESULT hr = m_pOwner->InitializeOutputSample(&m_pOutputSample);
    if (FAILED(hr)) {
        Trace("\n  CUDAH264Encoder::InitializeOutputSample: InitializeOutputSample failed %s", GetErrorTextIfTracing(hr));
        return hr;
    }
    if (!m_pOutputSample) return E_POINTER;
    PrepareSample(m_pOutputSample, keyFrame);
    return S_OK;
}

HRESULT CUDANvenc::GetOutputTimeAndSize(REFERENCE_TIME* start, int* room) {
    if (m_nRtpMode) {
        *start = m_CurrentTimes.start;
        *room = m_RtpBuffer.Capacity();
        return S_OK;
    }
    *room = m_pOutputSample->GetSize();
    REFERENCE_TIME stop = 0;
    return m_pOutputSample->GetTime(start, &stop);
}

HRESULT CUDANvenc::StampAccessUnit(BYTE** bytes, uint32_t* size) {
    // The time stamp goes into a copy of the access unit: NVENC's locked
    // bitstream is not ours to grow.
    CBuffer& staging = m_nRtpMode ? m_RtpBuffer : m_StampBuffer;
    const int needed = static_cast<int>(*size) + 256;
    if (staging.Capacity() < needed && !staging.Reserve(needed)) return E_OUTOFMEMORY;
    memcpy(staging.Data(), *bytes, *size);
    int length = static_cast<int>(*size);
    const HRESULT hr = m_pTimeStampHelper->InsertTimeStampIfEnabled(staging.Data(), staging.Capacity(), &length);
    if (FAILED(hr)) return hr;
    *bytes = staging.Data();
    *size = static_cast<uint32_t>(length);
    return S_OK;
}

NVENCSTATUS CUDANvenc::OnReleaseBitStream(BYTE* bytes, uint32_t size, BOOL keyFrame) {
    if (m_bFlushing) return NV_ENC_ERR_INVALID_CALL;
    CSharedLockGuard shared(&m_Lock, FALSE);
    if (m_nState != 3) return NV_ENC_ERR_INVALID_CALL;
    if (m_pCurrentRecord) TakeTimeStampsOf(m_pCurrentRecord);
    ++m_nOutputFrame;
    // After a failed delivery the rest of the run is drained, not delivered.
    if (m_hrDelivery != S_OK) return NV_ENC_ERR_INVALID_CALL;

    if (!m_nRtpMode) {
        if (!m_pOutputSample) {
            const HRESULT hr = InitializeOutputSample(keyFrame);
            if (FAILED(hr)) {
                FailDelivery(hr);
                return NV_ENC_ERR_OUT_OF_MEMORY;
            }
        } else {
            PrepareSample(m_pOutputSample, keyFrame);  // a sample kept from before takes this unit's times
        }
    }

    if (m_pTimeStampHelper && m_pTimeStampHelper->m_bEnable) {
        REFERENCE_TIME start = 0;
        int room = 0;
        if (SUCCEEDED(GetOutputTimeAndSize(&start, &room))) {
            m_pTimeStampHelper->OnSampleTime(start);
            const HRESULT hr = StampAccessUnit(&bytes, &size);
            if (FAILED(hr)) Trace("\nOnReleaseBitStream: the precision time stamp does not fit: %s", GetErrorTextIfTracing(hr));
        }
    }

    if (m_nRtpMode) {
        SendNalUnitsAsRtp(bytes, size, keyFrame);
        return NV_ENC_SUCCESS;
    }

    BYTE* destination = nullptr;
    if (FAILED(m_pOutputSample->GetPointer(&destination)) || !destination) return NV_ENC_ERR_OUT_OF_MEMORY;
    const int capacity = m_pOutputSample->GetSize();
    int length = 0;
    HRESULT hr = S_OK;
    if (m_bLengthPrefixed) {
        hr = ConvertToLengthPrefixed(destination, capacity, &length, bytes, static_cast<int>(size));
    } else if (static_cast<int64_t>(size) > capacity) {
        hr = VFW_E_BUFFER_OVERFLOW;
    } else {
        memcpy(destination, bytes, size);
        length = static_cast<int>(size);
    }
    if (FAILED(hr)) {
        // The access unit cannot go out whole: the stream fails rather than
        // lose a picture without a word.
        Trace("\nOnReleaseBitStream: a %u-byte access unit cannot go into a %d-byte sample: %s", size, capacity,
              GetErrorTextIfTracing(hr));
        FailDelivery(hr);
        return NV_ENC_ERR_GENERIC;
    }
    m_pOutputSample->SetActualDataLength(length);
    IMediaSample* sample = m_pOutputSample;
    m_pOutputSample = nullptr;
    hr = m_pOwner->DeliverOutputSample(sample);
    if (hr != S_OK) {
        Trace("\nOnReleaseBitStream: DeliverOutputSample failed %s", GetErrorTextIfTracing(hr));
        FailDelivery(hr);
        return NV_ENC_ERR_INVALID_CALL;
    }
    return NV_ENC_SUCCESS;
}

HRESULT CUDANvenc::SendNalUnitsAsRtp(const BYTE* accessUnit, uint32_t size, BOOL keyFrame) {
    // Every packet of the access unit carries the unit's own 90 kHz time.
    m_pRtpPacketizer->MarkNewFrame();
    return ForEachNalUnit(accessUnit, static_cast<int>(size), [&](const BYTE* unit, int length, BOOL last) {
        return ConvertToRTP(unit, length, last, keyFrame);
    });
}

HRESULT CUDANvenc::ConvertToRTP(const BYTE* unit, int length, BOOL lastUnit, BOOL keyFrame) {
    // One output sample per packet; a sample must hold the longest packet.
    auto takeSample = [&](BYTE** buffer) -> HRESULT {
        HRESULT hr = S_OK;
        if (!m_pOutputSample) {
            hr = InitializeOutputSample(keyFrame);
            if (FAILED(hr)) return hr;
        } else {
            PrepareSample(m_pOutputSample, keyFrame);
        }
        if (FAILED(m_pOutputSample->GetPointer(buffer)) || !*buffer) return E_POINTER;
        if (m_pOutputSample->GetSize() < m_nMaxRtpPacketLength) return VFW_E_BUFFER_OVERFLOW;
        return S_OK;
    };
    auto deliver = [&](int packetLength) -> HRESULT {
        m_pOutputSample->SetActualDataLength(packetLength);
        IMediaSample* sample = m_pOutputSample;
        m_pOutputSample = nullptr;
        const HRESULT hr = m_pOwner->DeliverOutputSample(sample);
        if (hr != S_OK) {
            Trace("\nConvertToRTP: DeliverOutputSample failed %s", GetErrorTextIfTracing(hr));
            FailDelivery(hr);
        }
        return hr;
    };

    BYTE* buffer = nullptr;
    HRESULT hr = takeSample(&buffer);
    if (FAILED(hr)) {
        FailDelivery(hr);
        return hr;
    }
    int packetLength = 0;
    const int result = m_pRtpPacketizer->PacketizeNal(unit, length, buffer, &packetLength, lastUnit);
    if (result == RTP_NAL_INVALID) return E_UNEXPECTED;
    if (result == RTP_NAL_DROPPED) return S_OK;
    hr = deliver(packetLength);
    if (hr != S_OK) return hr;
    if (result != RTP_FRAGMENT_PENDING) return S_OK;
    for (;;) {
        hr = takeSample(&buffer);
        if (FAILED(hr)) {
            FailDelivery(hr);
            return hr;
        }
        if (!m_pRtpPacketizer->NextFragment(buffer, &packetLength, lastUnit)) return S_OK;  // the sample stays held
        hr = deliver(packetLength);
        if (hr != S_OK) return hr;
    }
}

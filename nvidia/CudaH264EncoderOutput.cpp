// The NVCUVENC engine's output side: the four callbacks, one output sample
// per access unit (start codes or 4-byte lengths as the library wrote them)
// or one per RTP packet, and the sequence header for the output type.

#include <vfwmsgs.h>

#include <climits>
#include <cstring>

#include "CudaH264Encoder.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

uint32_t ReadBigEndian32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

int ReadBigEndian16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

const unsigned char kStartCode[3] = {0, 0, 1};

}  // namespace

unsigned char* NVCUVENCAPI CCUDAH264Encoder::AcquireBitstreamCallback(int* bufferSize, void* context) {
    CCUDAH264Encoder* engine = static_cast<CCUDAH264Encoder*>(context);
    if (!engine || engine->m_bFlushing) return nullptr;
    return engine->AcquireBitStream(bufferSize);
}

void NVCUVENCAPI CCUDAH264Encoder::ReleaseBitstreamCallback(int bytes, unsigned char* buffer, void* context) {
    CCUDAH264Encoder* engine = static_cast<CCUDAH264Encoder*>(context);
    if (!engine || engine->m_bFlushing) return;
    engine->ReleaseBitStream(bytes, buffer);
}

void NVCUVENCAPI CCUDAH264Encoder::BeginFrameCallback(const NvcuvencBeginFrameInfo* info, void* context) {
    CCUDAH264Encoder* engine = static_cast<CCUDAH264Encoder*>(context);
    if (!engine || engine->m_bFlushing) return;
    engine->OnBeginFrame(info);
}

void NVCUVENCAPI CCUDAH264Encoder::EndFrameCallback(const NvcuvencEndFrameInfo*, void*) {}

void CCUDAH264Encoder::OnBeginFrame(const NvcuvencBeginFrameInfo* info) {
    CSharedLockGuard shared(&m_Lock, FALSE);
    if (m_nState != 3 || !info) return;
    // The first frame of a run takes the entry at the read index, each
    // later frame the next one.
    if (info->frameNumber != m_nLastFrameNumber) {
        if (m_nLastFrameNumber != -1) m_RateConverterDriver.m_timeStamps.Pop();
        m_nLastFrameNumber = info->frameNumber;
    }
    m_nPictureType = info->pictureType;
    if (m_Params.rtpMode && m_pRtpPacketizer) m_pRtpPacketizer->MarkNewFrame();
}

void CCUDAH264Encoder::PrepareSample(IMediaSample* sample) {
    const TimeStampEntry* entry = m_RateConverterDriver.m_timeStamps.Front();
    REFERENCE_TIME start = entry ? entry->start : 0, stop = entry ? entry->stop : 0;
    sample->SetSyncPoint(m_nPictureType == NVCUVENC_PICTURE_TYPE_SYNC);
    sample->SetTime(&start, &stop);
}

HRESULT CCUDAH264Encoder::InitializeOutputSample() {
    const HRESULT hr = m_pOwner->InitializeOutputSample(&m_pOutputSample);
    if (FAILED(hr)) {
        Trace("\n  CUDAH264Encoder::InitializeOutputSample: InitializeOutputSample failed %s", GetErrorTextIfTracing(hr));
        m_pOutputSample = nullptr;
        return hr;
    }
    if (!m_pOutputSample) return E_POINTER;
    PrepareSample(m_pOutputSample);
    return S_OK;
}

unsigned char* CCUDAH264Encoder::AcquireBitStream(int* bufferSize) {
    CSharedLockGuard shared(&m_Lock, FALSE);
    if (m_nState != 3) return nullptr;
    unsigned char* buffer = nullptr;
    int size = 0;
    if (m_Params.rtpMode) {
        buffer = m_RtpBuffer.Data();
        size = m_RtpBuffer.Capacity();
    } else {
        if (!m_pOutputSample) {
            if (FAILED(InitializeOutputSample())) return nullptr;
        } else {
            PrepareSample(m_pOutputSample);  // kept from an acquire without a release
        }
        BYTE* pointer = nullptr;
        if (FAILED(m_pOutputSample->GetPointer(&pointer)) || !pointer) return nullptr;
        buffer = pointer;
        size = m_pOutputSample->GetSize();
    }
    m_pAcquiredBuffer = buffer;
    m_nAcquiredSize = size;
    if (bufferSize) *bufferSize = size;
    return buffer;
}

void CCUDAH264Encoder::KeepDeliveryResult(HRESULT hr) {
    if (hr != S_OK) m_hrPending = hr;
}

HRESULT CCUDAH264Encoder::GetOutputTimeAndSize(REFERENCE_TIME* start, int* size) {
    if (m_Params.rtpMode) {
        const TimeStampEntry* entry = m_RateConverterDriver.m_timeStamps.Front();
        *start = entry ? entry->start : 0;
        *size = m_RtpBuffer.Capacity();
        return S_OK;
    }
    if (!m_pOutputSample) return E_POINTER;
    *size = m_pOutputSample->GetSize();
    REFERENCE_TIME stop = 0;
    return m_pOutputSample->GetTime(start, &stop);
}

void CCUDAH264Encoder::ReleaseBitStream(int bytes, unsigned char* buffer) {
    CSharedLockGuard shared(&m_Lock, FALSE);
    if (m_nState != 3) return;
    // The count and the buffer must be those of the preceding acquire: the
    // bytes are read from there.
    if (!buffer || buffer != m_pAcquiredBuffer || bytes < 0 || bytes > m_nAcquiredSize) {
        Trace("\nOnReleaseBitStream: %d bytes at %p do not match the %d-byte buffer %p given out", bytes, buffer,
              m_nAcquiredSize, m_pAcquiredBuffer);
        KeepDeliveryResult(E_UNEXPECTED);
        return;
    }
    m_pAcquiredBuffer = nullptr;
    int length = bytes;
    if (m_pTimeStampHelper && m_pTimeStampHelper->m_bEnable) {
        REFERENCE_TIME start = 0;
        int capacity = 0;
        if (SUCCEEDED(GetOutputTimeAndSize(&start, &capacity))) {
            m_pTimeStampHelper->OnSampleTime(start);
            m_pTimeStampHelper->InsertTimeStampIfEnabled(buffer, capacity, &length);
        }
    }
    if (m_Params.rtpMode) {
        // Unlike the packets' own delivery, whatever ends the access unit
        // early is kept, so that Receive reports it.
        KeepDeliveryResult(ConvertToRTP(buffer, length));
        return;
    }
    if (!m_pOutputSample) return;
    HRESULT hr = m_pOutputSample->SetActualDataLength(length);
    IMediaSample* sample = m_pOutputSample;
    m_pOutputSample = nullptr;
    if (SUCCEEDED(hr)) {
        hr = m_pOwner->DeliverOutputSample(sample);
    } else {
        sample->Release();
    }
    if (hr != S_OK) {
        Trace("\nOnReleaseBitStream: DeliverOutputSample failed %s", GetErrorTextIfTracing(hr));
        KeepDeliveryResult(hr);
    }
}

HRESULT CCUDAH264Encoder::DeliverHeldSample(int length) {
    m_pOutputSample->SetActualDataLength(length);
    IMediaSample* sample = m_pOutputSample;
    m_pOutputSample = nullptr;
    const HRESULT hr = m_pOwner->DeliverOutputSample(sample);
    if (hr != S_OK) Trace("\nConvertToRTP: DeliverOutputSample failed %s", GetErrorTextIfTracing(hr));
    return hr;
}

HRESULT CCUDAH264Encoder::ConvertToRTP(const unsigned char* data, int size) {
    if (!m_pRtpPacketizer) return E_UNEXPECTED;
    // Every stated length must lie inside the access unit before anything
    // of it goes out: a corrupt unit is refused, not cut or read past.
    for (int offset = 0; size - offset > 4;) {
        const int remaining = size - offset;
        const uint32_t length = ReadBigEndian32(data + offset);
        if (length > static_cast<uint32_t>(remaining - 4) || length == 0) {
            Trace("\nCUDAH264Encoder.ConvertToRTP: Warning! Corrupted data! nNALSize=%d + 4 > nDataSize=%d",
                  static_cast<int>(length), remaining);
            return E_UNEXPECTED;
        }
        offset += 4 + static_cast<int>(length);
    }

    for (int offset = 0; size - offset > 4;) {
        const int length = static_cast<int>(ReadBigEndian32(data + offset));
        const unsigned char* unit = data + offset + 4;
        offset += 4 + length;
        const BOOL last = size - offset <= 4;  // no unit follows: the marker goes on its last packet

        // A sample kept from before takes the times of the unit it carries.
        auto takeSample = [&](BYTE** buffer) -> HRESULT {
            if (!m_pOutputSample) {
                const HRESULT hr = InitializeOutputSample();
                if (FAILED(hr)) return hr;
            } else {
                PrepareSample(m_pOutputSample);
            }
            if (FAILED(m_pOutputSample->GetPointer(buffer)) || !*buffer) return E_POINTER;
            if (m_pOutputSample->GetSize() < m_Params.maxRtpPacketLength) return VFW_E_BUFFER_OVERFLOW;
            return S_OK;
        };
        BYTE* buffer = nullptr;
        HRESULT hr = takeSample(&buffer);
        if (FAILED(hr)) return hr;
        int packetLength = 0;
        const int result = m_pRtpPacketizer->PacketizeNal(unit, length, buffer, &packetLength, last);
        if (result == RTP_NAL_INVALID) return E_UNEXPECTED;
        if (result == RTP_NAL_DROPPED) continue;  // the sample stays held for the next unit
        hr = DeliverHeldSample(packetLength);
        if (hr != S_OK) return hr;
        if (result != RTP_FRAGMENT_PENDING) continue;
        for (;;) {
            hr = takeSample(&buffer);
            if (FAILED(hr)) return hr;
            if (!m_pRtpPacketizer->NextFragment(buffer, &packetLength, last)) break;  // the sample stays held
            hr = DeliverHeldSample(packetLength);
            if (hr != S_OK) return hr;
        }
    }
    return S_OK;
}

HRESULT CCUDAH264Encoder::GetSeqBuffer(CBaseBuffer* out) {
    if (!out) return E_POINTER;
    if (!out->Reserve(100)) return E_OUTOFMEMORY;
    CAutoLock control(&m_ControlSection);
    HRESULT hr = ChangeState(2, FALSE);
    if (FAILED(hr)) return hr;
    if (!m_hEncoder) return E_POINTER;
    int size = 0;
    hr = NVGetSPSPPS(m_hEncoder, out->Data(), out->Capacity(), &size);
    if (FAILED(hr)) return hr;
    if (size > out->Capacity()) {
        if (size > INT_MAX - 2 || !out->Reserve(size + 2)) return E_OUTOFMEMORY;
        hr = NVGetSPSPPS(m_hEncoder, out->Data(), out->Capacity(), &size);
        if (FAILED(hr)) return hr;
    }
    // The sizes come from the library: the answer must lie in the buffer.
    if (size < 4 || size > out->Capacity() || size > INT_MAX - 2) return E_UNEXPECTED;
    if (!out->Reserve(size + 2)) return E_OUTOFMEMORY;

    BYTE* d = out->Data();
    const int spsLength = ReadBigEndian16(d);
    if (spsLength + 4 >= size) return E_UNEXPECTED;
    const int ppsLength = ReadBigEndian16(d + 2 + spsLength);
    if (4 + spsLength + ppsLength > size) return E_UNEXPECTED;
    // 2-byte lengths become start codes in place: the PPS moves two bytes
    // on, the SPS one.
    memmove(d + 6 + spsLength, d + 4 + spsLength, ppsLength);
    memcpy(d + 3 + spsLength, kStartCode, 3);
    memmove(d + 3, d + 2, spsLength);
    memcpy(d, kStartCode, 3);
    return out->SetLength(6 + spsLength + ppsLength);
}

// The way of one input frame through the software engine: times, the frame
// ring (one frame is kept back until its successor arrives), conversion into
// the work picture, the encoder's frame store, a task for the worker, and
// the access units back to the host; the drain at the end of the stream and
// the flush.
//
// Every picture loaded into the encoder's frame store is either in the ring,
// held by a queued task, or given to GetFrame; every path that drops a frame
// returns it to the store, so that no frame stays taken for ever. A task
// holds the encoder's frame itself, not the ring slot: the producer reuses a
// slot eight frames later, and with frame-rate conversion dropping frames
// that can come before the worker took the task.
#include "BaseH264Encoder.h"

#include "InputConversion.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

const LONGLONG kShortestFrameDuration = 166667;  // 1/60 s
const LONGLONG kMaxInt64 = 0x7FFFFFFFFFFFFFFFLL;
const LONGLONG kMinInt64Time = static_cast<LONGLONG>(0x8000000000000001ULL);
// A drain that keeps answering success without an access unit is stuck.
const int kMostEmptyDrainCalls = 8;

bool Encoded(int status) { return status == SWE::SWE_OK || status == SWE::SWE_NO_OUTPUT_YET; }

// The start of a dropped frame as the flush trace shows it.
const char* TimeText(LONGLONG t) {
    if (t == kMaxInt64) return "MAX_INT64";
    if (t == kMinInt64Time) return "MIN_INT64";
    return FormatDuration(t / 10000);
}

}  // namespace

HRESULT CBaseH264Encoder::PrepareInputFrame(const BYTE* data, LONGLONG start, LONGLONG stop, DWORD flags) {
    const bool timesValid = (flags & kFrameTimesValid) != 0;
    if (!timesValid) {
        start = static_cast<LONGLONG>(m_nInputFrames) * m_rtInputAvgTimePerFrame;
        stop = start + m_rtInputAvgTimePerFrame;
    }
    // The first frame's time is the origin of the output grid.
    if (m_nInputFrames == 0 && timesValid) m_rateConverter.m_rtOffset = start;
    FrameRingSlot* slot = nullptr;
    HRESULT hr = m_frameRing.Push(start, stop, flags, &slot);
    if (FAILED(hr)) return hr;
    cYUVBuf& work = m_engine.m_workPicture;
    slot->pDst[0] = work.m_pY;
    slot->pDst[1] = work.m_pU;
    slot->pDst[2] = work.m_pV;
    const LONG luma = work.m_iWidth * work.m_iHeight;
    m_engine.m_inputPicture.SetDataSize(static_cast<uint32_t>(luma + luma / 4 + luma / 4));
    ConvertInputFrame(slot, data);
    const int32_t acquired = m_engine.m_pEncoder->AcquireInputFrame(&m_engine.m_inputPicture, &slot->pEncoderFrame);
    if (acquired != 0 || !slot->pEncoderFrame) {
        // A ring entry without a picture would reach the encoder as a drain.
        m_frameRing.DropNewest();
        return acquired == static_cast<int32_t>(E_OUTOFMEMORY) ? E_OUTOFMEMORY : E_FAIL;
    }
    if (m_rtInputAvgTimePerFrame <= 0 && timesValid) {
        TraceErrorPlain(" InputAvgTime PerFrame & OutputAvgTimePerFrame has been changed b/c they are ZERO!!! (should "
                        "be DivX or WMV) ",
                        __LINE__, __FILE__);
        if (stop - start >= kShortestFrameDuration) m_rtInputAvgTimePerFrame = stop - start;
    }
    return S_OK;
}

HRESULT CBaseH264Encoder::PostEncodeTask(FrameRingSlot* slot, LONGLONG start, LONGLONG stop) {
    HRESULT hr = S_OK;
    WorkerParam* task = GetFreeTask(&hr);
    if (!task) {
        SWE::ReleaseInputFrame(&slot->pEncoderFrame);
        return TraceError(FAILED(hr) ? hr : E_UNEXPECTED, __LINE__, __FILE__);
    }
    task->pParam = slot->pEncoderFrame;
    slot->pEncoderFrame = nullptr;
    task->command = kTaskEncode;
    task->rtStart = start;
    task->rtStop = stop;
    // A refused task stays queued and gives its frame back when dropped.
    hr = PutTask(task);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    return S_OK;
}

HRESULT CBaseH264Encoder::EncodeSample(const BYTE* data, LONG length, LONGLONG start, LONGLONG stop, DWORD flags) {
    if (m_iWidth < 4 || m_iHeight < 4) return S_OK;
    CAutoLock inputLock(&m_csInput);
    if (!data) return TraceError(E_POINTER, __LINE__, __FILE__);
    // The conversion reads a whole picture of the negotiated geometry.
    if (length < 0 || static_cast<uint64_t>(length) < m_frameRing.InputBytes())
        return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    HRESULT hr = PrepareInputFrame(data, start, stop, flags);
    if (FAILED(hr)) return hr;
    ++m_nInputFrames;
    if (m_frameRing.Count() < 2) return S_OK;

    LONGLONG frameStart = 0, frameStop = 0;
    FrameRingSlot* slot = m_frameRing.PopWithTimes(&frameStart, &frameStop);
    m_rateConverter.m_bSampleTaken = FALSE;
    if (m_bNoRateConversion || m_settings.FrameRate < 0) {
        hr = PostEncodeTask(slot, frameStart, frameStop);
        if (FAILED(hr)) return hr;
        ++m_rateConverter.m_nOutputCount;
        return S_OK;
    }
    for (;;) {
        if (slot->bDiscontinuity) {
            m_rateConverter.SetDiscontinuity(slot->rtStart);
            slot->bDiscontinuity = 0;
        }
        LONGLONG slotStart = 0, slotStop = 0;
        const LONG relation = m_rateConverter.GetNextOutput(&slot->rtStart, &slot->rtStop, &slotStart, &slotStop);
        if (relation == RATE_SLOT_NONE) {
            // A frame that no slot took goes back to the encoder's store.
            if (!m_rateConverter.m_bSampleTaken) SWE::ReleaseInputFrame(&slot->pEncoderFrame);
            return S_OK;
        }
        if (!m_rateConverter.m_bSampleTaken) {
            // Later slots of the same frame (up-conversion) only advance the grid.
            m_rateConverter.m_bSampleTaken = TRUE;
            hr = PostEncodeTask(slot, slotStart, slotStop);
            if (FAILED(hr)) return hr;
        }
        ++m_rateConverter.m_nOutputCount;
    }
}

HRESULT CBaseH264Encoder::ProcessTask(WorkerParam* task) {
    const TimeStampEntry times = {task->rtStart, task->rtStop};
    return EncodeTask(static_cast<SWE::H264EncoderFrame*>(task->pParam), task->command, &times);
}

void CBaseH264Encoder::DiscardTask(WorkerParam* task) {
    SWE::H264EncoderFrame* frame = static_cast<SWE::H264EncoderFrame*>(task->pParam);
    task->pParam = nullptr;
    if (task->command == kTaskEncode) SWE::ReleaseInputFrame(&frame);
}

HRESULT CBaseH264Encoder::EncodeTask(SWE::H264EncoderFrame* frame, LONG command, const TimeStampEntry* times) {
    // Without a frame the encoder would take the call for a drain.
    if (command != kTaskEncode || !frame || !times) return S_OK;
    TimeStampEntry t = *times;
    if (t.start < 0) {
        // A frame a whole frame before zero is not coded; a later one starts at 0.
        if (t.start <= -m_rtInputAvgTimePerFrame) {
            SWE::ReleaseInputFrame(&frame);
            return S_OK;
        }
        t.start = 0;
    }
    m_timeStamps.Push(t);
    m_inputTimes[m_nInputTimes % kInputTimeSlots] = t;
    ++m_nInputTimes;
    ApplyLiveChanges();
    const int status = m_engine.m_pEncoder->GetFrame(frame, &m_engine.m_output);
    if (!Encoded(status)) {
        TraceFileLine(__LINE__, __FILE__, "encoding failed %d", status);
        return E_FAIL;
    }
    return m_engine.m_output.GetDataSize() >= 1 ? OnEncodedFrame() : S_OK;
}

HRESULT CBaseH264Encoder::DrainFrameRing() {
    const bool converting = !m_bNoRateConversion && !(m_settings.FrameRate < 0);
    while (m_frameRing.Count() > 0) {
        LONGLONG start = 0, stop = 0;
        FrameRingSlot* slot = nullptr;
        if (m_frameRing.Count() >= 2 || !converting) {
            slot = m_frameRing.PopWithTimes(&start, &stop);
        } else {
            slot = m_frameRing.Pop();
            start = slot->rtStart;
            stop = slot->rtStop;
        }
        SWE::H264EncoderFrame* frame = slot->pEncoderFrame;
        slot->pEncoderFrame = nullptr;
        HRESULT hr = S_OK;
        if (!converting) {
            // Without conversion the last frames keep their own times, as
            // every frame before them did.
            const TimeStampEntry times = {start, stop};
            hr = EncodeTask(frame, kTaskEncode, &times);
            frame = nullptr;
            ++m_rateConverter.m_nOutputCount;
        } else {
            m_rateConverter.m_bSampleTaken = FALSE;
            for (;;) {
                LONGLONG slotStart = 0, slotStop = 0;
                const LONG relation = m_rateConverter.GetNextOutput(&start, &stop, &slotStart, &slotStop);
                if (relation == RATE_SLOT_NONE) break;
                if (relation == RATE_SLOT_IN_SAMPLE) {
                    m_rateConverter.m_bSampleTaken = TRUE;
                    const TimeStampEntry times = {slotStart, slotStop};
                    hr = EncodeTask(frame, kTaskEncode, &times);
                    frame = nullptr;
                    if (FAILED(hr)) break;
                }
                ++m_rateConverter.m_nOutputCount;
            }
        }
        // A frame for which no slot fell is not coded.
        SWE::ReleaseInputFrame(&frame);
        if (FAILED(hr)) {
            ReleaseRingFrames(false);
            return TraceError(hr, __LINE__, __FILE__);
        }
    }
    return S_OK;
}

HRESULT CBaseH264Encoder::DrainEncoder() {
    HRESULT result = S_OK;
    SWE::MediaData& output = m_engine.m_output;
    for (int empty = 0; empty < kMostEmptyDrainCalls;) {
        output.SetDataSize(0);
        if (!Encoded(m_engine.m_pEncoder->GetFrame(nullptr, &output))) break;
        if (output.GetDataSize() == 0) {
            ++empty;
            continue;
        }
        empty = 0;
        if (SUCCEEDED(result)) {
            const HRESULT hr = OnEncodedFrame();
            if (FAILED(hr)) result = TraceError(hr, __LINE__, __FILE__);
        }
        // Once delivery failed, the rest of the drain is discarded.
        output.m_Packets.Clear();
        output.SetDataSize(0);
    }
    return result;
}

HRESULT CBaseH264Encoder::EndOfStream() {
    CAutoLock stateLock(&m_csState);
    WaitAll();
    m_encoderState = ENCODER_STOPPED;
    CAutoLock inputLock(&m_csInput);
    if (!m_engine.m_bReady) {
        ReleaseRingFrames(false);
        return S_OK;
    }
    HRESULT hr = DrainFrameRing();
    if (SUCCEEDED(hr)) hr = DrainEncoder();
    // Every frame given to the encoder has come out (or was discarded).
    m_timeStamps.Reset();
    return hr;
}

void CBaseH264Encoder::ReleaseRingFrames(bool trace) {
    while (m_frameRing.Count() > 0) {
        LONGLONG start = 0, stop = 0;
        FrameRingSlot* slot = m_frameRing.PopWithTimes(&start, &stop);
        if (trace) Trace("\n264E.Flush(%s)", TimeText(start));
        SWE::ReleaseInputFrame(&slot->pEncoderFrame);
    }
}

void CBaseH264Encoder::Flush() {
    CAutoLock stateLock(&m_csState);
    // The worker goes first: afterwards nothing else touches the tasks, the
    // frames or the time stamps. The tasks still queued are dropped with it.
    const bool running = ThreadExists();
    WorkerStop();
    {
        CAutoLock inputLock(&m_csInput);
        ReleaseRingFrames(true);
    }
    if (running) {
        const HRESULT hr = WorkerStart(kEncoderTaskSlots);
        if (FAILED(hr)) TraceError(hr, __LINE__, __FILE__);
    }
}

bool CBaseH264Encoder::TimesOfCodedFrame(TimeStampEntry* times) const {
    const SWE::H264EncoderFrame* frame = m_engine.m_pEncoder ? m_engine.m_pEncoder->CodedFrame() : nullptr;
    if (!frame || !times) return false;
    const LONG input = frame->m_state;
    // Only a frame whose times are still kept.
    if (input < 0 || input >= m_nInputTimes || m_nInputTimes - input > kInputTimeSlots) return false;
    *times = m_inputTimes[input % kInputTimeSlots];
    return true;
}

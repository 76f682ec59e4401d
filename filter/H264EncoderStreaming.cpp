// The encoder filter's streaming frame: start and stop, each input sample,
// the stream-control calls, the delivery of the software engine's access
// units, and the output callbacks of the NVIDIA engines. A stream keeps the
// engine StartStreaming chose until StopStreaming, whatever the settings do
// meanwhile.
#include "H264Encoder.h"

#include <cstring>

#include "H264ByteStream.h"
#include "H264EncoderPins.h"
#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

const LONGLONG kMaxInt64 = 0x7FFFFFFFFFFFFFFFLL;
// One above the lowest 64-bit value, which makes it the exact negative of kMaxInt64.
const LONGLONG kMinInt64Time = static_cast<LONGLONG>(0x8000000000000001ULL);
const int kFrameTypeI = 2;

const char* TimeText(LONGLONG t) {
    // The two extreme values are markers, not times, and are caught before the division that turns
    // 100 ns units into milliseconds.
    if (t == kMaxInt64) return "MAX_INT64";
    if (t == kMinInt64Time) return "MIN_INT64";
    return FormatDuration(t / 10000);
}

// The low 32 bits of the filter's address identify it to the drift corrector. Registration, start,
// stop, query and removal must all use this same key.
DWORD DriftKey(const void* filter) { return static_cast<DWORD>(reinterpret_cast<DWORD_PTR>(filter)); }

}  // namespace

// Prepares the time stamps and the drift corrector, then starts one engine. m_streamingEngine is
// set only after that engine has started, so a failed start never records an engine as streaming.
HRESULT CH264Encoder::StartStreaming() {
    const CMediaType* output = m_pOutput->IsConnected() ? &m_pOutput->CurrentMediaType() : nullptr;
    const CMediaType& input = m_pInput->CurrentMediaType();
    Trace("\n\n264E.StartStreaming(%p, %s) AvgTimePerFrame: %s->%s\n   Input mediatype=%s", static_cast<void*>(this),
          GetEngineName(), FormatNumber(GetAvgTimePerFrame(&input)),
          FormatNumber(output ? GetAvgTimePerFrame(output) : 0), DumpMediaType(&input));
    // A new stream starts clean: what the last one parked (a delivery cut
    // off by its stop, say) is not an error of this one.
    ClearPendingErrors();
    H264EncoderSettings& settings = m_engineFrame.m_settings;
    // The stream runs with an IdrInterval of 1 whatever the record held. This is the record the
    // engines work from, so it is set before any of them starts.
    settings.IdrInterval = 1;
    const bool quickSync = IsQuickSyncActive() != FALSE;
    if (m_ptsHelper.m_bEnable) {
        // The NVENC engine stamps each access unit while it still has start
        // codes, before it turns them into lengths or packets.
        const bool startCodes =
            quickSync || GetOutputSubtypeKind() == OUTPUT_KIND_ANNEX_B || (m_pNvenc && IsCudaActive());
        // The writer gets 1 when it will meet start codes and 4 otherwise. For an output that is
        // not OUTPUT_KIND_ANNEX_B, the software engine therefore gets 4, but NVENC gets 1.
        const int lengthSize = startCodes ? 1 : 4;
        m_ptsHelper.m_writer.StartStreaming(lengthSize, m_ptsHelper.m_llStartValue);
    }
    // A resynchronisation time belongs to a discontinuity of one stream and must not carry over
    // into the next.
    m_ptsHelper.m_rtResync = 0;

    // A non-null pointer means this filter is registered. Switching correction off unregisters it,
    // the first start with correction on registers it, and later starts reuse the registration.
    if (!m_bEnableDriftCorrector) {
        if (m_pDriftCorrector) {
            m_pDriftCorrector->Unregister(DriftKey(this));
            m_pDriftCorrector = nullptr;
        }
    } else if (!m_pDriftCorrector) {
        m_pDriftCorrector = CDriftCorrector::Register(reinterpret_cast<DWORD_PTR>(m_pGraph), DriftKey(this));
        // Registration can yield null; the stream then runs uncorrected, as CorrectDrift returns
        // at once without a corrector.
        if (m_pDriftCorrector) m_pDriftCorrector->StartStreaming(DriftKey(this));
    } else {
        m_pDriftCorrector->StartStreaming(DriftKey(this));
    }

    if (quickSync) {
        // The object takes its settings before it starts, since the output kind and the picture
        // height reach it only through this call.
        HRESULT hr = m_pQuickSync->SetEncoderSettings(&settings, GetOutputSubtypeKind(), m_engineFrame.m_iHeight,
                                                      &m_ptsHelper);
        if (FAILED(hr)) return hr;
        hr = m_pQuickSync->Filter()->StartStreaming();
        if (SUCCEEDED(hr)) m_streamingEngine = EncoderEngine::QuickSync;
        return hr;
    }
    if (IsCudaActive()) {
        HRESULT hr = ApplyNvidiaSettings();
        if (SUCCEEDED(hr)) hr = ActiveNvidiaEngine()->StartStreaming();
        // Only the failure to create the hardware encoder falls through to the software engine.
        // Success and every other error end the start here.
        if (hr != E_CUDA_FAILED_CREATE_HWENCODER) {
            if (SUCCEEDED(hr)) m_streamingEngine = EncoderEngine::Cuda;
            return hr;
        }
        Trace("\n264E.StartStreaming(%p) - switched to software encoding mode, because I failed to create CUDA "
              "Hardware encoder",
              static_cast<void*>(this));
        // The engines go before the software start, so that nothing later in this stream can
        // select them again.
        DeleteNvidiaEngines();
    }
    HRESULT hr = m_engineFrame.StartEncoder(FrameState());
    if (FAILED(hr)) return hr;
    // A byte-stream output carries file positions instead of times in its samples;
    // DeliverEncodedFrame counts them from 0 in each stream.
    m_bByteStreamTimes = output && IsEqualGUID(output->majortype, MEDIATYPE_Stream) ? 1 : 0;
    if (m_bByteStreamTimes) m_llStreamPosition = 0;
    m_rtpClock.Clear();
    // The first access unit delivered takes this flag and is marked as a discontinuity.
    m_bDiscontinuityPending = 1;
    m_streamingEngine = EncoderEngine::Software;
    return S_OK;
}

HRESULT CH264Encoder::StopStreaming() {
    Trace("\n264E.StopStreaming(%p)", static_cast<void*>(this));
    if (m_pDriftCorrector) m_pDriftCorrector->StopStreaming(DriftKey(this));
    // Read before m_streamingEngine is reset: afterwards the settings decide the engine, and they
    // may have changed since the start, so the wrong one would be stopped.
    const EncoderEngine engine = ActiveEngine();
    m_streamingEngine = EncoderEngine::None;
    switch (engine) {
        case EncoderEngine::QuickSync: return m_pQuickSync->Filter()->StopStreaming();
        case EncoderEngine::Cuda:
            if (NvidiaEngine* nvidia = ActiveNvidiaEngine()) nvidia->StopStreaming();
            return S_OK;
        default: {
            // Streaming ends here: the engine is closed whether the filter
            // comes from running or from paused.
            const FILTER_STATE state = m_State == State_Running ? State_Paused : m_State;
            return m_engineFrame.StopEncoder(state);
        }
    }
}

// Shifts the sample's times by the current drift offset. Returns 1 when the sample must be dropped
// and 0 in every other case, including when there is no corrector.
int CH264Encoder::CorrectDrift(IMediaSample* sample) {
    if (!m_pDriftCorrector) return 0;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample with only a start time answers VFW_S_NO_STOP_TIME and passes uncorrected, because
    // both times are needed for the shift.
    if (sample->GetTime(&start, &stop) != S_OK) return 0;
    LONGLONG offset = 0, change = 0;
    const HRESULT r = m_pDriftCorrector->GetDelta(DriftKey(this), start, &offset, &change);
    if (r == S_OK) {
        if (offset != 0) {
            start += offset;
            stop += offset;
            sample->SetTime(&start, &stop);
        }
        return 0;
    }
    if (r == S_FALSE) {
        Trace("\n  264E.CorrectDrift: DriftCorrector::GetDelta returned S_FALSE. I can release the drift corrector, "
              "but will choose not to");
        return 0;
    }
    if (r == DRIFT_OFFSET_CHANGED) {
        if (offset == 0) return 0;
        const LONGLONG duration = stop - start;
        start += offset;
        stop += offset;
        sample->SetTime(&start, &stop);
        // Drops the sample when the offset steps back by more than the sample's length. With a
        // duration of 333333 units and a change of -400000, 400000 exceeds 333333 and the sample
        // goes. Durations of 1 ms or less are exempt.
        if (duration > 10000 && -change > duration) {
            Trace("   -- DISCARD SAMPLE!");
            return 1;
        }
    }
    return 0;
}

void CH264Encoder::SnapshotInputSampleProperties() {
    // InitializeEngineOutputSample reads this copy under the same lock, as an engine may ask for
    // an output sample from another thread.
    CAutoLock lock(&m_csSampleProps);
    m_inputSampleProps = *m_pInput->SampleProps();
    // Only the properties travel: the pointers belong to the input sample.
    m_inputSampleProps.pMediaType = nullptr;
    m_inputSampleProps.pbBuffer = nullptr;
}

// The one way downstream for the software engine, the NVIDIA callbacks and samples of other
// streams. The lock keeps their deliveries from overlapping, and it is held for as long as
// downstream blocks in Receive.
HRESULT CH264Encoder::ReceiveDownstream(IMediaSample* sample) {
    IMemInputPin* downstream = m_pOutput->InputPin();
    if (!downstream) return VFW_E_NOT_CONNECTED;
    CAutoLock lock(&m_csDeliver);
    return downstream->Receive(sample);
}

HRESULT CH264Encoder::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // Samples of other streams pass untouched.
    if (m_pInput->SampleProps()->dwStreamId != AM_STREAM_MEDIA) return ReceiveDownstream(sample);
    SnapshotInputSampleProperties();
    // A dropped sample still returns S_OK, so that upstream carries on with the next one.
    if (CorrectDrift(sample) == 1) return S_OK;

    const EncoderEngine engine = ActiveEngine();
    // The object delivers through its own shared connection, so its result goes straight back to
    // the caller.
    if (engine == EncoderEngine::QuickSync) return m_pQuickSync->Filter()->Receive(sample);
    if (engine == EncoderEngine::Cuda) {
        const HRESULT hr = ActiveNvidiaEngine()->Receive(sample);
        // Deliveries park their errors through SetPendingError, possibly on another thread.
        // CheckPendingError is where the streaming thread picks them up.
        return CheckPendingError(SetAbortError(hr));
    }

    if (m_engineFrame.m_encoderState == ENCODER_STOPPED) {
        Trace("\n264E.Receive(%s): Warning! StartStreaming not called! Call StartStreaming", FormatSampleTime(sample));
        StartStreaming();
    } else {
        m_engineFrame.m_encoderState = ENCODER_RECEIVING;
    }
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (SUCCEEDED(hr)) {
        // Input pictures are uncompressed, so each one can be decoded on its own and counts as a
        // sync point.
        DWORD flags = kFrameSyncPoint;
        REFERENCE_TIME start = 0, stop = 0;
        const HRESULT times = sample->GetTime(&start, &stop);
        // A start time alone is enough for valid times; GetTime then fills in a stop just after
        // the start.
        if (times == S_OK || times == VFW_S_NO_STOP_TIME) flags |= kFrameTimesValid;
        if (sample->IsDiscontinuity() == S_OK) {
            flags |= kFrameDiscontinuity;
            // A discontinuity with complete times restarts the time stamps at this sample; without
            // them 0 is stored, so an older resynchronisation time does not linger.
            m_ptsHelper.m_rtResync = times == S_OK ? start : 0;
        }
        // A sample never claims more bytes than its buffer holds.
        LONG length = sample->GetActualDataLength();
        const LONG size = sample->GetSize();
        if (length > size) length = size;
        hr = m_engineFrame.EncodeSample(data, length, start, stop, flags);
    }
    if (FAILED(hr)) {
        // A sample caught by a flush or a stop is not an error of the stream.
        if (m_pInput->IsFlushing()) return S_FALSE;
        if (m_bStopping) return VFW_E_WRONG_STATE;
        return CheckPendingError(SetAbortError(hr));
    }
    // Encoding may succeed while a delivery made during it was refused, so the success path looks
    // for a parked error too.
    return CheckPendingError(hr);
}

// The engine is drained before the base class passes the end of stream on; otherwise the frames it
// still holds would reach downstream after the end. The Quick Sync object does both itself.
HRESULT CH264Encoder::EndOfStream() {
    Trace("\n264E.EndOfStream(%p)", static_cast<void*>(this));
    HRESULT hr = S_OK;
    switch (ActiveEngine()) {
        case EncoderEngine::QuickSync: return m_pQuickSync->Filter()->EndOfStream();
        case EncoderEngine::Cuda: hr = ActiveNvidiaEngine()->EndOfStream(); break;
        default: hr = m_engineFrame.EndOfStream(); break;
    }
    if (FAILED(hr)) {
        // A delivery refused during the drain comes back as its own error.
        hr = CheckPendingError(hr);
        return TraceError(hr, __LINE__, __FILE__);
    }
    return CTransformFilter::EndOfStream();
}

HRESULT CH264Encoder::BeginFlush() {
    const EncoderEngine engine = ActiveEngine();
    // The Quick Sync object delivers to our downstream pin and passes every
    // stream call on itself: downstream sees it once.
    if (engine == EncoderEngine::QuickSync) return m_pQuickSync->Filter()->BeginFlush();
    // Downstream is flushed first: that frees a thread blocked in a delivery, which the engine
    // might otherwise have to wait for.
    HRESULT hr = CTransformFilter::BeginFlush();
    if (FAILED(hr)) return hr;
    if (engine == EncoderEngine::Cuda) return ActiveNvidiaEngine()->BeginFlush();
    m_engineFrame.Flush();
    FlushOutputSample();
    // The dropped frames leave a gap, so the next access unit delivered is marked as a
    // discontinuity.
    m_bDiscontinuityPending = 1;
    // Stays parked for the length of the flush; EndFlush clears it before samples are let in
    // again.
    SetPendingError(S_FALSE);
    return S_OK;
}

void CH264Encoder::FlushOutputSample() {
    SWE::MediaData& output = m_engineFrame.m_engine.m_output;
    // Without a waiting unit no time entry may be popped, as it would belong to a frame still to
    // come.
    if (output.GetDataSize() == 0) return;
    // A discarded unit uses up its time entry just as a delivered one does, which keeps the queue
    // in step with the encoder's output.
    const TimeStampEntry entry = m_engineFrame.m_timeStamps.Pop();
    output.m_Packets.Clear();
    output.SetDataSize(0);
    Trace("\n264E.FlushOutputSample(%s)", TimeText(entry.start));
}

HRESULT CH264Encoder::EndFlush() {
    const EncoderEngine engine = ActiveEngine();
    // Comes before the forwarding, so that the S_FALSE parked by BeginFlush does not meet the
    // first sample after the flush.
    ClearPendingErrors();
    if (engine == EncoderEngine::QuickSync) return m_pQuickSync->Filter()->EndFlush();
    if (engine == EncoderEngine::Cuda) ActiveNvidiaEngine()->EndFlush();
    return CTransformFilter::EndFlush();
}

HRESULT CH264Encoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    HRESULT engineResult = S_OK;
    switch (ActiveEngine()) {
        case EncoderEngine::QuickSync:
            // The object delivers the new segment downstream itself.
            ClearPendingErrors();
            return m_pQuickSync->Filter()->NewSegment(start, stop, rate);
        // The engine learns of the segment before downstream does. Its failure does not keep the
        // segment from going downstream, but it takes precedence in the result.
        case EncoderEngine::Cuda: engineResult = ActiveNvidiaEngine()->NewSegment(start, stop, rate); break;
        default:
            m_rtpClock.Clear();
            engineResult = m_engineFrame.NewSegment();
            break;
    }
    const HRESULT hr = CTransformFilter::NewSegment(start, stop, rate);
    return engineResult != S_OK ? engineResult : hr;
}

HRESULT CH264Encoder::SetAbortError(HRESULT hr) {
    if (hr != S_OK) TraceAndFlush("\n264E.SetAbortError(%s)", GetErrorText(hr));
    return CTransformFilter::SetAbortError(hr);
}

// Software access units ---------------------------------------------------------

HRESULT CH264Encoder::OnEncodedFrame() {
    // Takes the finished access unit from the engine's output, gives it its times, and sends it as
    // one sample or, in RTP mode, as one sample for each packet.
    SWE::MediaData& output = m_engineFrame.m_engine.m_output;
    const uint32_t size = output.GetDataSize();
    BYTE* data = output.GetDataPointer();
    const int frameType = output.m_FrameType;
    // Popped before the empty check, so that an output without data also uses up its entry.
    TimeStampEntry entry = m_engineFrame.m_timeStamps.Pop();
    if (size == 0 || !data) return S_OK;
    // In coding order the oldest entry is another frame's: the unit takes
    // the times of its own frame.
    m_engineFrame.TimesOfCodedFrame(&entry);
    m_ptsHelper.OnSampleTime(entry.start);
    HRESULT hr = S_OK;
    if (m_engineFrame.m_settings.NalPrefixMode != NAL_PREFIX_RTP) {
        int length = static_cast<int>(size);
        const BYTE* buffer = output.GetBufferPointer();
        const uint32_t offset = buffer && data >= buffer ? static_cast<uint32_t>(data - buffer) : 0;
        // The unit may begin some way into its buffer, and the inserted time stamp can grow only
        // into what follows. A buffer of 100000 bytes with the data at offset 64 leaves 99936.
        const uint32_t room = output.GetBufferSize() > offset ? output.GetBufferSize() - offset : size;
        m_ptsHelper.InsertTimeStampIfEnabled(data, static_cast<int>(room), &length);
        hr = DeliverEncodedFrame(data, length, frameType, entry, nullptr);
    } else {
        hr = DeliverRtpPackets(frameType, entry);
    }
    // Emptied after a failed delivery too: FlushOutputSample takes a nonzero size for an
    // undelivered unit and would pop another frame's time entry.
    output.m_Packets.Clear();
    output.SetDataSize(0);
    return hr;
}

// Sends the unit's packets in order and places at most one time stamp among them. The first
// failure ends the loop, and the remaining packets are not sent.
HRESULT CH264Encoder::DeliverRtpPackets(int frameType, const TimeStampEntry& times) {
    SWE::MediaData& output = m_engineFrame.m_engine.m_output;
    // The clock hears of a new frame once, before the first packet, because all RTP packets of one
    // access unit share a timestamp.
    m_rtpClock.MarkNewFrame();
    bool bump = false;
    bool stamp = m_ptsHelper.m_bEnable != 0;
    const int maxPacket = m_engineFrame.m_settings.MaxRtpPacketLength;
    for (int32_t i = 0; i < output.m_Packets.Count(); ++i) {
        BYTE* packet = output.m_Packets[i].m_pPacket;
        const int length = output.m_Packets[i].m_PacketSize;
        if (stamp) {
            const BYTE* stamped = nullptr;
            int stampedLength = 0;
            // Each packet is offered to the writer until one takes the stamp. With a result other
            // than the two below, the packet goes out as it is and the next one is tried.
            const HRESULT r = m_ptsHelper.m_writer.InsertIntoNalUnit(packet, length, maxPacket, &stamped, &stampedLength);
            if (FAILED(r)) return r;
            if (r == TIME_STAMP_PACKET_BEFORE) {
                HRESULT hr = DeliverEncodedFrame(stamped, stampedLength, frameType, times, &m_rtpClock);
                if (FAILED(hr)) return hr;
                stamp = false;
                // The inserted packet took a sequence number of the stream.
                ++m_engineFrame.m_engine.m_pEncoder->Rtp().sequence;
                // The encoder has already numbered this frame's packets, so this one and those
                // after it move up by one: with a stamp inserted before packets 100 and 101, they
                // leave as 101 and 102. The encoder's own counter was raised for the next frame.
                bump = true;
            } else if (r == TIME_STAMP_PACKET_INSTEAD) {
                // The stamped packet replaces the original, which is skipped, so the numbering
                // stays as it is.
                stamp = false;
                HRESULT hr = DeliverEncodedFrame(stamped, stampedLength, frameType, times, &m_rtpClock);
                if (FAILED(hr)) return hr;
                continue;
            }
        }
        if (bump) IncrementRtpSequenceNumber(packet, length);
        HRESULT hr = DeliverEncodedFrame(packet, length, frameType, times, &m_rtpClock);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Copies the data into a buffer from the output allocator and delivers it. The caller keeps its
// data, and clock is null outside RTP mode.
HRESULT CH264Encoder::DeliverEncodedFrame(const BYTE* data, int length, int frameType, const TimeStampEntry& times,
                                          RtpClock* clock) {
    // The sample describes its own access unit: nothing is taken from the
    // input sample the streaming thread is working on meanwhile.
    IMediaSample* sample = nullptr;
    const DWORD flags = frameType == kFrameTypeI ? 0 : AM_GBF_NOTASYNCPOINT;
    // Waits until downstream returns a buffer, and fails once the allocator is decommitted, as
    // happens when the filter stops.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, flags);
    if (FAILED(hr) || !sample) {
        TraceError(FAILED(hr) ? hr : E_FAIL, __LINE__, __FILE__);
        return SetPendingError(FAILED(hr) ? hr : E_FAIL);
    }
    BYTE* buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    // Checked before the copy below, which relies on the length being neither negative nor larger
    // than the buffer.
    if (SUCCEEDED(hr) && (length < 0 || length > sample->GetSize())) hr = VFW_E_BUFFER_OVERFLOW;
    if (FAILED(hr)) {
        // An access unit larger than the buffer is this filter's failure.
        sample->Release();
        return TraceError(hr, __LINE__, __FILE__);
    }
    REFERENCE_TIME start = times.start, stop = times.stop;
    // -1 in either time means unknown, and the sample then goes out without times rather than with
    // half a pair.
    if (times.start != -1 && times.stop != -1)
        sample->SetTime(&start, &stop);
    else
        sample->SetTime(nullptr, nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetSyncPoint(frameType == kFrameTypeI);
    sample->SetPreroll(FALSE);
    // Reads and clears the flag in one step, so that exactly one sample carries it and a flush
    // setting it at the same moment is not lost.
    sample->SetDiscontinuity(InterlockedExchange(&m_bDiscontinuityPending, 0) != 0);
    if (length > 0) memcpy(buffer, data, static_cast<size_t>(length));
    // Bytes 4 to 7 of an RTP header hold the timestamp, hence the minimum of 8. It is written into
    // the sample's copy, byte for byte as the clock returns it.
    if (clock && m_engineFrame.m_settings.NalPrefixMode == NAL_PREFIX_RTP && length >= 8) {
        const DWORD stamp = clock->GetTimeStamp();
        memcpy(buffer + 4, &stamp, sizeof stamp);
    }
    sample->SetActualDataLength(length);
    if (m_bByteStreamTimes) {
        // Replaces the times set above: units of 1000 and then 500 bytes get 0 to 1000 and 1000 to
        // 1500.
        REFERENCE_TIME from = m_llStreamPosition, to = m_llStreamPosition + length;
        sample->SetTime(&from, &to);
        m_llStreamPosition += length;
    }
    hr = ReceiveDownstream(sample);
    sample->Release();
    if (FAILED(hr)) {
        TraceError(hr, __LINE__, __FILE__);
        // Parked as well as returned, so that the streaming thread meets the error in
        // CheckPendingError even if an engine layer in between loses it.
        return SetPendingError(hr);
    }
    return hr;
}

// The NVIDIA engines' callbacks -------------------------------------------------

HRESULT CH264Encoder::InitializeEngineOutputSample(IMediaSample** out) {
    // Builds an output sample from the last input sample's properties. On success the caller owns
    // one reference, which DeliverOutputSample releases; on failure the result is null.
    if (!out) return E_POINTER;
    *out = nullptr;
    AM_SAMPLE2_PROPERTIES props;
    {
        // Held only for the copy: GetDeliveryBuffer below can block, and holding the lock there
        // would stall the next input sample in SnapshotInputSampleProperties.
        CAutoLock lock(&m_csSampleProps);
        props = m_inputSampleProps;
    }
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT)) flags |= AM_GBF_NOTASYNCPOINT;
    const bool timed = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    const bool stopped = (props.dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, timed ? &props.tStart : nullptr,
                                              stopped ? &props.tStop : nullptr, flags);
    if (FAILED(hr) || !sample) {
        TraceError(FAILED(hr) ? hr : E_FAIL, __LINE__, __FILE__);
        return SetPendingError(FAILED(hr) ? hr : E_FAIL);
    }
    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        AM_SAMPLE2_PROPERTIES outProps = {};
        // Reads only the fields before tStart. Among them is lActual, the output sample's own data
        // length, which is then written back unchanged.
        if (SUCCEEDED(sample2->GetProperties(FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, tStart),
                                             reinterpret_cast<BYTE*>(&outProps)))) {
            outProps.dwTypeSpecificFlags = props.dwTypeSpecificFlags;
            // The type-changed flag must come from the output sample, where it reports a new
            // output type; the input's flag speaks of the input type. All other flags are the
            // input's.
            outProps.dwSampleFlags = (outProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) |
                                     (props.dwSampleFlags & ~static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
            outProps.tStart = props.tStart;
            outProps.tStop = props.tStop;
            if (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) {
                outProps.dwSampleFlags &= ~static_cast<DWORD>(AM_SAMPLE_DATADISCONTINUITY);
                m_bSampleSkipped = FALSE;
            }
            // The size ends before dwStreamId, so the output sample keeps its stream id, media
            // type and buffer.
            outProps.cbData = FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, dwStreamId);
            sample2->SetProperties(FIELD_OFFSET(AM_SAMPLE2_PROPERTIES, dwStreamId),
                                   reinterpret_cast<BYTE*>(&outProps));
        }
        sample2->Release();
    } else {
        // Samples without IMediaSample2 get the same times and sync point through the older calls.
        if (timed) sample->SetTime(&props.tStart, &props.tStop);
        if (props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) sample->SetSyncPoint(TRUE);
        if (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_bSampleSkipped = FALSE;
    }
    *out = sample;
    return S_OK;
}

HRESULT CH264Encoder::VirtualEncoderCallbacks::InitializeOutputSample(IMediaSample** sample) {
    return m_pFilter->InitializeEngineOutputSample(sample);
}

// Takes over the caller's reference: the sample is released whether or not downstream accepts it,
// and the engine must not touch it afterwards.
HRESULT CH264Encoder::VirtualEncoderCallbacks::DeliverOutputSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    const HRESULT hr = m_pFilter->ReceiveDownstream(sample);
    sample->Release();
    if (FAILED(hr)) {
        TraceError(hr, __LINE__, __FILE__);
        // The engine may deliver outside Receive, so the error is parked for the next
        // CheckPendingError.
        return m_pFilter->SetPendingError(hr);
    }
    return hr;
}

HRESULT CH264Encoder::VirtualEncoderCallbacks::SetPendingError(HRESULT hr) {
    return m_pFilter->SetPendingError(hr);
}

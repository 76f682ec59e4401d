// The DMO encoders' IMediaObject internals: the types they take and offer,
// buffer sizes, streaming resources, and the way of a buffer in and of an
// access unit out. The template has validated stream indices and holds the
// lock.
#include "H264EncoderDMO.h"

#include <dvdmedia.h>
#include <uuids.h>

#include <climits>
#include <cstring>

#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"
#include "Trace.h"

namespace {

// The largest picture side the engine codes, and the smallest it takes.
const LONGLONG kLargestPictureSide = 4096;
// Both limits apply to the width and to the magnitude of the height: 4 x 4 and 4096 x 4096 pass,
// 4097 x 16 does not.
const LONGLONG kSmallestPictureSide = 4;
// The output size a host is told before it has set an output type.
const DWORD kOutputSizeWithoutType = 768;

// The low 32 bits of an address, to tell instances apart in the trace; in a 64-bit process it is
// not a usable pointer.
unsigned AddressOf(const void* object) { return static_cast<unsigned>(reinterpret_cast<UINT_PTR>(object)); }

// Compares the GUIDs, the sample size and the format block byte for byte. bFixedSizeSamples and
// bTemporalCompression are left out, so types that differ in these alone still match. Two empty
// blocks match whatever their pointers; a length with a null pointer never does.
bool TypesMatch(const DMO_MEDIA_TYPE& a, const DMO_MEDIA_TYPE& b) {
    return IsEqualGUID(a.majortype, b.majortype) && IsEqualGUID(a.subtype, b.subtype) &&
           a.lSampleSize == b.lSampleSize && IsEqualGUID(a.formattype, b.formattype) && a.cbFormat == b.cbFormat &&
           (a.cbFormat == 0 || (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0));
}

bool IsInputSubtype(const GUID& subtype) {
    for (const GUID* s : kDmoInputSubtypes)
        if (IsEqualGUID(subtype, *s)) return true;
    return false;
}

// The 4:2:0 subtypes: one chroma pair covers 2 x 2 pixels, so both sides must be even. NV12
// interleaves its chroma but is bound by the same rule.
bool IsPlanar(const GUID& subtype) {
    return IsFourccSubtype(subtype, MAKEFOURCC('Y', 'V', '1', '2')) ||
           IsFourccSubtype(subtype, MAKEFOURCC('I', '4', '2', '0')) ||
           IsFourccSubtype(subtype, MAKEFOURCC('I', 'Y', 'U', 'V')) ||
           IsFourccSubtype(subtype, MAKEFOURCC('N', 'V', '1', '2'));
}

// The 4:2:2 subtypes: two neighbours in a row share their chroma, so only the width must be even.
bool IsPacked(const GUID& subtype) {
    return IsFourccSubtype(subtype, MAKEFOURCC('Y', 'U', 'Y', '2')) ||
           IsFourccSubtype(subtype, MAKEFOURCC('U', 'Y', 'V', 'Y'));
}

// Widens before it negates, because the smallest LONG has no positive counterpart in 32 bits. A
// negative biHeight marks a top-down picture, whose magnitude is its number of rows.
LONGLONG Magnitude(LONG value) { return value < 0 ? -LONGLONG(value) : LONGLONG(value); }

// The input offered the engine frame before the host has set one: 16 x 16
// RGB24 at 30 frames per second.
struct StandByInput {
    StandByInput() {
        std::memset(&info, 0, sizeof info);
        // In units of 100 ns: 10,000,000 / 30 = 333,333.
        info.AvgTimePerFrame = 333333;
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 16;
        info.bmiHeader.biHeight = 16;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
    }
    VIDEOINFOHEADER info;
};

// Serves the trace in FillOutputBuffer, where type 2 also sets the sync-point flag.
char FrameTypeLetter(int frameType) {
    switch (frameType) {
        case 2: return 'I';
        case 0: return 'P';
        case 1: return 'B';
        default: return 'X';
    }
}

}  // namespace

HRESULT CH264EncoderDMO::InternalGetInputStreamInfo(DWORD, DWORD* flags) {
    Trace("\n InternalGetInputStreamInfo(%08X) ", AddressOf(this));
    *flags = 0;
    return S_OK;
}

// FillOutputBuffer puts one whole access unit into a buffer and never splits one, which is what
// these two flags promise the host.
HRESULT CH264EncoderDMO::InternalGetOutputStreamInfo(DWORD index, DWORD* flags) {
    Trace("\n InternalGetOutputStreamInfo(%08X) ", AddressOf(this));
    if (index != 0) return TraceError(DMO_E_INVALIDSTREAMINDEX, __LINE__, __FILE__);
    *flags = DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER;
    return S_OK;
}

// Offers kDmoInputSubtypes in table order, so a host counts typeIndex up until it gets
// DMO_E_NO_MORE_ITEMS.
HRESULT CH264EncoderDMO::InternalGetInputType(DWORD index, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
    Trace("\n InternalGetInputType(%08X) ", AddressOf(this));
    if (index != 0) return TraceError(DMO_E_INVALIDSTREAMINDEX, __LINE__, __FILE__);
    if (typeIndex >= kDmoInputTypeCount) return DMO_E_NO_MORE_ITEMS;
    // With a null type the host asks only whether the index exists.
    if (!type) return S_OK;
    HRESULT hr = MoInitMediaType(type, 0);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    type->majortype = MEDIATYPE_Video;
    type->subtype = *kDmoInputSubtypes[typeIndex];
    type->bFixedSizeSamples = TRUE;
    type->bTemporalCompression = FALSE;
    type->lSampleSize = 0;
    // The type is partial: the host must add a video format with its picture size, as
    // InternalCheckInputType refuses GUID_NULL.
    type->formattype = GUID_NULL;
    return S_OK;
}

// The engine frame derives the one output type from an input format: the input type that is set
// or, so that a host can ask earlier, the stand-by one. CheckMediaType has to accept that input
// before GetMediaType builds the type in a local object, from which it is copied to the caller.
HRESULT CH264EncoderDMO::InternalGetOutputType(DWORD, DWORD typeIndex, DMO_MEDIA_TYPE* type) {
    Trace("\n InternalGetOutputType(%08X) ", AddressOf(this));
    if (typeIndex != 0) return DMO_E_NO_MORE_ITEMS;
    if (!type) return S_OK;
    const StandByInput standBy;
    const DMO_MEDIA_TYPE* input = InputType(0);
    const GUID& major = input ? input->majortype : MEDIATYPE_Video;
    const GUID& subtype = input ? input->subtype : MEDIASUBTYPE_RGB24;
    const GUID& formatType = input ? input->formattype : FORMAT_VideoInfo;
    const BYTE* format = input ? input->pbFormat : reinterpret_cast<const BYTE*>(&standBy.info);
    const ULONG formatLength = input ? input->cbFormat : sizeof standBy.info;
    HRESULT hr = m_engineFrame.CheckMediaType(0, &major, &subtype, &formatType, format, formatLength);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    CMediaType output;
    hr = m_engineFrame.GetMediaType(0, &major, &formatType, format, formatLength, nullptr, &output);
    // This is a success code, so the FAILED test below would let it pass.
    if (hr == VFW_S_NO_MORE_ITEMS) return DMO_E_NO_MORE_ITEMS;
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    // Allocates the format block that the memcpy below fills; the caller owns it and frees it with
    // MoFreeMediaType.
    hr = MoInitMediaType(type, output.cbFormat);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    type->majortype = output.majortype;
    type->subtype = output.subtype;
    type->bFixedSizeSamples = output.bFixedSizeSamples;
    type->bTemporalCompression = output.bTemporalCompression;
    type->lSampleSize = output.lSampleSize;
    type->formattype = output.formattype;
    if (output.cbFormat > 0) std::memcpy(type->pbFormat, output.pbFormat, output.cbFormat);
    return S_OK;
}

// Once an input type is set, only an equal one is accepted until it is cleared. The type itself
// must not be null, as it is read without a test.
HRESULT CH264EncoderDMO::InternalCheckInputType(DWORD index, const DMO_MEDIA_TYPE* type) {
    Trace("\n InternalCheckInputType(%08X) ", AddressOf(this));
    if (const DMO_MEDIA_TYPE* current = InputType(index)) return TypesMatch(*current, *type) ? S_OK : DMO_E_INVALIDTYPE;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) || !IsInputSubtype(type->subtype)) return DMO_E_INVALIDTYPE;
    if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo) && !IsEqualGUID(type->formattype, FORMAT_VideoInfo2))
        return DMO_E_INVALIDTYPE;
    // A block shorter than its header, or a picture the engine does not code.
    const BITMAPINFOHEADER* header = GetVideoInfoBitmapHeader(&type->formattype, type->pbFormat, type->cbFormat);
    if (!header) return DMO_E_INVALIDTYPE;
    // Taken with its sign, unlike the height: a negative width falls below the smallest side and
    // is refused.
    const LONGLONG width = header->biWidth;
    const LONGLONG height = Magnitude(header->biHeight);
    if (width < kSmallestPictureSide || width > kLargestPictureSide || height < kSmallestPictureSide ||
        height > kLargestPictureSide)
        return DMO_E_INVALIDTYPE;
    // The 4:2:0 and 4:2:2 conversions take whole chroma samples only.
    if (IsPlanar(type->subtype) && ((width & 1) || (height & 1))) return DMO_E_INVALIDTYPE;
    // YUY2 at 720 x 243 passes and at 721 x 480 does not; NV12 at 720 x 243 has already been
    // refused above.
    if (IsPacked(type->subtype) && (width & 1)) return DMO_E_INVALIDTYPE;
    return S_OK;
}

// The order of setup is input first, then output: without an input type the answer is
// DMO_E_TYPE_NOT_SET. As for inputs, a type already set admits only its equal.
HRESULT CH264EncoderDMO::InternalCheckOutputType(DWORD index, const DMO_MEDIA_TYPE* type) {
    Trace("\n InternalCheckOutputType(%08X) ", AddressOf(this));
    if (const DMO_MEDIA_TYPE* current = OutputType(index)) return TypesMatch(*current, *type) ? S_OK : DMO_E_INVALIDTYPE;
    if (index != 0) return DMO_E_INVALIDTYPE;
    if (!InputTypeSet(0)) return DMO_E_TYPE_NOT_SET;
    // The setting picks the single subtype accepted, so it must have its final value before the
    // host sets the output type.
    const GUID& subtype = m_engineFrame.m_settings.EnableSuperCompression ? MEDIASUBTYPE_QX64 : MEDIASUBTYPE_Q264;
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) || !IsEqualGUID(type->subtype, subtype))
        return DMO_E_INVALIDTYPE;
    // The output sizes are read from a whole VIDEOINFOHEADER.
    if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo) || !type->pbFormat ||
        type->cbFormat < sizeof(VIDEOINFOHEADER))
        return DMO_E_INVALIDTYPE;
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalGetInputSizeInfo(DWORD, DWORD* size, DWORD* lookahead, DWORD* alignment) {
    Trace("\n InternalGetInputSizeInfo(%08X) ", AddressOf(this));
    *size = 1;
    *lookahead = 0;
    *alignment = 1;
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalGetOutputSizeInfo(DWORD, DWORD* size, DWORD* alignment) {
    Trace("\n InternalGetOutputSizeInfo(%08X) ", AddressOf(this));
    *alignment = 1;
    *size = kOutputSizeWithoutType;
    const DMO_MEDIA_TYPE* output = OutputType(0);
    // The cast below reads a whole header, so a missing or short block ends here with the fixed
    // size.
    if (!output || !output->pbFormat || output->cbFormat < sizeof(VIDEOINFOHEADER)) return S_OK;
    // The size of a 24-bit picture of the output's size, in 64 bits.
    const BITMAPINFOHEADER& header = reinterpret_cast<const VIDEOINFOHEADER*>(output->pbFormat)->bmiHeader;
    // Rows are rounded up to 4 bytes. For a width of 5, (120 + 31) / 8 is 18, and clearing the low
    // two bits leaves 16, the next multiple of 4 above 15. A 1920 x 1080 output gives 5760 * 1080
    // = 6,220,800 bytes.
    const ULONGLONG stride = static_cast<ULONGLONG>((Magnitude(header.biWidth) * 24 + 31) / 8) & ~3ULL;
    // InternalCheckOutputType does not limit the sides, so the product can exceed a DWORD: 65536 x
    // 65536 would wrap to 0 in 32 bits. The clamp reports MAXDWORD instead.
    const ULONGLONG bytes = stride * static_cast<ULONGLONG>(Magnitude(header.biHeight));
    *size = bytes > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes);
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalGetInputMaxLatency(DWORD, REFERENCE_TIME* latency) {
    Trace("\n InternalGetInputMaxLatency(%08X) ", AddressOf(this));
    *latency = 0;
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalSetInputMaxLatency(DWORD, REFERENCE_TIME) {
    Trace("\n InternalSetInputMaxLatency(%08X) ", AddressOf(this));
    return E_NOTIMPL;
}

HRESULT CH264EncoderDMO::InternalFlush() {
    Trace("\n InternalFlush(%08X) ", AddressOf(this));
    if (!m_bStreaming) return S_OK;
    // What the host has not taken is dropped, and the next input starts a
    // new coded sequence: its pictures must not refer to dropped ones.
    m_engineFrame.Flush();
    m_engineFrame.m_timeStamps.Reset();
    m_units.Clear();
    // The restart itself waits for the next InternalProcessInput, so several flushes in a row cost
    // one restart, and a flush with no input after it costs none.
    m_bRestartPending = 1;
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalDiscontinuity(DWORD) {
    Trace("\n InternalDiscontinuity(%08X) ", AddressOf(this));
    // A pending restart means that no input has been coded since the last drain or flush, so there
    // is nothing more to bring out.
    if (!m_bStreaming || m_bRestartPending) return S_OK;
    // Every frame that went in comes out now; ProcessOutput hands them over.
    m_bRestartPending = 1;
    // The flag is already set, so even if the drain fails the next input gets a fresh encoder.
    const HRESULT hr = m_engineFrame.EndOfStream();
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    return S_OK;
}

// Runs before both calls of StartEncoder, so a restarted sequence is coded with the same values as
// the first. QualityFactor is not among them, so a quality written through _VBRQUALITY survives a
// restart.
void CH264EncoderDMO::ImposeStreamingSettings() {
    H264EncoderSettings& s = m_engineFrame.m_settings;
    s.PFrameInterval = 0;
    s.IFrameInterval = 30;
    s.IFrameIntervalUnit = 0;
    s.IdrInterval = 1;
    s.EnableRateControl = 0;
    s.EncodingThreads = 0;
    m_engineFrame.m_bNoRateConversion = 1;
}

// Prepares the engine frame for the input type, empties the queue, imposes the settings and only
// then starts the encoder. m_bStreaming is set after a successful start, so
// InternalFreeStreamingResources does not stop an encoder that failed to start. The counters are
// cleared here and not in RestartEncoder, so they cover the whole streaming session.
HRESULT CH264EncoderDMO::InternalAllocateStreamingResources() {
    Trace("\n InternalAllocateStreamingResources(%08X) ", AddressOf(this));
    InternalFlush();
    const DMO_MEDIA_TYPE* input = InputType(0);
    if (!input) return TraceError(DMO_E_TYPE_NOT_SET, __LINE__, __FILE__);
    m_engineFrame.CheckMediaType(0, &input->majortype, &input->subtype, &input->formattype, input->pbFormat,
                                 input->cbFormat);
    m_units.Clear();
    // The flush above may have set this; the start below makes a restart needless.
    m_bRestartPending = 0;
    ImposeStreamingSettings();
    const HRESULT hr = m_engineFrame.StartEncoder(m_engineFrame.GetState());
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    m_bStreaming = 1;
    m_nDeliveredFrames = 0;
    m_nEarlierInputFrames = 0;
    return S_OK;
}

// Can be called again without harm to the state: the encoder is stopped only while m_bStreaming is
// set.
HRESULT CH264EncoderDMO::InternalFreeStreamingResources() {
    Trace("\n InternalFreeStreamingResources(%08X) ", AddressOf(this));
    if (m_bStreaming) {
        m_bStreaming = 0;
        m_engineFrame.StopEncoder(m_engineFrame.GetState());
    }
    // Cleared after the stop, so that units added up to that point go too.
    m_units.Clear();
    m_bRestartPending = 0;
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalAcceptingInput(DWORD) {
    Trace("\n InternalAcceptingInput(%08X) ", AddressOf(this));
    // After a drain the host takes the old sequence's units first; and the
    // units waiting for it are bounded.
    const size_t waiting = m_units.Count();
    // With three units left after a discontinuity, input is refused until all three are taken; the
    // next input then restarts the encoder. After a flush the queue is empty, so input is accepted
    // at once.
    if (m_bRestartPending && waiting > 0) return S_FALSE;
    // Without a pending restart, one unit taken from a full queue is enough for input to go on.
    return waiting < kMostWaitingUnits ? S_OK : S_FALSE;
}

// Closes one coded sequence and opens the next within the same streaming session. The engine's
// input count is added up before the encoder is stopped and started, so _TOTALFRAMES goes on
// counting: 100 frames saved here and 20 in the new sequence read as 120.
HRESULT CH264EncoderDMO::RestartEncoder() {
    m_nEarlierInputFrames += m_engineFrame.m_nInputFrames;
    m_engineFrame.StopEncoder(State_Stopped);
    ImposeStreamingSettings();
    const HRESULT hr = m_engineFrame.StartEncoder(State_Stopped);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    // Cleared only after a successful start, so after a failure the next input tries again.
    m_bRestartPending = 0;
    return S_OK;
}

// Passes one buffer to the engine frame as one picture. A pending restart is done first, which
// makes this picture the first of the new sequence; coded units come out separately, through
// m_units.
HRESULT CH264EncoderDMO::InternalProcessInput(DWORD, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME timestamp,
                                              REFERENCE_TIME timelength) {
    Trace("\n Input(%08X) ", AddressOf(this));
    HRESULT hr = S_OK;
    if (m_bRestartPending) {
        hr = RestartEncoder();
        if (FAILED(hr)) return hr;
    }
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = buffer->GetBufferAndLength(&data, &length);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    // EncodeSample takes the length as a LONG, and a larger value would turn negative in the cast.
    if (length > static_cast<DWORD>(LONG_MAX)) return TraceError(E_INVALIDARG, __LINE__, __FILE__);
    // Without a time the engine frame counts frames; the times given are not read.
    const LONGLONG start = (flags & DMO_INPUT_DATA_BUFFERF_TIME) ? timestamp : 0;
    LONGLONG duration = (flags & DMO_INPUT_DATA_BUFFERF_TIMELENGTH) ? timelength : 0;
    // A negative duration would put the stop before the start, and a sum beyond LLONG_MAX would
    // overflow. Either way the picture keeps its start time and gets a stop equal to it.
    if (duration < 0 || start > LLONG_MAX - duration) duration = 0;
    // EncodeSample needs the time flag because a start of 0 can be a real time or stand for none.
    // The other flags are not passed on.
    const DWORD frameFlags = flags & (DMO_INPUT_DATA_BUFFERF_SYNCPOINT | DMO_INPUT_DATA_BUFFERF_TIME);
    hr = m_engineFrame.EncodeSample(data, static_cast<LONG>(length), start, start + duration, frameFlags);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    // Not S_FALSE while no unit is ready yet (the usual case, the worker
    // codes behind the host): Wine's DMO Wrapper Filter hands that result
    // upstream as the answer of IMemInputPin::Receive, which tells the
    // upstream filter to stop. ProcessOutput says whether a unit is ready.
    return S_OK;
}

HRESULT CH264EncoderDMO::InternalProcessOutput(DWORD flags, DWORD, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD*) {
    Trace("\n Output(%08X) ", AddressOf(this));
    DMO_OUTPUT_DATA_BUFFER& output = buffers[0];
    // Cleared first, so that no return below leaves the host's old flags in place.
    output.dwStatus = 0;
    if (m_units.Count() == 0) return S_FALSE;
    if (!output.pBuffer) {
        // A host without a buffer may ask the unit to be dropped.
        if (!(flags & DMO_PROCESS_OUTPUT_DISCARD_WHEN_NO_BUFFER)) return TraceError(E_POINTER, __LINE__, __FILE__);
        m_units.DropOldest();
        // As with a filled buffer, this tells the host to call again while units wait.
        if (m_units.Count() > 0) output.dwStatus = DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
        return S_OK;
    }
    // A result of 1, for a buffer that is too small, is not a failure: the host gets S_OK, and
    // dwStatus shows that the unit still waits.
    const HRESULT hr = FillOutputBuffer(&output);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    return S_OK;
}

// Peeks at the oldest unit and takes it from the queue only when the buffer is large enough and
// has accepted the length, so a failure of the buffer does not lose a unit. Returns 0 when done
// and 1 when the unit did not fit.
HRESULT CH264EncoderDMO::FillOutputBuffer(DMO_OUTPUT_DATA_BUFFER* output) {
    IMediaBuffer* buffer = output->pBuffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    DWORD maxLength = 0;
    HRESULT hr = buffer->GetBufferAndLength(&data, &length);
    if (SUCCEEDED(hr)) hr = buffer->GetMaxLength(&maxLength);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    EncodedUnitInfo unit;
    if (!m_units.PeekOldest(&unit)) return 0;
    // With a maximum of 4096, a unit of 4096 bytes is taken and one of 4097 stays.
    if (unit.size > maxLength || !data) {
        // The unit stays, with its times, for a larger buffer.
        Trace("\nInternalProcessOutput - Not outputting anything! cbDestMax = %d", static_cast<int>(maxLength));
        output->dwStatus = DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
        return 1;
    }
    hr = buffer->SetLength(unit.size);
    if (FAILED(hr)) return TraceError(hr, __LINE__, __FILE__);
    m_units.TakeOldest(data, maxLength, &unit);
    const TimeStampEntry& t = unit.times;
    // A start of -1 means that the unit has no time. The fields are written even then; the flags
    // below tell the host which of them count.
    output->rtTimestamp = t.start;
    output->rtTimelength = t.stop - t.start;
    DWORD status = 0;
    if (unit.frameType == 2) status |= DMO_OUTPUT_DATA_BUFFERF_SYNCPOINT;
    if (t.start != -1) status |= DMO_OUTPUT_DATA_BUFFERF_TIME;
    // A start of 333333 and a stop of 666666 give a length of 333333 and both time flags; an equal
    // start and stop give the start flag alone.
    if (t.stop - t.start > 0) status |= DMO_OUTPUT_DATA_BUFFERF_TIMELENGTH;
    // One unit per buffer: the host comes back for the others.
    if (unit.remaining > 0) status |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    output->dwStatus = status;
    Trace("\n FrameType(%d) = %c", static_cast<int>(m_nDeliveredFrames), FrameTypeLetter(unit.frameType));
    TraceTime(t.start);
    TraceTime(t.stop);
    // Raised after the trace, so the log numbers units from 0, while _CODEDFRAMES reads as their
    // count.
    ++m_nDeliveredFrames;
    return 0;
}

#pragma once
// The engine frame shared by the DirectShow filter and the DMOs: the settings
// record, the software engine with its worker thread and task queue, the
// input frame ring, the time stamps and the frame-rate converter, and the
// output media types. What it needs of its host (run state, input format,
// output type, what to do with an access unit) it asks through six hooks.
//
// Locks, always taken in this order: m_csState (start, stop, drain, flush),
// m_csEncoder (building and closing the software engine), m_csInput (the
// frame ring and the input counters, held by every producer call).

#include <windows.h>
#include <dshow.h>

#include "Buffer.h"
#include "FrameRing.h"
#include "H264EncoderSettings.h"
#include "RateConverter.h"
#include "SettingsRegistry.h"
#include "SoftwareEngine.h"
#include "TaskQueue.h"
#include "TimeStampRing.h"
#include "dshow/CritSec.h"
#include "dshow/MediaType.h"

// The engine frame's states (m_encoderState).
enum EncoderState { ENCODER_STOPPED = 0, ENCODER_STARTED = 1, ENCODER_RECEIVING = 2 };

// Outstanding tasks of the worker.
const LONG kEncoderTaskSlots = 6;

// Settings that reach a running software encoder (PostLiveChange).
enum LiveChange : LONG {
    LIVE_QUALITY = 1,
    LIVE_IFRAME_INTERVAL = 2,
    LIVE_BIT_RATE = 4,
    LIVE_MAX_BIT_RATE = 8,
    LIVE_MAX_FRAME_DURATION = 16,
    LIVE_KEY_FRAME = 32,
};

// The BITMAPINFOHEADER inside a whole VIDEOINFOHEADER or VIDEOINFOHEADER2
// block of `length` bytes; null for other format types and short blocks.
const BITMAPINFOHEADER* GetVideoInfoBitmapHeader(const GUID* formatType, const BYTE* format, ULONG length);

class CBaseH264Encoder : public CTaskQueue<WorkerParam> {
public:
    // Defaults, then the stored settings of the product's key under
    // settingsRoot (the current user's hive for every host).
    explicit CBaseH264Encoder(HKEY settingsRoot = HKEY_CURRENT_USER);
    ~CBaseH264Encoder() override;

    // The hooks every host fills.
    virtual FILTER_STATE GetState() = 0;
    virtual const BITMAPINFOHEADER* GetInputFormat() = 0;
    virtual HRESULT OnSettingsChanged() = 0;
    virtual const GUID* GetOutputMediaSubType() = 0;
    virtual const AM_MEDIA_TYPE* GetOutputMediaType() = 0;
    // One access unit waits in m_engine.m_output; the host takes it, pops its
    // times from m_timeStamps and empties the output. On the worker thread,
    // or on the thread that runs EndOfStream.
    virtual HRESULT OnEncodedFrame() = 0;

    void SetDefaultSettings();

    // Builds the software engine (from a stopped or paused host, when it is
    // not built) and starts the worker. E_FAIL for an output type the frame
    // does not know, E_UNEXPECTED when the engine cannot be built, or why the
    // worker cannot start.
    HRESULT StartEncoder(FILTER_STATE state);
    HRESULT StopEncoder(FILTER_STATE state);
    // A new segment starts a new coded sequence once samples were received.
    HRESULT NewSegment();

    // The sizes and the packaging of the settings from the current types.
    HRESULT SetupFormats();
    // Completes the output type at `position` for a hardware engine;
    // VFW_S_NO_MORE_ITEMS past the end of the list.
    HRESULT ApplyProfilePreset(LONG position, CMediaType* mediaType);
    // Takes in a media type set on the input (direction 0) or the output (1).
    // VFW_E_INVALIDMEDIATYPE for a format block that is not a whole
    // VIDEOINFOHEADER or VIDEOINFOHEADER2.
    HRESULT CheckMediaType(LONG direction, const GUID* majorType, const GUID* subtype, const GUID* formatType,
                           const BYTE* format, ULONG formatLength);
    // The output media type at `position` for the input format given, with
    // the stream's sequence header in its format block (or the header
    // supplied); VFW_S_NO_MORE_ITEMS past the end of the list. The list is
    // that of the stored output format, or of outputFormat when given (0..12).
    // Changes no state of the frame but the maximum output sample size.
    HRESULT GetMediaType(LONG position, const GUID* inputMajorType, const GUID* inputFormatType,
                         const BYTE* inputFormat, ULONG inputFormatLength, const CBuffer* sequenceHeader,
                         CMediaType* mediaType, LONG outputFormat = -1);

    // One input sample of `length` bytes (flags: kFrameSyncPoint, ...). A
    // sample shorter than a picture of the input format is refused with
    // E_INVALIDARG.
    HRESULT EncodeSample(const BYTE* data, LONG length, LONGLONG start, LONGLONG stop, DWORD flags);
    HRESULT ProcessTask(WorkerParam* task) override;
    // Codes the encoder's frame (a task's pParam) with the times.
    HRESULT EncodeTask(SWE::H264EncoderFrame* frame, LONG command, const TimeStampEntry* times);
    // The times EncodeTask gave the frame of the access unit in the output:
    // with B pictures access units come in coding order, and each takes the
    // times of its own frame. False when the encoder names no frame.
    bool TimesOfCodedFrame(TimeStampEntry* times) const;
    // Encodes what the ring holds and drains the encoder; the first failure
    // of a delivery is returned.
    HRESULT EndOfStream();
    // Drops the tasks and frames not encoded yet; the worker is stopped first
    // and started again when it ran.
    void Flush();

    // The changed settings (already stored in m_settings) go to the running
    // software encoder: the coding thread applies them before its next frame,
    // so that they never race an encode. While the frame is stopped nothing
    // is posted; the next start builds the encoder from the stored values.
    void PostLiveChange(LONG changes);

    static int ConvertInputFrame(const FrameRingSlot* slot, const BYTE* data);

    CCritSec m_csEncoder;
    CTimeStampRing m_timeStamps{10};
    SoftwareEngine m_engine;
    LONG m_bStreamOutput = 0;
    LONG m_iWidth = 0;
    LONG m_iHeight = 0;        // absolute
    LONG m_iSignedHeight = 0;  // negative for top-down pictures
    LONG m_eInputFormat = INPUT_UNKNOWN;
    H264EncoderSettings m_settings;
    LONG m_nInputFrames = 0;
    LONGLONG m_rtInputAvgTimePerFrame = 0;
    FrameRing m_frameRing;
    RateConverter m_rateConverter;
    LONG m_bNoRateConversion = 0;
    CCritSec m_csState;
    LONG m_encoderState = ENCODER_STOPPED;
    EngineSwitches m_engineSwitches;  // EnableQuickSyncHardware, EnableCudaHardware
    LONG m_iMaxOutputSampleSize = 0;  // set by GetMediaType

protected:
    // A queued task dropped unprocessed gives its picture back to the encoder.
    void DiscardTask(WorkerParam* task) override;

private:
    HRESULT PrepareInputFrame(const BYTE* data, LONGLONG start, LONGLONG stop, DWORD flags);
    HRESULT PostEncodeTask(FrameRingSlot* slot, LONGLONG start, LONGLONG stop);
    HRESULT DrainFrameRing();
    HRESULT DrainEncoder();
    void ReleaseRingFrames(bool trace);
    // On the coding thread, before a frame is coded.
    void ApplyLiveChanges();

    CCritSec m_csInput;
    volatile LONG m_liveChanges = 0;  // LiveChange bits not applied yet
    // The times of the frames given to the encoder, by input number.
    static const LONG kInputTimeSlots = 32;
    TimeStampEntry m_inputTimes[kInputTimeSlots];
    LONG m_nInputTimes = 0;  // frames given to the encoder since it was built
};

// The NVCUVENC engine's parameters: the block and its defaults, how the
// settings record and the input type fill it, the order in which it is sent,
// the frame record, and the input types the engine takes.

#include <vfwmsgs.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CudaH264Encoder.h"
#include "MediaTypeUtilities.h"
#include "OutputFormats.h"
#include "Trace.h"
#include "TraceTexts.h"

namespace {

// Returns the nearest bound when value lies outside low..high. Both ends are allowed results, so
// Clamp(0, 1, 50) gives 1 and Clamp(51, 1, 50) gives 50.
int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Narrows a 64-bit result by pinning it to the int range, so a product too large for int becomes
// INT_MAX and does not wrap to a negative number.
int Saturate(LONGLONG value) { return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value); }

// The block's values in the order they are sent: id, word offset, words.
struct ParameterSlot {
    DWORD id;
    // Counted in bytes, as offsetof yields it: SendParams adds it to a BYTE pointer to the block.
    size_t offset;
    int words;
};
#define SLOT(id, field, words) {id, offsetof(NvcuvencParameterBlock, field), words}
// SendParams walks this table from top to bottom, so the row order is the order the library sees.
// Block fields without a row, such as rtpMode, maxRtpPacketLength and settingsFrameRate, are never
// sent; they serve this program's own code. The input size is sent from outSize too, so the
// library is told the same even dimensions for both sides.
const ParameterSlot kSendOrder[] = {
    SLOT(NVVE_OUT_SIZE, outSize, 2),
    SLOT(NVVE_IN_SIZE, outSize, 2),
    SLOT(NVVE_ASPECT_RATIO, aspect, 3),
    SLOT(NVVE_FIELD_ENC_MODE, fieldMode, 1),
    SLOT(NVVE_P_INTERVAL, pInterval, 1),
    SLOT(NVVE_IDR_PERIOD, idrPeriod, 1),
    SLOT(NVVE_DYNAMIC_GOP, dynamicGop, 1),
    SLOT(NVVE_RC_TYPE, rateControlType, 1),
    SLOT(NVVE_AVG_BITRATE, averageBitRate, 1),
    SLOT(NVVE_PEAK_BITRATE, peakBitRate, 1),
    SLOT(NVVE_QP_LEVEL_INTRA, qpIntra, 1),
    SLOT(NVVE_QP_LEVEL_INTER_P, qpInterP, 1),
    SLOT(NVVE_QP_LEVEL_INTER_B, qpInterB, 1),
    SLOT(NVVE_FRAME_RATE, frameRate, 2),
    SLOT(NVVE_DEBLOCK_MODE, deblockMode, 1),
    SLOT(NVVE_PROFILE_LEVEL, profileLevel, 1),
    SLOT(NVVE_FORCE_INTRA, forceIntra, 1),
    SLOT(NVVE_FORCE_IDR, forceIdr, 1),
    SLOT(NVVE_CLEAR_STAT, clearStatistics, 1),
    SLOT(NVVE_SET_DEINTERLACE, deinterlace, 1),
    SLOT(NVVE_PRESETS, preset, 1),
    SLOT(NVVE_DISABLE_CABAC, disableCabac, 1),
    SLOT(NVVE_CONFIGURE_NALU_FRAMING_TYPE, naluFramingType, 1),
    SLOT(NVVE_DISABLE_SPS_PPS, disableSpsPps, 1),
    SLOT(NVVE_SLICE_COUNT, sliceCount, 1),
};
#undef SLOT

// Looked up by the numeric id, so its order need not follow kSendOrder. It also names ids that are
// not sent from here, because GetParamValue traces through it as well.
const CodeTextEntry kParameterNames[] = {
    {1, "NVVE_OUT_SIZE"},
    {2, "NVVE_ASPECT_RATIO"},
    {3, "NVVE_FIELD_ENC_MODE"},
    {4, "NVVE_P_INTERVAL"},
    {5, "NVVE_IDR_PERIOD"},
    {6, "NVVE_DYNAMIC_GOP"},
    {7, "NVVE_RC_TYPE"},
    {8, "NVVE_AVG_BITRATE"},
    {9, "NVVE_PEAK_BITRATE"},
    {10, "NVVE_QP_LEVEL_INTRA"},
    {11, "NVVE_QP_LEVEL_INTER_P"},
    {12, "NVVE_QP_LEVEL_INTER_B"},
    {13, "NVVE_FRAME_RATE"},
    {14, "NVVE_DEBLOCK_MODE"},
    {15, "NVVE_PROFILE_LEVEL"},
    {16, "NVVE_FORCE_INTRA"},
    {17, "NVVE_FORCE_IDR"},
    {18, "NVVE_CLEAR_STAT"},
    {19, "NVVE_SET_DEINTERLACE"},
    {20, "NVVE_PRESETS"},
    {21, "NVVE_IN_SIZE"},
    {22, "NVVE_STAT_NUM_CODED_FRAMES"},
    {23, "NVVE_STAT_NUM_RECEIVED_FRAMES"},
    {24, "NVVE_STAT_BITRATE"},
    {25, "NVVE_STAT_NUM_BITS_GENERATED"},
    {26, "NVVE_GET_PTS_DIFF_TIME"},
    {27, "NVVE_GET_PTS_BASE_TIME"},
    {28, "NVVE_GET_PTS_CODED_TIME"},
    {29, "NVVE_GET_PTS_RECEIVED_TIME"},
    {30, "NVVE_STAT_ELAPSED_TIME"},
    {31, "NVVE_STAT_QBUF_FULLNESS"},
    {32, "NVVE_STAT_PERF_FPS"},
    {33, "NVVE_STAT_PERF_AVG_TIME"},
    {34, "NVVE_DISABLE_CABAC"},
    {35, "NVVE_CONFIGURE_NALU_FRAMING_TYPE"},
    {36, "NVVE_DISABLE_SPS_PPS"},
    {37, "NVVE_SLICE_COUNT"},
    {38, "NVVE_GPU_OFFLOAD_LEVEL"},
    {39, "NVVE_GPU_OFFLOAD_LEVEL_MAX"},
    {40, "NVVE_MULTI_GPU"},
    {41, "NVVE_GET_GPU_COUNT"},
    {42, "NVVE_GET_GPU_ATTRIBUTES"},
    {43, "NVVE_FORCE_GPU_SELECTION"},
    {44, "NVVE_DEVICE_MEMORY_INPUT"},
    {45, "NVVE_DEVICE_CTX_LOCK"},
    {46, "NVVE_LOW_LATENCY"},
};

// The FrameRate setting as a fraction; false when the rate must come from
// the input (not above 0, not a number, or too large for its thousandths).
bool SettingsFrameRate(float frameRate, int32_t* numerator, int32_t* denominator) {
    // Written as a negated test so that a NaN fails it too. The upper bound keeps the rate times
    // 1000 within int32_t: 2147483 * 1000 is just below INT_MAX.
    if (!(frameRate > 0.0f) || frameRate >= 2147483.0f) return false;
    // A setting within 0.01 of 29.97 means the NTSC rate, which is exactly 30000/1001 and which
    // thousandths can only approximate as 29970/1000. A setting of 30 lies outside the window and
    // becomes 30000/1000.
    if (std::fabs(frameRate - 29.97f) < 0.01f) {
        *numerator = 30000;
        *denominator = 1001;
        return true;
    }
    // The nearest thousandth: 59.94 as a float lies just below 59.94, and
    // truncating it would ask for 59.939 pictures a second.
    *numerator = static_cast<int32_t>(std::floor(static_cast<double>(frameRate) * 1000.0 + 0.5));
    *denominator = 1000;
    return true;
}

// Maps the input subtype to the library's surface code, or -1 for a subtype the engine does not
// take. Callers test only the sign, so a supported code must not be negative.
int32_t SurfaceFormatOf(const AM_MEDIA_TYPE* mediaType) {
    switch (ClassifyInputSubtype(mediaType)) {
        case INPUT_SUBTYPE_UYVY:
            return NVCUVENC_SURFACE_UYVY;
        case INPUT_SUBTYPE_YUY2:
            return NVCUVENC_SURFACE_YUY2;
        case INPUT_SUBTYPE_YV12:
            return NVCUVENC_SURFACE_YV12;
        case INPUT_SUBTYPE_NV12:
            return NVCUVENC_SURFACE_NV12;
        // I420 and IYUV are two names for one planar layout, so they share a surface code.
        case INPUT_SUBTYPE_I420:
        case INPUT_SUBTYPE_IYUV:
            return NVCUVENC_SURFACE_IYUV;
    }
    return -1;
}

// The packed 4:2:2 formats take two bytes per pixel in a single plane, which doubles the pitch.
// The other accepted formats are 4:2:0 with a luma plane of one byte per pixel. SetMediaType and
// PictureBytes both rely on this split.
bool IsPackedSurface(int32_t format) { return format == NVCUVENC_SURFACE_UYVY || format == NVCUVENC_SURFACE_YUY2; }

}  // namespace

// Returns the name of a known id, or its decimal number for an unknown one. The caller must not
// free the text. A numeric text lasts only until four more unknown ids have been asked for, as the
// fifth reuses the first buffer.
const char* GetNvveParamName(DWORD parameter) {
    const CodeTextEntry* entry =
        FindCodeTextEntry(parameter, kParameterNames, static_cast<int>(sizeof(kParameterNames) / sizeof(kParameterNames[0])));
    if (entry) return entry->text;
    // Four texts used in turn, so that one trace line can show several.
    static char numbers[4][100];
    static LONG next = 0;
    // The interlocked counter gives concurrent callers successive buffers. The unsigned cast keeps
    // the index within 0..3 even after the counter has wrapped to negative values.
    char* text = numbers[static_cast<unsigned>(InterlockedIncrement(&next)) % 4];
    snprintf(text, 100, "%u", static_cast<unsigned>(parameter));
    return text;
}

// Fills the block from the settings without touching the encoder, so ApplySettings can run it on
// copies and compare. The requested values hold the rates and quantizers before any format
// reduction; keeping them apart stops a reduction from being applied again to its own result on
// the next call.
void MapCudaEncoderSettings(const H264EncoderSettings& s, int outputMode, int pictureHeight,
                            NvcuvencRequestedValues* requested, NvcuvencParameterBlock* block) {
    block->fieldMode = s.EnableSuperCompression ? 1 : 0;

    // The setting counts the pictures between anchors, the library the distance from one anchor to
    // the next: 0 becomes 1 (no B pictures) and 2 becomes 3.
    const int pInterval = Clamp(s.PFrameInterval, 0, 2) + 1;
    // A range test, so it depends on the order of the format enumerators. Baseline profile has no
    // B pictures, hence the forced distance of 1.
    const bool baselineFormat = s.OutputFormat >= H264FORMAT_IPOD && s.OutputFormat <= H264FORMAT_BASELINE_RTP;
    block->pInterval = baselineFormat ? 1 : pInterval;
    // A value in frames is taken as it is. Counted in anchors, 5 with an anchor distance of 3
    // gives (5 - 1) * 3 + 1 = 13 frames. Values of 1 or less pass through unchanged, and the
    // 64-bit product is saturated for very long intervals.
    if (s.IFrameIntervalUnit == H264FRAMEINTERVALUNIT_FRAMES)
        block->idrPeriod = s.IFrameInterval;
    else if (s.IFrameInterval > 1)  // IFrameInterval counts anchors
        block->idrPeriod = Saturate(static_cast<LONGLONG>(s.IFrameInterval - 1) * pInterval + 1);
    else
        block->idrPeriod = s.IFrameInterval;

    // Only one half of the requested values is renewed here: bit rates with rate control,
    // quantizers without. The other half keeps its earlier values, and both halves are copied to
    // the block below.
    if (s.EnableRateControl) {
        block->rateControlType = 2;
        requested->averageBitRate = s.BitRate;
        requested->peakBitRate = GetMaxBitrateSetting(s);
    } else {
        block->rateControlType = 0;
        // P and B pictures are quantized one and two steps more coarsely than intra pictures: a
        // factor of 28 gives 28, 29 and 30. At the top of the range all three meet at 50.
        requested->qpIntra = Clamp(s.QualityFactor, 1, 50);
        requested->qpInterP = Clamp(requested->qpIntra + 1, 1, 50);
        requested->qpInterB = Clamp(requested->qpIntra + 2, 1, 50);
    }
    // The format's reductions start from the requested rate every time.
    block->averageBitRate = requested->averageBitRate;
    block->peakBitRate = requested->peakBitRate;
    block->qpIntra = requested->qpIntra;
    block->qpInterP = requested->qpInterP;
    block->qpInterB = requested->qpInterB;
    // Makes the requested average the new peak and lowers the average to a percentage of it. With
    // 1000000 requested and 93 percent, the peak is 1000000 and the average 930000. The
    // multiplication is done in 64 bits because rate times percent can exceed int.
    auto reduceTo = [&](int percent) {
        block->peakBitRate = requested->averageBitRate;
        block->averageBitRate = static_cast<int32_t>(static_cast<LONGLONG>(requested->averageBitRate) * percent / 100);
    };
    if (s.OutputFormat == H264FORMAT_IPOD) {
        reduceTo(93);
        // These are ceilings: a finer quantizer below 15 is kept. The B value needs none, since
        // this format has an anchor distance of 1.
        if (block->qpIntra > 15) block->qpIntra = 15;
        if (block->qpInterP > 15) block->qpInterP = 15;
    } else if (s.OutputFormat >= H264FORMAT_BASELINE_H264 && s.OutputFormat <= H264FORMAT_BASELINE_RTP) {
        reduceTo(94);
    }

    block->disableCabac = s.SymbolMode != H264SYMBOLMODE_CABAC ? 1 : 0;
    // Kept in the block beside the fraction derived from it, so a changed setting also shows up in
    // the comparison ApplySettings makes.
    block->settingsFrameRate = s.FrameRate;
    // Without a usable setting, the rate last derived from the input type applies; SetMediaType
    // stores it in the requested values.
    if (!SettingsFrameRate(s.FrameRate, &block->frameRate[0], &block->frameRate[1])) {
        block->frameRate[0] = requested->inputFrameRate[0];
        block->frameRate[1] = requested->inputFrameRate[1];
    }
    // -1 stands for no preset; SendParams then skips NVVE_PRESETS.
    block->preset = -1;

    switch (s.OutputFormat) {
        case H264FORMAT_AUTO:
        case H264FORMAT_STANDARD_H264:
        case H264FORMAT_STANDARD_AVC1:
        case H264FORMAT_ORVO:
        case H264FORMAT_PSP:
        case H264FORMAT_MAIN_RTP:
        case H264FORMAT_IPAD:
            block->profileLevel = 0xFF4D;
            break;
        case H264FORMAT_IPOD:
        case H264FORMAT_BASELINE_H264:
        case H264FORMAT_BASELINE_AVC1:
        case H264FORMAT_BASELINE_RTP:
            block->profileLevel = 0xFF42;
            break;
        case H264FORMAT_HIGH_H264:
        case H264FORMAT_HIGH_AVC1:
            block->profileLevel = 0xFF64;
            break;
        default:
            block->profileLevel = 0xFF00;
            break;
    }

    const bool rtp = outputMode == kCudaOutputRtp;
    // RTP needs the length-prefixed form because ConvertToRTP finds the units by their 4-byte
    // lengths.
    block->naluFramingType =
        outputMode == kCudaOutputLengthPrefixed || rtp ? NVCUVENC_FRAMING_LENGTH_PREFIX : NVCUVENC_FRAMING_START_CODES;
    // One slice per row of 16 lines, rounded up, so that units stay small for packetizing: 1080
    // lines give (1080 + 15) / 16 = 68 slices. An unknown height gives 0, as do the other output
    // modes.
    block->sliceCount = rtp && pictureHeight > 0 ? Saturate((static_cast<LONGLONG>(pictureHeight) + 15) / 16) : 0;
    block->rtpMode = rtp ? 2 : 0;
    block->maxRtpPacketLength = rtp ? s.MaxRtpPacketLength : 0;
    block->rtpPayloadType = rtp ? s.RtpPayloadType : 0;
    block->rtpSsrc = rtp ? static_cast<int32_t>(s.RtpSynchronizationSourceIdentifier) : 0;
    block->superCompression = s.EnableSuperCompression;
}

// Starts the block from m_Requested, which must already hold its own defaults. Nothing is sent to
// the library here; that is left to SetParams.
void CCUDAH264Encoder::SetDefaultParams() {
    // The whole block is cleared first because ApplySettings later compares blocks byte by byte,
    // including fields that get no explicit default.
    memset(&m_Params, 0, sizeof(m_Params));
    // Until an input type or the settings give one: the rate the default
    // frame duration stands for, never a zero denominator.
    m_Params.frameRate[0] = m_Requested.inputFrameRate[0];
    m_Params.frameRate[1] = m_Requested.inputFrameRate[1];
    m_Params.pInterval = 3;
    m_Params.idrPeriod = 15;
    m_Params.averageBitRate = m_Requested.averageBitRate;
    m_Params.peakBitRate = m_Requested.peakBitRate;
    m_Params.qpIntra = m_Requested.qpIntra;
    m_Params.qpInterP = m_Requested.qpInterP;
    m_Params.qpInterB = m_Requested.qpInterB;
    m_Params.deblockMode = 1;
    m_Params.profileLevel = 0xFF4D;
    m_Params.deinterlace = 1;
    m_Params.preset = -1;
    memset(&m_FrameParams, 0, sizeof(m_FrameParams));
}

HRESULT CCUDAH264Encoder::GetParamValue(DWORD parameter, void* value) {
    if (!m_hEncoder) return E_POINTER;
    const HRESULT hr = NVGetParamValue(m_hEncoder, parameter, value);
    if (FAILED(hr))
        Trace("\nCUDAH264Encoder::GetParamValue(%s) FAILED(%s)", GetNvveParamName(parameter), GetErrorTextIfTracing(hr));
    return hr;
}

// Needs an existing encoder handle. A library failure is traced with the parameter's name and
// handed back unchanged.
HRESULT CCUDAH264Encoder::SetParamValue(DWORD parameter, void* value) {
    if (!m_hEncoder) return E_POINTER;
    const HRESULT hr = NVSetParamValue(m_hEncoder, parameter, value);
    if (FAILED(hr))
        Trace("\nCUDAH264Encoder::SetParamValue(%s) FAILED(%s)", GetNvveParamName(parameter), GetErrorTextIfTracing(hr));
    return hr;
}

// Stops at the first parameter the library refuses. Those sent before it stay in effect, so a
// failure can leave the encoder with part of the block.
HRESULT CCUDAH264Encoder::SendParams() {
    BYTE* block = reinterpret_cast<BYTE*>(&m_Params);
    for (const ParameterSlot& slot : kSendOrder) {
        if (slot.id == NVVE_PRESETS && m_Params.preset == -1) continue;
        const HRESULT hr = SetParamValue(slot.id, block + slot.offset);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Brings the encoder to state 1 with the current m_Params. From states 2 and 3 the encoder is
// rebuilt first, and the full block is then sent to the new one. The argument is only passed on,
// telling RecreateEncoder whether the caller already holds the lock exclusively.
HRESULT CCUDAH264Encoder::SetParams(BOOL holdsLockExclusive) {
    if (m_nState == 2 || m_nState == 3) {
        const HRESULT hr = RecreateEncoder(holdsLockExclusive);
        if (FAILED(hr)) {
            Trace("\nCUDAH264Encoder.SetParams: RecreateEncoder failed %s", GetErrorTextIfTracing(hr));
            return hr;
        }
    }
    const HRESULT hr = SendParams();
    if (FAILED(hr)) return hr;
    // Resets the frame record to a progressive whole frame. SetMediaType therefore writes its own
    // picture structure after this call, not before.
    m_FrameParams.pictureStructure = NVCUVENC_PICTURE_FRAME;
    m_FrameParams.repeatFirstField = 0;
    m_FrameParams.progressiveFrame = 1;
    // Reached only when every parameter was accepted; after a failed send the state is not
    // advanced to 1.
    m_nState = 1;
    return S_OK;
}

// Judges only the major type and subtype. Size and frame duration are checked in SetMediaType, so
// a type accepted here can still be refused there.
HRESULT CCUDAH264Encoder::CheckInputType(const AM_MEDIA_TYPE* mediaType) {
    if (!mediaType) return E_POINTER;
    if (mediaType->majortype != MEDIATYPE_Video) return E_INVALIDARG;
    return SurfaceFormatOf(mediaType) >= 0 ? S_OK : VFW_E_INVALID_MEDIA_TYPE;
}

// Maps the settings onto copies and commits them only when the state allows it. Unchanged
// parameters return early, which avoids rebuilding the encoder for nothing.
HRESULT CCUDAH264Encoder::ApplySettings(const H264EncoderSettings* settings, int outputMode, int pictureHeight,
                                        CPrecisionTimeStampHelperH264* timeStampHelper) {
    if (!settings) return E_POINTER;
    CAutoLock control(&m_ControlSection);
    // Copying the current values lets fields the mapping does not write, such as the surface
    // format and picture size, compare as equal.
    NvcuvencParameterBlock block = m_Params;
    NvcuvencRequestedValues requested = m_Requested;
    MapCudaEncoderSettings(*settings, outputMode, pictureHeight, &requested, &block);
    const bool changed = memcmp(&block, &m_Params, sizeof(block)) != 0;
    if (m_nState == 3) {
        // A running encoder keeps its parameters: a change now would
        // rebuild it under the streaming and callback threads.
        return changed ? VFW_E_WRONG_STATE : S_OK;
    }
    // Stored even when the block is unchanged, since the helper is not part of the comparison. In
    // state 3 this point is not reached, so a running encoder keeps its earlier helper.
    m_pTimeStampHelper = timeStampHelper;
    m_Requested = requested;
    if (!changed) return S_OK;
    m_Params = block;
    return SetParams(FALSE);
}

// Takes the input type only; other directions are accepted and ignored. The type is checked,
// turned into parameters and sent through SetParams, and the frame record is completed last.
HRESULT CCUDAH264Encoder::SetMediaType(int direction, const AM_MEDIA_TYPE* mediaType) {
    if (direction != 0) return S_OK;
    if (!mediaType) return E_POINTER;
    CAutoLock control(&m_ControlSection);
    if (m_nState == 3) return VFW_E_WRONG_STATE;
    const BITMAPINFOHEADER* header = GetBitmapInfoHeader(mediaType);
    if (!header) return VFW_E_INVALID_MEDIA_TYPE;
    const int32_t surfaceFormat = SurfaceFormatOf(mediaType);
    if (surfaceFormat < 0) return VFW_E_INVALID_MEDIA_TYPE;
    const LONGLONG width = header->biWidth;
    // A negative biHeight marks a top-down picture, and only its size matters here. It is widened
    // before negation because the lowest LONG has no positive counterpart in 32 bits.
    const LONGLONG height = header->biHeight < 0 ? -static_cast<LONGLONG>(header->biHeight) : header->biHeight;
    // The RTP staging buffer holds width x height x 3 bytes.
    if (width <= 0 || height <= 0 || width * height * 3 > INT_MAX) return VFW_E_INVALID_MEDIA_TYPE;
    // The rate is 10000000 / AvgTimePerFrame: a type without a frame
    // duration (0, as variable-rate sources give) is refused, not divided by.
    const REFERENCE_TIME frameDuration = GetAvgTimePerFrame(mediaType);
    // The upper limit is needed because the duration becomes an int denominator below.
    if (frameDuration <= 0 || frameDuration > INT_MAX) {
        Trace("\nCUDAH264Encoder.SetMediaType: AvgTimePerFrame %lld is no frame duration", frameDuration);
        return VFW_E_INVALID_MEDIA_TYPE;
    }

    // The checks on the type come before this first write, so a type refused by them leaves the
    // previous parameters in place.
    m_Params.surfaceFormat = surfaceFormat;
    // Clearing the lowest bit rounds down to even dimensions, as 4:2:0 coding halves both: 1081
    // lines become 1080.
    m_Params.outSize[0] = static_cast<int32_t>(width) & ~1;
    m_Params.outSize[1] = static_cast<int32_t>(height) & ~1;
    // The third word tells the two kinds of ratio apart: 1 with a 1:1 pixel shape, 0 with the
    // shape of the whole picture.
    if (IsSquarePixelVideoType(mediaType)) {
        m_Params.aspect[0] = m_Params.aspect[1] = m_Params.aspect[2] = 1;
    } else {
        // Width to height is the fallback for formats that carry no picture aspect ratio.
        int x = static_cast<int>(width), y = static_cast<int>(height);
        // MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2, so both format types can be read through
        // it. The cbFormat test keeps the read inside the format block.
        if ((mediaType->formattype == FORMAT_VideoInfo2 || mediaType->formattype == FORMAT_MPEG2Video) &&
            mediaType->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
            const VIDEOINFOHEADER2* info = reinterpret_cast<const VIDEOINFOHEADER2*>(mediaType->pbFormat);
            x = static_cast<int>(info->dwPictAspectRatioX);
            y = static_cast<int>(info->dwPictAspectRatioY);
        }
        ReduceRatio(&x, &y);
        m_Params.aspect[0] = x;
        m_Params.aspect[1] = y;
        m_Params.aspect[2] = 0;
    }
    // REFERENCE_TIME counts 100 ns units, 10000000 to the second. A duration of 400000 means
    // 10000000/400000, or 25/1 in lowest terms.
    int numerator = 10000000, denominator = static_cast<int>(frameDuration);
    ReduceRatio(&numerator, &denominator);
    // Kept as the input's own rate so that a later ApplySettings without a usable FrameRate can
    // fall back on it.
    m_Requested.inputFrameRate[0] = numerator;
    m_Requested.inputFrameRate[1] = denominator;
    m_Params.frameRate[0] = numerator;
    m_Params.frameRate[1] = denominator;
    m_RateConverterDriver.m_rateConverter.m_rtInputFrameDuration = frameDuration;

    const HRESULT hr = SetParams(FALSE);
    if (FAILED(hr)) return hr;

    // The record describes the buffer as delivered, so it takes the full width and height and not
    // the even sizes in outSize.
    m_FrameParams.width = static_cast<int32_t>(width);
    m_FrameParams.height = static_cast<int32_t>(height);
    // Bytes per row: 1920 pixels give 3840 for UYVY or YUY2, and 1920 for the luma plane of the
    // planar formats.
    m_FrameParams.pitch = static_cast<int32_t>(IsPackedSurface(surfaceFormat) ? width * 2 : width);
    m_FrameParams.surfaceFormat = surfaceFormat;
    switch (m_Params.fieldMode) {
        case 0:
            m_FrameParams.pictureStructure = NVCUVENC_PICTURE_FRAME;
            m_FrameParams.progressiveFrame = 1;
            break;
        case 1:
            m_FrameParams.pictureStructure = NVCUVENC_PICTURE_TOP_FIELD;
            m_FrameParams.topFieldFirst = 1;
            break;
        case 2:
            m_FrameParams.pictureStructure = NVCUVENC_PICTURE_BOTTOM_FIELD;
            m_FrameParams.topFieldFirst = 0;
            break;
        default:
            return E_INVALIDARG;
    }
    m_FrameParams.repeatFirstField = 0;
    m_FrameParams.lastFrame = 0;
    m_FrameParams.picture = nullptr;
    return S_OK;
}

// Size in bytes of one input picture in the layout SetMediaType recorded. For 1920 x 1080, YUY2
// gives 3840 * 1080 = 4147200; NV12 adds half a luma plane of chroma, 1920 * 1080 * 3 / 2 =
// 3110400. With the record still cleared, the result is 0.
LONGLONG CCUDAH264Encoder::PictureBytes() const {
    const LONGLONG rows = m_FrameParams.height, pitch = m_FrameParams.pitch;
    return IsPackedSurface(m_FrameParams.surfaceFormat) ? pitch * rows : pitch * rows * 3 / 2;
}

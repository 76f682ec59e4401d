#pragma once
// The encoder's settings record. Its 108 bytes are a stored format: the first
// 100 are the registry value "H264 Setting", and every engine reads the
// fields at these offsets.

#include <windows.h>

#include <cstddef>

#include "OutputFormats.h"

struct H264EncoderSettings {
    LONG Width;                   // input width in pixels
    LONG Height;                  // absolute input height
    LONG AlignedWidth;            // Width up to a multiple of 16
    LONG AlignedHeight;           // Height up to a multiple of 16
    LONG QualityFactor;           // 1..51
    LONG IFrameInterval;          // in the unit of IFrameIntervalUnit
    LONG PFrameInterval;          // B frames between P frames, 0..2
    LONG SymbolMode;              // eH264SYMBOLMODE
    float FrameRate;              // 1..2000 converts to that rate; else the input's rate
    LONG EnableRateControl;       // 0 constant quality, 1 rate control on BitRate
    LONG BitRate;                 // bits per second
    LONG Reserved44;              // field flag of the input frame ring
    LONG OutputFormat;            // eH264OUTPUTFORMAT
    LONG Reserved52;              // engine copies: 1 asks for the avcC form of the sequence header
    LONG NalPrefixMode;           // NalPrefixModes, from the output subtype
    LONG EncodingThreads;         // 0 automatic, else slice threads
    LONG IdrInterval;
    LONG EnableSuperCompression;  // 0 or 1
    LONG InputHeight;             // the input's signed height
    LONG IFrameIntervalUnit;      // eH264FRAMEINTERVALUNIT
    LONG MaxRtpPacketLength;      // bytes, at least 142
    LONG RtpPayloadType;          // 0..127
    DWORD RtpSynchronizationSourceIdentifier;
    LONG RtpSlicingMethod;        // eH264RTPSLICINGMETHOD
    BYTE HeaderOnly;              // engine copies that only make the sequence header
    BYTE Padding97[3];            // zero
    LONG MaxBitRate;              // 0 unlimited, -1 automatic (1.2 x BitRate), else bits per second
    LONG MaxFrameDuration;        // milliseconds, 0 none
};

static_assert(sizeof(H264EncoderSettings) == 108, "the stored record is 108 bytes");
static_assert(offsetof(H264EncoderSettings, FrameRate) == 32, "stored layout");
static_assert(offsetof(H264EncoderSettings, OutputFormat) == 48, "stored layout");
static_assert(offsetof(H264EncoderSettings, InputHeight) == 72, "stored layout");
static_assert(offsetof(H264EncoderSettings, RtpSynchronizationSourceIdentifier) == 88, "stored layout");
static_assert(offsetof(H264EncoderSettings, HeaderOnly) == 96, "stored layout");
static_assert(offsetof(H264EncoderSettings, MaxBitRate) == 100, "stored layout");
static_assert(offsetof(H264EncoderSettings, MaxFrameDuration) == 104, "stored layout");

// Bytes of the record kept as the registry value "H264 Setting".
const DWORD kSettingsRegistryBytes = 100;

// The defaults: every field 0 except the documented ones, and an RTP
// synchronisation source from a 90 kHz reading of the performance counter.
void FillDefaultSettings(H264EncoderSettings* settings);

// Brings a record read from the registry or a graph file into the ranges the
// engines rely on: each stored field outside its range takes its default, and
// the fields derived from the media types start from their defaults.
void ValidateStoredSettings(H264EncoderSettings* settings);

// A High Profile format becomes its Main Profile counterpart (11 -> 1, 12 and
// above -> 2) when no Quick Sync engine object exists; TRUE when changed.
BOOL DowngradeHighProfileFormat(LONG* outputFormat, BOOL haveQuickSyncEngine);

// The maximum bit rate the NVIDIA engines use: 0 gives 0x3FFFFFFF (no limit),
// -1 gives 1.2 x BitRate, any other value is itself.
LONG GetMaxBitrateSetting(const H264EncoderSettings& settings);

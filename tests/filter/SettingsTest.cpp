/*
 * Pins down the settings record itself: its defaults at their byte offsets, the repair of stored
 * values, the replacement of High profile formats and the maximum bit rate for the Nvidia engines.
 * Most of the work is done by tables of input and expected result that a loop runs through. The
 * offsets matter because the record is also stored as raw bytes, so moving a field would change
 * the meaning of data already saved.
 */
#include "H264EncoderSettings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

H264EncoderSettings Defaults() {
    H264EncoderSettings s;
    FillDefaultSettings(&s);
    return s;
}

TEST(H264EncoderSettings, DefaultsAtTheirStoredOffsets) {
    H264EncoderSettings s = Defaults();
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&s);
    // Reads by offset instead of by field name, so a field that moves makes the test fail.
    auto word = [&](int offset) {
        LONG v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    // Offset 32 is left out because it holds a float, compared on its own below. The
    // synchronisation source has no row either, as its value changes from call to call.
    const struct {
        int offset;
        LONG value;
    } expected[] = {{0, 0},   {4, 0},   {8, 0},        {12, 0},  {16, 28},   {20, 12}, {24, 1},   {28, 1},
                    {36, 0},  {40, 5000000}, {44, 0},  {48, 0},  {52, 0},    {56, 0},  {60, 0},   {64, 1},
                    {68, 0},  {72, 0},  {76, 0},       {80, 1250}, {84, 97}, {92, 1},  {96, 0},   {100, 0},
                    {104, 0}};
    for (const auto& e : expected) EXPECT_EQ(word(e.offset), e.value) << "offset " << e.offset;
    float frameRate;
    std::memcpy(&frameRate, bytes + 32, 4);
    EXPECT_EQ(frameRate, -1.0f);

    // The synchronisation source is a 90 kHz reading of the counter: two
    // records made 30 ms apart differ by about 2700 (more on a busy machine).
    Sleep(30);
    const H264EncoderSettings later = Defaults();
    // Unsigned subtraction gives the right distance even if the value wraps past 32 bits between
    // the two calls. The lower limit of 2000 ticks is about 22 ms, which allows for a sleep that
    // ends early; the upper one of 900000 is 10 seconds.
    const DWORD ticks = later.RtpSynchronizationSourceIdentifier - s.RtpSynchronizationSourceIdentifier;
    EXPECT_GE(ticks, 2000u);
    EXPECT_LE(ticks, 900000u);
}

TEST(H264EncoderSettings, StoredValuesOutsideTheirRangesTakeTheirDefaults) {
    struct Case {
        const char* what;
        void (*change)(H264EncoderSettings*);
        void (*check)(const H264EncoderSettings&);
    } const cases[] = {
        {"quality 0", [](H264EncoderSettings* s) { s->QualityFactor = 0; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.QualityFactor, 28); }},
        {"quality 51 kept", [](H264EncoderSettings* s) { s->QualityFactor = 51; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.QualityFactor, 51); }},
        {"I interval 62 in P frames", [](H264EncoderSettings* s) { s->IFrameInterval = 62; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.IFrameInterval, 12); }},
        {"I interval 121 in frames kept",
         [](H264EncoderSettings* s) {
             // The unit decides the limit: 62 is too much when counting P frames and falls back to
             // 12, whereas 121 is accepted when counting frames.
             s->IFrameIntervalUnit = 1;
             s->IFrameInterval = 121;
         },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.IFrameInterval, 121); }},
        {"unit 2", [](H264EncoderSettings* s) { s->IFrameIntervalUnit = 2; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.IFrameIntervalUnit, 0); }},
        {"negative B frames", [](H264EncoderSettings* s) { s->PFrameInterval = -1; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.PFrameInterval, 1); }},
        {"symbol mode 2", [](H264EncoderSettings* s) { s->SymbolMode = 2; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.SymbolMode, 1); }},
        {"rate control 5", [](H264EncoderSettings* s) { s->EnableRateControl = 5; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.EnableRateControl, 1); }},
        {"bit rate 499", [](H264EncoderSettings* s) { s->BitRate = 499; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.BitRate, 5000000); }},
        {"output format 200", [](H264EncoderSettings* s) { s->OutputFormat = 200; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.OutputFormat, 0); }},
        {"threads 9", [](H264EncoderSettings* s) { s->EncodingThreads = 9; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.EncodingThreads, 0); }},
        {"super compression 7", [](H264EncoderSettings* s) { s->EnableSuperCompression = 7; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.EnableSuperCompression, 0); }},
        {"RTP length 100", [](H264EncoderSettings* s) { s->MaxRtpPacketLength = 100; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.MaxRtpPacketLength, 1250); }},
        {"payload type 200", [](H264EncoderSettings* s) { s->RtpPayloadType = 200; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.RtpPayloadType, 97); }},
        {"slicing 5", [](H264EncoderSettings* s) { s->RtpSlicingMethod = 5; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.RtpSlicingMethod, 1); }},
        {"max bit rate below the bit rate",
         [](H264EncoderSettings* s) {
             // A positive maximum below the bit rate is raised to 1.2 times the bit rate, here
             // 2400000. The rows after it separate -1, a setting in its own right, from -2, which
             // becomes 0.
             s->BitRate = 2000000;
             s->MaxBitRate = 1000000;
         },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.MaxBitRate, 2400000); }},
        {"max bit rate -2", [](H264EncoderSettings* s) { s->MaxBitRate = -2; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.MaxBitRate, 0); }},
        {"max bit rate -1 kept", [](H264EncoderSettings* s) { s->MaxBitRate = -1; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.MaxBitRate, -1); }},
        {"negative max frame duration", [](H264EncoderSettings* s) { s->MaxFrameDuration = -5; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.MaxFrameDuration, 0); }},
        {"header-only engine copy", [](H264EncoderSettings* s) { s->HeaderOnly = 1; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.HeaderOnly, 0); }},
        {"stale sizes and avcC flag",
         [](H264EncoderSettings* s) {
             // Stored sizes are not pulled into a range: 99999 and -16 both end as 0.
             s->Width = 99999;
             s->AlignedHeight = -16;
             s->Reserved52 = 1;
         },
         [](const H264EncoderSettings& s) {
             EXPECT_EQ(s.Width, 0);
             EXPECT_EQ(s.AlignedHeight, 0);
             EXPECT_EQ(s.Reserved52, 0);
         }},
        {"NAL prefix mode 3", [](H264EncoderSettings* s) { s->NalPrefixMode = 3; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.NalPrefixMode, 0); }},
        {"NAL prefix mode 12 kept", [](H264EncoderSettings* s) { s->NalPrefixMode = 12; },
         [](const H264EncoderSettings& s) { EXPECT_EQ(s.NalPrefixMode, 12); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each row keeps one row's change from affecting the next.
        H264EncoderSettings s = Defaults();
        c.change(&s);
        ValidateStoredSettings(&s);
        c.check(s);
    }
    // The defaults themselves are valid.
    H264EncoderSettings s = Defaults();
    // Copied from the same record, since a second Defaults() would differ in the synchronisation
    // source.
    const H264EncoderSettings before = s;
    ValidateStoredSettings(&s);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
}

TEST(H264EncoderSettings, HighProfileFormatsNeedAQuickSyncEngine) {
    const struct {
        LONG format;
        BOOL quickSync;
        LONG result;
        BOOL changed;
    } cases[] = {{11, FALSE, 1, TRUE}, {12, FALSE, 2, TRUE}, {13, FALSE, 2, TRUE}, {10, FALSE, 10, FALSE},
                 {11, TRUE, 11, FALSE}, {12, TRUE, 12, FALSE}};
    for (const auto& c : cases) {
        // The function writes through the pointer, so the row's value is copied first. Without
        // Quick Sync 11 becomes 1, 12 and 13 become 2, and 10 stays; with it 11 and 12 stay too.
        // The return value tells whether the format was altered.
        LONG format = c.format;
        EXPECT_EQ(DowngradeHighProfileFormat(&format, c.quickSync), c.changed) << c.format;
        EXPECT_EQ(format, c.result) << c.format;
    }
    // A null pointer is accepted and counts as nothing changed.
    EXPECT_FALSE(DowngradeHighProfileFormat(nullptr, FALSE));
}

TEST(H264EncoderSettings, MaxBitrateOfTheNvidiaEngines) {
    H264EncoderSettings s = Defaults();
    const struct {
        LONG maxBitRate, bitRate, result;
    } cases[] = {{0, 5000000, 0x3FFFFFFF}, {-1, 5000000, 6000000}, {-1, 2000000000, 0x7FFFFFFF},
                 {700000, 5000000, 700000}};
    for (const auto& c : cases) {
        // 0 gives the fixed value 0x3FFFFFFF, and -1 gives 1.2 times the bit rate: 5000000 becomes
        // 6000000. For 2000000000 the product 2400000000 exceeds a signed 32-bit LONG and is held
        // at 0x7FFFFFFF. The 700000 is returned as it is although it lies below the bit rate;
        // raising it is left to ValidateStoredSettings, which is not called here.
        s.MaxBitRate = c.maxBitRate;
        s.BitRate = c.bitRate;
        EXPECT_EQ(GetMaxBitrateSetting(s), c.result) << c.maxBitRate << " " << c.bitRate;
    }
}

}  // namespace

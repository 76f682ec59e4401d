// What the NVENC engine makes of the settings record, the output kind and
// the input type.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NvencSettingsMapping.h"
#include "VideoInput.h"

namespace {

// Checks how MapNvencSettings turns the settings record, an output kind and an input media type
// into a session configuration plus the values kept beside it: source height, length prefixes and
// RTP fields. Each test starts from the default settings, changes the fields in question and reads
// the result. Accepted input mostly goes through Map, which itself expects S_OK; refusals call
// MapNvencSettings directly, because there the error code is the result. No driver, double or
// session takes part.
H264EncoderSettings Defaults() {
    H264EncoderSettings s;
    FillDefaultSettings(&s);
    return s;
}

// The default avg is a frame duration in units of 100 ns: 400000 is 40 ms, or 25 frames a second.
NvencSettingsMapping Map(const H264EncoderSettings& s, LONG width = 1920, LONG height = 1080, int kind = 0,
                         REFERENCE_TIME avg = 400000) {
    const CMediaType type = PlanarVideoType(kFourccI420, width, height, avg);
    NvencSettingsMapping m;
    EXPECT_EQ(S_OK, MapNvencSettings(s, kind, &type, &m));
    return m;
}

TEST(NvencSettings, FrameRateFractions) {
    // Rates at or near 29.97 and 59.94 become the exact 30000/1001 and 60000/1001. Others are
    // multiplied by 1000 and cut off: 29.96f is stored slightly below 29.96, so it gives
    // 29959/1000. A rate of 0 or less takes the input's frame duration instead: 10000000/400000
    // comes out as 25/1, while 10000000/333333 has no smaller form.
    const struct {
        float frameRate;
        REFERENCE_TIME avg;
        int numerator, denominator;
    } cases[] = {
        {29.97f, 400000, 30000, 1001}, {29.975f, 400000, 30000, 1001}, {29.96f, 400000, 29959, 1000},
        {59.94f, 400000, 60000, 1001}, {25.0f, 400000, 25000, 1000},   {23.976f, 400000, 23975, 1000},
        {-1.0f, 400000, 25, 1},        {-1.0f, 333333, 10000000, 333333}, {0.0f, 166833, 10000000, 166833},
    };
    for (const auto& c : cases) {
        H264EncoderSettings s = Defaults();
        s.FrameRate = c.frameRate;
        const NvencSettingsMapping m = Map(s, 1920, 1080, 0, c.avg);
        EXPECT_EQ(c.numerator, m.config.frameRateNum) << c.frameRate;
        EXPECT_EQ(c.denominator, m.config.frameRateDen) << c.frameRate;
    }
}

TEST(NvencSettings, AnInputWithoutFrameDurationIsRefusedWhenTheRateComesFromIt) {
    H264EncoderSettings s = Defaults();
    // The last value is 2^32, whose low 32 bits are all zero; cutting it to 32 bits would turn it
    // into a duration of 0.
    for (REFERENCE_TIME avg : {REFERENCE_TIME(0), REFERENCE_TIME(-1), REFERENCE_TIME(0x100000000LL)}) {
        const CMediaType type = PlanarVideoType(kFourccI420, 640, 480, avg);
        NvencSettingsMapping m;
        EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, MapNvencSettings(s, 0, &type, &m)) << avg;
    }
    // NaN fails every ordered comparison, so it must not pass for a usable rate. It falls back to
    // the input's frame duration, which is 0 here and therefore refused.
    s.FrameRate = std::numeric_limits<float>::quiet_NaN();
    const CMediaType type = PlanarVideoType(kFourccI420, 640, 480, 0);
    NvencSettingsMapping m;
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, MapNvencSettings(s, 0, &type, &m)) << "not a number";
    // A frame rate of its own needs no frame duration.
    s.FrameRate = 30.0f;
    EXPECT_EQ(S_OK, MapNvencSettings(s, 0, &type, &m));
    EXPECT_EQ(30000, m.config.frameRateNum);
}

TEST(NvencSettings, GopLengthAndBFrames) {
    const struct {
        int iInterval, pInterval, unit, format;
        int gop, bFrames;
    } cases[] = {
        {12, 2, 0, 0, 34, 2}, {12, 2, 0, 6, 34, 0}, {12, 2, 1, 0, 12, 2}, {12, 0, 0, 0, 12, 0},
        {1, 2, 0, 0, 1, 2},   {12, 5, 0, 0, 34, 2}, {12, -3, 0, 0, 12, 0}, {12, 1, 0, 5, 23, 0},
    };
    for (const auto& c : cases) {
        H264EncoderSettings s = Defaults();
        s.IFrameInterval = c.iInterval;
        s.PFrameInterval = c.pInterval;
        s.IFrameIntervalUnit = c.unit;
        s.OutputFormat = c.format;
        const NvencSettingsMapping m = Map(s);
        EXPECT_EQ(c.gop, m.config.gopLength) << c.iInterval << "/" << c.pInterval << "/" << c.unit << "/" << c.format;
        EXPECT_EQ(c.bFrames, m.config.bFrames) << c.iInterval << "/" << c.pInterval << "/" << c.unit << "/" << c.format;
    }
}

TEST(NvencSettings, ProfilesRatesAndQualityByOutputFormat) {
    const GUID kNone = {};
    // The default BitRate is 5000000. Format 4 aims at 93% of the maximum (4650000), formats 6 and
    // 8 at 94% (4700000 and, from 50000000, 47000000), and format 11 at BitRate itself. The zero
    // GUID of format 13 leaves the profile to the preset.
    const struct {
        int format;
        int rateControl;
        const GUID* profile;
        int average, maximum, qp;
    } cases[] = {
        {0, 0, &NV_ENC_H264_PROFILE_MAIN_GUID, 0, 0, 28},
        {10, 0, &NV_ENC_H264_PROFILE_MAIN_GUID, 0, 0, 28},
        {4, 0, &NV_ENC_H264_PROFILE_BASELINE_GUID, 0, 0, 15},
        {4, 1, &NV_ENC_H264_PROFILE_BASELINE_GUID, 4650000, 5000000, 0},
        {6, 1, &NV_ENC_H264_PROFILE_BASELINE_GUID, 4700000, 5000000, 0},
        {8, 1, &NV_ENC_H264_PROFILE_BASELINE_GUID, 47000000, 50000000, 0},
        {11, 1, &NV_ENC_H264_PROFILE_HIGH_GUID, 5000000, 0x3FFFFFFF, 0},
        {12, 0, &NV_ENC_H264_PROFILE_HIGH_GUID, 0, 0, 28},
        {13, 0, &kNone, 0, 0, 28},
    };
    for (const auto& c : cases) {
        H264EncoderSettings s = Defaults();
        s.OutputFormat = c.format;
        s.EnableRateControl = c.rateControl;
        s.MaxBitRate = 1234567;  // formats 4 and 6..8 set the maximum themselves
        // A maximum of 0 means no limit of its own and comes out as 0x3FFFFFFF.
        if (c.format == 11) s.MaxBitRate = 0;
        if (c.format == 8) s.BitRate = 50000000;
        const NvencSettingsMapping m = Map(s);
        EXPECT_TRUE(IsEqualGUID(*c.profile, m.config.profileGUID)) << c.format;
        EXPECT_EQ(c.average, m.config.averageBitRate) << c.format;
        EXPECT_EQ(c.maximum, m.config.maxBitRate) << c.format;
        EXPECT_EQ(c.rateControl ? NV_ENC_PARAMS_RC_CBR : NV_ENC_PARAMS_RC_CONSTQP, m.config.rateControlMode) << c.format;
        // The QP matters only without rate control; the 0 in the other rows is not compared.
        if (!c.rateControl) {
            EXPECT_EQ(c.qp, m.config.constQP) << c.format;
        }
    }
    H264EncoderSettings s = Defaults();
    s.EnableRateControl = 1;
    s.MaxBitRate = -1;
    EXPECT_EQ(6000000, Map(s).config.maxBitRate) << "automatic: 1.2 x BitRate";
    s.EnableRateControl = 0;
    s.QualityFactor = 51;
    // The quality factor is capped at 50.
    EXPECT_EQ(50, Map(s).config.constQP);
}

TEST(NvencSettings, EntropyCodingPictureStructureAndSizes) {
    H264EncoderSettings s = Defaults();
    s.SymbolMode = 0;
    s.OutputFormat = 11;
    EXPECT_EQ(1, Map(s).config.cavlc) << "CAVLC also for the High profile";
    s.SymbolMode = 1;
    EXPECT_EQ(0, Map(s).config.cavlc);
    s.EnableSuperCompression = 1;
    // The session wrapper turns picture structure 2 into field pairs.
    EXPECT_EQ(2, Map(s).config.pictureStructure);

    // A negative height means top-down rows and loses its sign. Odd sizes go down to even ones,
    // 721 to 720 and 481 to 480. The coded height may shrink further, 722 to 720, while
    // sourceHeight stays 722, since the input's chroma planes still follow all of its luma lines.
    const struct {
        LONG width, height;
        int codedWidth, codedHeight, sourceHeight;
    } sizes[] = {{1920, 1080, 1920, 1080, 1080}, {1282, 722, 1282, 720, 722}, {721, -481, 720, 480, 480},
                 {640, -480, 640, 480, 480}};
    for (const auto& c : sizes) {
        const NvencSettingsMapping m = Map(Defaults(), c.width, c.height);
        EXPECT_EQ(c.codedWidth, m.config.width) << c.width << "x" << c.height;
        EXPECT_EQ(c.codedHeight, m.config.height) << c.width << "x" << c.height;
        EXPECT_EQ(c.sourceHeight, m.sourceHeight) << c.width << "x" << c.height;
    }
    // 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32 bits, so a size check on the wrapped
    // product would let it through.
    const CMediaType huge = PlanarVideoType(kFourccI420, 65536, 65536);
    NvencSettingsMapping m;
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, MapNvencSettings(Defaults(), 0, &huge, &m));
    CMediaType noFormat = PlanarVideoType(kFourccI420, 64, 48);
    // The format block is still there, but its stated length is too short for a video header, so
    // the length has to be checked before the block is read.
    noFormat.cbFormat = 8;
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, MapNvencSettings(Defaults(), 0, &noFormat, &m));
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, MapNvencSettings(Defaults(), 0, nullptr, &m));
}

TEST(NvencSettings, OutputKinds) {
    H264EncoderSettings s = Defaults();
    s.MaxRtpPacketLength = 1400;
    s.RtpPayloadType = 96;
    s.RtpSynchronizationSourceIdentifier = 0xDEADBEEF;
    NvencSettingsMapping m = Map(s, 1920, 1080, 2);
    // 1080 / 16 is 67.5, so the last, partly filled macroblock row makes it 68.
    EXPECT_EQ(68, m.config.sliceCount) << "one slice per macroblock row";
    EXPECT_EQ(1, m.lengthPrefixed);
    EXPECT_EQ(2, m.rtpMode);
    EXPECT_EQ(1400, m.maxRtpPacketLength);
    EXPECT_EQ(96, m.rtpPayloadType);
    // The identifier does not fit a positive int; the cast keeps its 32 bits, which is what the
    // comparison relies on.
    EXPECT_EQ(static_cast<int>(0xDEADBEEF), m.rtpSsrc);
    // The settings still hold the RTP values from above, so the zeros show that kind 1 ignores
    // them while keeping the length prefixes.
    m = Map(s, 1920, 1080, 1);
    EXPECT_EQ(0, m.config.sliceCount);
    EXPECT_EQ(1, m.lengthPrefixed);
    EXPECT_EQ(0, m.rtpMode);
    EXPECT_EQ(0, m.maxRtpPacketLength);
    m = Map(s, 1920, 1080, 0);
    EXPECT_EQ(0, m.lengthPrefixed);
}

}  // namespace

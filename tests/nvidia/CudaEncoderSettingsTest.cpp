// The NVCUVENC engine's parameters as the library receives them: the order
// of the block, the mapping of the settings record and of the input type,
// "send only when changed", and the input types it takes.

#include <vfwmsgs.h>

#include <functional>

#include "CudaEncoderFixture.h"
#include "OutputFormats.h"

namespace {

using Values = std::vector<int>;

// Checks which numbered parameters the engine sends when it gets an input type or a settings
// record, and which input types it refuses. Most tests create the engine, note the log position,
// make a call and then look at what was logged from that position on, so sends of earlier calls
// don't count. SetMediaType and ApplySettings feed the same parameters, and the engine remembers
// what it was given, so the order of calls matters. The table-driven tests drop the engine after
// each row for that reason.
class CudaEncoderSettingsTest : public CudaEncoderTest {
protected:
    // Created and given the input type; the log position after that.
    size_t Prepared() {
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so can't
        // stand in a function that returns one. A failure here is recorded, but the calling test
        // goes on.
        EXPECT_EQ(S_OK, Create());
        EXPECT_EQ(S_OK, engine->SetMediaType(0, &input));
        return LogSize();
    }
};

TEST_F(CudaEncoderSettingsTest, TheBlockGoesInItsOrderAndThePresetStaysUnsentWhileUnset) {
    ASSERT_EQ(S_OK, Create());
    const size_t first = LogSize();
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    std::vector<int> ids;
    for (const SentParameter& p : SentParameters(first)) ids.push_back(p.id);
    // The comparison is exact, so an added, missing or moved parameter fails the test. Id 21
    // carries the same size as id 1 and goes right after it, not in numeric order.
    const std::vector<int> expected = {1, 21, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 34, 35, 36, 37};
    EXPECT_EQ(expected, ids);
    // An accepted input type moves the state to 1; the failing block in
    // AFailingParameterStopsTheBlockThereAndKeepsTheState leaves it at 0.
    EXPECT_EQ(1, engine->State());
    // The defaults beside what the input type set.
    EXPECT_EQ((Values{64, 48}), LastSent(1, first));
    EXPECT_EQ((Values{64, 48}), LastSent(21, first));
    EXPECT_EQ((Values{1, 1, 1}), LastSent(2, first));
    // The input type's frame duration of 400000 units of 100 ns gives 10000000 / 400000, sent
    // reduced as 25/1.
    EXPECT_EQ((Values{25, 1}), LastSent(13, first));
    EXPECT_EQ((Values{3}), LastSent(4, first));
    EXPECT_EQ((Values{15}), LastSent(5, first));
    EXPECT_EQ((Values{4000000}), LastSent(8, first));
    EXPECT_EQ((Values{10000000}), LastSent(9, first));
    EXPECT_EQ((Values{28}), LastSent(10, first));
    EXPECT_EQ((Values{0xFF4D}), LastSent(15, first));
    EXPECT_EQ((Values{1}), LastSent(19, first));
}

TEST_F(CudaEncoderSettingsTest, WithoutAnyRateTheFrameRateIsNtscNeverAZeroDenominator) {
    ASSERT_EQ(S_OK, Create());
    const size_t first = LogSize();
    // No SetMediaType comes before this call, so there is no frame duration to derive a rate from
    // and the engine has to fall back to 30000/1001.
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    EXPECT_EQ((Values{30000, 1001}), LastSent(13, first));
}

// One row of the mapping table: an edit to a copy of the default settings, the two extra arguments
// for ApplySettings, and the parameters to look at afterwards. The expected list names only the
// ids the row is about; other ids sent along are not checked.
struct MappingCase {
    const char* name;
    std::function<void(H264EncoderSettings*)> change;
    int outputMode;
    int pictureHeight;
    std::vector<std::pair<int, Values>> expected;
};

TEST_F(CudaEncoderSettingsTest, TheSettingsMapOntoTheParametersAsTheTableSays) {
    // Some values follow from rules the rows pin down. Quality is limited at both ends: 60 gives
    // 50 for all three QPs, 0 gives 1, 2 and 3. Frame rates go out in thousandths, 25 as
    // 25000/1000, except 29.97, which becomes 30000/1001 and not 29970/1000. The float nearest to
    // 59.94 lies slightly below it, so the thousandths must be rounded, not cut off.
    const MappingCase cases[] = {
        {"B frames 0", [](H264EncoderSettings* s) { s->PFrameInterval = 0; }, 0, 48, {{4, {1}}}},
        {"B frames 1", [](H264EncoderSettings* s) { s->PFrameInterval = 1; }, 0, 48, {{4, {2}}}},
        {"B frames 5 clamped", [](H264EncoderSettings* s) { s->PFrameInterval = 5; }, 0, 48, {{4, {3}}}},
        {"I interval in anchors",
         [](H264EncoderSettings* s) {
             // Two B frames put the anchors 3 pictures apart, which is parameter 4. Twelve anchors
             // then span 1 + 11 * 3 = 34 pictures, the value of parameter 5.
             s->PFrameInterval = 2;
             s->IFrameInterval = 12;
             s->IFrameIntervalUnit = H264FRAMEINTERVALUNIT_PFRAMES;
         },
         0, 48, {{4, {3}}, {5, {34}}}},
        {"I interval in frames",
         [](H264EncoderSettings* s) {
             // Counted in frames, the interval goes out as given, whatever the number of B frames.
             s->PFrameInterval = 2;
             s->IFrameInterval = 12;
             s->IFrameIntervalUnit = H264FRAMEINTERVALUNIT_FRAMES;
         },
         0, 48, {{5, {12}}}},
        {"I interval in anchors with the baseline override",
         [](H264EncoderSettings* s) {
             // Baseline forces the anchor distance to 1, yet the interval stays 34. It is computed
             // from the B frames asked for, not from the distance after the override, which would
             // give 12.
             s->PFrameInterval = 2;
             s->IFrameInterval = 12;
             s->IFrameIntervalUnit = H264FRAMEINTERVALUNIT_PFRAMES;
             s->OutputFormat = H264FORMAT_BASELINE_H264;
         },
         0, 48, {{4, {1}}, {5, {34}}}},
        {"rate control, baseline",
         [](H264EncoderSettings* s) {
             // Baseline sends 94% of the requested rate as the average, 5000000 * 0.94 = 4700000,
             // and the full requested rate as the peak.
             s->EnableRateControl = 1;
             s->BitRate = 5000000;
             s->OutputFormat = H264FORMAT_BASELINE_H264;
         },
         0, 48, {{7, {2}}, {8, {4700000}}, {9, {5000000}}, {15, {0xFF42}}}},
        {"rate control, iPod",
         [](H264EncoderSettings* s) {
             // The iPod format reduces further, to 93%: 5000000 * 0.93 = 4650000. It also forces
             // the anchor distance to 1, as baseline does.
             s->EnableRateControl = 1;
             s->BitRate = 5000000;
             s->OutputFormat = H264FORMAT_IPOD;
         },
         0, 48, {{8, {4650000}}, {9, {5000000}}, {4, {1}}}},
        {"rate control at 50 Mbit/s, baseline, no overflow",
         [](H264EncoderSettings* s) {
             // Multiplying 50000000 by 94 before dividing by 100 gives 4700000000, which doesn't
             // fit in 32 bits. The reduction needs a wider type or another order of operations.
             s->EnableRateControl = 1;
             s->BitRate = 50000000;
             s->OutputFormat = H264FORMAT_BASELINE_AVC1;
         },
         0, 48, {{8, {47000000}}, {9, {50000000}}}},
        {"rate control, peak set by the encoder",
         [](H264EncoderSettings* s) {
             // With -1 the peak is derived from the bit rate and comes out a fifth above it:
             // 6000000 for 5000000.
             s->EnableRateControl = 1;
             s->BitRate = 5000000;
             s->MaxBitRate = -1;
         },
         0, 48, {{8, {5000000}}, {9, {6000000}}}},
        {"rate control, peak unrestricted",
         [](H264EncoderSettings* s) {
             // A maximum of 0 means no limit, so it must not reach the library as a peak of zero;
             // a very large value goes out instead.
             s->EnableRateControl = 1;
             s->BitRate = 5000000;
             s->MaxBitRate = 0;
         },
         0, 48, {{9, {0x3FFFFFFF}}}},
        {"quality 60", [](H264EncoderSettings* s) { s->QualityFactor = 60; }, 0, 48,
         {{7, {0}}, {10, {50}}, {11, {50}}, {12, {50}}}},
        {"quality 0", [](H264EncoderSettings* s) { s->QualityFactor = 0; }, 0, 48, {{10, {1}}, {11, {2}}, {12, {3}}}},
        {"quality 28, iPod",
         [](H264EncoderSettings* s) {
             // The caps differ between the QPs: the first two come out at 15, the third at 30.
             s->QualityFactor = 28;
             s->OutputFormat = H264FORMAT_IPOD;
         },
         0, 48, {{10, {15}}, {11, {15}}, {12, {30}}}},
        {"29.97", [](H264EncoderSettings* s) { s->FrameRate = 29.97f; }, 0, 48, {{13, {30000, 1001}}}},
        {"30", [](H264EncoderSettings* s) { s->FrameRate = 30.0f; }, 0, 48, {{13, {30000, 1000}}}},
        {"25", [](H264EncoderSettings* s) { s->FrameRate = 25.0f; }, 0, 48, {{13, {25000, 1000}}}},
        {"59.94 to the nearest thousandth", [](H264EncoderSettings* s) { s->FrameRate = 59.94f; }, 0, 48,
         {{13, {59940, 1000}}}},
        {"the input's rate", [](H264EncoderSettings* s) { s->FrameRate = -1.0f; }, 0, 48, {{13, {25, 1}}}},
        {"High", [](H264EncoderSettings* s) { s->OutputFormat = H264FORMAT_HIGH_AVC1; }, 1, 48,
         {{15, {0xFF64}}, {35, {4}}, {37, {0}}}},
        {"iPad is Main", [](H264EncoderSettings* s) { s->OutputFormat = H264FORMAT_IPAD; }, 0, 48, {{15, {0xFF4D}}}},
        {"baseline RTP at 1080 rows", [](H264EncoderSettings* s) { s->OutputFormat = H264FORMAT_BASELINE_RTP; }, 2,
         1080, {{15, {0xFF42}}, {35, {4}}, {37, {68}}}},
        {"CAVLC", [](H264EncoderSettings* s) { s->SymbolMode = H264SYMBOLMODE_CAVLC; }, 0, 48, {{34, {1}}}},
        {"CABAC", [](H264EncoderSettings* s) { s->SymbolMode = H264SYMBOLMODE_CABAC; }, 0, 48, {{34, {0}}}},
        {"super compression", [](H264EncoderSettings* s) { s->EnableSuperCompression = 1; }, 0, 48, {{3, {1}}}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        H264EncoderSettings s = settings;
        // Unchanged settings send nothing, and a row such as the input's rate expects a value that
        // SetMediaType has already sent. The changed quality makes the block go out again. It is
        // set before the row's own edit so that the quality rows can override it.
        s.QualityFactor = 20;  // every case changes something
        c.change(&s);
        const size_t first = Prepared();
        ASSERT_EQ(S_OK, engine->ApplySettings(&s, c.outputMode, c.pictureHeight, nullptr));
        for (const auto& e : c.expected) EXPECT_EQ(e.second, LastSent(e.first, first)) << "parameter " << e.first;
        // The next row needs an engine that has sent nothing yet; values held from this row would
        // influence what gets sent.
        engine.reset();
    }
}

TEST_F(CudaEncoderSettingsTest, TheSameSettingsTwiceSendNothingAndReductionsDoNotCompound) {
    settings.EnableRateControl = 0;
    settings.OutputFormat = H264FORMAT_IPOD;  // reduces the held bit rate, caps the QPs
    Prepared();
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    // 93% of the 4000000 held by default. The peak drops from 10000000 to the unreduced 4000000.
    EXPECT_EQ((Values{3720000}), LastSent(8));
    EXPECT_EQ((Values{4000000}), LastSent(9));
    // The reduction has to start from the requested rate each time. Applied to the already reduced
    // value, the second round would give 3720000 * 0.93 = 3459600, differ from what was sent and
    // go out again.
    for (int round = 0; round < 3; ++round) {
        const size_t first = LogSize();
        ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
        EXPECT_TRUE(SentParameters(first).empty()) << "round " << round;
    }
    // The parameter record holds the reduced rate, so the requested one must be kept apart from it
    // for the return to the standard format below.
    EXPECT_EQ(3720000, engine->Params().averageBitRate);
    // Back to a format without reductions: the requested rates again.
    settings.OutputFormat = H264FORMAT_STANDARD_H264;
    size_t first = LogSize();
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    EXPECT_EQ((Values{4000000}), LastSent(8, first));
    EXPECT_EQ((Values{10000000}), LastSent(9, first));
    EXPECT_EQ((Values{28}), LastSent(10, first));
    // A rate given with rate control on is what a later run without it keeps.
    settings.EnableRateControl = 1;
    settings.BitRate = 2000000;
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    settings.EnableRateControl = 0;
    settings.OutputFormat = H264FORMAT_BASELINE_H264;
    first = LogSize();
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    // 94% of the 2000000 given in the previous run, not of the original 4000000.
    EXPECT_EQ((Values{1880000}), LastSent(8, first));
    EXPECT_EQ((Values{2000000}), LastSent(9, first));
}

TEST_F(CudaEncoderSettingsTest, AFrameRateGivenUpReturnsToTheInputsRate) {
    // 10000000 and 333333 have no common divisor, so the input's rate goes out unreduced and can't
    // be mistaken for one derived from a setting.
    input = CudaInputType(kFourccI420, kWidth, kHeight, 333333);
    Prepared();
    settings.FrameRate = 25.0f;
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    EXPECT_EQ((Values{25000, 1000}), LastSent(13));
    // A negative rate hands the choice back to the input. The engine must therefore still know the
    // input's duration after the 25 fps setting replaced it in the parameters.
    settings.FrameRate = -1.0f;
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    EXPECT_EQ((Values{10000000, 333333}), LastSent(13));
}

TEST_F(CudaEncoderSettingsTest, AnOddInputSendsTheEvenSizeAndKeepsItsOwnInTheFrameRecord) {
    input = CudaInputType(kFourccYUY2, 721, 481);
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    // The encoded size is rounded down to even numbers, while the frame record below describes the
    // picture as it lies in memory.
    EXPECT_EQ((Values{720, 480}), LastSent(1));
    EXPECT_EQ((Values{720, 480}), LastSent(21));
    const NvcuvencFrameParams& frame = engine->FrameRecord();
    EXPECT_EQ(721, frame.width);
    EXPECT_EQ(481, frame.height);
    // 721 pixels of 2 bytes each. A pitch taken from the even width, 1440, would shift each row by
    // one pixel against the one before.
    EXPECT_EQ(1442, frame.pitch);
    EXPECT_EQ(NVCUVENC_SURFACE_YUY2, frame.surfaceFormat);
    EXPECT_EQ(NVCUVENC_PICTURE_FRAME, frame.pictureStructure);
    EXPECT_EQ(1, frame.progressiveFrame);
    EXPECT_EQ(nullptr, frame.picture);
    EXPECT_EQ(400000, engine->InputFrameDuration());
}

TEST_F(CudaEncoderSettingsTest, EachSubtypeHasItsSurfaceFormatAndPitch) {
    const struct {
        DWORD fourcc;
        int surface;
        int pitch;
    } rows[] = {{kFourccUYVY, 0, 128}, {kFourccYUY2, 1, 128}, {kFourccYV12, 2, 64},
                {kFourccNV12, 3, 64},  {kFourccI420, 4, 64},  {kFourccIYUV, 4, 64}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.surface);
        input = CudaInputType(row.fourcc, kWidth, kHeight);
        ASSERT_EQ(S_OK, Create());
        EXPECT_EQ(S_OK, engine->CheckInputType(&input));
        ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
        EXPECT_EQ(row.surface, engine->FrameRecord().surfaceFormat);
        EXPECT_EQ(row.pitch, engine->FrameRecord().pitch);
        engine.reset();
    }
}

TEST_F(CudaEncoderSettingsTest, ANonSquareAspectIsSentReducedWithoutTheSquareFlag) {
    input = CudaInputType(kFourccI420, 720, 480, 400000, 16, 9);
    Prepared();
    EXPECT_EQ((Values{16, 9, 0}), LastSent(2));
    // The same ratio with a common factor of 100, which must be divided out: 1600:900 becomes
    // 16:9.
    input = CudaInputType(kFourccI420, 720, 480, 400000, 1600, 900);
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    EXPECT_EQ((Values{16, 9, 0}), LastSent(2));
}

TEST_F(CudaEncoderSettingsTest, InputTypesWithoutAFrameDurationOrABitmapAreRefused) {
    ASSERT_EQ(S_OK, Create());
    const size_t first = LogSize();
    // The frame rate is derived from this duration, so zero would end up as a divisor.
    CMediaType noDuration = CudaInputType(kFourccI420, kWidth, kHeight, 0);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->SetMediaType(0, &noDuration));
    CMediaType negative = CudaInputType(kFourccI420, kWidth, kHeight, -400000);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->SetMediaType(0, &negative));
    CMediaType rgb = CudaInputType(MAKEFOURCC('R', 'G', 'B', ' '), kWidth, kHeight);
    // The helper builds its subtype from a FOURCC, so the real RGB subtype is put in afterwards.
    rgb.subtype = MEDIASUBTYPE_RGB24;
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->SetMediaType(0, &rgb));
    // The major type and subtype are acceptable here; what is lacking is the format block that
    // holds the size and the duration.
    CMediaType noFormat;
    noFormat.majortype = MEDIATYPE_Video;
    noFormat.subtype = FourccSubtype(kFourccI420);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->SetMediaType(0, &noFormat));
    // At 12 bits per pixel this picture takes 40000 * 40000 * 3 / 2 = 2400000000 bytes, more than
    // a signed 32-bit integer holds.
    CMediaType huge = CudaInputType(kFourccI420, 40000, 40000);
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->SetMediaType(0, &huge));
    // A refused type must be turned down before the first parameter goes out, or the library would
    // be left with half a block.
    EXPECT_TRUE(SentParameters(first).empty());
    EXPECT_EQ(S_OK, engine->SetMediaType(1, &noDuration)) << "the output direction does nothing";
}

TEST_F(CudaEncoderSettingsTest, CheckInputTypeTakesTheSixSubtypesOfVideo) {
    ASSERT_EQ(S_OK, Create());
    for (DWORD fourcc : {kFourccUYVY, kFourccYUY2, kFourccYV12, kFourccNV12, kFourccI420, kFourccIYUV}) {
        const CMediaType type = CudaInputType(fourcc, kWidth, kHeight);
        EXPECT_EQ(S_OK, engine->CheckInputType(&type));
    }
    CMediaType other = CudaInputType(kFourccI420, kWidth, kHeight);
    other.subtype = MEDIASUBTYPE_RGB32;
    EXPECT_EQ(VFW_E_INVALID_MEDIA_TYPE, engine->CheckInputType(&other));
    // The subtype is still RGB32, so both parts are wrong now. The different error code shows that
    // the major type is checked first.
    other.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(E_INVALIDARG, engine->CheckInputType(&other));
}

TEST_F(CudaEncoderSettingsTest, SuperCompressionSubmitsFieldsUntilTheNextStartSubmitsFrames) {
    settings.EnableSuperCompression = 1;
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, engine->ApplySettings(&settings, kCudaOutputStartCodes, kHeight, nullptr));
    ASSERT_EQ(S_OK, engine->SetMediaType(0, &input));
    EXPECT_EQ((Values{1}), LastSent(3));
    // The field structure is visible only between the settings and the start; StartStreaming sets
    // the record back to whole frames.
    EXPECT_EQ(NVCUVENC_PICTURE_TOP_FIELD, engine->FrameRecord().pictureStructure);
    EXPECT_EQ(1, engine->FrameRecord().topFieldFirst);
    ASSERT_EQ(S_OK, engine->StartStreaming());
    ASSERT_EQ(S_OK, Send(0));
    // Ends the stream first, so that the submitted frame is in the list read next.
    ASSERT_EQ(S_OK, engine->EndOfStream());
    const std::vector<TestNvcuvencFrame> frames = drivers.CuvencFrames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(NVCUVENC_PICTURE_FRAME, frames[0].pictureStructure);
    EXPECT_EQ(1, frames[0].progressiveFrame);
    // The start resets the picture structure but leaves this flag as the super compression setting
    // put it.
    EXPECT_EQ(1, frames[0].topFieldFirst);
    engine->StopStreaming();
}

TEST_F(CudaEncoderSettingsTest, AFailingParameterStopsTheBlockThereAndKeepsTheState) {
    ASSERT_EQ(S_OK, Create());
    // Armed after Create, so that the failure hits the block sent by SetMediaType. It makes the
    // call for parameter 8 return E_INVALIDARG.
    drivers.cuvencFailCall("NVSetParamValue:8", 0, static_cast<int>(E_INVALIDARG));
    const size_t first = LogSize();
    EXPECT_EQ(E_INVALIDARG, engine->SetMediaType(0, &input));
    const std::vector<SentParameter> sent = SentParameters(first);
    ASSERT_FALSE(sent.empty());
    // The failing call is itself logged, so 8 as the last id means that nothing was sent after it.
    EXPECT_EQ(8, sent.back().id);
    EXPECT_EQ(0, engine->State());
}

TEST(CudaEncoderParameterNames, NamedIdsHaveTheirNamesOthersTheirNumber) {
    EXPECT_STREQ("NVVE_OUT_SIZE", GetNvveParamName(1));
    EXPECT_STREQ("NVVE_FORCE_GPU_SELECTION", GetNvveParamName(43));
    EXPECT_STREQ("NVVE_LOW_LATENCY", GetNvveParamName(46));
    EXPECT_STREQ("NVVE_CONFIGURE_NALU_FRAMING_TYPE", GetNvveParamName(35));
    // Both results are fetched before either is compared. If the two calls shared one text buffer,
    // the second would overwrite the first and "47" would read as "0".
    const char* first = GetNvveParamName(47);
    const char* second = GetNvveParamName(0);
    EXPECT_STREQ("47", first);
    EXPECT_STREQ("0", second);
}

}  // namespace

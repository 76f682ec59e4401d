/*
 * Drives one FrontEnd through format negotiation and the encoder's start, stop and new-segment
 * steps, and checks what each leaves behind. A test names the input with SetInput or
 * CheckMediaType and the output with Output, then calls SetupFormats directly or StartEncoder.
 * Results are read from the front end's own fields: m_settings, m_engine, m_frameRing and
 * m_encoderState. Those fields keep their values between calls, so the steps inside a test depend
 * on their order. The last test walks the table of output types offered for each output format.
 */
#include <gtest/gtest.h>

#include <memory>

#include "EncoderFrontEnd.h"
#include "MediaTypeUtilities.h"
#include "base/SweMemory.h"

using namespace frontend;

namespace {

class EngineFrame : public ::testing::Test {
protected:
    void SetUp() override { fe_ = std::make_unique<FrontEnd>(root_.Key()); }
    // Stopping here ends whatever a test left started before fe_ is destroyed; tests that never
    // started the encoder come through here too.
    void TearDown() override { fe_->StopEncoder(State_Stopped); }
    // A bare output type of a major type and subtype.
    void Output(const GUID& major, const GUID& subtype) {
        CMediaType type;
        type.SetType(&major);
        type.SetSubtype(&subtype);
        fe_->output = type;
        // SetupFormats looks at the output type only while this flag is set, so a test can drop
        // the output again by clearing the flag alone.
        fe_->outputConnected = true;
    }
    // Declared before fe_ because members are destroyed in reverse order: the front end built on
    // this root's key goes first, the root after it.
    ScratchSettingsRoot root_;
    std::unique_ptr<FrontEnd> fe_;
};

// Both GUIDs decide the result, and subtypes that differ only in letter case are different GUIDs.
// As video, h264 and H264 both give prefix mode 0; as a stream, h264 gives 12 while H264 is
// refused. H264_RTP gives 12 under either major type.
TEST_F(EngineFrame, SetupFormatsTakesThePackagingFromTheOutputType) {
    const struct {
        const char* what;
        const GUID* major;
        const GUID* subtype;
        HRESULT result;
        LONG nalPrefixMode;
    } cases[] = {
        {"Q264", &MEDIATYPE_Video, &MEDIASUBTYPE_Q264, S_OK, 0},
        {"h264", &MEDIATYPE_Video, &MEDIASUBTYPE_h264, S_OK, 0},
        {"H264", &MEDIATYPE_Video, &MEDIASUBTYPE_H264, S_OK, 0},
        {"QX64", &MEDIATYPE_Video, &MEDIASUBTYPE_QX64, S_OK, 0},
        {"RTP video", &MEDIATYPE_Video, &MEDIASUBTYPE_H264_RTP, S_OK, 12},
        {"avc1 ISO", &MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO, S_OK, 4},
        {"avc1", &MEDIATYPE_Video, &MEDIASUBTYPE_avc1, S_OK, 4},
        {"AVC1", &MEDIATYPE_Video, &MEDIASUBTYPE_AVC1, S_OK, 4},
        {"stream h264", &MEDIATYPE_Stream, &MEDIASUBTYPE_h264, S_OK, 12},
        {"stream RTP", &MEDIATYPE_Stream, &MEDIASUBTYPE_H264_RTP, S_OK, 12},
        {"stream H264", &MEDIATYPE_Stream, &MEDIASUBTYPE_H264, E_FAIL, -1},
        {"video RGB24", &MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, E_FAIL, -1},
        {"audio h264", &MEDIATYPE_Audio, &MEDIASUBTYPE_h264, E_FAIL, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The front end is shared by the rows, so both fields are reset for each one. No accepted
        // row expects -1, which lets the refused rows prove that a failing SetupFormats leaves
        // NalPrefixMode as it was. The 7 shows that success really writes the 0.
        fe_->m_settings.NalPrefixMode = -1;
        fe_->m_settings.Reserved52 = 7;
        Output(*c.major, *c.subtype);
        EXPECT_EQ(fe_->SetupFormats(), c.result);
        EXPECT_EQ(fe_->m_settings.NalPrefixMode, c.nalPrefixMode);
        if (c.result == S_OK) {
            EXPECT_EQ(fe_->m_settings.Reserved52, 0);
        }
    }
}

// Sizes are rounded up to whole 16-pixel blocks: 1366 lies between 85 * 16 = 1360 and 86 * 16 =
// 1376, so the aligned width is 1376, and 766 becomes 48 * 16 = 768. Width and Height keep the
// unrounded values.
TEST_F(EngineFrame, SetupFormatsSizesAndCoercions) {
    ASSERT_EQ(fe_->SetInput(INPUT_RGB24, 1366, 766), S_OK);
    EXPECT_EQ(fe_->m_eInputFormat, INPUT_RGB24);
    EXPECT_EQ(fe_->settingsChanges, 1);
    Output(MEDIATYPE_Video, MEDIASUBTYPE_h264);
    // Four values that SetupFormats does not accept. It still returns S_OK and replaces them in
    // m_settings: 100 becomes 1250, 300 becomes 97, 3 becomes 1 and 5 becomes 0.
    fe_->m_settings.MaxRtpPacketLength = 100;
    fe_->m_settings.RtpPayloadType = 300;
    fe_->m_settings.RtpSlicingMethod = 3;
    fe_->m_settings.IFrameIntervalUnit = 5;
    ASSERT_EQ(fe_->SetupFormats(), S_OK);
    // A reference, not a copy, so the checks after the later SetupFormats calls see the new values
    // through the same name.
    const H264EncoderSettings& s = fe_->m_settings;
    EXPECT_EQ(s.Width, 1366);
    EXPECT_EQ(s.AlignedWidth, 1376);
    EXPECT_EQ(s.Height, 766);
    EXPECT_EQ(s.AlignedHeight, 768);
    EXPECT_EQ(s.InputHeight, 766);
    EXPECT_EQ(s.MaxRtpPacketLength, 1250);
    EXPECT_EQ(s.RtpPayloadType, 97);
    EXPECT_EQ(s.RtpSlicingMethod, 1);
    EXPECT_EQ(s.IFrameIntervalUnit, 0);

    // A negative height is legal input. InputHeight and m_iSignedHeight keep the sign, while
    // Height takes the magnitude, so code that needs the row order must not read it from Height.
    ASSERT_EQ(fe_->SetInput(INPUT_RGB24, 640, -480), S_OK);
    ASSERT_EQ(fe_->SetupFormats(), S_OK);
    EXPECT_EQ(s.InputHeight, -480);
    EXPECT_EQ(s.Height, 480);
    EXPECT_EQ(fe_->m_iSignedHeight, -480);

    // Without an output type the aligned height still follows the input.
    fe_->outputConnected = false;
    // A missing output is no error for SetupFormats. The height 250 is rounded up to 16 * 16 =
    // 256.
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 320, 250), S_OK);
    ASSERT_EQ(fe_->SetupFormats(), S_OK);
    EXPECT_EQ(s.AlignedHeight, 256);
}

// Whether super compression runs is settled when the encoder starts, and the answer goes to the
// engine parameters and the frame ring slots. The stored EnableSuperCompression is not rewritten
// in either direction: it stays 0 where the QX64 output turns the feature on, and 1 where the PSP
// format turns it off.
TEST_F(EngineFrame, SuperCompressionIsForTheEngineSetUpOnly) {
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 64, 48), S_OK);
    fe_->UseIntraSettings(H264FORMAT_AUTO);
    fe_->m_settings.EnableSuperCompression = 0;
    Output(MEDIATYPE_Video, MEDIASUBTYPE_QX64);
    ASSERT_EQ(fe_->StartEncoder(State_Stopped), S_OK);
    EXPECT_EQ(fe_->m_settings.EnableSuperCompression, 0);
    EXPECT_EQ(fe_->m_engine.m_pParams->coding_structure, 1);
    EXPECT_EQ(fe_->m_frameRing.m_slots[0].bSuperCompression, 1);
    // The engine has to go before the settings change, because the second start must build one
    // from the new values; coding_structure is expected to move from 1 to 0.
    fe_->StopEncoder(State_Stopped);

    // PSP codes no field pairs, whatever the stored switch says.
    fe_->m_settings.OutputFormat = H264FORMAT_PSP;
    fe_->m_settings.EnableSuperCompression = 1;
    Output(MEDIATYPE_Video, MEDIASUBTYPE_avc1);
    ASSERT_EQ(fe_->StartEncoder(State_Stopped), S_OK);
    EXPECT_EQ(fe_->m_settings.EnableSuperCompression, 1);
    EXPECT_EQ(fe_->m_engine.m_pParams->coding_structure, 0);
    EXPECT_EQ(fe_->m_frameRing.m_slots[0].bSuperCompression, 0);
}

// Walks one front end through its states in order; each block starts from the state the block
// before it left. The first start uses the stream and H264 pair that SetupFormats refuses, and the
// failure must leave no engine and the stopped state.
TEST_F(EngineFrame, Lifecycle) {
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 64, 48), S_OK);
    fe_->UseIntraSettings(H264FORMAT_STANDARD_H264);
    Output(MEDIATYPE_Stream, MEDIASUBTYPE_H264);
    EXPECT_EQ(fe_->StartEncoder(State_Stopped), E_FAIL);
    EXPECT_FALSE(fe_->m_engine.IsBuilt());
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STOPPED);

    Output(MEDIATYPE_Video, MEDIASUBTYPE_h264);
    ASSERT_EQ(fe_->StartEncoder(State_Stopped), S_OK);
    EXPECT_TRUE(fe_->m_engine.IsBuilt());
    EXPECT_TRUE(fe_->ThreadExists());
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STARTED);

    // Started, nothing received: a new segment just begins.
    long allocations = SWE::Allocations().total;
    // The running total of allocations shows whether the engine was rebuilt: an unchanged total
    // means that the old buffers are still in use.
    EXPECT_EQ(fe_->NewSegment(), S_OK);
    EXPECT_EQ(SWE::Allocations().total, allocations);
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STARTED);
    // After samples the engine is built anew.
    fe_->m_encoderState = ENCODER_RECEIVING;
    EXPECT_EQ(fe_->NewSegment(), S_OK);
    // Still compared with the total read before the first NewSegment, which is valid because that
    // call allocated nothing.
    EXPECT_GT(SWE::Allocations().total, allocations);
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STARTED);

    // A running host: stop and start leave the engine alone.
    fe_->StopEncoder(State_Running);
    EXPECT_TRUE(fe_->m_engine.IsBuilt());
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STOPPED);
    // Read again because the rebuild above raised the total; the old number would make the next
    // comparison fail.
    allocations = SWE::Allocations().total;
    ASSERT_EQ(fe_->StartEncoder(State_Running), S_OK);
    EXPECT_EQ(SWE::Allocations().total, allocations);
    // The argument is the host's state, and it decides how much is torn down. With State_Running
    // the engine survived the stop; with State_Paused the engine, the thread and the ring's slots
    // all go.
    fe_->StopEncoder(State_Paused);
    EXPECT_FALSE(fe_->m_engine.IsBuilt());
    EXPECT_FALSE(fe_->ThreadExists());
    EXPECT_EQ(fe_->m_frameRing.Capacity(), 0);

    // From the stopped state a new segment starts the encoder.
    EXPECT_EQ(fe_->NewSegment(), S_OK);
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STARTED);
    fe_->StopEncoder(State_Stopped);

    // A picture beyond 4096 cannot be coded: nothing stays half built.
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 4112, 2160), S_OK);
    // The width 4112 is 257 * 16, already aligned and just one block past 4096, so rounding plays
    // no part. SetInput accepts the size; the refusal comes only when the engine is built.
    EXPECT_EQ(fe_->StartEncoder(State_Stopped), E_UNEXPECTED);
    EXPECT_FALSE(fe_->m_engine.IsBuilt());
    EXPECT_EQ(fe_->m_encoderState, ENCODER_STOPPED);
    // A complete I420 picture, 4112 * 2160 * 3 / 2 = 13322880 bytes, so that the E_FAIL cannot be
    // put down to a short buffer.
    Bytes data(4112 * 2160 * 3 / 2);
    EXPECT_EQ(fe_->EncodeSample(data.data(), LONG(data.size()), 0, 1, 3), E_FAIL);
}

// The first argument is the direction: 0 sets the input, 1 the output, and 2 is accepted without
// effect.
TEST_F(EngineFrame, CheckMediaTypeTakesInBothDirections) {
    struct Input {
        LONG format;
        const GUID* subtype;
    } const inputs[] = {{INPUT_RGB24, &MEDIASUBTYPE_RGB24}, {INPUT_RGB32, &MEDIASUBTYPE_RGB32},
                        {INPUT_YV12, &InputSubtype(INPUT_YV12)}, {INPUT_YUY2, &InputSubtype(INPUT_YUY2)},
                        {INPUT_UYVY, &InputSubtype(INPUT_UYVY)}, {INPUT_I420, &InputSubtype(INPUT_I420)},
                        {INPUT_NV12, &InputSubtype(INPUT_NV12)}};
    // One block, made for I420, serves every subtype below. The expected formats therefore show
    // that the subtype GUID decides the input format, not the bitmap header inside the block.
    VIDEOINFOHEADER info = InputVideoInfo(INPUT_I420, 320, -240, 400000);
    for (const Input& i : inputs) {
        ASSERT_EQ(fe_->CheckMediaType(0, &MEDIATYPE_Video, i.subtype, &FORMAT_VideoInfo,
                                      reinterpret_cast<BYTE*>(&info), sizeof info),
                  S_OK);
        EXPECT_EQ(fe_->m_eInputFormat, i.format);
    }
    const GUID iyuv = FourccSubtype(MAKEFOURCC('I', 'Y', 'U', 'V'));
    fe_->CheckMediaType(0, &MEDIATYPE_Video, &iyuv, &FORMAT_VideoInfo, reinterpret_cast<BYTE*>(&info), sizeof info);
    // The loop ended on NV12, so I420 here can only come from the IYUV subtype, which is taken as
    // another name for the same format.
    EXPECT_EQ(fe_->m_eInputFormat, INPUT_I420);
    // Another subtype keeps the format; the sizes and the frame duration follow.
    fe_->CheckMediaType(0, &MEDIATYPE_Video, &MEDIASUBTYPE_RGB565, &FORMAT_VideoInfo, reinterpret_cast<BYTE*>(&info),
                        sizeof info);
    EXPECT_EQ(fe_->m_eInputFormat, INPUT_I420);
    EXPECT_EQ(fe_->m_iWidth, 320);
    EXPECT_EQ(fe_->m_iHeight, 240);
    EXPECT_EQ(fe_->m_iSignedHeight, -240);
    EXPECT_EQ(fe_->m_rtInputAvgTimePerFrame, 400000);

    // VIDEOINFOHEADER2 blocks too; a short block or another kind is refused.
    VIDEOINFOHEADER2 info2 = {};
    info2.AvgTimePerFrame = 200000;
    info2.bmiHeader.biWidth = 176;
    info2.bmiHeader.biHeight = 144;
    ASSERT_EQ(fe_->CheckMediaType(0, &MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo2,
                                  reinterpret_cast<BYTE*>(&info2), sizeof info2),
              S_OK);
    EXPECT_EQ(fe_->m_iWidth, 176);
    EXPECT_EQ(fe_->m_rtInputAvgTimePerFrame, 200000);
    // The length passed is that of the smaller structure, 88 bytes against the 112 that a
    // VIDEOINFOHEADER2 needs, so the call is refused on size although the data behind the pointer
    // is complete.
    EXPECT_EQ(fe_->CheckMediaType(0, &MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_VideoInfo2,
                                  reinterpret_cast<BYTE*>(&info2), sizeof info),
              VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(fe_->CheckMediaType(0, &MEDIATYPE_Video, &MEDIASUBTYPE_RGB24, &FORMAT_MPEG2Video,
                                  reinterpret_cast<BYTE*>(&info2), sizeof info2),
              VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(fe_->m_iWidth, 176);

    // The output: a stream type, or a video type whose frame duration the
    // converter takes; other directions change nothing.
    EXPECT_EQ(fe_->CheckMediaType(1, &MEDIATYPE_Stream, &MEDIASUBTYPE_h264, &GUID_NULL, nullptr, 0), S_OK);
    // A stream type carries no format block, hence GUID_NULL, a null pointer and length 0 in the
    // call above.
    EXPECT_EQ(fe_->m_bStreamOutput, 1);
    // In units of 100 ns, 166666 is about 60 frames per second. It differs from both input
    // durations used before, so the converter can only have it from the output type.
    info.AvgTimePerFrame = 166666;
    EXPECT_EQ(fe_->CheckMediaType(1, &MEDIATYPE_Video, &MEDIASUBTYPE_h264, &FORMAT_VideoInfo,
                                  reinterpret_cast<BYTE*>(&info), sizeof info),
              S_OK);
    EXPECT_EQ(fe_->m_bStreamOutput, 0);
    EXPECT_EQ(fe_->m_rateConverter.m_rtOutputFrameDuration, 166666);
    EXPECT_EQ(fe_->CheckMediaType(2, nullptr, nullptr, nullptr, nullptr, 0), S_OK);
    // Only accepted input types count: seven from the loop, then IYUV, RGB565 and the
    // VIDEOINFOHEADER2 block make 7 + 1 + 1 + 1 = 10. The two refused blocks, the output types and
    // direction 2 add nothing.
    EXPECT_EQ(fe_->settingsChanges, 10);

    // The bitmap header the DMOs read of their input blocks.
    const BYTE* block = reinterpret_cast<const BYTE*>(&info2);
    // The bitmap header sits at the end of both structures, at byte 72 of a VIDEOINFOHEADER2 and
    // at byte 48 of a VIDEOINFOHEADER.
    EXPECT_EQ(GetVideoInfoBitmapHeader(&FORMAT_VideoInfo2, block, sizeof info2),
              reinterpret_cast<const BITMAPINFOHEADER*>(block + 72));
    // The same memory read as the other kind gives the other offset: the format GUID picks the
    // layout, and the contents are not consulted.
    EXPECT_EQ(GetVideoInfoBitmapHeader(&FORMAT_VideoInfo, block, sizeof info),
              reinterpret_cast<const BITMAPINFOHEADER*>(block + 48));
    // One byte short of the full structure is already too short and gives null, as do an
    // unsupported format GUID and a null block.
    EXPECT_EQ(GetVideoInfoBitmapHeader(&FORMAT_VideoInfo2, block, sizeof info2 - 1), nullptr);
    EXPECT_EQ(GetVideoInfoBitmapHeader(&FORMAT_MPEG2Video, block, sizeof info2), nullptr);
    EXPECT_EQ(GetVideoInfoBitmapHeader(&FORMAT_VideoInfo, nullptr, sizeof info), nullptr);
}

// The output types a hardware engine offers, from an "h264" type with a
// header made by the software engine.
TEST_F(EngineFrame, ProfilePresetsForEveryOutputFormat) {
    // The input must be set first, since the base type is derived from fe_->input.
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 176, 144), S_OK);
    fe_->UseIntraSettings(H264FORMAT_STANDARD_H264);
    CMediaType base;
    ASSERT_EQ(fe_->GetMediaType(0, &MEDIATYPE_Video, &FORMAT_VideoInfo, reinterpret_cast<BYTE*>(&fe_->input),
                                sizeof fe_->input, nullptr, &base),
              S_OK);
    ASSERT_TRUE(IsEqualGUID(base.subtype, MEDIASUBTYPE_h264));
    struct Kind {
        const GUID* major;
        const GUID* subtype;
    } const kinds[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO}, {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1},
                       {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},     {&MEDIATYPE_Video, &MEDIASUBTYPE_h264},
                       {&MEDIATYPE_Stream, &MEDIASUBTYPE_h264},    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
                       {&MEDIATYPE_Video, &MEDIASUBTYPE_H264_RTP}, {&MEDIATYPE_Stream, &MEDIASUBTYPE_H264_RTP},
                       {&MEDIATYPE_Video, &MEDIASUBTYPE_Q264}};
    // Each number is an index into kinds, and the row is chosen by OutputFormat, in order of
    // preference. Format 3 at position 0, for example, holds 8, which is video with Q264; format 8
    // at position 2 holds 4, the h264 stream.
    const std::vector<int> rows[13] = {{3, 5, 0, 1, 2}, {3, 5, 0, 1, 2}, {0, 1, 2, 3, 5}, {8, 3, 5, 0, 1, 2},
                                       {0, 1, 2, 3, 5}, {0, 1, 2, 3, 5}, {3, 5, 0, 1, 2}, {0, 1, 2, 3, 5},
                                       {6, 7, 4, 3, 5, 0, 1, 2}, {6, 7, 4, 3, 5, 0, 1, 2}, {0, 1, 2, 3, 5},
                                       {3, 5, 0, 1, 2}, {0, 1, 2, 3, 5}};
    // At 25 frames per second a frame lasts 10000000 / 25 = 400000 units of 100 ns, the duration
    // that each offered type must carry.
    fe_->m_settings.FrameRate = 25.0f;
    const RateConverter converterBefore = fe_->m_rateConverter;
    for (LONG format = 0; format < 13; ++format) {
        fe_->m_settings.OutputFormat = format;
        const std::vector<int>& row = rows[format];
        // Runs one position past the row on purpose, so that the end of the list is tested for
        // each format as well as its entries.
        for (LONG position = 0; position <= LONG(row.size()); ++position) {
            SCOPED_TRACE(std::to_string(format) + " at " + std::to_string(position));
            // ApplyProfilePreset rewrites the type it is given, so every position starts from a
            // fresh copy of the base.
            CMediaType type = base;
            const HRESULT hr = fe_->ApplyProfilePreset(position, &type);
            // VFW_S_NO_MORE_ITEMS is a success code, so a caller that walks the list must compare
            // with it and cannot rely on FAILED to stop.
            if (position == LONG(row.size())) {
                EXPECT_EQ(hr, VFW_S_NO_MORE_ITEMS);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            const Kind& k = kinds[row[position]];
            EXPECT_TRUE(IsEqualGUID(type.majortype, *k.major));
            EXPECT_TRUE(IsEqualGUID(type.subtype, *k.subtype));
            EXPECT_EQ(GetAvgTimePerFrame(&type), 400000);
        }
    }
    // Offering types changed nothing that runs.
    EXPECT_EQ(fe_->m_rateConverter.m_rtOutputFrameDuration, converterBefore.m_rtOutputFrameDuration);
    EXPECT_EQ(fe_->m_rateConverter.m_bConvert, converterBefore.m_bConvert);
    EXPECT_EQ(fe_->m_settings.FrameRate, 25.0f);
    // One past the last format in the table: the list is empty, and even position 0 reports its
    // end.
    fe_->m_settings.OutputFormat = 13;
    CMediaType type = base;
    EXPECT_EQ(fe_->ApplyProfilePreset(0, &type), VFW_S_NO_MORE_ITEMS);
}

}  // namespace

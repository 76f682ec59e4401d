/*
 * Checks the output media types a FrontEnd offers for each output format, position and input
 * geometry, and the codec header at the end of their format blocks. TypeAt asks for one type by
 * position, with the fixture's current input format as the source, and the tests compare it field
 * by field with tables. The settings are changed directly on the front end between calls, so a
 * call depends on the last SetInput and OutputFormat. The last test goes further: it connects the
 * output, encodes one picture and compares the parameter sets of the format block with those in
 * the encoded stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "EncoderFrontEnd.h"
#include "MediaTypeUtilities.h"

using namespace frontend;

namespace {

class OutputTypes : public ::testing::Test {
protected:
    void SetUp() override {
        fe_ = std::make_unique<FrontEnd>(root_.Key());
        fe_->UseIntraSettings(H264FORMAT_AUTO);
    }
    void TearDown() override { fe_->StopEncoder(State_Stopped); }
    // Only the position and the optional header vary; everything else describes the input as
    // SetInput left it. Without a header the front end has to supply the parameter sets itself.
    HRESULT TypeAt(LONG position, CMediaType* type, const CBuffer* header = nullptr) {
        return fe_->GetMediaType(position, &MEDIATYPE_Video, &FORMAT_VideoInfo, reinterpret_cast<BYTE*>(&fe_->input),
                                 sizeof fe_->input, header, type);
    }
    // The reference points into the format block of the type, so it is valid only after a
    // successful call and until that type is filled again or destroyed.
    static const VIDEOINFOHEADER& Info(const CMediaType& type) {
        return *reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    }
    // Declared before fe_ so that it is destroyed after it: the front end was created with the key
    // of this root and must not outlive it.
    ScratchSettingsRoot root_;
    std::unique_ptr<FrontEnd> fe_;
};

// The form of the bytes that follow the fixed part of the format block. Q264_LAYOUT is a two-byte
// length followed by units with start codes.
enum Header { NONE, START_CODES, AVCC, Q264_LAYOUT };

// One row of an expected list. The GUIDs are held by pointer to the global constants and compared
// by value.
struct Expected {
    const GUID* major;
    const GUID* subtype;
    DWORD fourcc;
    Header header;
};

const Expected kAvc1Iso = {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO, MAKEFOURCC('a', 'v', 'c', '1'), AVCC};
const Expected kAvc1 = {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1, MAKEFOURCC('a', 'v', 'c', '1'), AVCC};
const Expected kAVC1 = {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1, MAKEFOURCC('A', 'V', 'C', '1'), AVCC};
const Expected kH264Video = {&MEDIATYPE_Video, &MEDIASUBTYPE_h264, MAKEFOURCC('h', '2', '6', '4'), START_CODES};
// The one entry without a codec header: its format block must end right after the fixed part.
const Expected kH264Stream = {&MEDIATYPE_Stream, &MEDIASUBTYPE_h264, MAKEFOURCC('h', '2', '6', '4'), NONE};
const Expected kH264Upper = {&MEDIATYPE_Video, &MEDIASUBTYPE_H264, MAKEFOURCC('H', '2', '6', '4'), START_CODES};
const Expected kRtpVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_H264_RTP, MAKEFOURCC('h', '2', '6', '4'), AVCC};
const Expected kRtpStream = {&MEDIATYPE_Stream, &MEDIASUBTYPE_H264_RTP, MAKEFOURCC('h', '2', '6', '4'), AVCC};
const Expected kQ264 = {&MEDIATYPE_Video, &MEDIASUBTYPE_Q264, MAKEFOURCC('Q', '2', '6', '4'), Q264_LAYOUT};

TEST_F(OutputTypes, EveryFormatAndPosition) {
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 176, 144), S_OK);
    // The order within a list is part of what is tested, since a type's index is the position at
    // which it must be offered.
    const std::vector<Expected> automatic = {kAvc1Iso, kQ264, kH264Video, kH264Upper, kAvc1, kAVC1};
    const std::vector<Expected> byteStream = {kH264Video, kH264Upper, kAvc1Iso, kAvc1, kAVC1};
    const std::vector<Expected> avc1 = {kAvc1Iso, kAvc1, kAVC1, kH264Video, kH264Upper};
    const std::vector<Expected> own = {kQ264, kH264Video, kH264Upper, kAvc1Iso, kAvc1, kAVC1};
    const std::vector<Expected> rtp = {kRtpVideo, kRtpStream, kH264Stream, kH264Video, kH264Upper, kAvc1Iso, kAvc1, kAVC1};
    // The index is the numeric OutputFormat, 0 to 12. Several formats share a list, so changing
    // one list changes the expectation for each format that points to it. A new format needs an
    // entry here and a higher loop bound below.
    const std::vector<Expected>* lists[13] = {&automatic, &byteStream, &avc1, &own, &avc1, &avc1, &byteStream,
                                              &avc1, &rtp, &rtp, &avc1, &byteStream, &avc1};
    for (LONG format = 0; format < 13; ++format) {
        // The PSP format codes with CABAC; the others as the test settings say.
        fe_->m_settings.OutputFormat = format;
        const std::vector<Expected>& list = *lists[format];
        // The loop runs one position past the list, where the front end must report that there are
        // no more items. Without that step an extra type at the end would go unnoticed.
        for (LONG position = 0; position <= LONG(list.size()); ++position) {
            SCOPED_TRACE(std::to_string(format) + " at " + std::to_string(position));
            CMediaType type;
            const HRESULT hr = TypeAt(position, &type);
            if (position == LONG(list.size())) {
                EXPECT_EQ(hr, VFW_S_NO_MORE_ITEMS);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            const Expected& e = list[position];
            EXPECT_TRUE(IsEqualGUID(type.majortype, *e.major));
            EXPECT_TRUE(IsEqualGUID(type.subtype, *e.subtype));
            EXPECT_TRUE(IsEqualGUID(type.formattype, FORMAT_VideoInfo));
            EXPECT_FALSE(type.bFixedSizeSamples);
            EXPECT_TRUE(type.bTemporalCompression);
            // Three bytes per pixel, matching the 24 bits stated in the bitmap header: 176 * 144 *
            // 3 = 76032.
            EXPECT_EQ(type.lSampleSize, 176u * 144 * 3);
            const BITMAPINFOHEADER& b = Info(type).bmiHeader;
            EXPECT_EQ(b.biCompression, e.fourcc);
            EXPECT_EQ(b.biWidth, 176);
            EXPECT_EQ(b.biHeight, 144);
            EXPECT_EQ(b.biBitCount, 24);
            EXPECT_EQ(b.biPlanes, 1);
            EXPECT_EQ(b.biSizeImage, 176u * 144 * 3);
            EXPECT_EQ(Info(type).AvgTimePerFrame, 333333);
            // 88 is the size of VIDEOINFOHEADER: 48 bytes of its own fields and the 40-byte bitmap
            // header. The codec header is appended behind it, and biSize must include its length.
            const BYTE* extra = type.pbFormat + 88;
            const ULONG extraLength = type.cbFormat - 88;
            EXPECT_EQ(b.biSize, 40 + extraLength);
            switch (e.header) {
                case NONE: EXPECT_EQ(extraLength, 0u); break;
                case START_CODES:
                    EXPECT_EQ(DetectH264StreamFormat(extra, int(extraLength)), H264_STREAM_ANNEX_B);
                    break;
                case AVCC: EXPECT_EQ(DetectH264StreamFormat(extra, int(extraLength)), H264_STREAM_AVCC); break;
                case Q264_LAYOUT:
                    ASSERT_GT(extraLength, 2u);
                    // The length is stored low byte first and does not count its own two bytes. It
                    // is checked before the units behind it are examined.
                    EXPECT_EQ(extra[0] | extra[1] << 8, int(extraLength - 2));
                    EXPECT_EQ(DetectH264StreamFormat(extra + 2, int(extraLength - 2)), H264_STREAM_ANNEX_B);
                    break;
            }
        }
    }
    // Super compression turns the system's own type into "QX64".
    fe_->m_settings.OutputFormat = H264FORMAT_ORVO;
    fe_->m_settings.EnableSuperCompression = 1;
    CMediaType type;
    ASSERT_EQ(TypeAt(0, &type), S_OK);
    EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_QX64));
    EXPECT_EQ(Info(type).bmiHeader.biCompression, DWORD(MAKEFOURCC('Q', 'X', '6', '4')));
    // One more than the highest format in the table: not even position 0 has a type.
    fe_->m_settings.OutputFormat = 13;
    EXPECT_EQ(TypeAt(0, &type), VFW_S_NO_MORE_ITEMS);
}

TEST_F(OutputTypes, GeometryFrameDurationAndNoLiveChanges) {
    // blockWidth and blockHeight are what the bitmap header must state, sampleSize what the type
    // must state. They are separate because they can disagree: 641 x 480 gives a width of 640 in
    // the block but a sample size of 641 * 480 * 3 = 923040, and 0 x 0 gives a 2 x 2 block with
    // size 0. Durations are in units of 100 ns, so 25 frames a second become 10000000 / 25 =
    // 400000. In the rows with a rate of -1 the input duration is kept, or 333333 is used if it is
    // zero.
    struct Case {
        const char* what;
        LONG width, signedHeight;
        REFERENCE_TIME inputDuration;
        float frameRate;
        LONG blockWidth, blockHeight;
        REFERENCE_TIME outputDuration;
        ULONG sampleSize;
    } const cases[] = {
        {"0 x 0", 0, 0, 333333, -1.0f, 2, 2, 333333, 0},
        {"top-down", 640, -480, 333333, -1.0f, 640, 480, 333333, 640 * 480 * 3},
        {"odd width", 641, 480, 333333, -1.0f, 640, 480, 333333, 641 * 480 * 3},
        {"NTSC input keeps its frame duration", 320, 240, 333667, -1.0f, 320, 240, 333667, 320 * 240 * 3},
        {"25 frames a second", 320, 240, 333333, 25.0f, 320, 240, 400000, 320 * 240 * 3},
        {"no input duration", 320, 240, 0, -1.0f, 320, 240, 333333, 320 * 240 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(fe_->SetInput(INPUT_RGB24, c.width, c.signedHeight, c.inputDuration), S_OK);
        fe_->m_settings.OutputFormat = H264FORMAT_STANDARD_H264;
        fe_->m_settings.FrameRate = c.frameRate;
        // Odd marker values that match no case, here and in the converter. If enumeration wrote
        // its computed width or duration back into the live objects, the comparisons at the end of
        // the loop would catch it.
        fe_->m_settings.Width = 77;
        fe_->m_rateConverter.m_rtOutputFrameDuration = 123;
        CMediaType type;
        ASSERT_EQ(TypeAt(0, &type), S_OK);
        const VIDEOINFOHEADER& info = Info(type);
        EXPECT_EQ(info.bmiHeader.biWidth, c.blockWidth);
        EXPECT_EQ(info.bmiHeader.biHeight, c.blockHeight);
        EXPECT_EQ(info.AvgTimePerFrame, c.outputDuration);
        EXPECT_EQ(type.lSampleSize, c.sampleSize);
        EXPECT_FALSE(type.bFixedSizeSamples);
        // This member does follow the enumeration, unlike the settings checked next.
        EXPECT_EQ(fe_->m_iMaxOutputSampleSize, LONG(c.sampleSize));
        // Enumeration leaves the record and the converter alone.
        EXPECT_EQ(fe_->m_settings.FrameRate, c.frameRate);
        EXPECT_EQ(fe_->m_settings.Width, 77);
        EXPECT_EQ(fe_->m_rateConverter.m_rtOutputFrameDuration, 123);
    }
}

TEST_F(OutputTypes, RefusedInputsAndSuppliedHeaders) {
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 176, 144), S_OK);
    CMediaType type;
    // A negative position is an error, unlike one past the end, which reports the success code for
    // no more items.
    EXPECT_EQ(TypeAt(-1, &type), E_INVALIDARG);
    EXPECT_EQ(fe_->GetMediaType(0, &MEDIATYPE_Audio, &FORMAT_VideoInfo, reinterpret_cast<BYTE*>(&fe_->input),
                                sizeof fe_->input, nullptr, &type),
              E_UNEXPECTED);
    EXPECT_EQ(fe_->GetMediaType(0, &MEDIATYPE_Video, &FORMAT_WaveFormatEx, reinterpret_cast<BYTE*>(&fe_->input),
                                sizeof fe_->input, nullptr, &type),
              E_UNEXPECTED);
    // A format block of 40 bytes is shorter than the 88 of a VIDEOINFOHEADER, so it must be
    // refused even though the pointer and the GUIDs are right.
    EXPECT_EQ(fe_->GetMediaType(0, &MEDIATYPE_Video, &FORMAT_VideoInfo, reinterpret_cast<BYTE*>(&fe_->input), 40,
                                nullptr, &type),
              E_UNEXPECTED);
    // SetInput accepts this width; the refusal comes from GetMediaType. The normal size is set
    // again below, or the header checks would fail for the same reason.
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 4097, 144), S_OK);
    EXPECT_EQ(TypeAt(0, &type), E_UNEXPECTED);

    // A supplied header is used as it is, also one far longer than the
    // parameter sets the software engine writes; one longer than the "Q264"
    // layout's two-byte length can state is refused.
    ASSERT_EQ(fe_->SetInput(INPUT_I420, 176, 144), S_OK);
    fe_->m_settings.OutputFormat = H264FORMAT_STANDARD_H264;
    CBuffer header;
    // Two units with four-byte start codes, an SPS (0x67) and a PPS (0x68), 14 bytes in all, so
    // the format block must be 102 bytes long.
    const BYTE bytes[] = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};
    header.Assign(bytes, sizeof bytes);
    ASSERT_EQ(TypeAt(0, &type, &header), S_OK);
    ASSERT_EQ(type.cbFormat, 88u + sizeof bytes);
    EXPECT_EQ(std::memcmp(type.pbFormat + 88, bytes, sizeof bytes), 0);
    std::vector<BYTE> padded(600, 0xFF);
    std::memcpy(padded.data(), bytes, sizeof bytes);
    header.Assign(padded.data(), static_cast<int>(padded.size()));
    ASSERT_EQ(TypeAt(0, &type, &header), S_OK);
    ASSERT_EQ(type.cbFormat, 88u + 600u);
    EXPECT_EQ(std::memcmp(type.pbFormat + 88, padded.data(), padded.size()), 0);
    fe_->m_settings.OutputFormat = H264FORMAT_ORVO;
    ASSERT_EQ(TypeAt(0, &type, &header), S_OK);
    // The header is preceded by its two-byte length here, hence 90 instead of 88. For 600 the
    // bytes are 0x58 and 0x02.
    ASSERT_EQ(type.cbFormat, 90u + 600u);
    EXPECT_EQ(type.pbFormat[88] | type.pbFormat[89] << 8, 600);
    // 0x10000 is one more than two bytes can express.
    header.Assign(nullptr, 0x10000);
    EXPECT_EQ(TypeAt(0, &type, &header), E_FAIL);
}

// The SPS and PPS (types 7 and 8) of a NAL unit list, each as its type and
// payload: the sequence header gives its units nal_ref_idc 1 while the
// stream's carry 3, which decoders do not tell apart.
std::vector<Bytes> ParameterSets(const std::vector<Bytes>& units) {
    std::vector<Bytes> sets;
    for (const Bytes& n : units) {
        // The low five bits of the first byte are the NAL unit type. The test for an empty unit
        // has to come first because n[0] is read after it.
        if (n.empty() || ((n[0] & 0x1F) != 7 && (n[0] & 0x1F) != 8)) continue;
        Bytes set = n;
        // Keeps just the type bits, so 0x27 and 0x67 both become 0x07 and compare equal.
        set[0] &= 0x1F;
        sets.push_back(set);
    }
    return sets;
}

// The header in the format block is the stream's own, also for sizes that
// are not multiples of 16 (and odd, which RGB allows).
TEST_F(OutputTypes, TheFormatBlockHeaderIsTheStreams) {
    const struct {
        LONG format, width, height;
        LONG outputFormat, position;
    } cases[] = {{INPUT_RGB24, 177, 145, H264FORMAT_STANDARD_AVC1, 0}, {INPUT_RGB24, 161, 97, H264FORMAT_STANDARD_H264, 0},
                 {INPUT_RGB32, 65, 33, H264FORMAT_MAIN_RTP, 0},        {INPUT_I420, 176, 144, H264FORMAT_AUTO, 1},
                 {INPUT_RGB24, 33, 17, H264FORMAT_BASELINE_AVC1, 0},   {INPUT_I420, 352, 288, H264FORMAT_IPOD, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " format " +
                     std::to_string(c.outputFormat));
        // Each case starts with a new front end, so no settings, connection or encoder state
        // carries over. The settings and the input must be in place before ConnectOutput, because
        // the format block is built from them.
        fe_ = std::make_unique<FrontEnd>(root_.Key());
        fe_->UseIntraSettings(c.outputFormat);
        fe_->m_settings.FrameRate = 23.976f;
        ASSERT_EQ(fe_->SetInput(c.format, c.width, c.height), S_OK);
        ASSERT_EQ(fe_->ConnectOutput(c.position), S_OK);
        const BYTE* extra = fe_->output.pbFormat + 88;
        const size_t extraLength = fe_->output.cbFormat - 88;
        std::vector<Bytes> block;
        // Position 1 of the automatic format is the type with the length in front, so its two
        // bytes are skipped before the units are split. The other types are told apart by
        // examining the bytes themselves.
        if (IsEqualGUID(fe_->output.subtype, MEDIASUBTYPE_Q264))
            block = NalUnitsOfAnnexB(extra + 2, extraLength - 2);
        else if (DetectH264StreamFormat(extra, int(extraLength)) == H264_STREAM_AVCC)
            block = NalUnitsOfAvcC(extra, extraLength);
        else
            block = NalUnitsOfAnnexB(extra, extraLength);

        ASSERT_EQ(fe_->StartEncoder(State_Stopped), S_OK);
        Bytes picture(static_cast<size_t>(InputFrameBytes(c.format, c.width, c.height)), 0x60);
        ASSERT_EQ(fe_->EncodeSample(picture.data(), LONG(picture.size()), 0, 333333, 3), S_OK);
        ASSERT_EQ(fe_->EndOfStream(), S_OK);
        const std::vector<EncodedUnit> units = fe_->Units();
        ASSERT_EQ(units.size(), 1u);
        std::vector<Bytes> stream;
        if (fe_->m_settings.NalPrefixMode == NAL_PREFIX_RTP) {
            // Drops the 12-byte RTP header and treats the rest of each packet as one unit. A
            // fragment of a slice has type 28 and is then filtered out by ParameterSets, so
            // fragments need no reassembly.
            for (const Bytes& p : units[0].packets) stream.emplace_back(p.begin() + 12, p.end());
        } else if (fe_->m_settings.NalPrefixMode == NAL_PREFIX_LENGTH4) {
            stream = NalUnitsOfLengthPrefixed(units[0].data.data(), units[0].data.size());
        } else {
            stream = NalUnitsOfAnnexB(units[0].data.data(), units[0].data.size());
        }
        const std::vector<Bytes> blockSets = ParameterSets(block);
        // Exactly one SPS and one PPS are expected. Without this check, two empty lists would
        // compare equal and the test would prove nothing.
        EXPECT_EQ(blockSets.size(), 2u);
        EXPECT_EQ(blockSets, ParameterSets(stream));
    }
}

}  // namespace

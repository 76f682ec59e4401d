// The DMO encoders' IMediaObject surface: streams, the input types offered
// and accepted, the output type, buffer sizes and latency.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DmoFixture.h"
#include "H264MediaTypes.h"
#include "guarded_buffer.h"

namespace dmotest {
namespace {

// Creates the standard and the advanced encoder DMO on a scratch settings root and checks how they
// negotiate media types through IMediaObject, without feeding a frame. Types are read from the DMO
// or built by MakeInputType, often altered in one respect, and handed back, in many places with
// the test-only flag so that the DMO's state stays as it was. Order matters where a type is really
// set: the input type comes before the output type, and a set input type has to be cleared before
// a different one is accepted. The subtype below is the second one the DMOs are expected to offer.
const GUID kI420 = {0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

class DmoTypes : public platformtest::ComTest {
protected:
    frontend::ScratchSettingsRoot root_;
};

TEST_F(DmoTypes, OffersItsStreamsAndEightInputTypesInOrder) {
    // The position in this array is the type index passed to GetInputType, so the order is part of
    // the check: index 3 has to be NV12 and index 7 RGB32.
    const GUID* const expected[] = {&MEDIASUBTYPE_YV12, &kI420,           &MEDIASUBTYPE_IYUV,  &MEDIASUBTYPE_NV12,
                                    &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32};
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "standard");
        ComPtr<IMediaObject> dmo = CreateDmo(advanced, root_.Key());
        // 99 is no value the test expects, so the zero checked for the input stream has to come
        // from the call.
        DWORD inputs = 0, outputs = 0, flags = 99;
        EXPECT_EQ(S_OK, dmo->GetStreamCount(&inputs, &outputs));
        EXPECT_EQ(1u, inputs);
        EXPECT_EQ(1u, outputs);
        EXPECT_EQ(S_OK, dmo->GetInputStreamInfo(0, &flags));
        EXPECT_EQ(0u, flags);
        EXPECT_EQ(S_OK, dmo->GetOutputStreamInfo(0, &flags));
        EXPECT_EQ(static_cast<DWORD>(DMO_OUTPUT_STREAMF_WHOLE_SAMPLES | DMO_OUTPUT_STREAMF_SINGLE_SAMPLE_PER_BUFFER),
                  flags);
        EXPECT_EQ(DMO_E_INVALIDSTREAMINDEX, dmo->GetOutputStreamInfo(1, &flags));
        // The offered input types are partial: they name a subtype but carry no format type, block
        // or sample size. A host has to supply the format block itself, because SetInputType
        // refuses a type whose format type is still GUID_NULL.
        for (DWORD i = 0; i < 8; ++i) {
            DmoType type;
            ASSERT_EQ(S_OK, dmo->GetInputType(0, i, type.Get())) << i;
            EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, type->majortype));
            EXPECT_TRUE(IsEqualGUID(*expected[i], type->subtype)) << i;
            EXPECT_TRUE(type->bFixedSizeSamples);
            EXPECT_FALSE(type->bTemporalCompression);
            EXPECT_EQ(0u, type->lSampleSize);
            EXPECT_TRUE(IsEqualGUID(GUID_NULL, type->formattype));
            EXPECT_EQ(0u, type->cbFormat);
        }
        DmoType none;
        // Valid indices run from 0 to 7, so 8 is the first past the end. In the next call the type
        // index is valid and the stream index alone is wrong.
        EXPECT_EQ(DMO_E_NO_MORE_ITEMS, dmo->GetInputType(0, 8, none.Get()));
        EXPECT_EQ(DMO_E_INVALIDSTREAMINDEX, dmo->GetInputType(1, 0, none.Get()));
        // With a null type the call merely answers whether the index exists.
        EXPECT_EQ(S_OK, dmo->GetInputType(0, 7, nullptr));
    }
}

// The sequence header behind the Q264 block's 16-bit length.
std::vector<BYTE> HeaderOf(DmoType& type) {
    // The extra bytes start right behind the VIDEOINFOHEADER. Their length is little-endian and
    // excludes its own two bytes: 0x2C 0x01 gives 0x2C | 0x100 = 300.
    const BYTE* extra = type->pbFormat + sizeof(VIDEOINFOHEADER);
    const size_t length = extra[0] | extra[1] << 8;
    // The block has to end with the sequence header. VIDEOINFOHEADER takes 88 bytes, so a 30-byte
    // sequence header makes a block of 88 + 2 + 30 = 120.
    EXPECT_EQ(sizeof(VIDEOINFOHEADER) + 2 + length, type->cbFormat);
    return std::vector<BYTE>(extra + 2, extra + 2 + length);
}

TEST_F(DmoTypes, OffersOneOutputTypeForAStandByInputBeforeTheInputIsSet) {
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced ? "advanced" : "standard");
        ComPtr<IMediaObject> dmo = CreateDmo(advanced, root_.Key());
        DmoType type;
        ASSERT_EQ(S_OK, dmo->GetOutputType(0, 0, type.Get()));
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, type->majortype));
        EXPECT_TRUE(IsEqualGUID(advanced ? MEDIASUBTYPE_QX64 : MEDIASUBTYPE_Q264, type->subtype));
        EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, type->formattype));
        ASSERT_TRUE(type.VideoInfo());
        // Until an input type is set the DMO describes a 16 x 16 picture. The frame time is in
        // units of 100 ns: 10000000 / 30 gives 333333, or 30 frames a second.
        EXPECT_EQ(16, type.VideoInfo()->bmiHeader.biWidth);
        EXPECT_EQ(16, type.VideoInfo()->bmiHeader.biHeight);
        EXPECT_EQ(333333, type.VideoInfo()->AvgTimePerFrame);
        const std::vector<BYTE> header = HeaderOf(type);
        const std::vector<int> units = NalTypes(header);
        EXPECT_EQ((std::vector<int>{7, 8}), units) << "a sequence and a picture parameter set";
        DmoType second;
        EXPECT_EQ(DMO_E_NO_MORE_ITEMS, dmo->GetOutputType(0, 1, second.Get()));
        EXPECT_EQ(S_OK, dmo->GetOutputType(0, 0, nullptr));
    }
}

TEST_F(DmoTypes, OutputTypeFollowsTheInputAndNeedsIt) {
    ComPtr<IMediaObject> standard = CreateDmo(false, root_.Key());
    ComPtr<IMediaObject> advanced = CreateDmo(true, root_.Key());
    // This type describes the 16 x 16 stand-by picture. It is kept to the end of the test, where
    // it serves as a type that differs from the one then set.
    DmoType q264;
    ASSERT_EQ(S_OK, standard->GetOutputType(0, 0, q264.Get()));
    EXPECT_EQ(DMO_E_TYPE_NOT_SET, standard->SetOutputType(0, q264.Get(), 0)) << "the input type comes first";

    DmoType input;
    MakeInputType(&input, INPUT_I420, 176, 144);
    // Both DMOs get the same input, so the differing answers to the output types below come from
    // the DMOs and not from the picture.
    for (IMediaObject* dmo : {standard.Get(), advanced.Get()}) ASSERT_EQ(S_OK, dmo->SetInputType(0, input.Get(), 0));
    DmoType output;
    ASSERT_EQ(S_OK, standard->GetOutputType(0, 0, output.Get()));
    ASSERT_TRUE(output.VideoInfo());
    EXPECT_EQ(176, output.VideoInfo()->bmiHeader.biWidth);
    EXPECT_EQ(144, output.VideoInfo()->bmiHeader.biHeight);
    EXPECT_EQ(kFrameDuration, output.VideoInfo()->AvgTimePerFrame);
    // The test-only flag keeps this refusal free of side effects; the advanced DMO has no output
    // type yet when its own QX64 type is set below.
    EXPECT_EQ(DMO_E_INVALIDTYPE, advanced->SetOutputType(0, output.Get(), DMO_SET_TYPEF_TEST_ONLY))
        << "the advanced DMO codes QX64 only";
    DmoType qx64;
    ASSERT_EQ(S_OK, advanced->GetOutputType(0, 0, qx64.Get()));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_QX64, qx64->subtype));
    EXPECT_EQ(S_OK, advanced->SetOutputType(0, qx64.Get(), 0));
    EXPECT_EQ(DMO_E_INVALIDTYPE, standard->SetOutputType(0, qx64.Get(), DMO_SET_TYPEF_TEST_ONLY));

    // The output block is read as a whole VIDEOINFOHEADER.
    DMO_MEDIA_TYPE cut = *output.Get();
    // The struct copy is shallow and borrows the block of output. Only the stated length shrinks,
    // to 87 of the 88 bytes, so the DMO has to judge by cbFormat and not by the memory behind it.
    cut.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    EXPECT_EQ(DMO_E_INVALIDTYPE, standard->SetOutputType(0, &cut, DMO_SET_TYPEF_TEST_ONLY));
    cut.cbFormat = 0;
    cut.pbFormat = nullptr;
    EXPECT_EQ(DMO_E_INVALIDTYPE, standard->SetOutputType(0, &cut, DMO_SET_TYPEF_TEST_ONLY));
    // Everything but the major type is still what the DMO offered, so the refusal can be put down
    // to that one field.
    DMO_MEDIA_TYPE stream = *output.Get();
    stream.majortype = MEDIATYPE_Stream;
    EXPECT_EQ(DMO_E_INVALIDTYPE, standard->SetOutputType(0, &stream, DMO_SET_TYPEF_TEST_ONLY));

    ASSERT_EQ(S_OK, standard->SetOutputType(0, output.Get(), 0));
    EXPECT_EQ(S_OK, standard->SetOutputType(0, output.Get(), 0)) << "the same type again";
    EXPECT_EQ(DMO_E_INVALIDTYPE, standard->SetOutputType(0, q264.Get(), 0)) << "another type while one is set";
}

TEST_F(DmoTypes, SizesAndLatency) {
    ComPtr<IMediaObject> dmo = CreateDmo(false, root_.Key());
    // The starting values differ from the expected results, so an output parameter left unwritten
    // fails its check.
    DWORD size = 0, lookahead = 9, alignment = 0;
    DmoType input;
    MakeInputType(&input, INPUT_I420, 1920, 1080);
    ASSERT_EQ(S_OK, dmo->SetInputType(0, input.Get(), 0));
    EXPECT_EQ(S_OK, dmo->GetInputSizeInfo(0, &size, &lookahead, &alignment));
    // The input size is the least the DMO demands of a host's buffers, not the size of a picture:
    // 1 byte here, although an I420 picture of this size takes 3110400.
    EXPECT_EQ(1u, size);
    EXPECT_EQ(0u, lookahead);
    EXPECT_EQ(1u, alignment);
    DmoType output;
    ASSERT_EQ(S_OK, dmo->GetOutputType(0, 0, output.Get()));
    ASSERT_EQ(S_OK, dmo->SetOutputType(0, output.Get(), 0));
    EXPECT_EQ(S_OK, dmo->GetOutputSizeInfo(0, &size, &alignment));
    // The bound follows from 1920 * 1080 * 3 = 6220800, twice the size of the I420 input picture.
    EXPECT_EQ(6220800u, size) << "a 24-bit picture of 1920 x 1080";
    EXPECT_EQ(1u, alignment);
    REFERENCE_TIME latency = 5;
    EXPECT_EQ(S_OK, dmo->GetInputMaxLatency(0, &latency));
    EXPECT_EQ(0, latency);
    EXPECT_EQ(E_NOTIMPL, dmo->SetInputMaxLatency(0, 10));
}

// One row of the table below. Rows are filled by position and the defaulted members stand last, so
// a plain row gives five values; a new member belongs at the end, or the existing rows shift.
struct InputCase {
    const char* name;
    LONG format;
    LONG width, height;
    HRESULT expected;
    bool videoInfo2 = false;
    int blockDelta = 0;           // bytes added to (or cut from) the block
    const GUID* subtype = nullptr;  // in place of the format's subtype
    // Like the subtype, a null pointer here or in the next member leaves what MakeInputType filled
    // in.
    const GUID* major = nullptr;
    const GUID* formatType = nullptr;
};

TEST_F(DmoTypes, InputTypesAreCheckedForSizeAndBlockLength) {
    const HRESULT bad = DMO_E_INVALIDTYPE;
    // Sides run from 4 to 4096. I420 and NV12 need both sides even, YUY2 needs an even width, and
    // RGB24 takes odd sizes. The bad rows are picked to break one rule at a time: 4098 is even and
    // so fails on size alone, and width 3 is tried as RGB24, where being odd is no reason to
    // refuse it.
    const InputCase cases[] = {
        {"I420", INPUT_I420, 176, 144, S_OK},
        {"IYUV", INPUT_I420, 176, 144, S_OK, false, 0, &MEDIASUBTYPE_IYUV},
        {"YV12", INPUT_YV12, 176, 144, S_OK},
        {"NV12", INPUT_NV12, 176, 144, S_OK},
        {"YUY2", INPUT_YUY2, 176, 144, S_OK},
        {"UYVY", INPUT_UYVY, 176, 144, S_OK},
        {"RGB24", INPUT_RGB24, 176, 144, S_OK},
        {"RGB32", INPUT_RGB32, 176, 144, S_OK},
        {"VIDEOINFOHEADER2", INPUT_I420, 176, 144, S_OK, true},
        {"top-down RGB32", INPUT_RGB32, 176, -144, S_OK},
        {"odd RGB24", INPUT_RGB24, 175, 143, S_OK},
        {"odd-height YUY2", INPUT_YUY2, 176, 143, S_OK},
        {"smallest", INPUT_RGB24, 4, 4, S_OK},
        {"largest", INPUT_I420, 4096, 4096, S_OK},
        {"longer block", INPUT_I420, 176, 144, S_OK, false, 16},
        {"block one byte short", INPUT_I420, 176, 144, bad, false, -1},
        {"VIDEOINFOHEADER2 one byte short", INPUT_I420, 176, 144, bad, true, -1},
        {"width 3", INPUT_RGB24, 3, 144, bad},
        {"height 3", INPUT_RGB24, 176, 3, bad},
        {"width 0", INPUT_RGB24, 0, 144, bad},
        {"negative width", INPUT_RGB24, -176, 144, bad},
        {"width 4098", INPUT_I420, 4098, 16, bad},
        {"height 4098", INPUT_I420, 16, 4098, bad},
        {"odd I420 width", INPUT_I420, 175, 144, bad},
        {"odd NV12 height", INPUT_NV12, 176, 143, bad},
        {"odd YUY2 width", INPUT_YUY2, 175, 144, bad},
        {"audio", INPUT_I420, 176, 144, bad, false, 0, nullptr, &MEDIATYPE_Audio},
        {"RGB555", INPUT_RGB24, 176, 144, bad, false, 0, &MEDIASUBTYPE_RGB555},
        {"no format type", INPUT_I420, 176, 144, bad, false, 0, nullptr, nullptr, &GUID_NULL},
        {"MPEG2 format type", INPUT_I420, 176, 144, bad, false, 0, nullptr, nullptr, &FORMAT_MPEG2Video},
    };
    // One DMO serves all rows because they are just tested, not set. If a row's type were kept,
    // the next row with a different type would be refused for that reason.
    ComPtr<IMediaObject> dmo = CreateDmo(false, root_.Key());
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        DmoType type;
        MakeInputType(&type, c.format, c.width, c.height, c.videoInfo2);
        // The overrides come after the block is built, so the block still describes the row's
        // format and only the GUIDs change.
        if (c.subtype) type->subtype = *c.subtype;
        if (c.major) type->majortype = *c.major;
        if (c.formatType) type->formattype = *c.formatType;
        // The block ends where a no-access page begins: nothing past it is read.
        const size_t length = type->cbFormat + c.blockDelta;
        // A block of 88 bytes becomes 87 with a delta of -1, and 104 with a delta of 16.
        testsupport::GuardedBuffer block(length);
        // Zeroing first gives the added bytes of a longer block a defined value; the copy below
        // takes the shorter of the two lengths and so stays inside both blocks.
        std::memset(block.data(), 0, length);
        std::memcpy(block.data(), type->pbFormat, length < type->cbFormat ? length : type->cbFormat);
        // The copy shares the other fields with type but points to the guarded block, which has to
        // live until SetInputType returns.
        DMO_MEDIA_TYPE guarded = *type.Get();
        guarded.pbFormat = block.data();
        guarded.cbFormat = static_cast<ULONG>(length);
        EXPECT_EQ(c.expected, dmo->SetInputType(0, &guarded, DMO_SET_TYPEF_TEST_ONLY));
    }
    DMO_MEDIA_TYPE empty = {};
    empty.majortype = MEDIATYPE_Video;
    empty.subtype = kI420;
    empty.formattype = FORMAT_VideoInfo;
    EXPECT_EQ(DMO_E_INVALIDTYPE, dmo->SetInputType(0, &empty, DMO_SET_TYPEF_TEST_ONLY)) << "no block";
}

TEST_F(DmoTypes, ASetInputTypeTakesOnlyItselfUntilCleared) {
    ComPtr<IMediaObject> dmo = CreateDmo(false, root_.Key());
    DmoType first, second;
    MakeInputType(&first, INPUT_I420, 176, 144);
    MakeInputType(&second, INPUT_I420, 352, 288);
    ASSERT_EQ(S_OK, dmo->SetInputType(0, first.Get(), 0));
    EXPECT_EQ(S_OK, dmo->SetInputType(0, first.Get(), DMO_SET_TYPEF_TEST_ONLY));
    // The second type is valid in itself, as its acceptance after the clear shows. It is refused
    // here because another type is set.
    EXPECT_EQ(DMO_E_INVALIDTYPE, dmo->SetInputType(0, second.Get(), 0));
    // Clearing needs no type, so null is passed together with the flag.
    ASSERT_EQ(S_OK, dmo->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR));
    EXPECT_EQ(S_OK, dmo->SetInputType(0, second.Get(), 0));
    DmoType current;
    ASSERT_EQ(S_OK, dmo->GetInputCurrentType(0, current.Get()));
    ASSERT_TRUE(current.VideoInfo());
    // The width tells the types apart: 352 is the second one, 176 would be the first still in
    // place.
    EXPECT_EQ(352, current.VideoInfo()->bmiHeader.biWidth);
}

}  // namespace
}  // namespace dmotest

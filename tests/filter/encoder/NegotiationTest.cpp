// Negotiation of the product module's filter in Wine graphs: every row of the
// input table through ConnectDirect, the output types offered, the types the
// output accepts, and the allocator the renderer ends up with.
#include <gtest/gtest.h>

#include "EncoderTestFixture.h"

#include <dvdmedia.h>

#include "H264MediaTypes.h"
#include "MediaTypeUtilities.h"

namespace encodertest {
namespace {

// Connects the filter between a source and a renderer in small graphs and checks which types pass
// each pin. The order of steps matters: the source type is set at creation, the output format is
// chosen next, the input is connected, and then the output has types to offer. Tables pair each
// type with its expected code, and the tables that vary the input or the output format build a new
// graph per row so that no connection carries over. The last test reads the buffer properties that
// the output connection settled on.
class EncoderNegotiation : public platformtest::ComTest {};

// Works on a copy, so the caller's type keeps its block. The leading bytes survive the cut and the
// recorded length follows it.
CMediaType WithBlockLength(const CMediaType& type, ULONG length) {
    CMediaType cut(type);
    cut.ReallocFormatBuffer(length);
    return cut;
}

TEST_F(EncoderNegotiation, EveryInputRowConnectsOrIsRefusedWithItsCode) {
    // The bitmap header starts at byte 48, so 60 bytes end right after its size, width and height.
    // The picture size is still readable, and the refusal has to come from the block's length.
    CMediaType shortBlock = WithBlockLength(InputType(InputKind::I420, 64, 48), 60);
    CMediaType wrongMajor = InputType(InputKind::I420, 64, 48);
    wrongMajor.SetType(&MEDIATYPE_Stream);
    CMediaType otherSubtype = InputType(InputKind::YUY2, 64, 48);
    const GUID yvyu = FourccSubtype(MAKEFOURCC('Y', 'V', 'Y', 'U'));
    // Just the label changes and the block still describes YUY2, so the subtype alone has to cause
    // the refusal.
    otherSubtype.SetSubtype(&yvyu);
    CMediaType otherFormat = InputType(InputKind::I420, 64, 48);
    otherFormat.SetFormatType(&FORMAT_MPEG2Video);

    // The rows separate two kinds of refusal. A size the pixel layout cannot carry gives E_FAIL:
    // I420 and NV12 need both sides even, YUY2 needs an even width, and RGB24 takes 641 x 481.
    // Labels, limits and aspect give E_INVALIDARG. For the aspect, 640 x 480 reduces to 4:3 and
    // passes, while 720 x 576 reduces to 5:4 and does not match 16:9.
    const struct {
        const char* what;
        CMediaType type;
        HRESULT expected;
    } rows[] = {
        {"I420", InputType(InputKind::I420, 64, 48), S_OK},
        {"IYUV", InputType(InputKind::IYUV, 64, 48), S_OK},
        {"YV12", InputType(InputKind::YV12, 64, 48), S_OK},
        {"NV12", InputType(InputKind::NV12, 64, 48), S_OK},
        {"YUY2", InputType(InputKind::YUY2, 64, 48), S_OK},
        {"UYVY", InputType(InputKind::UYVY, 64, 48), S_OK},
        {"RGB24", InputType(InputKind::RGB24, 64, 48), S_OK},
        {"RGB32", InputType(InputKind::RGB32, 64, 48), S_OK},
        {"RGB32 top-down", InputType(InputKind::RGB32, 64, -48), S_OK},
        {"I420 641 x 480", InputType(InputKind::I420, 641, 480), E_FAIL},
        {"NV12 640 x 481", InputType(InputKind::NV12, 640, 481), E_FAIL},
        {"YUY2 640 x 481", InputType(InputKind::YUY2, 640, 481), S_OK},
        {"YUY2 641 x 480", InputType(InputKind::YUY2, 641, 480), E_FAIL},
        {"RGB24 641 x 481", InputType(InputKind::RGB24, 641, 481), S_OK},
        {"VIDEOINFOHEADER2 4:3 640 x 480", InputType2(InputKind::I420, 640, 480, 4, 3), S_OK},
        {"VIDEOINFOHEADER2 16:9 720 x 576", InputType2(InputKind::I420, 720, 576, 16, 9), E_INVALIDARG},
        {"4112 wide", InputType(InputKind::RGB32, 4112, 16), E_INVALIDARG},
        {"4098 high", InputType(InputKind::RGB32, 16, 4098), E_INVALIDARG},
        {"negative width", InputType(InputKind::RGB32, -16, 16), E_INVALIDARG},
        {"no width", InputType(InputKind::I420, 0, 16), E_INVALIDARG},
        {"no height", InputType(InputKind::YUY2, 16, 0), E_INVALIDARG},
        {"block shorter than its header", shortBlock, E_INVALIDARG},
        {"stream major type", wrongMajor, E_INVALIDARG},
        {"YVYU", otherSubtype, E_INVALIDARG},
        {"MPEG-2 format block", otherFormat, E_INVALIDARG},
    };
    for (const auto& row : rows) {
        // A new graph for each row keeps an earlier connection from affecting the next result.
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(row.type)) << row.what;
        EXPECT_EQ(row.expected, g.ConnectInput()) << row.what;
        if (row.expected == S_OK) {
            // The output follows: the first type of the list connects.
            EXPECT_EQ(S_OK, g.ConnectOutput()) << row.what;
        } else {
            IPin* connected = nullptr;
            // A refused connection must leave the pin free, not half connected.
            EXPECT_EQ(VFW_E_NOT_CONNECTED, g.EncoderIn()->ConnectedTo(&connected)) << row.what;
        }
    }
}

TEST_F(EncoderNegotiation, AnNtscFrameDurationIsStoredRoundedDown) {
    EncoderGraph g;
    // An NTSC frame lasts 10,000,000 x 1001 / 30000 = 333666.67 units of 100 ns. The source offers
    // it rounded up, and the connected type must hold 333666.
    ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 64, 48, 333667)));
    ASSERT_EQ(S_OK, g.ConnectInput());
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(S_OK, g.EncoderIn()->ConnectionMediaType(&connected));
    EXPECT_EQ(333666, GetAvgTimePerFrame(&connected));
    // The structure is on the stack and just its format block was allocated for the caller, so the
    // contents are freed and not the structure.
    FreeMediaTypeContents(&connected);
}

// The output types offered once the input is connected, per output format.
TEST_F(EncoderNegotiation, OffersTheOutputTypesOfTheFormat) {
    // The order within a row is part of the contract, because a renderer without a preference
    // connects with the first type it can take. Of these rows, just the RTP one offers byte stream
    // types, and just the automatic one offers Q264.
    const struct {
        LONG format;
        std::vector<std::pair<const GUID*, const GUID*>> types;  // major, subtype
    } rows[] = {
        {H264FORMAT_AUTO,
         {{&MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO}, {&MEDIATYPE_Video, &MEDIASUBTYPE_Q264},
          {&MEDIATYPE_Video, &MEDIASUBTYPE_h264}, {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
          {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1}, {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1}}},
        {H264FORMAT_STANDARD_H264,
         {{&MEDIATYPE_Video, &MEDIASUBTYPE_h264}, {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
          {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO}, {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1},
          {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1}}},
        {H264FORMAT_MAIN_RTP,
         {{&MEDIATYPE_Video, &MEDIASUBTYPE_H264_RTP}, {&MEDIATYPE_Stream, &MEDIASUBTYPE_H264_RTP},
          {&MEDIATYPE_Stream, &MEDIASUBTYPE_h264}, {&MEDIATYPE_Video, &MEDIASUBTYPE_h264},
          {&MEDIATYPE_Video, &MEDIASUBTYPE_H264}, {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1_ISO},
          {&MEDIATYPE_Video, &MEDIASUBTYPE_avc1}, {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1}}},
    };
    for (const auto& row : rows) {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 176, 144)));
        // Set before the output types are listed, since the list follows this setting.
        ASSERT_EQ(S_OK, g.Control()->put_OutputFormat(static_cast<eH264OUTPUTFORMAT>(row.format)));
        ComPtr<IEnumMediaTypes> types;
        // Without an input connection nothing is offered.
        ASSERT_EQ(S_OK, g.EncoderOut()->EnumMediaTypes(types.Out()));
        AM_MEDIA_TYPE* type = nullptr;
        // S_FALSE means that fewer types came back than were asked for, here none.
        EXPECT_EQ(S_FALSE, types->Next(1, &type, nullptr));
        ASSERT_EQ(S_OK, g.ConnectInput());
        // The list depends on the input connection, so a new enumerator is fetched after
        // connecting.
        ASSERT_EQ(S_OK, g.EncoderOut()->EnumMediaTypes(types.Out()));
        size_t i = 0;
        while (types->Next(1, &type, nullptr) == S_OK) {
            // Stops before an extra type would index past the row. The count check after the loop
            // catches the opposite case, a list that is too short.
            ASSERT_LT(i, row.types.size()) << "format " << row.format;
            EXPECT_TRUE(IsEqualGUID(*row.types[i].first, type->majortype)) << "format " << row.format << " #" << i;
            EXPECT_TRUE(IsEqualGUID(*row.types[i].second, type->subtype)) << "format " << row.format << " #" << i;
            // Every type carries the stream's picture size and is accepted back.
            if (IsEqualGUID(type->formattype, FORMAT_VideoInfo)) {
                const BITMAPINFOHEADER* b = GetBitmapInfoHeader(type);
                ASSERT_TRUE(b);
                EXPECT_EQ(176, b->biWidth);
                EXPECT_EQ(144, b->biHeight);
            }
            EXPECT_EQ(S_OK, g.EncoderOut()->QueryAccept(type)) << "format " << row.format << " #" << i;
            // Each type returned by Next belongs to the caller, both the structure and its format
            // block.
            DeleteMediaType(type);
            ++i;
        }
        EXPECT_EQ(row.types.size(), i) << "format " << row.format;
    }
}

TEST_F(EncoderNegotiation, TheOutputAcceptsOnlyH264Types) {
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 64, 48)));
    ASSERT_EQ(S_OK, g.ConnectInput());
    // A length of zero leaves the type without a format block or format label. Other lengths give
    // a zeroed block, so the accepted rows also show that the output check does not insist on a
    // picture size.
    auto make = [](const GUID& major, const GUID& subtype, ULONG blockLength) {
        CMediaType type;
        type.SetType(&major);
        type.SetSubtype(&subtype);
        if (blockLength) {
            type.SetFormatType(&FORMAT_VideoInfo);
            BYTE* block = type.AllocFormatBuffer(blockLength);
            memset(block, 0, blockLength);
        }
        return type;
    };
    // Case matters for byte streams: h264 passes and H264 does not, although both are offered as
    // video. A stream may also leave out its subtype. For video the block must hold a whole
    // VIDEOINFOHEADER, 48 + 40 = 88 bytes, so 72 is refused even with a known subtype.
    const struct {
        const char* what;
        CMediaType type;
        HRESULT expected;
    } rows[] = {
        {"stream, no subtype", make(MEDIATYPE_Stream, GUID_NULL, 0), S_OK},
        {"stream h264", make(MEDIATYPE_Stream, MEDIASUBTYPE_h264, 88), S_OK},
        {"stream H264", make(MEDIATYPE_Stream, MEDIASUBTYPE_H264, 88), S_FALSE},
        {"video avc1, 88 bytes", make(MEDIATYPE_Video, MEDIASUBTYPE_avc1, 88), S_OK},
        {"video avc1, 72 bytes", make(MEDIATYPE_Video, MEDIASUBTYPE_avc1, 72), S_FALSE},
        {"video QX64", make(MEDIATYPE_Video, MEDIASUBTYPE_QX64, 100), S_OK},
        {"video RTP", make(MEDIATYPE_Video, MEDIASUBTYPE_H264_RTP, 88), S_OK},
        {"video h264 without a block", make(MEDIATYPE_Video, MEDIASUBTYPE_h264, 0), S_FALSE},
        {"video I420", make(MEDIATYPE_Video, SubtypeOf(InputKind::I420), 88), S_FALSE},
        {"audio", make(MEDIATYPE_Audio, MEDIASUBTYPE_h264, 88), S_FALSE},
    };
    for (const auto& row : rows) EXPECT_EQ(row.expected, g.EncoderOut()->QueryAccept(&row.type)) << row.what;
}

TEST_F(EncoderNegotiation, TheRendererGetsBuffersForThePictureAndByteAlignmentOnAStream) {
    {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 1920, 1080)));
        ASSERT_EQ(S_OK, g.Connect());
        ComPtr<IMemInputPin> sinkInput;
        ASSERT_EQ(S_OK, g.Sink()->InputPin()->QueryInterface(IID_IMemInputPin, sinkInput.OutVoid()));
        ComPtr<IMemAllocator> allocator;
        // The renderer's pin is asked because the allocator agreed on during connection is handed
        // to it.
        ASSERT_EQ(S_OK, sinkInput->GetAllocator(allocator.Out()));
        ALLOCATOR_PROPERTIES props = {};
        ASSERT_EQ(S_OK, allocator->GetProperties(&props));
        // This is 1920 x 1080 x 3, three bytes per pixel and twice the size of the I420 input
        // picture.
        EXPECT_GE(props.cbBuffer, 6220800);
        EXPECT_GE(props.cBuffers, 1);
    }
    EncoderGraph g;
    ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 320, 240)));
    ASSERT_EQ(S_OK, g.Control()->put_OutputFormat(H264FORMAT_MAIN_RTP));
    ASSERT_EQ(S_OK, g.ConnectInput());
    // The second type of the RTP formats: packets on a byte stream.
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(S_OK, g.EncoderOut()->EnumMediaTypes(types.Out()));
    AM_MEDIA_TYPE* offered[2] = {};
    ULONG fetched = 0;
    // The fetched count may be null just when a single type is requested, so asking for two needs
    // it.
    ASSERT_EQ(S_OK, types->Next(2, offered, &fetched));
    // Copies the second type before both originals are deleted, because the connection below still
    // needs it.
    CMediaType stream(*offered[1]);
    DeleteMediaType(offered[0]);
    DeleteMediaType(offered[1]);
    ASSERT_TRUE(IsEqualGUID(MEDIATYPE_Stream, stream.majortype));
    // The type is passed explicitly, since an open choice could settle on the video type that
    // comes first in the list.
    ASSERT_EQ(S_OK, g.ConnectOutput(&stream));
    ComPtr<IMemInputPin> sinkInput;
    ASSERT_EQ(S_OK, g.Sink()->InputPin()->QueryInterface(IID_IMemInputPin, sinkInput.OutVoid()));
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, sinkInput->GetAllocator(allocator.Out()));
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, allocator->GetProperties(&props));
    // A byte stream has packets lying end to end, so an alignment above 1 would not fit them. The
    // size rule stays the same: 320 x 240 x 3 = 230400 bytes at least.
    EXPECT_EQ(1, props.cbAlign);
    EXPECT_GE(props.cbBuffer, 320 * 240 * 3);
}

}  // namespace
}  // namespace encodertest

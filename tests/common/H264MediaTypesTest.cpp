/*
 * Checks the H.264 sequence header code on streams from the fixture: building an avcC box, turning
 * it back into Annex B, detecting the stream form, finding single NAL units and converting whole
 * media types. Boxes are compared with exact bytes or taken apart by ParseAvcC, and round trips
 * check the two directions against each other. Most tests are tables run through one loop, with
 * the row's name or number in the failure message. OwnedType supplies the media types that are
 * converted in place and frees the block they hold at the end.
 */
#include "H264MediaTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ByteBuilders.h"
#include "H264Fixture.h"
#include "MediaTypeUtilities.h"
#include "TraceFileFixture.h"

namespace {

using bytetest::Bytes;
using bytetest::Concat;
using bytetest::GuardedBytes;
using h264fixture::AnnexB;
using h264fixture::LengthPrefixed;

// An AVCDecoderConfigurationRecord in its box, read the way ISO/IEC 14496-15
// lays it out; written apart from the code under test.
struct ParsedAvcC {
    // Turns true only at the very end of a successful parse. After an early return the other
    // fields may be partly filled and mean nothing.
    bool ok = false;
    uint32_t size = 0;
    int version = 0, profile = 0, compatibility = 0, level = 0, lengthSize = 0;
    std::vector<Bytes> sps, pps;
};

// Walks the box with one cursor, p, that the three lambdas share. u8 and u16 do not check the
// range themselves, so each read must be covered by an earlier need call. A mismatch returns at
// once with ok still false.
ParsedAvcC ParseAvcC(const Bytes& box) {
    ParsedAvcC r;
    size_t p = 0;
    auto need = [&](size_t n) { return p + n <= box.size(); };
    auto u8 = [&]() { return box[p++]; };
    auto u16 = [&]() {
        const int v = (box[p] << 8) | box[p + 1];
        p += 2;
        return v;
    };
    // Fourteen bytes cover the size, the tag and the six fixed bytes up to the SPS count, so none
    // of those reads needs its own check.
    if (!need(14)) return r;
    r.size = (uint32_t(box[0]) << 24) | (box[1] << 16) | (box[2] << 8) | box[3];
    if (memcmp(box.data() + 4, "avcC", 4) != 0) return r;
    p = 8;
    r.version = u8();
    r.profile = u8();
    r.compatibility = u8();
    r.level = u8();
    const int lengthByte = u8();
    // The upper six bits are reserved ones and the lower two hold the length size minus one, so
    // 0xFF means 4-byte lengths.
    if ((lengthByte & 0xFC) != 0xFC) return r;
    r.lengthSize = (lengthByte & 3) + 1;
    const int spsByte = u8();
    // Three reserved ones above a 5-bit count: 0xE1 announces one SPS.
    if ((spsByte & 0xE0) != 0xE0) return r;
    for (int i = 0; i < (spsByte & 31); ++i) {
        if (!need(2)) return r;
        const int n = u16();
        if (!need(n)) return r;
        r.sps.emplace_back(box.begin() + p, box.begin() + p + n);
        p += n;
    }
    if (!need(1)) return r;
    // The PPS count uses the whole byte, with no reserved bits to mask off.
    const int ppsCount = u8();
    for (int i = 0; i < ppsCount; ++i) {
        if (!need(2)) return r;
        const int n = u16();
        if (!need(n)) return r;
        r.pps.emplace_back(box.begin() + p, box.begin() + p + n);
        p += n;
    }
    // The cursor must land exactly on the end, so bytes left over behind the last PPS fail the
    // parse just as a wrong size field does.
    r.ok = p == box.size() && r.size == box.size();
    return r;
}

// Copies the bytes out, so the result can be compared as a vector and outlives the builder.
Bytes BoxOf(const CAvcCBoxBuilder& builder) { return Bytes(builder.Data(), builder.Data() + builder.Length()); }

// Shared by the tests below as the standard pair: an SPS of 8 bytes and a PPS of 4, both with id
// 0. Many offsets and lengths in the tables are derived from these two sizes.
const Bytes kSps = h264fixture::Sps();
const Bytes kPps = h264fixture::Pps();

// Pins the fixture's bytes first, so that a change in the fixture is not mistaken for a change in
// the box. In the SPS, 0xDA is the codes 1, 1, 011 and 010 for the values 0, 0, 2 and 1. The byte
// 0x0B is a zero flag followed by 0001011, the code for a width of 10.
TEST(AvcCBox, ExampleHeaderGivesTheExactBox) {
    ASSERT_EQ((Bytes{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x0B, 0x13, 0x90}), kSps);
    ASSERT_EQ((Bytes{0x68, 0xCE, 0x3C, 0x80}), kPps);
    const Bytes header = AnnexB({kSps, kPps});
    GuardedBytes data(header);
    CAvcCBoxBuilder builder;
    ASSERT_TRUE(BuildAvcCBox(&builder, data.data(), data.size()));
    // The size 31 is 16 bytes up to and including the SPS length, 8 of SPS, 3 for the PPS count
    // and length, and 4 of PPS. The compatibility byte is expected as 0x40 although the SPS
    // carries 0xC0, so a plain copy of the SPS byte would fail here.
    const Bytes expected = Concat({{0, 0, 0, 31, 'a', 'v', 'c', 'C', 1, 0x42, 0x40, 0x1E, 0xFF, 0xE1, 0, 8},
                                   kSps,
                                   {1, 0, 4},
                                   kPps});
    EXPECT_EQ(expected, BoxOf(builder));
}

// Runs one builder call per header layout. Units other than SPS and PPS, here access unit
// delimiters, must be skipped wherever they stand, and a header that lacks either parameter set
// must be refused.
TEST(AvcCBox, BuiltFromEveryHeaderShape) {
    const Bytes sps2 = h264fixture::Sps(1);
    const Bytes pps2 = h264fixture::Pps(1);
    const Bytes aud{0x09, 0xF0};
    Bytes threeByteCodes;
    // AnnexB writes 4-byte start codes, so the 3-byte variant is put together by hand, one unit
    // per pass.
    for (const Bytes& unit : {kSps, kPps}) threeByteCodes = Concat({threeByteCodes, {0, 0, 1}, unit});
    // In the eight-byte row the second 1 has just one zero before it, so the 0x68 behind it does
    // not follow a start code and no PPS can be found.
    struct Case {
        const char* name;
        Bytes header;
        bool ok;
        std::vector<Bytes> sps, pps;
    } cases[] = {
        {"Annex B, 4-byte start codes", AnnexB({kSps, kPps}), true, {kSps}, {kPps}},
        {"Annex B, 3-byte start codes", threeByteCodes, true, {kSps}, {kPps}},
        {"2-byte lengths", LengthPrefixed({kSps, kPps}, 2), true, {kSps}, {kPps}},
        {"two SPS", AnnexB({kSps, sps2, kPps}), true, {kSps, sps2}, {kPps}},
        {"two PPS", AnnexB({kSps, kPps, pps2}), true, {kSps}, {kPps, pps2}},
        {"other units around", AnnexB({aud, kSps, aud, kPps, aud}), true, {kSps}, {kPps}},
        {"no PPS", AnnexB({kSps, aud}), false, {}, {}},
        {"no SPS", AnnexB({aud, kPps}), false, {}, {}},
        {"eight bytes", {0, 0, 1, 0x67, 0x42, 0, 1, 0x68}, false, {}, {}},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.header);
        CAvcCBoxBuilder builder;
        // The comparison with FALSE turns the BOOL into a bool, so that another nonzero value
        // would not count as a mismatch. It is an assertion because the box is read next.
        ASSERT_EQ(c.ok, BuildAvcCBox(&builder, data.data(), data.size()) != FALSE) << c.name;
        if (!c.ok) continue;
        const ParsedAvcC parsed = ParseAvcC(BoxOf(builder));
        ASSERT_TRUE(parsed.ok) << c.name;
        EXPECT_EQ(1, parsed.version) << c.name;
        EXPECT_EQ(66, parsed.profile) << c.name;
        EXPECT_EQ(0x40, parsed.compatibility) << c.name;
        EXPECT_EQ(30, parsed.level) << c.name;
        // Lengths in the box are announced as 4 bytes even for the row whose input used 2-byte
        // lengths: the value describes the samples to come and not the header it was built from.
        EXPECT_EQ(4, parsed.lengthSize) << c.name;
        EXPECT_EQ(c.sps, parsed.sps) << c.name;
        EXPECT_EQ(c.pps, parsed.pps) << c.name;
    }
    // Byte 13 holds the reserved bits 0xE0 plus the SPS count, so two SPS give 0xE2. The lambda
    // returns the byte by value, before its builder goes out of scope.
    EXPECT_EQ(0xE2, [&] {
        const Bytes header = AnnexB({kSps, sps2, kPps});
        CAvcCBoxBuilder builder;
        BuildAvcCBox(&builder, header.data(), static_cast<int>(header.size()));
        return builder.Data()[13];
    }());
}

// Feeds each prefix of both stream forms, from no bytes up to the whole header. The builder is
// free to refuse a prefix, but a box it does produce has to parse completely and may contain
// nothing that was not in the input.
TEST(AvcCBox, TruncatedHeadersStayInRange) {
    const Bytes annexB = AnnexB({kSps, kPps});
    const Bytes lengths = LengthPrefixed({kSps, kPps}, 2);
    for (const Bytes* whole : {&annexB, &lengths}) {
        // The upper bound is inclusive, so the last pass uses the uncut header.
        for (size_t n = 0; n <= whole->size(); ++n) {
            GuardedBytes data(Bytes(whole->begin(), whole->begin() + n));
            CAvcCBoxBuilder builder;
            if (!BuildAvcCBox(&builder, data.data(), data.size())) continue;
            const ParsedAvcC parsed = ParseAvcC(BoxOf(builder));
            ASSERT_TRUE(parsed.ok) << n;
            // Asserted and not just expected, because the first PPS is indexed below.
            ASSERT_EQ(1u, parsed.pps.size()) << n;
            // Every unit in the box is a run of the bytes it came from.
            const Bytes prefix(whole->begin(), whole->begin() + n);
            for (const Bytes& unit : {parsed.sps[0], parsed.pps[0]})
                EXPECT_NE(prefix.end(), std::search(prefix.begin(), prefix.end(), unit.begin(), unit.end())) << n;
        }
    }
}

// Round trip: units go to Annex B, from there into a box, and the reader must give back the same
// Annex B bytes, start codes included.
TEST(SequenceHeaderReader, TurnsTheBoxIntoAnnexB) {
    // 300 is 0x012C, so both bytes of the 16-bit length in the box matter. The filler has no
    // zeros, which keeps start codes from appearing inside the unit.
    const Bytes longSps = Concat({{0x67, 0x64, 0, 0x28}, Bytes(296, 0x5A)});  // 300 bytes
    struct Case {
        const char* name;
        std::vector<Bytes> units;
    } cases[] = {
        {"one SPS and PPS", {kSps, kPps}},
        {"a 300-byte SPS", {longSps, kPps}},
        {"two of each", {kSps, h264fixture::Sps(1), kPps, h264fixture::Pps(1)}},
    };
    for (const Case& c : cases) {
        const Bytes header = AnnexB(c.units);
        CAvcCBoxBuilder builder;
        ASSERT_TRUE(BuildAvcCBox(&builder, header.data(), static_cast<int>(header.size()))) << c.name;
        // The box behind other bytes, as in a format block.
        const Bytes block = Concat({Bytes(9, 0x33), BoxOf(builder)});
        GuardedBytes data(block);
        CSequenceHeaderReader reader(data.data(), data.size());
        // Checked before the data is copied, since a length of -1 would make an invalid range in
        // the next line.
        ASSERT_EQ(static_cast<int>(header.size()), reader.Length()) << c.name;
        EXPECT_EQ(header, Bytes(reader.Data(), reader.Data() + reader.Length())) << c.name;
    }
    // With no box in the data the length is 0. That differs from the -1 of a box that is present
    // but broken, which the next test covers.
    const Bytes none = AnnexB({kSps, kPps});
    EXPECT_EQ(0, CSequenceHeaderReader(none.data(), static_cast<int>(none.size())).Length());
}

// Damages a good 31-byte box in several ways, each of which must give -1.
TEST(SequenceHeaderReader, RefusesTruncatedOrLyingBoxes) {
    const Bytes header = AnnexB({kSps, kPps});
    CAvcCBoxBuilder builder;
    ASSERT_TRUE(BuildAvcCBox(&builder, header.data(), static_cast<int>(header.size())));
    const Bytes box = BoxOf(builder);
    // Starts at 8 because the size and the tag are then complete, so the reader can recognise a
    // box at all.
    for (size_t n = 8; n < box.size(); ++n) {
        // Cut short, with its size field still claiming the whole box.
        GuardedBytes cut(Bytes(box.begin(), box.begin() + n));
        EXPECT_EQ(-1, CSequenceHeaderReader(cut.data(), cut.size()).Length()) << n;
        // Cut short, with a size field that agrees: its units run past it.
        Bytes shrunk(box.begin(), box.begin() + n);
        // The box is shorter than 256 bytes, so the new size fits the last byte of the big-endian
        // field and the other three stay zero.
        shrunk[3] = static_cast<uint8_t>(n);
        GuardedBytes consistent(shrunk);
        EXPECT_EQ(-1, CSequenceHeaderReader(consistent.data(), consistent.size()).Length()) << n;
    }
    Bytes lyingCount = box;
    // A second SPS would be looked for right behind the first, where the bytes 1 and 0 of the PPS
    // part read as a length of 256, far past the end.
    lyingCount[13] = 0xE2;  // two SPS claimed, one present
    GuardedBytes lying(lyingCount);
    EXPECT_EQ(-1, CSequenceHeaderReader(lying.data(), lying.size()).Length());
    // The tag stands at offset 0, so there is no room for the size field that belongs in front of
    // it.
    GuardedBytes tagOnly(Bytes{'a', 'v', 'c', 'C', 1, 2, 3, 4});
    EXPECT_EQ(-1, CSequenceHeaderReader(tagOnly.data(), tagOnly.size()).Length());
}

// A start code counts at the very front: the row with four zeros and a 1 holds one at offset 1 and
// is still unknown. The avcC tag, in contrast, is found at offset 3. Length-prefixed data needs
// two units that both fit; cutting one byte leaves 3 bytes for a second unit of 4, which is not
// enough.
TEST(H264StreamFormat, DetectedFromTheFirstBytes) {
    const Bytes lengthPrefixed = LengthPrefixed({kSps, kPps}, 2);
    struct Case {
        const char* name;
        Bytes bytes;
        int format;
    } cases[] = {
        {"avcC anywhere", {1, 2, 3, 'a', 'v', 'c', 'C', 9}, H264_STREAM_AVCC},
        {"three bytes", {0, 0, 1}, H264_STREAM_UNKNOWN},
        {"4-byte start code", {0, 0, 0, 1, 0x67}, H264_STREAM_ANNEX_B},
        {"3-byte start code", {0, 0, 1, 0x67}, H264_STREAM_ANNEX_B},
        {"zeros without a start code", {0, 0, 0, 0, 1}, H264_STREAM_UNKNOWN},
        {"length-prefixed, both fit", LengthPrefixed({kSps, kPps}, 2), H264_STREAM_LENGTH_PREFIXED},
        {"length-prefixed, second does not fit",
         Bytes(lengthPrefixed.begin(), lengthPrefixed.end() - 1),
         H264_STREAM_UNKNOWN},
        {"length-prefixed, no second length", LengthPrefixed({kSps}, 2), H264_STREAM_UNKNOWN},
        {"first length past the end", {0x7F, 0xFF, 1, 2, 3}, H264_STREAM_UNKNOWN},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.bytes);
        EXPECT_EQ(c.format, DetectH264StreamFormat(data.data(), data.size())) << c.name;
    }
}

// Expected offsets point behind the NAL header byte and lengths leave it out. For the PPS in Annex
// B that is 4 + 8 + 4 + 1 = 17, with 3 bytes left. Types 7 and 8 are the low five bits of 0x67 and
// 0x68. A unit that ends with its header byte has no payload and counts as not found.
TEST(NalUnitSearch, ByTypeBehindStartCodesOrLengths) {
    const Bytes aud{0x09, 0xF0};
    struct Case {
        const char* name;
        Bytes bytes;
        bool lengthPrefixed;
        int type;
        int payloadOffset;  // -1: none
        int payloadLength;
    } cases[] = {
        {"SPS before a 4-byte start code", AnnexB({kSps, kPps}), false, 7, 5, 7},
        {"last unit runs to the end", AnnexB({kSps, kPps}), false, 8, 17, 3},
        {"behind 3-byte start codes", Concat({{0, 0, 1}, kSps, {0, 0, 1}, kPps}), false, 7, 4, 7},
        {"absent type", AnnexB({kSps, kPps}), false, 5, -1, 0},
        {"header byte is the last byte", Concat({aud, {0, 0, 0, 1, 0x68}}), false, 8, -1, 0},
        {"length-prefixed SPS", LengthPrefixed({aud, kSps, kPps}, 2), true, 7, 7, 7},
        {"length-prefixed PPS at the end", LengthPrefixed({kSps, kPps}, 2), true, 8, 13, 3},
        {"length past the end", Concat({{0, 2}, aud, {0, 9}, kPps}), true, 8, -1, 0},
    };
    for (const Case& c : cases) {
        GuardedBytes data(c.bytes);
        // A value no row expects, so a found unit whose length was not written shows up as a
        // mismatch.
        int length = -5;
        const BYTE* found = c.lengthPrefixed
                                ? FindNalUnitLengthPrefixed(data.data(), data.end(), data.data(), c.type, &length)
                                : FindNalUnitAnnexB(data.data(), data.end(), data.data(), c.type, &length);
        // A null result becomes -1, which lets one comparison cover found and absent units.
        EXPECT_EQ(c.payloadOffset, found ? static_cast<int>(found - data.data()) : -1) << c.name;
        if (found) {
            EXPECT_EQ(c.payloadLength, length) << c.name;
        }
    }
    GuardedBytes codes(Bytes{1, 0, 0, 1, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(codes.data() + 1, FindStartCode(codes.data(), codes.end(), codes.data()));
    // Starting at offset 2 leaves a single zero before the 1, so the code at offset 1 must not be
    // seen again.
    EXPECT_EQ(nullptr, FindStartCode(codes.data(), codes.end(), codes.data() + 2));
    EXPECT_EQ(codes.data() + 4, FindBigEndianCode(codes.data(), codes.end(), 0x12345678));
    // The bytes 34 56 78 match at the end of the buffer, but the fourth would lie past it. A
    // search that read on to find a zero there would wrongly succeed.
    EXPECT_EQ(nullptr, FindBigEndianCode(codes.data(), codes.end(), 0x34567800));
}

// An H.264 output type: FORMAT_VideoInfo with the sequence header behind the
// bitmap header, in task memory like every DirectShow type.
struct OwnedType : AM_MEDIA_TYPE {
    // Builds the block for either format kind; they differ here in where the bitmap header starts.
    // The sequence follows directly behind that header, and its length is recorded only through
    // biSize and cbFormat.
    OwnedType(const GUID& subtypeValue, DWORD compression, const Bytes& sequence, const GUID& format = FORMAT_VideoInfo) {
        // Clears through the base type, so that pointers such as pUnk are null before the
        // destructor looks at them.
        memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
        majortype = MEDIATYPE_Video;
        subtype = subtypeValue;
        formattype = format;
        const size_t bitmapAt = IsEqualGUID(format, FORMAT_VideoInfo2) ? 72 : 48;
        cbFormat = static_cast<ULONG>(bitmapAt + 40 + sequence.size());
        // Task memory is required because FreeMediaTypeContents releases the block, and a
        // conversion may swap it for another.
        pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
        memset(pbFormat, 0, cbFormat);
        BITMAPINFOHEADER* bitmap = reinterpret_cast<BITMAPINFOHEADER*>(pbFormat + bitmapAt);
        // biSize covers the sequence too: with a 31-byte box it is 71. Sequence() and the
        // converter take the header's length from it.
        bitmap->biSize = static_cast<DWORD>(40 + sequence.size());
        bitmap->biWidth = 176;
        bitmap->biHeight = 144;
        bitmap->biBitCount = 24;
        bitmap->biCompression = compression;
        if (!sequence.empty()) memcpy(pbFormat + bitmapAt + 40, sequence.data(), sequence.size());
    }
    ~OwnedType() { FreeMediaTypeContents(this); }
    // Uses the FORMAT_VideoInfo offset, so on a type built as FORMAT_VideoInfo2 it is meaningful
    // only after conversion.
    const BITMAPINFOHEADER& Bitmap() const { return *reinterpret_cast<BITMAPINFOHEADER*>(pbFormat + 48); }
    // Starts at 88, which is 48 + 40, and takes biSize - 40 bytes. biSize must therefore be at
    // least 40 and must agree with the block.
    Bytes Sequence() const {
        return Bytes(pbFormat + 88, pbFormat + 88 + (Bitmap().biSize - 40));
    }
    Bytes Block() const { return Bytes(pbFormat, pbFormat + cbFormat); }
};

// Lower case, and so a different code from the upper-case H264 that output kind 5 uses.
const DWORD kFourcc_h264 = MAKEFOURCC('h', '2', '6', '4');

// Puts a 16-bit little-endian length before the Annex B bytes. For the standard pair of 20 bytes
// the prefix is 14 00.
Bytes Q264Header(const Bytes& annexB) {
    return Concat({{static_cast<uint8_t>(annexB.size()), static_cast<uint8_t>(annexB.size() >> 8)}, annexB});
}

// Converts one Annex B type to each kind from 0 to 8. The avc1 kinds carry the box, the video
// kinds with start codes carry Annex B, and the two stream kinds, 4 and 7, carry no sequence
// header.
TEST(H264MediaTypeConverter, MakesEveryOutputKind) {
    const Bytes annexB = AnnexB({kSps, kPps});
    CAvcCBoxBuilder builder;
    ASSERT_TRUE(BuildAvcCBox(&builder, annexB.data(), static_cast<int>(annexB.size())));
    const Bytes box = BoxOf(builder);
    struct Case {
        int kind;
        GUID major;
        GUID subtype;
        DWORD compression;
        Bytes sequence;
    } cases[] = {
        {0, MEDIATYPE_Video, MEDIASUBTYPE_avc1_ISO, MAKEFOURCC('a', 'v', 'c', '1'), box},
        {1, MEDIATYPE_Video, MEDIASUBTYPE_avc1, MAKEFOURCC('a', 'v', 'c', '1'), box},
        {2, MEDIATYPE_Video, MEDIASUBTYPE_AVC1, MAKEFOURCC('A', 'V', 'C', '1'), box},
        {3, MEDIATYPE_Video, MEDIASUBTYPE_h264, kFourcc_h264, annexB},
        {4, MEDIATYPE_Stream, MEDIASUBTYPE_h264, kFourcc_h264, {}},
        {5, MEDIATYPE_Video, MEDIASUBTYPE_H264, MAKEFOURCC('H', '2', '6', '4'), annexB},
        {6, MEDIATYPE_Video, MEDIASUBTYPE_H264_RTP, kFourcc_h264, annexB},
        {7, MEDIATYPE_Stream, MEDIASUBTYPE_H264_RTP, kFourcc_h264, {}},
        {8, MEDIATYPE_Video, MEDIASUBTYPE_Q264, MAKEFOURCC('Q', '2', '6', '4'), Q264Header(annexB)},
    };
    for (const Case& c : cases) {
        for (const GUID& format : {FORMAT_VideoInfo, FORMAT_VideoInfo2}) {
            // Built anew for each pass, because Convert changes the type in place. Both source
            // formats must end as FORMAT_VideoInfo.
            OwnedType type(MEDIASUBTYPE_h264, kFourcc_h264, annexB, format);
            ASSERT_EQ(S_OK, H264MediaTypeConverter::Convert(&type, c.kind)) << c.kind;
            EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, type.formattype)) << c.kind;
            EXPECT_TRUE(IsEqualGUID(c.major, type.majortype)) << c.kind;
            EXPECT_TRUE(IsEqualGUID(c.subtype, type.subtype)) << c.kind;
            EXPECT_EQ(c.compression, type.Bitmap().biCompression) << c.kind;
            EXPECT_EQ(c.sequence, type.Sequence()) << c.kind;
        }
    }
    OwnedType type(MEDIASUBTYPE_h264, kFourcc_h264, annexB);
    // Kind 9 is just past the last one. The type must come back with its sequence untouched.
    EXPECT_EQ(E_INVALIDARG, H264MediaTypeConverter::Convert(&type, 9));
    EXPECT_EQ(annexB, type.Sequence());
    EXPECT_EQ(E_POINTER, H264MediaTypeConverter::Convert(nullptr, 1));
}

// Starts from types that are already in one of the output forms. Converting to the same kind must
// change nothing: a Q264 header must not get a second length, nor a box another box around it. The
// row with Annex B inside avc1 shows that the bytes, and not just the subtype, decide how the
// source is read.
TEST(H264MediaTypeConverter, ConvertsBetweenKindsAndLeavesFinishedTypesAlone) {
    const Bytes annexB = AnnexB({kSps, kPps});
    CAvcCBoxBuilder builder;
    ASSERT_TRUE(BuildAvcCBox(&builder, annexB.data(), static_cast<int>(annexB.size())));
    const Bytes box = BoxOf(builder);
    const DWORD avc1 = MAKEFOURCC('a', 'v', 'c', '1');
    const DWORD q264 = MAKEFOURCC('Q', '2', '6', '4');
    struct Case {
        const char* name;
        GUID subtype;
        DWORD compression;
        Bytes sequence;
        int kind;
        GUID expectedSubtype;
        Bytes expectedSequence;
    } cases[] = {
        {"avc1 with its box, kind 1", MEDIASUBTYPE_avc1, avc1, box, 1, MEDIASUBTYPE_avc1, box},
        {"avc1 to Annex B", MEDIASUBTYPE_avc1, avc1, box, 3, MEDIASUBTYPE_h264, annexB},
        {"ISO avc1 to Annex B", MEDIASUBTYPE_avc1_ISO, avc1, box, 3, MEDIASUBTYPE_h264, annexB},
        {"Q264 stays", MEDIASUBTYPE_Q264, q264, Q264Header(annexB), 8, MEDIASUBTYPE_Q264, Q264Header(annexB)},
        {"Q264 to avc1", MEDIASUBTYPE_Q264, q264, Q264Header(annexB), 1, MEDIASUBTYPE_avc1, box},
        {"Q264 to Annex B", MEDIASUBTYPE_Q264, q264, Q264Header(annexB), 3, MEDIASUBTYPE_h264, annexB},
        {"avc1 to Q264", MEDIASUBTYPE_avc1, avc1, box, 8, MEDIASUBTYPE_Q264, Q264Header(annexB)},
        {"avc1 with Annex B inside", MEDIASUBTYPE_avc1, avc1, annexB, 1, MEDIASUBTYPE_avc1, box},
        {"length-prefixed h264 to avc1", MEDIASUBTYPE_h264, kFourcc_h264, LengthPrefixed({kSps, kPps}, 2), 1,
         MEDIASUBTYPE_avc1, box},
    };
    for (const Case& c : cases) {
        OwnedType type(c.subtype, c.compression, c.sequence);
        ASSERT_EQ(S_OK, H264MediaTypeConverter::Convert(&type, c.kind)) << c.name;
        EXPECT_TRUE(IsEqualGUID(c.expectedSubtype, type.subtype)) << c.name;
        EXPECT_EQ(c.expectedSequence, type.Sequence()) << c.name;
    }
}

TEST(H264MediaTypeConverter, RefusesBrokenTypes) {
    const Bytes annexB = AnnexB({kSps, kPps});
    CAvcCBoxBuilder builder;
    ASSERT_TRUE(BuildAvcCBox(&builder, annexB.data(), static_cast<int>(annexB.size())));
    Bytes cutBox = BoxOf(builder);
    // Leaves 28 bytes under a size field of 31.
    cutBox.resize(cutBox.size() - 3);  // its size field still claims the whole box
    const DWORD avc1 = MAKEFOURCC('a', 'v', 'c', '1');
    struct Case {
        const char* name;
        GUID subtype;
        Bytes sequence;
        int kind;
        HRESULT expected;
    } cases[] = {
        {"truncated avcC to Annex B", MEDIASUBTYPE_avc1, cutBox, 3, VFW_E_INVALID_MEDIA_TYPE},
        {"avc1 with an unknown header", MEDIASUBTYPE_avc1, {1, 2, 3, 4, 5, 6}, 1, VFW_E_INVALID_MEDIA_TYPE},
        {"not H.264", FourccSubtype(MAKEFOURCC('M', 'J', 'P', 'G')), annexB, 1, VFW_E_INVALID_MEDIA_TYPE},
        {"not H.264, kind 3", FourccSubtype(MAKEFOURCC('M', 'J', 'P', 'G')), annexB, 3, VFW_E_INVALID_MEDIA_TYPE},
        {"Q264 without its length", MEDIASUBTYPE_Q264, {0}, 3, VFW_E_INVALID_MEDIA_TYPE},
    };
    for (const Case& c : cases) {
        // The compression is avc1 in each row, even for MJPG, so those rows can be refused only on
        // the subtype.
        OwnedType type(c.subtype, avc1, c.sequence);
        EXPECT_EQ(c.expected, H264MediaTypeConverter::Convert(&type, c.kind)) << c.name;
    }
    // A header that claims more bytes than the block holds.
    OwnedType lying(MEDIASUBTYPE_avc1, avc1, BoxOf(builder));
    // biSize grows while cbFormat stays, so the header ends 100 bytes past the block. This is
    // answered with a different code from the malformed sequences above.
    reinterpret_cast<BITMAPINFOHEADER*>(lying.pbFormat + 48)->biSize += 100;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, H264MediaTypeConverter::Convert(&lying, 3));
}

using H264MediaTypeConverterTrace = TraceFileFixture;

// Searches for two fragments and not a whole line, so the text between and around them may change
// without breaking the test.
TEST_F(H264MediaTypeConverterTrace, ANullTypeIsTraced) {
    EXPECT_EQ(E_POINTER, H264MediaTypeConverter::MakeQ264MediaType(nullptr));
    TraceAndFlush("%s", "");
    const std::string text = FileText();
    EXPECT_NE(std::string::npos, text.find("H264MediaTypes.cpp(")) << text;
    EXPECT_NE(std::string::npos, text.find("ORVO Error: ")) << text;
}

// Looks up the sequence header in place. It lies behind the bitmap header in the first two formats
// and has its own length field in FORMAT_MPEG2Video.
TEST(FormatSequenceHeader, FoundInEachFormatKind) {
    const Bytes sequence = AnnexB({kSps, kPps});
    OwnedType videoInfo(MEDIASUBTYPE_h264, kFourcc_h264, sequence);
    OwnedType videoInfo2(MEDIASUBTYPE_h264, kFourcc_h264, sequence, FORMAT_VideoInfo2);
    const BYTE* header = nullptr;
    int length = 0;
    ASSERT_EQ(S_OK, GetFormatSequenceHeader(&videoInfo, &header, &length));
    EXPECT_EQ(sequence, Bytes(header, header + length));
    ASSERT_EQ(S_OK, GetFormatSequenceHeader(&videoInfo2, &header, &length));
    EXPECT_EQ(sequence, Bytes(header, header + length));

    // The fixed part is 132 bytes, with the sequence length at offset 116 and the sequence right
    // behind.
    Bytes mpeg2(132, 0);
    const DWORD sequenceLength = static_cast<DWORD>(sequence.size());
    memcpy(mpeg2.data() + 116, &sequenceLength, 4);
    mpeg2.insert(mpeg2.end(), sequence.begin(), sequence.end());
    // The short blocks are each one byte under the limit. For FORMAT_MPEG2Video that limit is 136,
    // the size of the structure including its one-element sequence array, and not the 132 where
    // the sequence begins.
    struct Case {
        const char* name;
        GUID format;
        Bytes block;
        HRESULT expected;
        int length;
    } cases[] = {
        {"MPEG2Video", FORMAT_MPEG2Video, mpeg2, S_OK, static_cast<int>(sequence.size())},
        {"MPEG2Video, length past the block", FORMAT_MPEG2Video, Bytes(mpeg2.begin(), mpeg2.end() - 1),
         VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"MPEG2Video of 135 bytes", FORMAT_MPEG2Video, Bytes(135, 0), VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"VideoInfo of 87 bytes", FORMAT_VideoInfo, Bytes(87, 0), VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"VideoInfo2 of 111 bytes", FORMAT_VideoInfo2, Bytes(111, 0), VFW_E_TYPE_NOT_ACCEPTED, 0},
        {"audio", FORMAT_WaveFormatEx, Bytes(18, 0), VFW_E_INVALID_MEDIA_TYPE, 0},
    };
    for (const Case& c : cases) {
        GuardedBytes block(c.block);
        // A plain AM_MEDIA_TYPE that borrows the guarded block, so nothing here may free it
        // through the type.
        AM_MEDIA_TYPE type{};
        type.formattype = c.format;
        type.cbFormat = static_cast<ULONG>(block.size());
        type.pbFormat = block.data();
        // Both outputs start with junk, which proves that a failed call resets them to null and 0.
        header = reinterpret_cast<const BYTE*>(1);
        length = -1;
        EXPECT_EQ(c.expected, GetFormatSequenceHeader(&type, &header, &length)) << c.name;
        EXPECT_EQ(c.length, length) << c.name;
        if (c.expected == S_OK) {
            EXPECT_EQ(sequence, Bytes(header, header + length)) << c.name;
        } else {
            EXPECT_EQ(nullptr, header) << c.name;
        }
    }
    EXPECT_EQ(E_POINTER, GetFormatSequenceHeader(nullptr, &header, &length));
}

}  // namespace

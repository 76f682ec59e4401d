/*
 * Tests the helpers that read, classify, rescale and convert video media types, along with a plane
 * copy and an error code conversion. Small builders lay out format blocks by byte offset, and each
 * block is then handed over in one of two wrappers. GuardedType places it against a no-access
 * page, so reading past the end faults; OwnedType holds task memory for calls that may replace the
 * block. Limits are tried at the exact length and one byte below.
 */
#include "MediaTypeUtilities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "guarded_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A media type whose format block ends right at a no-access page.
class GuardedType {
public:
    // The buffer gets exactly the block's length, so its last byte touches the no-access page.
    GuardedType(const GUID& format, const Bytes& block, const GUID& subtype = MEDIASUBTYPE_RGB24)
        : buffer_(block.size()) {
        // An empty vector may give a null pointer, which memcpy must not receive even for a length
        // of zero.
        if (!block.empty()) memcpy(buffer_.data(), block.data(), block.size());
        memset(&type_, 0, sizeof type_);
        type_.majortype = MEDIATYPE_Video;
        type_.subtype = subtype;
        type_.formattype = format;
        type_.cbFormat = static_cast<ULONG>(block.size());
        // An empty block is passed as null, the way a media type without a format block looks.
        type_.pbFormat = block.empty() ? nullptr : buffer_.data();
    }
    AM_MEDIA_TYPE* get() { return &type_; }
    BYTE* block() { return type_.pbFormat; }

private:
    // Owns the memory that type_.pbFormat points into. It is not task memory, so a function that
    // frees or replaces the block needs an OwnedType copy instead.
    testsupport::GuardedBuffer buffer_;
    AM_MEDIA_TYPE type_;
};

// A media type that owns a task-memory block, as DirectShow hands them out.
struct OwnedType : AM_MEDIA_TYPE {
    // Starts empty with null pointers, so the destructor has nothing to release if a conversion
    // fails before filling it.
    OwnedType() { memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE)); }
    ~OwnedType() { FreeMediaTypeContents(this); }
};

// Copies bytes in place of writing through a cast pointer, so offsets need no alignment. The
// caller must make sure that offset plus size lies within the block; the same goes for Get.
template <typename T>
void Put(Bytes& block, size_t offset, const T& value) {
    memcpy(block.data() + offset, &value, sizeof value);
}
template <typename T>
T Get(const BYTE* block, size_t offset) {
    T value;
    memcpy(&value, block + offset, sizeof value);
    return value;
}

BITMAPINFOHEADER Bitmap(int width, int height, WORD bits, DWORD compression = BI_RGB) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    // Rows are padded to 4 bytes: 640 pixels of 24 bits take 1920 bytes, and 480 rows make 921600.
    // A negative height marks a top-down picture, so its sign is dropped for the size.
    h.biSizeImage = static_cast<DWORD>(((width * bits + 31) / 32) * 4 * (height < 0 ? -height : height));
    return h;
}

// Field offsets written by hand, so that the tests do not lean on the
// structures they check.
Bytes VideoInfoBlock(const BITMAPINFOHEADER& bitmap, REFERENCE_TIME frame = 400000, size_t extra = 0) {
    // 88 is the 48 bytes before the bitmap header plus its 40. The bytes in extra stay zero and
    // follow it, and the target rectangle at offset 16 is left empty.
    Bytes block(88 + extra, 0);
    // The bottom of 100 deliberately has nothing to do with the bitmap height, so a copied
    // rectangle can be told from a recomputed one.
    Put(block, 0, RECT{0, 0, bitmap.biWidth, 100});
    Put(block, 32, DWORD(1000000));  // bit rate
    Put(block, 40, frame);
    Put(block, 48, bitmap);
    return block;
}

// Shares the first 48 bytes with the shorter layout. The aspect ratio at 56 and 60 then comes
// before the bitmap header, which moves to 72 and ends at 112.
Bytes VideoInfo2Block(const BITMAPINFOHEADER& bitmap, DWORD aspectX, DWORD aspectY, size_t extra = 0,
                      REFERENCE_TIME frame = 400000) {
    Bytes block(112 + extra, 0);
    Put(block, 0, RECT{0, 0, bitmap.biWidth, 100});
    Put(block, 32, DWORD(1000000));
    Put(block, 40, frame);
    Put(block, 56, aspectX);
    Put(block, 60, aspectY);
    Put(block, 72, bitmap);
    return block;
}

// Twenty extra bytes bring the fixed part to 132. The sequence length goes to offset 116 and the
// header itself is appended.
Bytes Mpeg2Block(const BITMAPINFOHEADER& bitmap, const Bytes& sequenceHeader) {
    Bytes block = VideoInfo2Block(bitmap, 4, 3, 20);
    Put(block, 116, static_cast<DWORD>(sequenceHeader.size()));
    block.insert(block.end(), sequenceHeader.begin(), sequenceHeader.end());
    return block;
}

// An even ramp from 0 to 255: 256 entries step by 1 and 16 entries step by 17. The entry numbered
// at is moved by offBy in all three colours, so it stays grey but leaves the ramp. The default of
// -1 moves none.
Bytes GreyPalette(int count, int offBy = 0, int at = -1) {
    Bytes palette;
    for (int i = 0; i < count; ++i) {
        // A single entry would divide by zero, so it is set to 0.
        int v = count > 1 ? 255 * i / (count - 1) : 0;
        if (i == at) v += offBy;
        palette.insert(palette.end(), {uint8_t(v), uint8_t(v), uint8_t(v), 0});
    }
    return palette;
}

// Runs read, write and NTSC correction on the same type in that order; the correction works on the
// 333667 just written. Where the field cannot be reached, the read falls back to 333333 and the
// other two report failure.
TEST(MediaTypeFrameDuration, ReadAndWrittenInEveryVideoKind) {
    const BITMAPINFOHEADER bitmap = Bitmap(640, 480, 24);
    const Bytes vih2 = VideoInfo2Block(bitmap, 4, 3);
    // The duration is 8 bytes at offset 40, so 48 bytes of block are enough and 47 are not, even
    // though a complete header is much longer.
    struct Case {
        const char* name;
        GUID format;
        Bytes block;
        REFERENCE_TIME expected;
        bool settable;
    } cases[] = {
        {"VideoInfo", FORMAT_VideoInfo, VideoInfoBlock(bitmap), 400000, true},
        {"VideoInfo2", FORMAT_VideoInfo2, VideoInfo2Block(bitmap, 4, 3), 400000, true},
        {"MPEG2Video", FORMAT_MPEG2Video, Mpeg2Block(bitmap, {}), 400000, true},
        {"MPEGVideo", FORMAT_MPEGVideo, VideoInfoBlock(bitmap, 400000, 8), 400000, true},
        {"audio", FORMAT_WaveFormatEx, Bytes(18, 0), 333333, false},
        {"block too short for the field", FORMAT_VideoInfo, Bytes(47, 0), 333333, false},
        {"block just holding the field", FORMAT_VideoInfo2, Bytes(vih2.begin(), vih2.begin() + 48), 400000, true},
        {"no block", FORMAT_VideoInfo, {}, 333333, false},
    };
    for (Case& c : cases) {
        GuardedType type(c.format, c.block);
        EXPECT_EQ(c.expected, GetAvgTimePerFrame(type.get())) << c.name;
        EXPECT_EQ(c.settable ? S_OK : VFW_E_INVALID_MEDIA_TYPE, SetAvgTimePerFrame(type.get(), 333667)) << c.name;
        EXPECT_EQ(c.settable, FixNtscAvgTimePerFrame(type.get()) != FALSE) << c.name;
        if (c.settable) {
            // The correction lowers 333667 by one. The value is read straight from the block, so
            // the getter cannot hide a wrong offset.
            EXPECT_EQ(333666, Get<REFERENCE_TIME>(type.block(), 40)) << c.name;
        }
    }
    // Neither the already corrected value nor 30 frames per second may be touched.
    for (REFERENCE_TIME unchanged : {333666LL, 333333LL}) {
        GuardedType type(FORMAT_VideoInfo, VideoInfoBlock(bitmap, unchanged));
        EXPECT_FALSE(FixNtscAvgTimePerFrame(type.get()));
        EXPECT_EQ(unchanged, GetAvgTimePerFrame(type.get()));
    }
    EXPECT_EQ(333333, GetAvgTimePerFrame(nullptr));
}

// The minimum is the whole fixed part of each format, not just the end of the bitmap header: 132
// for FORMAT_MPEG2Video, although that header ends at 112.
TEST(MediaTypeBitmapHeader, FoundOnlyInBlocksOfTheMinimumLength) {
    struct Case {
        GUID format;
        size_t minimum;
        size_t offset;
    } cases[] = {
        {FORMAT_VideoInfo, 88, 48},
        {FORMAT_VideoInfo2, 112, 72},
        {FORMAT_MPEG2Video, 132, 72},
        {FORMAT_MPEGVideo, 96, 48},
    };
    for (const Case& c : cases) {
        GuardedType enough(c.format, Bytes(c.minimum, 0));
        EXPECT_EQ(enough.block() + c.offset, reinterpret_cast<BYTE*>(GetBitmapInfoHeader(enough.get())));
        GuardedType shorter(c.format, Bytes(c.minimum - 1, 0));
        EXPECT_EQ(nullptr, GetBitmapInfoHeader(shorter.get()));
    }
    // The block is long enough for any of the four layouts, so the format GUID alone leads to the
    // refusal.
    GuardedType audio(FORMAT_WaveFormatEx, Bytes(200, 0));
    EXPECT_EQ(nullptr, GetBitmapInfoHeader(audio.get()));
}

// An entry may be off the ramp by 2 but not by 3. Its three colours must match exactly, so 255,
// 254, 255 fails although it is within 2. A single entry passes at 40, where a ramp would give 0.
TEST(MediaTypePalette, GreyPalettes) {
    struct Case {
        const char* name;
        Bytes palette;
        int count;
        bool grey;
    } cases[] = {
        {"256 even greys", GreyPalette(256), 256, true},
        {"one entry off by 2", GreyPalette(256, 2, 100), 256, true},
        {"one entry off by 3", GreyPalette(256, 3, 100), 256, false},
        {"16 greys", GreyPalette(16), 16, true},
        {"a single entry", {40, 40, 40, 0}, 1, true},
        {"a coloured entry", {0, 0, 0, 0, 255, 254, 255, 0}, 2, false},
        {"count 0", GreyPalette(2), 0, false},
        {"negative count", {}, -1, true},
    };
    for (const Case& c : cases) {
        const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(c.palette.data());
        // The row without a palette needs some pointer that is not null, otherwise it would test
        // the null case that follows the loop.
        EXPECT_EQ(c.grey, IsGreyPalette(c.palette.empty() ? reinterpret_cast<const RGBQUAD*>(&c) : palette, c.count) != FALSE)
            << c.name;
    }
    EXPECT_FALSE(IsGreyPalette(nullptr, 4));
}

// Takes the block by value, so the caller's copy stays as it was. Called on a block without extra
// bytes, it puts the palette directly behind the bitmap header.
Bytes WithPalette(Bytes block, const Bytes& palette) {
    block.insert(block.end(), palette.begin(), palette.end());
    return block;
}

// Maps each subtype to its code. Rows with an empty block show that the subtype alone is enough
// there; the palette formats and QGRY need the block as well. An RGB8 palette of 255 entries is 4
// bytes short and counts as not grey. 27 is the answer for MJPG and for the QGRY blocks that do
// not qualify.
TEST(MediaTypeClassification, SubtypesAndGreyTests) {
    BITMAPINFOHEADER eightBits = Bitmap(64, 64, 8);
    BITMAPINFOHEADER fourBits = Bitmap(64, 64, 4);
    BITMAPINFOHEADER qgry12 = Bitmap(64, 64, 12);
    BITMAPINFOHEADER qgry16 = Bitmap(64, 64, 16);
    BITMAPINFOHEADER qgry8 = Bitmap(64, 64, 8);
    BITMAPINFOHEADER qgryLying = Bitmap(64, 64, 12);
    // Claims 256 colours that the block does not contain, while the bit depth by itself would give
    // 10.
    qgryLying.biClrUsed = 256;
    const GUID qgry = FourccSubtype(kFourccQGRY);
    struct Case {
        const char* name;
        GUID subtype;
        GUID format;
        Bytes block;
        int code;
    } cases[] = {
        {"RGB32", MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, {}, 0},
        {"ARGB32", MEDIASUBTYPE_ARGB32, FORMAT_VideoInfo, {}, 0},
        {"RGB24", MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, {}, 1},
        {"RGB555", MEDIASUBTYPE_RGB555, FORMAT_VideoInfo, {}, 2},
        {"RGB565", MEDIASUBTYPE_RGB565, FORMAT_VideoInfo, {}, 3},
        {"RGB8 grey", MEDIASUBTYPE_RGB8, FORMAT_VideoInfo, WithPalette(VideoInfoBlock(eightBits), GreyPalette(256)), 4},
        {"RGB8 off by 3", MEDIASUBTYPE_RGB8, FORMAT_VideoInfo,
         WithPalette(VideoInfoBlock(eightBits), GreyPalette(256, 3, 7)), 5},
        {"RGB8 palette cut short", MEDIASUBTYPE_RGB8, FORMAT_VideoInfo,
         WithPalette(VideoInfoBlock(eightBits), GreyPalette(255)), 5},
        {"RGB8 in VideoInfo2", MEDIASUBTYPE_RGB8, FORMAT_VideoInfo2,
         WithPalette(VideoInfo2Block(eightBits, 0, 0), GreyPalette(256)), 4},
        {"RGB4 grey", MEDIASUBTYPE_RGB4, FORMAT_VideoInfo, WithPalette(VideoInfoBlock(fourBits), GreyPalette(16)), 6},
        {"RGB4", MEDIASUBTYPE_RGB4, FORMAT_VideoInfo, VideoInfoBlock(fourBits), 7},
        {"RGB1 without a block", MEDIASUBTYPE_RGB1, FORMAT_VideoInfo, {}, 9},
        {"QGRY 12 bits", qgry, FORMAT_VideoInfo, VideoInfoBlock(qgry12), 10},
        {"QGRY 16 bits", qgry, FORMAT_VideoInfo, VideoInfoBlock(qgry16), 11},
        {"QGRY 8 bits", qgry, FORMAT_VideoInfo, VideoInfoBlock(qgry8), 27},
        {"QGRY short block", qgry, FORMAT_VideoInfo, Bytes(87, 0), 27},
        {"QGRY colours past the block", qgry, FORMAT_VideoInfo, VideoInfoBlock(qgryLying), 27},
        {"YUY2", FourccSubtype(MAKEFOURCC('Y', 'U', 'Y', '2')), FORMAT_VideoInfo, {}, 12},
        {"UYVY", FourccSubtype(MAKEFOURCC('U', 'Y', 'V', 'Y')), FORMAT_VideoInfo, {}, 13},
        {"YV12", FourccSubtype(MAKEFOURCC('Y', 'V', '1', '2')), FORMAT_VideoInfo, {}, 14},
        {"YVYU", FourccSubtype(MAKEFOURCC('Y', 'V', 'Y', 'U')), FORMAT_VideoInfo, {}, 15},
        {"IYU2", FourccSubtype(MAKEFOURCC('I', 'Y', 'U', '2')), FORMAT_VideoInfo, {}, 16},
        {"IYU1", FourccSubtype(MAKEFOURCC('I', 'Y', 'U', '1')), FORMAT_VideoInfo, {}, 17},
        {"Y41P", MEDIASUBTYPE_Y41P, FORMAT_VideoInfo, {}, 18},
        {"YVU9", FourccSubtype(MAKEFOURCC('Y', 'V', 'U', '9')), FORMAT_VideoInfo, {}, 19},
        {"IY41", FourccSubtype(MAKEFOURCC('I', 'Y', '4', '1')), FORMAT_VideoInfo, {}, 20},
        {"IUYV", FourccSubtype(MAKEFOURCC('I', 'U', 'Y', 'V')), FORMAT_VideoInfo, {}, 21},
        {"I420", FourccSubtype(MAKEFOURCC('I', '4', '2', '0')), FORMAT_VideoInfo, {}, 22},
        {"IYUV", FourccSubtype(MAKEFOURCC('I', 'Y', 'U', 'V')), FORMAT_VideoInfo, {}, 23},
        {"V210", FourccSubtype(MAKEFOURCC('V', '2', '1', '0')), FORMAT_VideoInfo, {}, 24},
        {"v210", FourccSubtype(MAKEFOURCC('v', '2', '1', '0')), FORMAT_VideoInfo, {}, 24},
        {"NV12", MEDIASUBTYPE_NV12, FORMAT_VideoInfo, {}, 25},
        {"Y800", FourccSubtype(MAKEFOURCC('Y', '8', '0', '0')), FORMAT_VideoInfo, {}, 26},
        {"MJPG", FourccSubtype(MAKEFOURCC('M', 'J', 'P', 'G')), FORMAT_VideoInfo, {}, 27},
    };
    for (const Case& c : cases) {
        GuardedType type(c.format, c.block, c.subtype);
        EXPECT_EQ(c.code, ClassifyInputSubtype(type.get())) << c.name;
    }
}

// The two predicates differ on FORMAT_VideoInfo. It has no aspect fields, so it passes as a square
// pixel type but has no aspect ratio to confirm. In the other formats 640x480 at 4:3 is square and
// at 16:9 is not, and the sign of the height does not matter.
TEST(MediaTypeAspect, SquarePixelsRatiosAndScaling) {
    const BITMAPINFOHEADER vga = Bitmap(640, 480, 24);
    BITMAPINFOHEADER flipped = Bitmap(640, -480, 24);
    struct Case {
        const char* name;
        GUID format;
        Bytes block;
        bool squareType;
        bool squareAspect;
    } cases[] = {
        {"VideoInfo", FORMAT_VideoInfo, VideoInfoBlock(vga), true, false},
        {"VideoInfo2 4:3", FORMAT_VideoInfo2, VideoInfo2Block(vga, 4, 3), true, true},
        {"VideoInfo2 16:9", FORMAT_VideoInfo2, VideoInfo2Block(vga, 16, 9), false, false},
        {"VideoInfo2 top-down 4:3", FORMAT_VideoInfo2, VideoInfo2Block(flipped, 4, 3), true, true},
        {"MPEG2Video 4:3", FORMAT_MPEG2Video, Mpeg2Block(vga, {}), true, true},
        {"VideoInfo2 short block", FORMAT_VideoInfo2, Bytes(111, 0), false, false},
        {"audio", FORMAT_WaveFormatEx, Bytes(200, 0), false, false},
    };
    for (Case& c : cases) {
        // Offset 16 is the target rectangle. The length test keeps the 88-byte and the 111-byte
        // blocks out.
        if (c.block.size() >= 112) Put(c.block, 16, RECT{0, 0, 0, 0});  // target rectangle empty: bitmap size counts
        GuardedType type(c.format, c.block);
        EXPECT_EQ(c.squareType, IsSquarePixelVideoType(type.get()) != FALSE) << c.name;
        EXPECT_EQ(c.squareAspect, HasSquarePixelAspect(type.get()) != FALSE) << c.name;
    }

    // Divides both numbers by their greatest common divisor, 120 for 1920:1080. The pair 0:5 must
    // come back unchanged.
    struct Ratio {
        int a, b, expectedA, expectedB;
    } ratios[] = {{1920, 1080, 16, 9}, {0, 5, 0, 5}, {1, 7, 1, 7}, {640, 480, 4, 3}, {7, 21, 1, 3}, {6, 4, 3, 2}};
    for (const Ratio& r : ratios) {
        int a = r.a, b = r.b;
        ReduceRatio(&a, &b);
        EXPECT_EQ(r.expectedA, a) << r.a << ":" << r.b;
        EXPECT_EQ(r.expectedB, b) << r.a << ":" << r.b;
    }

    // One side grows and the other is kept. 720x480 at 16:9 needs a width of 480 * 16 / 9 = 853,
    // rounded down. 1920x480 at 4:3 would need just 640, so the height grows to 1440 instead. A
    // negative height keeps its sign.
    struct Scale {
        int width, height, x, y, expectedWidth, expectedHeight;
    } scales[] = {
        {720, 480, 16, 9, 853, 480},
        {720, -576, 4, 3, 768, -576},
        {1920, 480, 4, 3, 1920, 1440},
        {1920, -480, 4, 3, 1920, -1440},
        {640, 480, 4, 3, 640, 480},
    };
    for (const Scale& s : scales) {
        int width = s.width, height = s.height;
        ScaleToAspect(&width, &height, s.x, s.y);
        EXPECT_EQ(s.expectedWidth, width) << s.width << "x" << s.height;
        EXPECT_EQ(s.expectedHeight, height) << s.width << "x" << s.height;
    }
}

// What a VIDEOINFOHEADER made from a VIDEOINFOHEADER2 block must hold.
Bytes ExpectedVideoInfo(const Bytes& source, size_t length, const BITMAPINFOHEADER& bitmap, const Bytes& behind) {
    // The first 48 bytes are common to both layouts and are copied as they are. The aspect and
    // control fields have no place in the shorter header, so the bitmap header moves up to 48 and
    // whatever followed it to 88. The length must leave room for those bytes.
    Bytes expected(length, 0);
    memcpy(expected.data(), source.data(), 48);
    Put(expected, 48, bitmap);
    memcpy(expected.data() + 88, behind.data(), behind.size());
    return expected;
}

// Each row is converted twice, once into a separate type and once in place, and both results must
// match the same expected bytes. Palette, colour masks and MPEG-2 sequence header have to move
// along with the bitmap header.
TEST(MediaTypeConversion, VideoInfo2AndMpeg2BecomeVideoInfo) {
    const BITMAPINFOHEADER vga = Bitmap(640, 480, 24);
    const BITMAPINFOHEADER eightBits = Bitmap(64, 64, 8);
    const BITMAPINFOHEADER masks = Bitmap(64, 64, 16, BI_BITFIELDS);
    const Bytes palette = GreyPalette(256);
    // Three little-endian masks, 0xF800, 0x07E0 and 0x001F, for 5, 6 and 5 bits.
    const Bytes maskBytes = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    const Bytes sequence = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
    BITMAPINFOHEADER withSequence = vga;
    // In the result the sequence counts as part of the bitmap header, so 12 bytes raise biSize
    // from 40 to 52.
    withSequence.biSize += static_cast<DWORD>(sequence.size());
    BITMAPINFOHEADER widened = vga;
    widened.biWidth = 853;
    // Each row of 853 pixels has 2559 bytes and is padded to 2560, which gives 1228800 for the
    // picture.
    widened.biSizeImage = ((853 * 24 + 31) / 32) * 4 * 480;

    struct Case {
        const char* name;
        GUID format;
        Bytes source;
        BOOL applyAspect;
        Bytes expected;
        bool rectanglesCleared;
    } cases[] = {
        {"VideoInfo2 4:3", FORMAT_VideoInfo2, VideoInfo2Block(vga, 4, 3), FALSE,
         ExpectedVideoInfo(VideoInfo2Block(vga, 4, 3), 88, vga, {}), false},
        {"VideoInfo2 16:9 scaled", FORMAT_VideoInfo2, VideoInfo2Block(vga, 16, 9), TRUE,
         ExpectedVideoInfo(VideoInfo2Block(vga, 16, 9), 88, widened, {}), true},
        {"VideoInfo2 16:9 kept", FORMAT_VideoInfo2, VideoInfo2Block(vga, 16, 9), FALSE,
         ExpectedVideoInfo(VideoInfo2Block(vga, 16, 9), 88, vga, {}), false},
        {"palette", FORMAT_VideoInfo2, WithPalette(VideoInfo2Block(eightBits, 0, 0), palette), FALSE,
         ExpectedVideoInfo(VideoInfo2Block(eightBits, 0, 0), 88 + 1024, eightBits, palette), false},
        {"colour masks", FORMAT_VideoInfo2, WithPalette(VideoInfo2Block(masks, 0, 0), maskBytes), FALSE,
         ExpectedVideoInfo(VideoInfo2Block(masks, 0, 0), 100, masks, maskBytes), false},
        {"MPEG2 sequence header", FORMAT_MPEG2Video, Mpeg2Block(vga, sequence), FALSE,
         ExpectedVideoInfo(Mpeg2Block(vga, sequence), 88 + sequence.size(), withSequence, sequence), false},
    };
    for (Case& c : cases) {
        // The first 32 bytes are the source and target rectangles. They must come out zero once
        // the width is scaled, since they described the old size.
        if (c.rectanglesCleared) memset(c.expected.data(), 0, 32);
        GuardedType source(c.format, c.source);
        OwnedType converted;
        ASSERT_EQ(S_OK, ConvertToVideoInfoType(source.get(), &converted, c.applyAspect)) << c.name;
        EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, converted.formattype)) << c.name;
        EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, converted.majortype)) << c.name;
        EXPECT_EQ(c.expected, Bytes(converted.pbFormat, converted.pbFormat + converted.cbFormat)) << c.name;

        OwnedType inPlace;
        // The in-place call may replace the block, so it works on a task-memory copy and not on
        // the guarded source.
        ASSERT_EQ(S_OK, CopyMediaTypeContents(&inPlace, source.get()));
        ASSERT_EQ(S_OK, ChangeFormatToVideoInfo(&inPlace, c.applyAspect)) << c.name;
        EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, inPlace.formattype)) << c.name;
        EXPECT_EQ(c.expected, Bytes(inPlace.pbFormat, inPlace.pbFormat + inPlace.cbFormat)) << c.name;
    }
}

// Claims that do not fit the block must fail in both conversions, and the in-place one must leave
// the type as it was. The last lines cover types that need no conversion.
TEST(MediaTypeConversion, TruncatedOrLyingBlocksAreRefused) {
    const BITMAPINFOHEADER vga = Bitmap(640, 480, 24);
    BITMAPINFOHEADER eightBits = Bitmap(64, 64, 8);
    // 256 colours need 1024 bytes, but the block in the table offers 16.
    eightBits.biClrUsed = 256;
    BITMAPINFOHEADER hugeHeader = vga;
    // The largest positive 32-bit value. A range check that added an offset to it in signed 32-bit
    // arithmetic would overflow and could let it pass.
    hugeHeader.biSize = 0x7FFFFFFF;
    const Bytes vih2 = VideoInfo2Block(vga, 4, 3);
    struct Case {
        const char* name;
        GUID format;
        Bytes block;
        // Two results per row, because a missing block gives E_POINTER from the first function and
        // an invalid type from the second.
        HRESULT convert;  // ConvertToVideoInfoType
        HRESULT change;   // ChangeFormatToVideoInfo
    } cases[] = {
        {"VideoInfo2 of 100 bytes", FORMAT_VideoInfo2, Bytes(vih2.begin(), vih2.begin() + 100),
         VFW_E_INVALID_MEDIA_TYPE, VFW_E_INVALID_MEDIA_TYPE},
        {"palette of 256 in 16 bytes", FORMAT_VideoInfo2, VideoInfo2Block(eightBits, 0, 0, 16),
         VFW_E_INVALID_MEDIA_TYPE, VFW_E_INVALID_MEDIA_TYPE},
        {"biSize 0x7FFFFFFF", FORMAT_VideoInfo2, VideoInfo2Block(hugeHeader, 4, 3, 8), VFW_E_INVALID_MEDIA_TYPE,
         VFW_E_INVALID_MEDIA_TYPE},
        {"MPEG2 of 120 bytes", FORMAT_MPEG2Video, Bytes(120, 0), VFW_E_INVALID_MEDIA_TYPE, VFW_E_INVALID_MEDIA_TYPE},
        {"VideoInfo2 without a block", FORMAT_VideoInfo2, {}, E_POINTER, VFW_E_INVALID_MEDIA_TYPE},
        {"audio", FORMAT_WaveFormatEx, Bytes(18, 0), E_INVALIDARG, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        GuardedType source(c.format, c.block);
        OwnedType converted;
        EXPECT_EQ(c.convert, ConvertToVideoInfoType(source.get(), &converted, TRUE)) << c.name;
        OwnedType inPlace;
        ASSERT_EQ(S_OK, CopyMediaTypeContents(&inPlace, source.get()));
        EXPECT_EQ(c.change, ChangeFormatToVideoInfo(&inPlace, TRUE)) << c.name;
        // Refused before anything changed.
        EXPECT_EQ(c.block, Bytes(inPlace.pbFormat, inPlace.pbFormat + inPlace.cbFormat)) << c.name;
    }
    // A VideoInfo type converts to a plain copy of itself.
    GuardedType videoInfo(FORMAT_VideoInfo, VideoInfoBlock(vga));
    OwnedType copy;
    EXPECT_EQ(S_OK, ConvertToVideoInfoType(videoInfo.get(), &copy, TRUE));
    EXPECT_EQ(VideoInfoBlock(vga), Bytes(copy.pbFormat, copy.pbFormat + copy.cbFormat));
    // This type does not own task memory, so the call relies on a VideoInfo block being neither
    // freed nor replaced.
    EXPECT_EQ(S_OK, ChangeFormatToVideoInfo(videoInfo.get(), TRUE));
}

// The pointers name the first row to be handled and the pitches lead to the next, so the picture
// is flipped exactly when the two pitches differ in sign. Padding must not reach the packed
// output.
TEST(CopyPicturePlane, CopiesRowsInTheirDirection) {
    // 3 rows of 4 bytes; a source pitch of 6 leaves 2 bytes of padding.
    const Bytes source = {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0, 9, 10, 11, 12, 0, 0};
    const Bytes packed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes flipped = {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4};
    struct Case {
        const char* name;
        // Refers to the vectors above, which outlive the table.
        const Bytes& from;
        int fromPitch;
        bool fromLastRow;  // start at the last row (a negative pitch walks up)
        int toPitch;
        bool toLastRow;
        const Bytes& expected;
    } cases[] = {
        {"packed to packed", packed, 4, false, 4, false, packed},
        {"padded to packed", source, 6, false, 4, false, packed},
        {"both bottom-up", packed, -4, true, -4, true, packed},
        {"bottom-up to top-down flips", packed, -4, true, 4, false, flipped},
        {"top-down to bottom-up flips", packed, 4, false, -4, true, flipped},
    };
    for (const Case& c : cases) {
        testsupport::GuardedBuffer in(c.from.size());
        memcpy(in.data(), c.from.data(), c.from.size());
        testsupport::GuardedBuffer out(12);
        // 0xEE occurs in none of the expected outputs, so a byte that was not written shows up.
        memset(out.data(), 0xEE, 12);
        // With three rows the last one starts two pitches in. For a pitch of -4 that is offset 8,
        // and the copy walks back to 0.
        const BYTE* from = in.data() + (c.fromLastRow ? 2 * -c.fromPitch : 0);
        BYTE* to = out.data() + (c.toLastRow ? 2 * -c.toPitch : 0);
        EXPECT_EQ(0, CopyPicturePlane(from, c.fromPitch, to, c.toPitch, 3, 4)) << c.name;
        EXPECT_EQ(c.expected, Bytes(out.data(), out.data() + 12)) << c.name;
    }
    BYTE byte = 0;
    EXPECT_EQ(-1, CopyPicturePlane(nullptr, 4, &byte, 4, 1, 1));
    EXPECT_EQ(-1, CopyPicturePlane(&byte, 4, nullptr, 4, 1, 1));
    // No rows is a success with nothing to copy, while a null pointer on either side gives -1.
    EXPECT_EQ(0, CopyPicturePlane(&byte, 4, &byte, 4, 0, 4));
}

// Zero stays S_OK. A Win32 code keeps its low 16 bits under 0x8007, so 0x12345 becomes 0x80072345.
// A value that is already a failed HRESULT passes through unchanged.
TEST(HResultFromLastError, MapsWin32Errors) {
    struct Case {
        DWORD error;
        HRESULT expected;
    } cases[] = {{0, S_OK}, {5, static_cast<HRESULT>(0x80070005)}, {0x12345, static_cast<HRESULT>(0x80072345)},
                 {0x80004005, static_cast<HRESULT>(0x80004005)}};
    for (const Case& c : cases) {
        // Set directly before the call, since other system calls in between could overwrite the
        // thread's last error.
        SetLastError(c.error);
        EXPECT_EQ(c.expected, HResultFromLastError()) << c.error;
    }
}

}  // namespace

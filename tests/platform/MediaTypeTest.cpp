/*
 * Checks when two media types count as equal, and that a type's format block is copied rather than
 * shared. The helper functions take a type by value, alter that copy and return it, so a case can
 * be put together in one expression. A table of such pairs covers wildcards and mixed header
 * formats, while separate tests cover empty or absent blocks and ownership.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "VideoTypes.h"

using platformtest::Mpeg2VideoType;
using platformtest::VideoInfo2Type;
using platformtest::VideoInfoType;

namespace {

// Left and right are kept apart because equality is not symmetric: GUID_NULL acts as a wildcard on
// the right side only. The functions build their types when the case runs, which gives each case
// objects of its own.
struct EqualityCase {
  std::string name;
  std::function<CMediaType()> left;
  std::function<CMediaType()> right;
  bool equal;
};

CMediaType Wildcard() {
  CMediaType type;
  return type;
}

CMediaType WithSubtype(CMediaType type, const GUID& subtype) {
  type.SetSubtype(&subtype);
  return type;
}

// The block is freed along with clearing the format type, so the result announces no bytes and has
// none.
CMediaType WithoutFormatType(CMediaType type) {
  type.ResetFormatBuffer();
  type.SetFormatType(&GUID_NULL);
  return type;
}

// rcTarget sits at the same offset in VIDEOINFOHEADER and VIDEOINFOHEADER2.
CMediaType WithTarget(CMediaType type, LONG right, LONG bottom) {
  auto* header = reinterpret_cast<VIDEOINFOHEADER2*>(type.Format());
  header->rcTarget = {0, 0, right, bottom};
  return type;
}

// Offset 40 is AvgTimePerFrame in both header layouts: two RECTs of 16 bytes each come first, then
// two DWORDs of 4.
CMediaType WithFrameDuration(CMediaType type, REFERENCE_TIME duration) {
  *reinterpret_cast<REFERENCE_TIME*>(type.Format() + 40) = duration;
  return type;
}

TEST(MediaTypeEquality, FollowsTheChangedRules) {
  // A VIDEOINFOHEADER can equal one of the newer headers only if the pixels are square, that is if
  // width * aspectY == height * aspectX. For 640x480 at 4:3 both sides are 1920; at 16:9 they are
  // 5760 and 7680. A target rectangle replaces the picture size, so 640x360 at 16:9 gives 5760
  // twice. For 720x576 at 5:4 both sides are 2880. Two VIDEOINFOHEADER2 blocks get no such
  // treatment: 4:3 and 16:12 are the same ratio but differ in bytes.
  const std::vector<EqualityCase> cases = {
      {"same VIDEOINFOHEADER", [] { return VideoInfoType(640, 480); },
       [] { return VideoInfoType(640, 480); }, true},
      {"other picture size", [] { return VideoInfoType(640, 480); },
       [] { return VideoInfoType(320, 240); }, false},
      {"other subtype", [] { return VideoInfoType(640, 480); },
       [] { return WithSubtype(VideoInfoType(640, 480), MEDIASUBTYPE_RGB24); }, false},
      {"GUID_NULL everywhere on the right matches", [] { return VideoInfoType(640, 480); },
       [] { return Wildcard(); }, true},
      {"GUID_NULL on the left does not match", [] { return Wildcard(); },
       [] { return VideoInfoType(640, 480); }, false},
      {"GUID_NULL format type on the right matches any block",
       [] { return VideoInfoType(640, 480); },
       [] { return WithoutFormatType(VideoInfoType(320, 240)); }, true},
      {"GUID_NULL subtype on the right matches", [] { return VideoInfoType(640, 480); },
       [] { return WithSubtype(VideoInfoType(640, 480), GUID_NULL); }, true},
      {"VIDEOINFOHEADER equals square VIDEOINFOHEADER2 4:3",
       [] { return VideoInfoType(640, 480); }, [] { return VideoInfo2Type(640, 480, 4, 3); }, true},
      {"square VIDEOINFOHEADER2 4:3 equals VIDEOINFOHEADER",
       [] { return VideoInfo2Type(640, 480, 4, 3); }, [] { return VideoInfoType(640, 480); }, true},
      {"16:9 is not square on 640x480", [] { return VideoInfoType(640, 480); },
       [] { return VideoInfo2Type(640, 480, 16, 9); }, false},
      {"16:9 is not square, other order", [] { return VideoInfo2Type(640, 480, 16, 9); },
       [] { return VideoInfoType(640, 480); }, false},
      {"square by its target rectangle (640x360 at 16:9)",
       [] { return WithTarget(VideoInfoType(640, 480), 640, 360); },
       [] { return WithTarget(VideoInfo2Type(640, 480, 16, 9), 640, 360); }, true},
      {"not square by its target rectangle (640x360 at 4:3)",
       [] { return WithTarget(VideoInfoType(640, 480), 640, 360); },
       [] { return WithTarget(VideoInfo2Type(640, 480, 4, 3), 640, 360); }, false},
      {"square VIDEOINFOHEADER2 with another frame duration",
       [] { return VideoInfoType(640, 480); },
       [] { return WithFrameDuration(VideoInfo2Type(640, 480, 4, 3), 400000); }, false},
      {"8-bit palette carried across", [] { return VideoInfoType(16, 16, 8); },
       [] { return VideoInfo2Type(16, 16, 1, 1, 8); }, true},
      {"square MPEG2VIDEOINFO", [] { return VideoInfoType(720, 576); },
       [] { return Mpeg2VideoType(720, 576, 5, 4); }, true},
      {"non-square MPEG2VIDEOINFO", [] { return VideoInfoType(720, 576); },
       [] { return Mpeg2VideoType(720, 576, 16, 9); }, false},
      {"two VIDEOINFOHEADER2 compare bytes", [] { return VideoInfo2Type(640, 480, 4, 3); },
       [] { return VideoInfo2Type(640, 480, 16, 12); }, false},
  };
  for (const auto& c : cases) {
    CMediaType left = c.left();
    CMediaType right = c.right();
    // The operators return BOOL, hence the comparison with FALSE. Testing both keeps them exact
    // opposites.
    EXPECT_EQ(c.equal, (left == right) != FALSE) << c.name;
    EXPECT_EQ(!c.equal, (left != right) != FALSE) << c.name;
  }
}

TEST(MediaTypeEquality, EmptyAndMissingBlocks) {
  CMediaType a(&MEDIATYPE_Video);
  a.SetSubtype(&MEDIASUBTYPE_RGB32);
  a.SetFormatType(&FORMAT_None);
  CMediaType b(a);
  EXPECT_TRUE(a == b) << "two empty blocks are equal";

  // A block announced but missing on one side.
  AM_MEDIA_TYPE missing = b;
  // The plain struct owns nothing, so changing its fields by hand leaves b untouched. With a
  // length but no pointer, the comparison has to fail without reading the block.
  missing.cbFormat = 88;
  missing.pbFormat = nullptr;
  EXPECT_FALSE(a == missing);
  CMediaType withBlock(a);
  withBlock.AllocFormatBuffer(88);
  std::memset(withBlock.Format(), 0, 88);
  EXPECT_FALSE(withBlock == missing);
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
  CMediaType original = VideoInfoType(64, 48);
  CMediaType copy(original);
  ASSERT_NE(original.Format(), copy.Format());
  EXPECT_TRUE(copy == original);
  CMediaType assigned;
  assigned = original;
  EXPECT_TRUE(assigned == original);
  EXPECT_EQ(original.FormatLength(), assigned.FormatLength());
  EXPECT_EQ(original.GetSampleSize(), assigned.GetSampleSize());

  AM_MEDIA_TYPE* created = CreateMediaType(&original);
  ASSERT_NE(nullptr, created);
  EXPECT_TRUE(original == *created);
  DeleteMediaType(created);

  // Growing the block keeps its old bytes; the copy, which has its own block, serves as the record
  // of them.
  ASSERT_NE(nullptr, original.ReallocFormatBuffer(200));
  EXPECT_EQ(200u, original.FormatLength());
  EXPECT_EQ(0, std::memcmp(original.Format(), copy.Format(), copy.FormatLength()));
}

}  // namespace

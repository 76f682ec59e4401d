/*
 * Checks the parameter sets that GetSequenceHeader writes, either as an Annex B stream or as an
 * avcC box. Header builds a fresh encoder for one configuration and returns the bytes of the form
 * asked for. SplitAnnexB cuts the stream into NAL units, which the tests compare with the sets
 * read out of the box by hand. Further tests cover the additional unit for alpha and an output
 * buffer too small for either form.
 */
#include "sequence/H264VideoEncoder.h"
#include "HeaderConfigurations.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace SWE;

namespace {

// Init is checked with EXPECT, so a failure there is recorded and the call goes on. The result of
// GetSequenceHeader is handed back through status, for the caller to assert with the
// configuration's name.
std::vector<uint8_t> Header(const HeaderConfiguration& c, bool avcc, Status* status) {
  std::unique_ptr<H264VideoEncoder> encoder(CreateH264VideoEncoder());
  H264EncoderParams p = ParamsFor(c);
  EXPECT_EQ(encoder->Init(&p), SWE_OK);
  MediaData out(1024);
  *status = encoder->GetSequenceHeader(&out, avcc);
  return std::vector<uint8_t>(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
}

// The NAL units of an Annex B stream, without their start codes.
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& s) {
  // Accepts start codes of three and four bytes. In 00 00 00 01 27 AA 00 00 00 01 28 the first
  // unit begins at 4 and ends at 6, before all three zeros, so the extra zero does not count as
  // data of {27, AA}.
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      size_t begin = i + 3, end = begin;
      while (end + 3 <= s.size() && !(s[end] == 0 && s[end + 1] == 0 && (s[end + 2] == 1 || (s[end + 2] == 0 && end + 3 < s.size() && s[end + 3] == 1)))) ++end;
      // Fewer than three bytes are left, too few for another start code, so they belong to the
      // last unit.
      if (end + 3 > s.size()) end = s.size();
      units.emplace_back(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
      i = end;
    } else {
      ++i;
    }
  }
  return units;
}

}  // namespace

// A small reader of the avcC box; its SPS and PPS must be the Annex B ones.
TEST(SequenceHeader, AvccBoxCarriesTheAnnexBParameterSets) {
  for (const HeaderConfiguration& c : kHeaderConfigurations) {
    Status status = SWE_OK;
    std::vector<uint8_t> box = Header(c, true, &status);
    ASSERT_EQ(status, SWE_OK) << c.name;
    std::vector<uint8_t> annexB = Header(c, false, &status);
    ASSERT_EQ(status, SWE_OK) << c.name;
    // The fixed fields up to the SPS length end at index 15 and are read without further checks.
    ASSERT_GE(box.size(), 16u);
    // Big-endian, and counts the whole box including these four bytes and the type.
    const uint32_t size = (box[0] << 24) | (box[1] << 16) | (box[2] << 8) | box[3];
    EXPECT_EQ(size, box.size()) << c.name;
    EXPECT_EQ(std::string(box.begin() + 4, box.begin() + 8), "avcC");
    EXPECT_EQ(box[8], 1);
    EXPECT_EQ(box[9], c.profile);
    EXPECT_EQ(box[10], 0x40);
    EXPECT_EQ(box[11], c.expLevel);
    // Six reserved one bits, then 3 for NAL lengths of four bytes.
    EXPECT_EQ(box[12], 0xFF);
    // Three reserved one bits, then an SPS count of 1.
    EXPECT_EQ(box[13], 0xE1);
    const size_t spsLength = (box[14] << 8) | box[15];
    std::vector<uint8_t> sps(box.begin() + 16, box.begin() + 16 + static_cast<long>(spsLength));
    size_t at = 16 + spsLength;
    ASSERT_LT(at + 3, box.size());
    EXPECT_EQ(box[at], 1);
    const size_t ppsLength = (box[at + 1] << 8) | box[at + 2];
    // Taken up to the end of the box, so the length check below also fails if anything follows the
    // PPS.
    std::vector<uint8_t> pps(box.begin() + static_cast<long>(at + 3), box.end());
    EXPECT_EQ(pps.size(), ppsLength);
    auto units = SplitAnnexB(annexB);
    ASSERT_EQ(units.size(), 2u) << c.name;
    // The low five bits are the NAL type: 7 for an SPS here, 8 for a PPS in 0x28.
    EXPECT_EQ(units[0][0], 0x27);
    EXPECT_EQ(units[1][0], 0x28);
    EXPECT_EQ(sps, units[0]) << c.name;
    EXPECT_EQ(pps, units[1]) << c.name;
    // SplitAnnexB would accept a three-byte start code too, so the four-byte form is checked here.
    EXPECT_EQ(annexB[0], 0);
    EXPECT_EQ(annexB[1], 0);
    EXPECT_EQ(annexB[2], 0);
    EXPECT_EQ(annexB[3], 1);
  }
}

TEST(SequenceHeader, AlphaExtensionInAnnexBOnly) {
  std::unique_ptr<H264VideoEncoder> encoder(CreateH264VideoEncoder());
  H264EncoderParams p = ParamsFor(kHeaderConfigurations[3]);
  p.profile_idc = 100;
  p.alpha_opaque_value = 255;
  ASSERT_EQ(encoder->Init(&p), SWE_OK);
  MediaData out(1024);
  ASSERT_EQ(encoder->GetSequenceHeader(&out, false), SWE_OK);
  std::vector<uint8_t> s(out.GetDataPointer(), out.GetDataPointer() + out.GetDataSize());
  auto units = SplitAnnexB(s);
  ASSERT_EQ(units.size(), 3u);
  // NAL type 13, the SPS extension, which has to stand between the SPS and the PPS.
  EXPECT_EQ(units[1][0], 0x2D);
  MediaData box(1024);
  ASSERT_EQ(encoder->GetSequenceHeader(&box, true), SWE_OK);
  // The box still announces one SPS; the extension is not counted as a second.
  EXPECT_EQ(box.GetDataPointer()[13], 0xE1);
}

TEST(SequenceHeader, TooSmallOutputIsReported) {
  std::unique_ptr<H264VideoEncoder> encoder(CreateH264VideoEncoder());
  H264EncoderParams p = ParamsFor(kHeaderConfigurations[0]);
  ASSERT_EQ(encoder->Init(&p), SWE_OK);
  for (bool avcc : {false, true}) {
    // Below the 16 bytes that the fixed part of the box alone takes. A failed call must leave the
    // output empty, not partly written.
    MediaData out(12);
    EXPECT_NE(encoder->GetSequenceHeader(&out, avcc), SWE_OK);
    EXPECT_EQ(out.GetDataSize(), 0u);
  }
}

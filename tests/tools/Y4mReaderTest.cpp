/*
 * Feeds the y4m reader clips built in memory and checks what it returns or which message it gives.
 * Header cases go through ReadHeader alone. Frame cases read the header first, since the frame
 * size follows from it, and then loop over ReadFrame until it returns something other than Frame.
 * The caller's-rows path, ReadFrameMarker followed by ReadFrameInto, is checked against ReadFrame
 * on a second reader over the same bytes, so ReadFrame serves as the reference there. Error texts
 * are mostly matched as substrings, so wording around them may change.
 */
#include "Y4mReader.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace SweHost;

namespace {

// One header line and the values Header() must give for it. Fields the line leaves out are listed
// with the reader's default, so the table pins the defaults too.
struct HeaderCase {
  const char* text;
  int32_t width, height, rateNum, rateDen, aspectNum, aspectDen;
  char interlace;
  const char* colourSpace;
};

const HeaderCase kHeaders[] = {
    {"YUV4MPEG2 W176 H144 F25:1 Ip A1:1 C420jpeg\n", 176, 144, 25, 1, 1, 1, 'p', "420jpeg"},
    {"YUV4MPEG2 W175 H97 F30000:1001 It A12:11 C420paldv\n", 175, 97, 30000, 1001, 12, 11, 't', "420paldv"},
    {"YUV4MPEG2 W16 H16 C420mpeg2 XYSCSS=420MPEG2 Ib\n", 16, 16, 25, 1, 0, 0, 'b', "420mpeg2"},
    {"YUV4MPEG2 C420 H2 W4 F1:2 A0:0 Im\n", 4, 2, 1, 2, 0, 0, 'm', "420"},
    {"YUV4MPEG2 W1920 H1080\n", 1920, 1080, 25, 1, 0, 0, '?', "420jpeg"},
};

TEST(Y4mReader, ReadsEveryHeaderField) {
  for (const auto& c : kHeaders) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    Y4mReader reader(in);
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&error)) << error;
    const Y4mHeader& h = reader.Header();
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.rateNum, c.rateNum);
    EXPECT_EQ(h.rateDen, c.rateDen);
    EXPECT_EQ(h.aspectNum, c.aspectNum);
    EXPECT_EQ(h.aspectDen, c.aspectDen);
    EXPECT_EQ(h.interlace, c.interlace);
    EXPECT_EQ(h.colourSpace, c.colourSpace);
  }
}

// The message is only a part of the expected error. The frame tests below reuse the type, with the
// text then holding what follows a good header.
struct BadHeaderCase {
  std::string text;
  const char* message;
};

// The last case does end in a line feed, but after 5000 filler characters; expecting the same
// message as for a missing line feed pins that the reader gives up on an overlong header line.
// W99999999999 must fail as malformed, not wrap into some valid width.
TEST(Y4mReader, RejectsMalformedHeadersWithTheirReason) {
  const BadHeaderCase cases[] = {
      {"", "does not start with \"YUV4MPEG2\""},
      {"RIFF....WAVE", "does not start with \"YUV4MPEG2\""},
      {"YUV4MPEG2X W16 H16\n", "does not start with \"YUV4MPEG2\""},
      {"YUV4MPEG2 W16 H16", "not ended by a line feed"},
      {"YUV4MPEG2 W16 H16 C422\n", "unsupported colour space 'C422'"},
      {"YUV4MPEG2 W16 H16 C444\n", "unsupported colour space 'C444'"},
      {"YUV4MPEG2 W16 H16 Cmono\n", "unsupported colour space 'Cmono'"},
      {"YUV4MPEG2 W16 H16 C420p10\n", "unsupported colour space 'C420p10'"},
      {"YUV4MPEG2 H16\n", "no picture size"},
      {"YUV4MPEG2 W16\n", "no picture size"},
      {"YUV4MPEG2 W0 H16\n", "outside 1..16384"},
      {"YUV4MPEG2 W16 H20000\n", "outside 1..16384"},
      {"YUV4MPEG2 W-16 H16\n", "malformed field 'W-16'"},
      {"YUV4MPEG2 W16x H16\n", "malformed field 'W16x'"},
      {"YUV4MPEG2 W99999999999 H16\n", "malformed field 'W99999999999'"},
      {"YUV4MPEG2 W16 H16 F25\n", "malformed field 'F25'"},
      {"YUV4MPEG2 W16 H16 F0:1\n", "malformed field 'F0:1'"},
      {"YUV4MPEG2 W16 H16 A1\n", "malformed field 'A1'"},
      {"YUV4MPEG2 W16 H16 Iq\n", "malformed field 'Iq'"},
      {"YUV4MPEG2 W16 H16 Z1\n", "unknown field 'Z1'"},
      {"YUV4MPEG2 W16 H16 " + std::string(5000, 'X') + "\n", "not ended by a line feed"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters so that the 5000-character case does not flood the trace.
    SCOPED_TRACE(c.text.substr(0, 60));
    std::istringstream in(c.text);
    Y4mReader reader(in);
    std::string error;
    EXPECT_FALSE(reader.ReadHeader(&error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// A 5x3 clip: 15 luma bytes, 3x2 chroma bytes per plane.
std::string Frame(char fill, const std::string& marker = "FRAME\n") { return marker + std::string(15 + 2 * 6, fill); }

TEST(Y4mReader, ReadsFramesUntilTheEnd) {
  std::istringstream in("YUV4MPEG2 W5 H3 C420jpeg\n" + Frame('a') + Frame('b', "FRAME Ixyz\n") + Frame('c'));
  Y4mReader reader(in);
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(&error));
  // 5x3 luma is 15 bytes; chroma rounds up to 3x2, so two planes add 12 and make 27.
  EXPECT_EQ(reader.FrameBytes(), 27u);
  std::vector<uint8_t> planes;
  for (char fill : {'a', 'b', 'c'}) {
    ASSERT_EQ(reader.ReadFrame(&planes, &error), FrameResult::Frame) << error;
    ASSERT_EQ(planes.size(), 27u);
    // The first byte is luma and the last belongs to the second chroma plane, so a read that
    // starts or ends off by one picks up marker bytes or a neighbouring frame's fill.
    EXPECT_EQ(planes.front(), static_cast<uint8_t>(fill));
    EXPECT_EQ(planes.back(), static_cast<uint8_t>(fill));
  }
  EXPECT_EQ(reader.ReadFrame(&planes, &error), FrameResult::End);
}

TEST(Y4mReader, ReportsBrokenFramesWithTheirNumber) {
  // Frame numbers in the messages count from 0. In the first case 20 characters of the second
  // frame are kept; 6 are its marker line, which leaves 14 of the 27 bytes.
  const BadHeaderCase cases[] = {
      {Frame('a') + Frame('b').substr(0, 20), "frame 1 is truncated: 14 of 27 bytes"},
      {Frame('a') + "FRAM", "frame 1 does not start with the marker \"FRAME\""},
      {"FRAMEX\n" + std::string(27, 'a'), "frame 0 does not start with the marker \"FRAME\""},
      {std::string(27, 'a'), "frame 0 does not start with the marker \"FRAME\""},
      {Frame('a') + "FRAME", "frame 1 is truncated (its header line has no line feed)"},
      {"FRAME\n", "frame 0 is truncated: 0 of 27 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::istringstream in("YUV4MPEG2 W5 H3\n" + c.text);
    Y4mReader reader(in);
    std::string error;
    ASSERT_TRUE(reader.ReadHeader(&error));
    std::vector<uint8_t> planes;
    FrameResult result;
    // Whole frames before the broken one are read past; the loop leaves the first other result for
    // the checks.
    while ((result = reader.ReadFrame(&planes, &error)) == FrameResult::Frame) {
    }
    EXPECT_EQ(result, FrameResult::Error);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Into rows of the caller's: every kept byte where ReadFrame puts it, a
// chroma column and row beyond those kept (odd sizes) read and dropped,
// nothing written past the kept bytes; frames larger than one piece of the
// reader's (here some 200 KB) and the marker of every frame in between.
// The first frame's rows start on 16 bytes, the second's 5 bytes past, so
// that the copy's first bytes before its aligned stores are taken as well.
TEST(Y4mReader, ReadsFramesIntoRowsOfItsCaller) {
  // Chroma is half the size rounded up: (301 + 1) / 2 = 151 and (451 + 1) / 2 = 226. A frame is
  // thus 135751 + 2 * 34126 = 204003 bytes.
  const size_t w = 301, h = 451, cw = 151, ch = 226;
  std::string clip = "YUV4MPEG2 W301 H451\n";
  for (int f = 0; f < 2; ++f) {
    clip += f == 0 ? "FRAME\n" : "FRAME Ixyz\n";
    // The value changes with the position, the luma row and the frame, so bytes taken from a wrong
    // place show up: byte 0 of frame 0 is 0, byte 301 is 60, and byte 0 of frame 1 is 50.
    for (size_t i = 0; i < w * h + 2 * cw * ch; ++i) clip += static_cast<char>((i * 7 + i / 301 + 50 * f) & 255);
  }
  std::istringstream whole(clip), rows(clip);
  Y4mReader plain(whole), into(rows);
  std::string error;
  ASSERT_TRUE(plain.ReadHeader(&error));
  ASSERT_TRUE(into.ReadHeader(&error));
  const ptrdiff_t pitch = 320;
  // Luma is kept whole; chroma loses its last row and column, 225 rows of 150 bytes out of 226 of
  // 151.
  const size_t keptRows[3] = {h, ch - 1, ch - 1}, keptBytes[3] = {w, cw - 1, cw - 1};
  const size_t offset[3] = {0, w * h, w * h + cw * ch}, rowBytes[3] = {w, cw, cw};
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    std::vector<uint8_t> planes;
    ASSERT_EQ(plain.ReadFrame(&planes, &error), FrameResult::Frame);
    std::vector<uint8_t> target[3];
    PlaneRows to[3];
    uint8_t* first[3];
    for (int c = 0; c < 3; ++c) {
      // 0xEE marks bytes that must stay untouched. The spare row and 32 bytes leave room for the
      // shift of the first row, at most 15 to align plus 5.
      target[c].assign(static_cast<size_t>(pitch) * (keptRows[c] + 1) + 32, 0xEE);
      const uintptr_t at = reinterpret_cast<uintptr_t>(target[c].data());
      // Rounds up to the next multiple of 16: an address ending in 8 moves by 8, and one already
      // aligned gives 16 & 15 = 0.
      first[c] = target[c].data() + ((16 - (at & 15)) & 15) + (f == 0 ? 0 : 5);
      to[c] = {first[c], pitch, keptBytes[c], keptRows[c]};
    }
    ASSERT_EQ(into.ReadFrameMarker(&error), FrameResult::Frame) << error;
    ASSERT_TRUE(into.ReadFrameInto(to, &error)) << error;
    for (int c = 0; c < 3; ++c) {
      int32_t wrong = 0;
      for (size_t i = 0; i < target[c].size(); ++i) {
        // Bytes ahead of the first row get row -1 and so count as not kept, which checks the
        // lead-in for stray writes as well.
        const ptrdiff_t from = &target[c][i] - first[c];
        const ptrdiff_t y = from >= 0 ? from / pitch : -1, x = from >= 0 ? from % pitch : -1;
        const size_t row = static_cast<size_t>(y), column = static_cast<size_t>(x);
        const bool kept = y >= 0 && row < keptRows[c] && column < keptBytes[c];
        // The source index steps by the full row, dropped column included: row 1 of the first
        // chroma plane starts at 135751 + 151.
        const uint8_t want = kept ? planes[offset[c] + row * rowBytes[c] + column] : 0xEE;
        wrong += target[c][i] != want;
      }
      EXPECT_EQ(wrong, 0) << c;
    }
  }
  EXPECT_EQ(into.ReadFrameMarker(&error), FrameResult::End);
}

// A broken frame gives ReadFrame's message the same way.
TEST(Y4mReader, ReportsBrokenFramesIntoRowsAsReadFrameDoes) {
  // The last two cases end inside the chroma planes: 16 bytes are the luma and one byte more, 26
  // are one short of the whole frame.
  const std::string cases[] = {Frame('a') + Frame('b').substr(0, 20), Frame('a') + "FRAM", Frame('a') + "FRAME",
                               "FRAME\n", "FRAME\n" + std::string(16, 'x'), "FRAME\n" + std::string(26, 'x')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    std::istringstream a("YUV4MPEG2 W5 H3\n" + text), b("YUV4MPEG2 W5 H3\n" + text);
    Y4mReader plain(a), into(b);
    std::string error, expected;
    ASSERT_TRUE(plain.ReadHeader(&error));
    ASSERT_TRUE(into.ReadHeader(&error));
    std::vector<uint8_t> planes;
    while (plain.ReadFrame(&planes, &expected) == FrameResult::Frame) {
    }
    std::vector<uint8_t> target(3 * 8 * 8);
    // Each plane has 64 bytes of its own with a pitch of 8. Only 2x1 of the 3x2 chroma is kept, so
    // dropped bytes must still be counted when the frame is cut short.
    const PlaneRows to[3] = {{target.data(), 8, 5, 3}, {target.data() + 64, 8, 2, 1}, {target.data() + 128, 8, 2, 1}};
    for (;;) {
      const FrameResult marker = into.ReadFrameMarker(&error);
      ASSERT_NE(marker, FrameResult::End);
      if (marker == FrameResult::Error || !into.ReadFrameInto(to, &error)) break;
    }
    // Without this, two readers that both stayed silent would compare equal and pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(error, expected);
  }
}

TEST(Y4mReader, MissingFileIsNamed) {
  Y4mFile file;
  std::string error;
  EXPECT_FALSE(OpenY4mFile("no-such-dir/missing.y4m", &file, &error));
  EXPECT_EQ(error, "cannot open input file 'no-such-dir/missing.y4m'");
  EXPECT_EQ(file.reader, nullptr);
}

}  // namespace

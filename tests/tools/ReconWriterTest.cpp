/*
 * Feeds small pictures to ReconWriter and reads back its temporary file, to check that pictures
 * come out by display index without row padding, that a picture after a gap is held, and that a
 * repeated index is an error.
 */
#include "ReconWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace SweHost;

namespace {

// A 3x3 picture (chroma 2x2) of one value, inside wider rows.
struct Picture {
  uint8_t rows[3][3 * 8];
  SWE::ReconstructedPicture view;
  // Plane p holds value + p, and the 0xEE around it would show up in the file if row padding were
  // written. The view points into this object's own rows.
  Picture(int32_t index, uint8_t value) {
    for (auto& plane : rows)
      for (auto& s : plane) s = 0xEE;
    for (int p = 0; p < 3; ++p) {
      const int n = p ? 2 : 3;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) rows[p][y * 8 + x] = static_cast<uint8_t>(value + p);
      view.planes[p] = rows[p];
      view.pitches[p] = 8;
    }
    view.displayIndex = index;
    view.width = view.height = 3;
  }
};

std::vector<uint8_t> Contents(std::FILE* f) {
  std::rewind(f);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

TEST(ReconWriter, WritesCodingOrderInDisplayOrder) {
  std::unique_ptr<std::FILE, Closer> file(std::tmpfile());
  ASSERT_TRUE(file);
  ReconWriter writer(file.get());
  // Coding order of I B B P with two B pictures: 0 3 1 2.
  for (int32_t index : {0, 3, 1, 2}) ReconWriter::OnPicture(&writer, Picture(index, static_cast<uint8_t>(10 * index)).view);
  // Picture 3 came before 1 and 2, and its temporary was gone by then, so the writer needs its own
  // copy of the samples.
  EXPECT_TRUE(writer.Ok());
  EXPECT_EQ(writer.Written(), 4);
  EXPECT_EQ(writer.Pending(), 0u);
  const std::vector<uint8_t> bytes = Contents(file.get());
  // A picture takes 9 + 4 + 4 = 17 bytes, so byte 9 is the first of plane 1 and byte 16 the last
  // of plane 2.
  ASSERT_EQ(bytes.size(), 4u * (9 + 4 + 4));
  for (int i = 0; i < 4; ++i) {
    const uint8_t* pic = bytes.data() + i * 17;
    EXPECT_EQ(pic[0], 10 * i);
    EXPECT_EQ(pic[8], 10 * i);
    EXPECT_EQ(pic[9], 10 * i + 1);
    EXPECT_EQ(pic[16], 10 * i + 2);
  }
}

TEST(ReconWriter, HoldsPicturesAfterAGapAndRejectsRepeats) {
  std::unique_ptr<std::FILE, Closer> file(std::tmpfile());
  ASSERT_TRUE(file);
  ReconWriter writer(file.get());
  ReconWriter::OnPicture(&writer, Picture(1, 5).view);
  // Picture 0 has not arrived, so picture 1 has to wait.
  EXPECT_EQ(writer.Written(), 0);
  EXPECT_EQ(writer.Pending(), 1u);
  ReconWriter::OnPicture(&writer, Picture(1, 5).view);
  EXPECT_FALSE(writer.Ok());
  EXPECT_EQ(writer.Error(), "reconstructed picture 1 arrived twice");
}

}  // namespace

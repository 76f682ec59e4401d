#include "FrameReadAhead.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace SweHost;

namespace {

std::string Frame(char fill) { return "FRAME\n" + std::string(15 + 2 * 6, fill); }

// What the reader thread hands over, frame by frame: the first sample of
// each frame, then "end" or the error.
std::vector<std::string> ReadAll(const std::string& clip, int32_t maxFrames, bool ahead) {
  std::istringstream in(clip);
  Y4mReader reader(in);
  std::string error;
  EXPECT_TRUE(reader.ReadHeader(&error)) << error;
  std::unique_ptr<FrameReadAhead> thread;
  if (ahead) thread = std::make_unique<FrameReadAhead>(reader, maxFrames);
  std::vector<std::string> seen;
  std::vector<uint8_t> planes;
  for (int32_t frames = 0;; ++frames) {
    if (!ahead && maxFrames > 0 && frames >= maxFrames) {
      seen.push_back("end");
      break;
    }
    const FrameResult result = thread ? thread->ReadFrame(&planes, &error) : reader.ReadFrame(&planes, &error);
    if (result == FrameResult::End) {
      seen.push_back("end");
      break;
    }
    if (result == FrameResult::Error) {
      seen.push_back("error: " + error);
      break;
    }
    EXPECT_EQ(planes.size(), 27u);
    seen.push_back(std::string(1, static_cast<char>(planes.front())) + static_cast<char>(planes.back()));
  }
  return seen;
}

}  // namespace

// The frames, the end and a read error come out as the reader gives them,
// however far ahead the thread reads; a frame limit stops the thread too.
TEST(FrameReadAhead, HandsOverWhatTheReaderReadsInItsOrder) {
  const std::string header = "YUV4MPEG2 W5 H3\n";
  struct Case {
    std::string clip;
    int32_t maxFrames;
  } cases[] = {
      {header + Frame('a') + Frame('b') + Frame('c') + Frame('d') + Frame('e'), 0},
      {header + Frame('a') + Frame('b') + Frame('c') + Frame('d') + Frame('e'), 2},
      {header, 0},
      {header + Frame('a') + Frame('b') + Frame('c') + Frame('d').substr(0, 20), 0},
      {header + Frame('a') + Frame('b') + Frame('c') + Frame('d').substr(0, 20), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clip.size()) + " bytes, at most " + std::to_string(c.maxFrames));
    const std::vector<std::string> serial = ReadAll(c.clip, c.maxFrames, false);
    ASSERT_GE(serial.size(), 1u);
    EXPECT_EQ(ReadAll(c.clip, c.maxFrames, true), serial);
  }
}

// Destroyed with frames left unread (the encoder failed), the object ends
// its thread instead of waiting for a reader that never comes.
TEST(FrameReadAhead, EndsItsThreadWithFramesLeft) {
  std::string clip = "YUV4MPEG2 W5 H3\n";
  for (int i = 0; i < 10; ++i) clip += Frame(static_cast<char>('a' + i));
  std::istringstream in(clip);
  Y4mReader reader(in);
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(&error));
  {
    FrameReadAhead ahead(reader, 0);
    std::vector<uint8_t> planes;
    ASSERT_EQ(ahead.ReadFrame(&planes, &error), FrameResult::Frame);
    EXPECT_EQ(planes.front(), 'a');
  }
}

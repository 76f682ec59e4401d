#include "FrameReadAhead.h"

#include "sequence/H264EncoderFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <thread>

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

// With a load step the thread loads each frame it read, in order, and hands
// over the loaded frames; a frame that does not load comes out with its
// status and is the last; frames loaded but never taken go back to the
// encoder with the object.
TEST(FrameReadAhead, LoadsEachFrameOnItsThreadAndReturnsThoseLeft) {
  std::string clip = "YUV4MPEG2 W5 H3\n";
  for (int i = 0; i < 6; ++i) clip += Frame(static_cast<char>('a' + i));
  SWE::H264EncoderFrame frames[6];
  std::string loadedFrom;  // the first sample of each frame loaded, in order
  std::atomic<int32_t> loads{0};
  const auto loadInto = [&](int32_t failAt) {
    return [&, failAt](const std::vector<uint8_t>& planes, SWE::H264EncoderFrame** frame) -> int32_t {
      const int32_t i = static_cast<int32_t>(loadedFrom.size());
      loadedFrom += static_cast<char>(planes.front());
      ++loads;
      if (i == failAt) return -7;
      frames[i].m_state = -1;  // loaded, not queued
      frames[i].m_bCoded = 0;
      *frame = &frames[i];
      return 0;
    };
  };
  std::string error;
  {
    std::istringstream in(clip);
    Y4mReader reader(in);
    ASSERT_TRUE(reader.ReadHeader(&error));
    FrameReadAhead ahead(reader, 0, loadInto(4));
    std::vector<const SWE::H264EncoderFrame*> taken;
    for (;;) {
      SWE::H264EncoderFrame* frame = nullptr;
      int32_t status = 0;
      const FrameResult result = ahead.TakeLoadedFrame(&frame, &status, &error);
      ASSERT_EQ(result, FrameResult::Frame);
      if (status != 0) {
        EXPECT_EQ(status, -7);
        EXPECT_EQ(frame, nullptr);
        break;
      }
      taken.push_back(frame);
    }
    EXPECT_EQ(taken, (std::vector<const SWE::H264EncoderFrame*>{&frames[0], &frames[1], &frames[2], &frames[3]}));
    SWE::H264EncoderFrame* after = nullptr;
    int32_t status = 0;
    EXPECT_EQ(ahead.TakeLoadedFrame(&after, &status, &error), FrameResult::End);
  }
  EXPECT_EQ(loadedFrom, "abcde");

  loadedFrom.clear();
  loads = 0;
  {
    std::istringstream in(clip);
    Y4mReader reader(in);
    ASSERT_TRUE(reader.ReadHeader(&error));
    FrameReadAhead ahead(reader, 0, loadInto(-1));
    SWE::H264EncoderFrame* frame = nullptr;
    int32_t status = 0;
    ASSERT_EQ(ahead.TakeLoadedFrame(&frame, &status, &error), FrameResult::Frame);
    EXPECT_EQ(frame, &frames[0]);
    // The caller owns what it took; what is left goes back when the object ends.
    while (loads < 2) std::this_thread::yield();
  }
  EXPECT_EQ(frames[0].m_bCoded, 0);
  EXPECT_GE(loadedFrom.size(), 2u);
  for (size_t i = 1; i < loadedFrom.size(); ++i) EXPECT_EQ(frames[i].m_bCoded, 1) << i;
}

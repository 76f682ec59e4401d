#pragma once
// Reads a clip's frames on a thread of its own, a frame or two ahead of the
// caller, as a graph's source filter delivers samples from its own thread:
// the caller's loop then times the encoder and not the reading. The frames,
// the end and a read error come out in the reader's order.
#include "Y4mReader.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SweHost {

class FrameReadAhead {
 public:
  // Reads at most maxFrames frames (0: all) from reader, which the object
  // uses alone until it is destroyed.
  FrameReadAhead(Y4mReader& reader, int32_t maxFrames);
  ~FrameReadAhead();
  FrameReadAhead(const FrameReadAhead&) = delete;
  FrameReadAhead& operator=(const FrameReadAhead&) = delete;

  // As Y4mReader::ReadFrame; planes' old buffer goes back to the reader.
  FrameResult ReadFrame(std::vector<uint8_t>* planes, std::string* error);

 private:
  void Run();

  static constexpr size_t kAhead = 2;
  Y4mReader& m_Reader;
  const int32_t m_MaxFrames;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::deque<std::vector<uint8_t>> m_Ready;  // read, not yet taken
  std::vector<std::vector<uint8_t>> m_Free;  // buffers to read into again
  bool m_Finished = false;                   // no frame follows those ready
  FrameResult m_Last = FrameResult::End;     // End or Error once finished
  std::string m_Error;
  bool m_Stop = false;
  std::thread m_Thread;
};

}  // namespace SweHost

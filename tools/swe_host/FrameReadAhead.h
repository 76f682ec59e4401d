#pragma once
// Reads a clip's frames on a thread of its own, a frame or two ahead of the
// caller, as a graph's source filter delivers samples from its own thread:
// the caller's loop then times the encoder and not the reading. With a load
// step the thread also loads each frame into an encoder frame, as the
// filter's streaming thread does beside its coding worker, so that the copy
// into the encoder's frame store leaves the coding thread too. The frames,
// the end and a read error come out in the reader's order.
#include "Y4mReader.h"
#include "base/LocalWait.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace SWE {
class H264EncoderFrame;
}

namespace SweHost {

// Loads one frame's planes into the encoder: its status (0 when loaded) and
// the loaded frame, as the encoder's AcquireInputFrame gives them.
using LoadFrame = std::function<int32_t(const std::vector<uint8_t>& planes, SWE::H264EncoderFrame** frame)>;
// Reads the next frame and loads it into the encoder in one step: the read's
// result as Y4mReader::ReadFrame gives it, and for a frame the load's status
// and the loaded frame (a frame it could not read whole it has given back).
using FillFrame = std::function<FrameResult(SWE::H264EncoderFrame** frame, int32_t* status, std::string* error)>;

class FrameReadAhead {
 public:
  // Reads at most maxFrames frames (0: all) from reader, which the object
  // uses alone until it is destroyed; with load, loads each frame on the
  // thread too and stops after the first frame that does not load. Loaded
  // frames not taken go back to the encoder when the object is destroyed,
  // which must happen before the encoder's end.
  FrameReadAhead(Y4mReader& reader, int32_t maxFrames, LoadFrame load = nullptr);
  // With a step that reads from reader and loads each frame itself, as with
  // a load step.
  FrameReadAhead(Y4mReader& reader, int32_t maxFrames, FillFrame fill);
  ~FrameReadAhead();
  FrameReadAhead(const FrameReadAhead&) = delete;
  FrameReadAhead& operator=(const FrameReadAhead&) = delete;

  // Without a load step: as Y4mReader::ReadFrame; planes' old buffer goes
  // back to the reader.
  FrameResult ReadFrame(std::vector<uint8_t>* planes, std::string* error);
  // With a load step: the next frame as the step loaded it (the caller
  // owns it from here), with the step's status; End and Error as ReadFrame.
  FrameResult TakeLoadedFrame(SWE::H264EncoderFrame** frame, int32_t* status, std::string* error);

 private:
  struct Ahead {
    std::vector<uint8_t> planes;  // without a load step
    SWE::H264EncoderFrame* frame = nullptr;
    int32_t status = 0;
  };
  void Run();
  bool WaitForFrame(std::string* error, FrameResult* last);

  // Frames ready at most: two read ones (a buffer each), or one loaded one,
  // which holds an encoder frame (4 MB and its half-sample planes at 1080p)
  // and is made at once when the coding takes the one before it.
  size_t MostReady() const { return m_Fill ? 1 : 2; }
  Y4mReader& m_Reader;
  const int32_t m_MaxFrames;
  FillFrame m_Fill;  // null without a load step
  // The process-local lock and condition of the encoder's own threads: a
  // wake through the standard ones is a round trip to the one server process
  // under Wine (80-110 us on the coding thread between two pictures, where
  // it holds up the next picture).
  SWE::LocalLock m_Lock;
  SWE::LocalCondition m_Changed;
  std::deque<Ahead> m_Ready;                 // read, not yet taken
  std::vector<std::vector<uint8_t>> m_Free;  // buffers to read into again
  bool m_Finished = false;                   // no frame follows those ready
  FrameResult m_Last = FrameResult::End;     // End or Error once finished
  std::string m_Error;
  bool m_Stop = false;
  std::thread m_Thread;
};

}  // namespace SweHost

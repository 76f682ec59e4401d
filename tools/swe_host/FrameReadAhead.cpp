/*
 * Reads frames on a thread of its own, started by the constructor, so that the caller can find
 * them ready. Run fills the queue m_Ready and sleeps while it is full; ReadFrame and
 * TakeLoadedFrame take from its front, in input order, and wake it. m_Lock guards the queue, the
 * spare buffers and the end state, but is not held while a frame is read or loaded. ReadFrame
 * suits an object without a fill function, TakeLoadedFrame one that has it.
 */
#include "FrameReadAhead.h"

#include "sequence/H264EncoderFrame.h"

#include <utility>

namespace SweHost {

FrameReadAhead::FrameReadAhead(Y4mReader& reader, int32_t maxFrames, LoadFrame load)
    : m_Reader(reader), m_MaxFrames(maxFrames) {
  // The frame is copied out of planes at once, so one buffer serves every
  // frame.
  if (load)
    m_Fill = [this, load = std::move(load), planes = std::vector<uint8_t>()](
                 SWE::H264EncoderFrame** frame, int32_t* status, std::string* error) mutable {
      const FrameResult result = m_Reader.ReadFrame(&planes, error);
      if (result == FrameResult::Frame) *status = load(planes, frame);
      return result;
    };
  m_Thread = std::thread(&FrameReadAhead::Run, this);
}

FrameReadAhead::FrameReadAhead(Y4mReader& reader, int32_t maxFrames, FillFrame fill)
    : m_Reader(reader), m_MaxFrames(maxFrames), m_Fill(std::move(fill)), m_Thread(&FrameReadAhead::Run, this) {}

FrameReadAhead::~FrameReadAhead() {
  {
    std::lock_guard<SWE::LocalLock> hold(m_Lock);
    m_Stop = true;
  }
  m_Changed.NotifyAll();
  // Run checks the flag only between frames, so this waits for a read in progress. Afterwards no
  // other thread fills the queue, and loaded frames that were not taken are released here.
  m_Thread.join();
  for (Ahead& left : m_Ready) SWE::ReleaseInputFrame(&left.frame);
}

void FrameReadAhead::Run() {
  std::vector<uint8_t> planes;
  for (int32_t frames = 0;; ++frames) {
    {
      std::lock_guard<SWE::LocalLock> hold(m_Lock);
      while (!m_Stop && m_Ready.size() >= MostReady()) m_Changed.Wait(m_Lock);
      if (m_Stop) return;
      if (!m_Fill && !m_Free.empty()) {
        planes = std::move(m_Free.back());
        m_Free.pop_back();
      }
    }
    std::string error;
    Ahead ahead;
    FrameResult result = FrameResult::End;
    // With a limit of 3, frames 0 to 2 are read, and at 3 the result stays End without a call to
    // the reader. Zero or less means no limit.
    if (m_MaxFrames <= 0 || frames < m_MaxFrames)
      result = m_Fill ? m_Fill(&ahead.frame, &ahead.status, &error) : m_Reader.ReadFrame(&planes, &error);
    if (result == FrameResult::Frame && !m_Fill) ahead.planes = std::move(planes);
    const bool loaded = ahead.status == 0 && (!m_Fill || ahead.frame != nullptr);
    {
      std::lock_guard<SWE::LocalLock> hold(m_Lock);
      if (result == FrameResult::Frame) {
        m_Ready.push_back(std::move(ahead));
      } else {
        m_Finished = true;
        m_Last = result;
        m_Error = std::move(error);
      }
      // The caller stops at a frame that did not load: none follows it.
      if (!loaded) m_Finished = true;
    }
    m_Changed.NotifyAll();
    if (result != FrameResult::Frame || !loaded) return;
  }
}

// Call with m_Lock held. Queued frames come before a stored end or error, which is reported only
// once the queue is empty.
bool FrameReadAhead::WaitForFrame(std::string* error, FrameResult* last) {
  while (m_Ready.empty() && !m_Finished) m_Changed.Wait(m_Lock);
  if (!m_Ready.empty()) return true;
  if (m_Last == FrameResult::Error && error != nullptr) *error = m_Error;
  *last = m_Last;
  return false;
}

FrameResult FrameReadAhead::ReadFrame(std::vector<uint8_t>* planes, std::string* error) {
  std::unique_lock<SWE::LocalLock> hold(m_Lock);
  FrameResult last = FrameResult::End;
  if (!WaitForFrame(error, &last)) return last;
  // The caller's old buffer goes back to Run, which can reuse its storage for a later frame.
  if (!planes->empty()) m_Free.push_back(std::move(*planes));
  *planes = std::move(m_Ready.front().planes);
  m_Ready.pop_front();
  hold.unlock();
  m_Changed.NotifyAll();
  return FrameResult::Frame;
}

FrameResult FrameReadAhead::TakeLoadedFrame(SWE::H264EncoderFrame** frame, int32_t* status, std::string* error) {
  std::unique_lock<SWE::LocalLock> hold(m_Lock);
  FrameResult last = FrameResult::End;
  if (!WaitForFrame(error, &last)) return last;
  *frame = m_Ready.front().frame;
  *status = m_Ready.front().status;
  m_Ready.pop_front();
  hold.unlock();
  m_Changed.NotifyAll();
  return FrameResult::Frame;
}

}  // namespace SweHost

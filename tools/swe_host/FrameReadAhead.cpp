#include "FrameReadAhead.h"

#include <utility>

namespace SweHost {

FrameReadAhead::FrameReadAhead(Y4mReader& reader, int32_t maxFrames)
    : m_Reader(reader), m_MaxFrames(maxFrames), m_Thread(&FrameReadAhead::Run, this) {}

FrameReadAhead::~FrameReadAhead() {
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Stop = true;
  }
  m_Changed.notify_all();
  m_Thread.join();
}

void FrameReadAhead::Run() {
  for (int32_t frames = 0;; ++frames) {
    std::vector<uint8_t> planes;
    {
      std::unique_lock<std::mutex> hold(m_Lock);
      m_Changed.wait(hold, [&] { return m_Stop || m_Ready.size() < kAhead; });
      if (m_Stop) return;
      if (!m_Free.empty()) {
        planes = std::move(m_Free.back());
        m_Free.pop_back();
      }
    }
    std::string error;
    const FrameResult result =
        m_MaxFrames > 0 && frames >= m_MaxFrames ? FrameResult::End : m_Reader.ReadFrame(&planes, &error);
    {
      std::lock_guard<std::mutex> hold(m_Lock);
      if (result == FrameResult::Frame) {
        m_Ready.push_back(std::move(planes));
      } else {
        m_Finished = true;
        m_Last = result;
        m_Error = std::move(error);
      }
    }
    m_Changed.notify_all();
    if (result != FrameResult::Frame) return;
  }
}

FrameResult FrameReadAhead::ReadFrame(std::vector<uint8_t>* planes, std::string* error) {
  std::unique_lock<std::mutex> hold(m_Lock);
  m_Changed.wait(hold, [&] { return !m_Ready.empty() || m_Finished; });
  if (m_Ready.empty()) {
    if (m_Last == FrameResult::Error && error != nullptr) *error = m_Error;
    return m_Last;
  }
  if (!planes->empty()) m_Free.push_back(std::move(*planes));
  *planes = std::move(m_Ready.front());
  m_Ready.pop_front();
  hold.unlock();
  m_Changed.notify_all();
  return FrameResult::Frame;
}

}  // namespace SweHost

#include "StreamWriter.h"

#include <utility>

namespace SweHost {

StreamWriter::StreamWriter(std::FILE* out) : m_Out(out), m_Thread(&StreamWriter::Run, this) {}

StreamWriter::~StreamWriter() {
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Stop = true;
  }
  m_Changed.notify_all();
  m_Thread.join();
}

bool StreamWriter::Write(std::vector<uint8_t>* bytes) {
  {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Failed) return false;
    m_Queue.push_back(std::move(*bytes));
  }
  bytes->clear();
  m_Changed.notify_all();
  return true;
}

bool StreamWriter::Finish() {
  std::unique_lock<std::mutex> hold(m_Lock);
  m_Changed.wait(hold, [&] { return m_Failed || (m_Queue.empty() && !m_Writing); });
  return !m_Failed;
}

void StreamWriter::Run() {
  std::unique_lock<std::mutex> hold(m_Lock);
  for (;;) {
    m_Changed.wait(hold, [&] { return m_Stop || !m_Queue.empty(); });
    if (m_Queue.empty()) return;  // stopped with everything written
    std::vector<uint8_t> bytes = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_Writing = true;
    hold.unlock();
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), m_Out) == bytes.size();
    hold.lock();
    m_Writing = false;
    if (!written) {
      m_Failed = true;
      m_Queue.clear();
    }
    m_Changed.notify_all();
  }
}

}  // namespace SweHost

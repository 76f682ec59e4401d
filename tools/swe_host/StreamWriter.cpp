#include "StreamWriter.h"

#include <utility>

namespace SweHost {

StreamWriter::StreamWriter(std::FILE* out)
    : StreamWriter([out](const uint8_t* data, size_t size) { return std::fwrite(data, 1, size, out) == size; }) {}

StreamWriter::StreamWriter(Sink sink, size_t maxQueued)
    : m_Sink(std::move(sink)), m_MaxQueued(maxQueued > 0 ? maxQueued : 1), m_Thread(&StreamWriter::Run, this) {}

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
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Changed.wait(hold, [&] { return m_Failed || m_Queue.size() < m_MaxQueued; });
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

size_t StreamWriter::Queued() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_Queue.size();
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
    m_Changed.notify_all();  // room for a waiting Write
    const bool written = bytes.empty() || m_Sink(bytes.data(), bytes.size());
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

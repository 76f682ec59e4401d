/*
 * Queues stream buffers and passes them to a sink on a thread of its own, in the order they came.
 * Write, Finish and Run share one lock and one condition; after a failed sink call the queue is
 * emptied and Write and Finish return false.
 */
#include "StreamWriter.h"

#include <utility>

namespace SweHost {

StreamWriter::StreamWriter(std::FILE* out)
    : StreamWriter([out](const uint8_t* data, size_t size) { return std::fwrite(data, 1, size, out) == size; }) {}

// A limit of 0 becomes 1, since Write would otherwise wait forever.
StreamWriter::StreamWriter(Sink sink, size_t maxQueued)
    : m_Sink(std::move(sink)), m_MaxQueued(maxQueued > 0 ? maxQueued : 1), m_Thread(&StreamWriter::Run, this) {}

StreamWriter::~StreamWriter() {
  {
    std::lock_guard<SWE::LocalLock> hold(m_Lock);
    m_Stop = true;
  }
  m_Changed.NotifyAll();
  m_Thread.join();
}

bool StreamWriter::Write(std::vector<uint8_t>* bytes) {
  {
    std::unique_lock<SWE::LocalLock> hold(m_Lock);
    while (!m_Failed && m_Queue.size() >= m_MaxQueued) m_Changed.Wait(m_Lock);
    if (m_Failed) return false;
    m_Queue.push_back(std::move(*bytes));
  }
  bytes->clear();
  m_Changed.NotifyAll();
  return true;
}

// m_Writing covers the buffer that Run has taken off the queue but not finished writing.
bool StreamWriter::Finish() {
  std::unique_lock<SWE::LocalLock> hold(m_Lock);
  while (!m_Failed && (!m_Queue.empty() || m_Writing)) m_Changed.Wait(m_Lock);
  return !m_Failed;
}

size_t StreamWriter::Queued() {
  std::lock_guard<SWE::LocalLock> hold(m_Lock);
  return m_Queue.size();
}

void StreamWriter::Run() {
  std::unique_lock<SWE::LocalLock> hold(m_Lock);
  for (;;) {
    while (!m_Stop && m_Queue.empty()) m_Changed.Wait(m_Lock);
    if (m_Queue.empty()) return;  // stopped with everything written
    std::vector<uint8_t> bytes = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_Writing = true;
    // The sink runs without the lock, so Write can queue more meanwhile.
    hold.unlock();
    m_Changed.NotifyAll();  // room for a waiting Write
    const bool written = bytes.empty() || m_Sink(bytes.data(), bytes.size());
    hold.lock();
    m_Writing = false;
    if (!written) {
      m_Failed = true;
      m_Queue.clear();
    }
    m_Changed.NotifyAll();
  }
}

}  // namespace SweHost

#pragma once
// Writes the coded stream on a thread of its own, unit after unit in the
// order given, so that the coding thread does not wait for the file between
// two pictures (with slices, the gap in which the workers only finish the
// last picture's tail). At most a few units wait: a file slower than the
// coder holds the coder back instead of letting the queue grow.
#include "base/LocalWait.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace SweHost {

class StreamWriter {
 public:
  // Writes size bytes at data; false when they were not all written.
  using Sink = std::function<bool(const uint8_t* data, size_t size)>;
  static constexpr size_t kMaxQueued = 8;

  // Writes to out, which stays open until the object is destroyed.
  explicit StreamWriter(std::FILE* out);
  // Writes through sink, on the writer's thread; at most maxQueued units wait.
  explicit StreamWriter(Sink sink, size_t maxQueued = kMaxQueued);
  // Writes what is still queued, then ends the thread.
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Queues bytes (taken over) for the file, first waiting while the queue is
  // full; false once a write has failed.
  bool Write(std::vector<uint8_t>* bytes);
  // Waits until everything queued is written; false when a write failed.
  bool Finish();
  // Units waiting (not the one being written).
  size_t Queued();

 private:
  void Run();

  const Sink m_Sink;
  const size_t m_MaxQueued;
  // Process-local, as the reader's (see FrameReadAhead.h).
  SWE::LocalLock m_Lock;
  SWE::LocalCondition m_Changed;
  std::deque<std::vector<uint8_t>> m_Queue;  // not yet written
  bool m_Writing = false;                     // the thread holds a unit
  bool m_Failed = false;
  bool m_Stop = false;
  std::thread m_Thread;
};

}  // namespace SweHost

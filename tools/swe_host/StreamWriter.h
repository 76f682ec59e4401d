#pragma once
// Writes the coded stream on a thread of its own, unit after unit in the
// order given, so that the coding thread does not wait for the file between
// two pictures (with slices, the gap in which the workers only finish the
// last picture's tail).
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace SweHost {

class StreamWriter {
 public:
  // Writes to out, which stays open until the object is destroyed.
  explicit StreamWriter(std::FILE* out);
  // Writes what is still queued, then ends the thread.
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // Queues bytes (taken over) for the file; false once a write has failed.
  bool Write(std::vector<uint8_t>* bytes);
  // Waits until everything queued is written; false when a write failed.
  bool Finish();

 private:
  void Run();

  std::FILE* const m_Out;
  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::deque<std::vector<uint8_t>> m_Queue;  // not yet written
  bool m_Writing = false;                     // the thread holds a unit
  bool m_Failed = false;
  bool m_Stop = false;
  std::thread m_Thread;
};

}  // namespace SweHost

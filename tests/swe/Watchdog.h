/*
 * Runs a timer thread that waits for the destructor to set a flag, and ends the whole process with
 * status 3 if that takes too long.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the test program when a test hangs: a hang is a failure.
class Watchdog {
 public:
  explicit Watchdog(int seconds)
      : m_Thread([this, seconds] {
          std::unique_lock<std::mutex> lock(m_Mutex);
          if (!m_Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_bFinished; })) {
            std::fprintf(stderr, "watchdog: test hung\n");
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_bFinished = true;
    }
    m_Done.notify_all();
    m_Thread.join();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Done;
  bool m_bFinished = false;
  // Declared last, so the mutex, condition variable and flag exist before the thread uses them.
  std::thread m_Thread;
};

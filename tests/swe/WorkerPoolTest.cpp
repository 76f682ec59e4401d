/*
 * Checks worker threads, mutexes and events through return codes, results and thread ids. In the
 * batch test each task notes its thread and the batch it saw, and the notes are compared once
 * RunInBatches has returned. The single-worker tests take one worker from Start through a wake or
 * a task and Wait to RequestStop. A Watchdog limits the time of each test that starts threads.
 */
#include "Watchdog.h"
#include "base/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Records on which thread each task ran and in which batch.
struct Recorder {
  std::mutex lock;
  std::vector<std::thread::id> threadOf;
  std::vector<int> batchSeen;
  std::atomic<int> running{0};
  std::atomic<int> currentBatch{0};
  int32_t Record(unsigned task, unsigned batch) {
    ++running;
    std::lock_guard<std::mutex> guard(lock);
    threadOf[task] = std::this_thread::get_id();
    // The batch number moves on when a task of a later batch is built, so a task that runs only
    // after that stores 0.
    batchSeen[task] = currentBatch.load() == static_cast<int>(batch) ? 1 : 0;
    --running;
    return static_cast<int32_t>(task);
  }
};

}  // namespace

TEST(WorkerPool, BoundTasksRunOnTheirWorkersInBatches) {
  Watchdog watchdog(120);
  for (int32_t workers : {1, 3, 8}) {
    auto* pool = new Parallel::cWorkerThread[workers];
    ASSERT_NE(pool, nullptr);
    for (int32_t w = 0; w < workers; ++w) ASSERT_TRUE(pool[w].Start());
    std::vector<std::thread::id> firstThread(static_cast<size_t>(workers));
    for (int iteration = 0; iteration < 300; ++iteration) {
      Recorder recorder;
      const int tasks = 8;
      // Record writes by task index and does not grow the vectors, so they need their full size
      // before any task runs.
      recorder.threadOf.assign(tasks, std::thread::id());
      recorder.batchSeen.assign(tasks, 0);
      Parallel::RunInBatches(pool, workers, tasks, [&](int32_t k) {
        // A task of a new batch starts only after every task before it ended.
        recorder.currentBatch = k / workers;
        return SWE::NewObject<Parallel::cTask2<Recorder, unsigned, unsigned>>(
            &recorder, &Recorder::Record, static_cast<unsigned>(k), static_cast<unsigned>(k / workers));
      });
      for (int k = 0; k < tasks; ++k) {
        ASSERT_EQ(recorder.batchSeen[k], 1) << "task " << k;
        // Task k belongs to worker k % workers: with 3 workers, task 7 is in batch 7 / 3 = 2 and
        // on worker 1. The first id seen for a worker is kept over all 300 iterations, so a worker
        // has to stay on one thread.
        std::thread::id& expected = firstThread[static_cast<size_t>(k % workers)];
        if (expected == std::thread::id()) expected = recorder.threadOf[k];
        ASSERT_EQ(recorder.threadOf[k], expected) << "task " << k << " on the wrong worker";
        ASSERT_NE(recorder.threadOf[k], std::this_thread::get_id());
      }
    }
    for (int32_t w = 0; w < workers; ++w) EXPECT_TRUE(pool[w].RequestStop());
    delete[] pool;
  }
}

TEST(WorkerPool, IdleWakeRecordsZeroAndStopIsPrompt) {
  // Declared before the worker and so destroyed after it, which keeps the time limit running
  // through the worker's destructor.
  Watchdog watchdog(60);
  Parallel::cWorkerThread worker;
  EXPECT_EQ(worker.Result(), -1);
  ASSERT_TRUE(worker.Start());
  worker.WakeIdle();
  worker.Wait();
  EXPECT_EQ(worker.Result(), 0);
  EXPECT_TRUE(worker.RequestStop());
  EXPECT_EQ(worker.Result(), 1);
  EXPECT_TRUE(worker.RequestStop());  // already gone: returns at once
}

#ifdef _WIN32
// A task that reports the priority of the thread it runs on.
struct PriorityProbe {
  int32_t Read(int32_t, int32_t) { return GetThreadPriority(GetCurrentThread()); }
};

TEST(WorkerPool, WorkersRunAboveNormalPriority) {
  Watchdog watchdog(60);
  Parallel::cWorkerThread worker;
  ASSERT_TRUE(worker.Start());
  PriorityProbe probe;
  worker.Dispatch(SWE::NewObject<Parallel::cTask2<PriorityProbe, int32_t, int32_t>>(&probe, &PriorityProbe::Read, 0, 0));
  worker.Wait();
  EXPECT_EQ(worker.Result(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);  // the caller keeps its own
  EXPECT_TRUE(worker.RequestStop());
}
#endif

TEST(Sync, MutexAndEventCodes) {
  SWE::Mutex mutex;
  mutex.MarkUncreated();
  EXPECT_EQ(SWE::Mutex::Lock(&mutex), SWE::SWE_NOT_INITIALIZED);
  EXPECT_EQ(SWE::Mutex::Lock(nullptr), SWE::SWE_NULL_POINTER);
  // LockCreating has to succeed on the same mutex that Lock has just refused as uncreated.
  EXPECT_EQ(mutex.LockCreating(), SWE::SWE_OK);
  mutex.Unlock();
  SWE::SweEvent none(false, false);
  EXPECT_EQ(SWE::SetSweEvent(&none), SWE::SWE_NOT_INITIALIZED);
  EXPECT_EQ(SWE::SetSweEvent(nullptr), SWE::SWE_NULL_POINTER);
}

#include "Watchdog.h"
#include "base/ProgressSignal.h"
#include "base/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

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

// A token passed round a ring of threads through counters: every hop is a
// wait that may end in sleep, and every waiter must see what the thread
// before it wrote before advancing. The guard of the sleeps is longer than
// the watchdog's limit, so a wake-up that an advance failed to deliver
// shows as a hang.
TEST(ProgressSignal, RingOfWaitersSeesEveryAdvanceAndWhatPrecededIt) {
  Watchdog watchdog(120);
  constexpr int32_t kThreads = 4;
  constexpr uint32_t kSteps = 2000;
  Parallel::ProgressSignal signal(600000);
  std::atomic<uint32_t> counters[kThreads];
  for (auto& c : counters) c.store(0);
  std::vector<uint32_t> payload(static_cast<size_t>(kThreads) * (kSteps + 1), 0);  // plain memory
  auto at = [&](int32_t thread, uint32_t step) -> uint32_t& { return payload[static_cast<size_t>(thread) * (kSteps + 1) + step]; };
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const int32_t before = (t + kThreads - 1) % kThreads;
      for (uint32_t step = 1; step <= kSteps; ++step) {
        const uint32_t wanted = t == 0 ? step - 1 : step;
        signal.WaitUntil([&] { return counters[before].load() >= wanted; });
        at(t, step) = (t == 0 ? at(before, step - 1) : at(before, step)) + 1;
        signal.Advance(counters[t], step);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (uint32_t step = 1; step <= kSteps; ++step)
    for (int32_t t = 0; t < kThreads; ++t)
      ASSERT_EQ(at(t, step), (step - 1) * kThreads + static_cast<uint32_t>(t) + 1) << "thread " << t << " step " << step;
}

TEST(WorkerPool, IdleWakeRecordsZeroAndStopIsPrompt) {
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

TEST(Sync, MutexAndEventCodes) {
  SWE::Mutex mutex;
  mutex.MarkUncreated();
  EXPECT_EQ(SWE::Mutex::Lock(&mutex), SWE::SWE_NOT_INITIALIZED);
  EXPECT_EQ(SWE::Mutex::Lock(nullptr), SWE::SWE_NULL_POINTER);
  EXPECT_EQ(mutex.LockCreating(), SWE::SWE_OK);
  mutex.Unlock();
  SWE::SweEvent none(false, false);
  EXPECT_EQ(SWE::SetSweEvent(&none), SWE::SWE_NOT_INITIALIZED);
  EXPECT_EQ(SWE::SetSweEvent(nullptr), SWE::SWE_NULL_POINTER);
}

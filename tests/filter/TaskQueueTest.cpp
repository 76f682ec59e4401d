#include "TaskQueue.h"

#include <gtest/gtest.h>


#include <atomic>
#include <thread>
#include <vector>

#include "process_threads.h"
#include "watchdog.h"

namespace {

// A queue whose tasks record their order, can be held at a gate and return
// the result their command names (the command is an HRESULT here).
class ScriptedQueue : public CTaskQueue<WorkerParam> {
public:
    ScriptedQueue() : gate_(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {}
    ~ScriptedQueue() override {
        SetEvent(gate_);
        WorkerStop();
        CloseHandle(gate_);
    }
    HRESULT ProcessTask(WorkerParam* task) override {
        InterlockedIncrement(&entered_);
        WaitForSingleObject(gate_, INFINITE);
        processed.push_back(static_cast<int>(task->rtStart));
        return static_cast<HRESULT>(task->command);
    }
    void DiscardTask(WorkerParam* task) override { discarded.push_back(static_cast<int>(task->rtStart)); }

    void Hold() { ResetEvent(gate_); }
    void Open() { SetEvent(gate_); }
    // Takes and puts task `n`, which returns `result`.
    HRESULT Post(int n, HRESULT result = S_OK) {
        HRESULT hr = E_FAIL;
        WorkerParam* task = GetFreeTask(&hr);
        if (!task) return hr;
        task->rtStart = n;
        task->command = static_cast<LONG>(result);
        return PutTask(task);
    }
    // The free slots, counted without keeping any.
    LONG FreeSlots() {
        LONG n = 0;
        while (WaitForSingleObject(m_hFreeSlots, 0) == WAIT_OBJECT_0) ++n;
        if (n > 0) ReleaseSemaphore(m_hFreeSlots, n, nullptr);
        return n;
    }
    // Waits until the worker has begun `n` tasks.
    void WaitEntered(LONG n) {
        for (int i = 0; i < 10000 && entered_ < n; ++i) Sleep(1);
    }
    // Waits until the worker has processed `n` tasks.
    void WaitProcessed(size_t n) {
        for (int i = 0; i < 2000 && processed.size() < n; ++i) Sleep(1);
    }

    std::vector<int> processed;  // written by the worker, read once it is idle
    std::vector<int> discarded;

private:
    HANDLE gate_;
    volatile LONG entered_ = 0;
};

DWORD WINAPI PostSeventh(void* queue) {
    static_cast<ScriptedQueue*>(queue)->Post(7);
    return 0;
}

TEST(TaskQueue, TheProducerBlocksWhileCapacityTasksAreOutstanding) {
    testsupport::RunWithWatchdog("producer at capacity", 20000, [] {
        ScriptedQueue queue;
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        queue.Hold();
        for (int n = 1; n <= 6; ++n) ASSERT_EQ(queue.Post(n), S_OK);
        EXPECT_EQ(queue.FreeSlots(), 0);
        HANDLE producer = CreateThread(nullptr, 0, PostSeventh, &queue, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(producer, 200), static_cast<DWORD>(WAIT_TIMEOUT));
        queue.Open();
        EXPECT_EQ(WaitForSingleObject(producer, 10000), WAIT_OBJECT_0);
        CloseHandle(producer);
        queue.WaitAll();
        EXPECT_EQ(queue.processed, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    });
}

TEST(TaskQueue, AFailedTaskStopsTheWorkerAndDropsTheTasksBehindIt) {
    testsupport::RunWithWatchdog("failed task", 20000, [] {
        ScriptedQueue queue;
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        queue.Hold();
        ASSERT_EQ(queue.Post(1, E_ACCESSDENIED), S_OK);
        ASSERT_EQ(queue.Post(2), S_OK);
        ASSERT_EQ(queue.Post(3), S_OK);
        queue.Open();
        queue.WaitAll();
        HRESULT hr = S_OK;
        EXPECT_EQ(queue.GetFreeTask(&hr), nullptr);
        EXPECT_EQ(hr, E_ACCESSDENIED);
        // A put after the failure is refused with it; its task is dropped later.
        EXPECT_EQ(queue.PutTask(nullptr), E_POINTER);
        EXPECT_EQ(queue.processed, std::vector<int>{1});
        EXPECT_EQ(queue.discarded, (std::vector<int>{2, 3}));
        // The slots of the dropped tasks came back with the stop.
        EXPECT_EQ(queue.FreeSlots(), 6);
        // A new start clears the failure.
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        EXPECT_EQ(queue.Post(4), S_OK);
        queue.WaitAll();
        EXPECT_EQ(queue.processed, (std::vector<int>{1, 4}));
    });
}

TEST(TaskQueue, ASuccessCodeOtherThanSOkDoesNotStopTheWorker) {
    testsupport::RunWithWatchdog("S_FALSE task", 20000, [] {
        ScriptedQueue queue;
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        EXPECT_EQ(queue.Post(1, S_FALSE), S_OK);
        queue.WaitProcessed(1);
        EXPECT_EQ(queue.Post(2), S_OK);
        queue.WaitAll();
        EXPECT_EQ(queue.processed, (std::vector<int>{1, 2}));
    });
}

TEST(TaskQueue, StopRestartAndWait) {
    testsupport::RunWithWatchdog("stop and restart", 20000, [] {
        ScriptedQueue queue;
        HRESULT hr = S_OK;
        EXPECT_EQ(queue.GetFreeTask(&hr), nullptr);
        EXPECT_EQ(hr, E_UNEXPECTED);
        EXPECT_EQ(queue.WorkerStart(0), E_INVALIDARG);
        EXPECT_EQ(queue.GetFreeTask(&hr), nullptr);
        EXPECT_EQ(hr, E_UNEXPECTED);

        const int before = testsupport::ThreadsOfThisProcess();
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        EXPECT_EQ(queue.FreeSlots(), 6);
        EXPECT_EQ(testsupport::ThreadsOfThisProcess(), before + 1);

        // Waiting on an empty queue takes no slot.
        queue.WaitAll();
        EXPECT_EQ(queue.FreeSlots(), 6);
        // Waiting for held tasks gives their slots back at the end.
        queue.Hold();
        ASSERT_EQ(queue.Post(1), S_OK);
        ASSERT_EQ(queue.Post(2), S_OK);
        queue.Open();
        queue.WaitAll();
        EXPECT_EQ(queue.FreeSlots(), 6);

        // Tasks still queued at a stop are dropped and their slots given back.
        queue.Hold();
        ASSERT_EQ(queue.Post(3), S_OK);
        ASSERT_EQ(queue.Post(4), S_OK);
        queue.WaitEntered(3);  // the worker waits at the gate with task 3
        std::thread opener([&queue] {
            Sleep(100);
            queue.Open();
        });
        queue.WorkerStop();
        opener.join();
        EXPECT_EQ(queue.processed, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(queue.discarded, std::vector<int>{4});
        EXPECT_EQ(queue.FreeSlots(), 6);
        EXPECT_EQ(queue.GetFreeTask(&hr), nullptr);
        EXPECT_EQ(hr, E_UNEXPECTED);
        EXPECT_EQ(testsupport::ThreadsOfThisProcess(), before);
    });
}

TEST(TaskQueue, AStopRequestIsNeverLost) {
    testsupport::RunWithWatchdog("stop while the access section is held", 20000, [] {
        ScriptedQueue queue;
        ASSERT_EQ(queue.WorkerStart(6), S_OK);
        // Another thread holds the worker's access section for a while (as
        // CallWorker would): the stop must still reach the worker.
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            queue.m_AccessLock.Lock();
            holding = true;
            Sleep(200);
            queue.m_AccessLock.Unlock();
        });
        while (!holding) Sleep(1);
        queue.WorkerStop();
        EXPECT_FALSE(queue.ThreadExists());
        holder.join();
        HRESULT hr = S_OK;
        EXPECT_EQ(queue.GetFreeTask(&hr), nullptr);
        EXPECT_EQ(hr, E_UNEXPECTED);
    });
}

}  // namespace

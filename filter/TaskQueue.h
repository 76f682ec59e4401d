#pragma once
// A bounded queue of tasks between one producer thread and one worker thread.
// A semaphore counts the tasks the producer may still take, so it blocks when
// the worker is a whole queue behind. The first failure of a task stops the
// worker and is kept: every later producer call fails with it.

#include <windows.h>

#include "dshow/Thread.h"

// One task node: allocated on demand, reused through the free list, freed
// with the queue.
struct WorkerParam {
    void* pParam = nullptr;  // the engine frame's: the encoder's frame to code
    LONG command = 0;        // kTaskEncode; other commands are ignored
    LONGLONG rtStart = 0;    // 100 ns
    LONGLONG rtStop = 0;
    WorkerParam* pNext = nullptr;
};
const LONG kTaskEncode = 1;

template <class Task>
class CTaskQueue : public CAMThread {
public:
    // The one request of the worker thread.
    static const DWORD CMD_STOP = 1;

    CTaskQueue();
    // A derived class stops the worker in its own destructor.
    ~CTaskQueue() override;

    DWORD ThreadProc() override;
    // Runs on the worker, outside the queue's lock. A failure stops the worker
    // for good (until the next WorkerStart); a success code, S_FALSE
    // included, lets it go on.
    virtual HRESULT ProcessTask(Task* task) = 0;

    // Room for `capacity` outstanding tasks, and a new worker thread. A
    // failure leaves no worker running.
    HRESULT WorkerStart(LONG capacity);
    // Ends the worker (its stop request always arrives) and drops the tasks
    // it did not take; any thread may call it, more than once.
    void WorkerStop();
    // A free task, or null with the reason in *hr: E_UNEXPECTED without a
    // worker, the worker's failure once it stopped, E_OUTOFMEMORY. Blocks
    // while `capacity` tasks are outstanding.
    Task* GetFreeTask(HRESULT* hr);
    // Queues a task taken by GetFreeTask; returns the worker's failure when
    // it has stopped (the task is then dropped later), else S_OK.
    HRESULT PutTask(Task* task);
    // Returns once every queued task is finished.
    void WaitAll();

protected:
    // For each queued task dropped without being processed, under the queue's
    // lock: the derived class gives back what the task held. Takes no lock.
    virtual void DiscardTask(Task*) {}

    CCritSec m_csQueue;
    HANDLE m_hFreeSlots = nullptr;
    HANDLE m_hWorkEvent = nullptr;
    LONG m_nCapacity = 0;
    LONG m_nQueued = 0;  // put and not yet finished (the one being processed included)
    Task* m_pHead = nullptr;
    Task* m_pTail = nullptr;
    Task* m_pFree = nullptr;
    HRESULT m_hr = S_OK;  // S_OK, or why the worker stopped

private:
    // Under m_csQueue: the queued tasks go to the free list, discarded.
    void DropQueuedTasks();
    // Under m_csQueue: the slots of the tasks counted in m_nQueued come back.
    void ReleaseQueuedSlots();
};

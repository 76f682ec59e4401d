/*
 * Hands tasks from a producer to a worker thread through a linked list, with a semaphore limiting
 * how many are outstanding. GetFreeTask takes a slot and a node, PutTask links the node and wakes
 * the worker, and ThreadProc processes it, recycles the node and returns the slot. The lists,
 * m_nQueued and m_hr are shared under m_csQueue, but waits on the semaphore happen outside it.
 * WorkerStart must succeed before tasks can be taken.
 */
#include "TaskQueue.h"

#include <vfwmsgs.h>

#include <new>

#include "MediaTypeUtilities.h"
#include "Trace.h"

template <class Task>
CTaskQueue<Task>::CTaskQueue() = default;

// By now the derived part is gone, so DiscardTask would resolve to the empty base version here;
// that is why a derived class must stop the worker itself.
template <class Task>
CTaskQueue<Task>::~CTaskQueue() {
    WorkerStop();
    CAutoLock lock(&m_csQueue);
    DropQueuedTasks();
    while (m_pFree) {
        Task* task = m_pFree;
        m_pFree = task->pNext;
        delete task;
    }
    if (m_hFreeSlots) CloseHandle(m_hFreeSlots);
    if (m_hWorkEvent) CloseHandle(m_hWorkEvent);
}

// Leaves m_nQueued alone: callers either zero it or follow with ReleaseQueuedSlots.
template <class Task>
void CTaskQueue<Task>::DropQueuedTasks() {
    while (m_pHead) {
        Task* task = m_pHead;
        m_pHead = task->pNext;
        DiscardTask(task);
        task->pNext = m_pFree;
        m_pFree = task;
    }
    m_pTail = nullptr;
}

template <class Task>
void CTaskQueue<Task>::ReleaseQueuedSlots() {
    if (m_nQueued > 0 && m_hFreeSlots) ReleaseSemaphore(m_hFreeSlots, m_nQueued, nullptr);
    // Zeroing the count keeps ThreadProc from returning the slot of a task in progress a second
    // time.
    m_nQueued = 0;
}

template <class Task>
HRESULT CTaskQueue<Task>::WorkerStart(LONG capacity) {
    WorkerStop();
    {
        CAutoLock lock(&m_csQueue);
        DropQueuedTasks();
        m_nQueued = 0;
        m_hr = S_OK;
    }
    Trace("\nWorkerStart: m_hr = S_OK");
    if (capacity < 1) return E_INVALIDARG;
    if (m_nCapacity != capacity || !m_hFreeSlots) {
        if (m_hFreeSlots) CloseHandle(m_hFreeSlots);
        m_hFreeSlots = CreateSemaphoreW(nullptr, capacity, capacity, nullptr);
        m_nCapacity = m_hFreeSlots ? capacity : 0;
        if (!m_hFreeSlots) {
            const HRESULT hr = HResultFromLastError();
            return FAILED(hr) ? hr : E_FAIL;
        }
    } else {
        // Back to `capacity` free slots; a failing first release means the
        // semaphore is full already.
        LONG previous = 0;
        // With capacity 4 and 2 slots free, the first release reports 2 and the second adds 4 - 2
        // - 1 = 1, making 4.
        if (ReleaseSemaphore(m_hFreeSlots, 1, &previous) && capacity - previous - 1 > 0)
            ReleaseSemaphore(m_hFreeSlots, capacity - previous - 1, nullptr);
    }
    if (!m_hWorkEvent) {
        // Auto-reset: a signal set before the worker waits is kept until that wait consumes it.
        m_hWorkEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_hWorkEvent) {
            const HRESULT hr = HResultFromLastError();
            return FAILED(hr) ? hr : E_FAIL;
        }
    } else {
        ResetEvent(m_hWorkEvent);
    }
    return Create() ? S_OK : E_UNEXPECTED;
}

template <class Task>
void CTaskQueue<Task>::WorkerStop() {
    // PostRequest drops a request while another thread holds the access
    // section: try again until it is posted or the thread is gone.
    while (ThreadExists() && !PostRequest(CMD_STOP)) Sleep(1);
    if (HANDLE thread = TakeThreadHandle()) {
        // The worker may stop itself, and waiting for its own end would never return.
        if (GetCurrentThreadId() != ThreadId()) WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CAutoLock lock(&m_csQueue);
    DropQueuedTasks();
    ReleaseQueuedSlots();
}

template <class Task>
Task* CTaskQueue<Task>::GetFreeTask(HRESULT* hr) {
    HRESULT ignored = S_OK;
    if (!hr) hr = &ignored;
    if (!ThreadExists() || !m_hFreeSlots) {
        *hr = E_UNEXPECTED;
        return nullptr;
    }
    // Waits without the lock, because the worker needs it to finish a task and free a slot.
    WaitForSingleObject(m_hFreeSlots, INFINITE);
    CAutoLock lock(&m_csQueue);
    if (m_hr != S_OK) {
        *hr = m_hr;
        // The slot goes back so that another blocked caller also wakes and sees the failure.
        ReleaseSemaphore(m_hFreeSlots, 1, nullptr);
        return nullptr;
    }
    Task* task = m_pFree;
    if (task) {
        m_pFree = task->pNext;
    } else {
        task = new (std::nothrow) Task();
        if (!task) {
            *hr = E_OUTOFMEMORY;
            ReleaseSemaphore(m_hFreeSlots, 1, nullptr);
            return nullptr;
        }
    }
    task->pNext = nullptr;
    *hr = S_OK;
    return task;
}

template <class Task>
HRESULT CTaskQueue<Task>::PutTask(Task* task) {
    if (!task) return E_POINTER;
    CAutoLock lock(&m_csQueue);
    task->pNext = nullptr;
    if (m_pTail)
        m_pTail->pNext = task;
    else
        m_pHead = task;
    m_pTail = task;
    ++m_nQueued;
    if (m_hWorkEvent) SetEvent(m_hWorkEvent);
    // The task is linked even when this reports a failure, so the caller must not touch or queue
    // it again.
    return m_hr;
}

template <class Task>
void CTaskQueue<Task>::WaitAll() {
    if (!ThreadExists() || !m_hFreeSlots) return;
    // With capacity 4 and 2 tasks queued, the loop first takes the 2 free slots, then blocks until
    // tasks finish.
    LONG taken = 0;
    for (;;) {
        {
            CAutoLock lock(&m_csQueue);
            if (m_nQueued == 0) break;
        }
        // Each finished task gives back one slot, which this wait takes.
        WaitForSingleObject(m_hFreeSlots, INFINITE);
        ++taken;
    }
    // The slots taken here go back, so that a producer that comes after the
    // wait does not block on them.
    if (taken > 0) ReleaseSemaphore(m_hFreeSlots, taken, nullptr);
}

template <class Task>
DWORD CTaskQueue<Task>::ThreadProc() {
    HRESULT result = S_OK;
    for (;;) {
        DWORD request = 0;
        // Requests are checked before each task, so a stop overtakes whatever is still queued.
        if (CheckRequest(&request, 0)) {
            Reply(0);
            if (request == CMD_STOP) {
                Trace("\n   ThreadProc: received CMD_STOP");
                result = S_OK;
                break;
            }
            Trace("\n   ThreadProc: received command %d", static_cast<int>(request));
            continue;
        }
        Task* task = nullptr;
        bool stopped = false;
        {
            CAutoLock lock(&m_csQueue);
            if (m_hr != S_OK) {
                result = m_hr;
                stopped = true;
            } else if ((task = m_pHead) != nullptr) {
                m_pHead = task->pNext;
                if (!m_pHead) m_pTail = nullptr;
            }
        }
        if (stopped) break;
        if (!task) {
            HANDLE handles[2] = {GetRequestHandle(), m_hWorkEvent};
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            continue;
        }
        const HRESULT hr = ProcessTask(task);
        bool finished = false;
        {
            CAutoLock lock(&m_csQueue);
            task->pNext = m_pFree;
            m_pFree = task;
            // WorkerStop on this thread may have given the slot back already.
            if (m_nQueued > 0) {
                --m_nQueued;
                finished = true;
            }
            // Recorded before the slot is released, so a producer woken by that slot finds the
            // failure.
            if (FAILED(hr)) m_hr = hr;
        }
        if (finished) ReleaseSemaphore(m_hFreeSlots, 1, nullptr);
        if (FAILED(hr)) {
            result = hr;
            break;
        }
    }
    CAutoLock lock(&m_csQueue);
    DropQueuedTasks();
    ReleaseQueuedSlots();
    if (m_hr == S_OK) {
        // Set under the same lock as the slot release: a producer woken by it must get an error,
        // not a task nobody would process.
        m_hr = VFW_E_STATE_CHANGED;
        Trace("\nThreadProc: m_hr = VFW_E_STATE_CHANGED");
    }
    return static_cast<DWORD>(result);
}

// The member definitions live in this source file, so another task type needs its own
// instantiation here.
template class CTaskQueue<WorkerParam>;

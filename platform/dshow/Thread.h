#pragma once
// One worker thread with one pending request and a reply. Beyond the classic
// request/reply, a request can be posted without waiting, the worker can look
// for a request with a time-out, reading a request consumes it, and the thread
// can be closed without waiting (also from the worker itself).
// The destructor waits for the thread, but by then the derived part is gone:
// a derived class ends its thread before its own destructor finishes.
#include <windows.h>

#include "CritSec.h"

class CAMThread {
 public:
  // The worker's body; the first virtual operation of the class.
  virtual DWORD ThreadProc() = 0;

  explicit CAMThread(HRESULT* phr = nullptr);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // TRUE when a new thread was started; FALSE when one exists or creation failed.
  BOOL Create();
  static DWORD WINAPI InitialThreadProc(LPVOID parameter);

  // Sends a request and waits for the reply; E_FAIL without a thread.
  DWORD CallWorker(DWORD request);
  // Sends a request without waiting and without blocking on the access
  // section. Returns FALSE when the request was dropped (access section busy
  // or no thread), so that a caller whose request must arrive can try again.
  BOOL PostRequest(DWORD request);

  // Worker side.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* request, DWORD timeoutMs = 0);
  void Reply(DWORD reply);

  // Forgets the thread without waiting for it; safe on the worker itself.
  // Then nobody waits for the thread: a worker that closes itself and then
  // replies still runs (Reply leaves its lock) when CallWorker returns, so
  // the caller must not free the object on that reply.
  void Close();
  // Takes the thread handle, leaving none (so that only one caller gets it);
  // the caller may wait for the thread and must close the handle.
  HANDLE TakeThreadHandle();

  BOOL ThreadExists() const { return m_hThread != nullptr; }
  DWORD ThreadId() const { return m_dwThreadId; }
  // Signalled while a request is pending; a worker may wait on it with other handles.
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

 private:
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  HANDLE m_EventSend = nullptr;      // manual reset
  HANDLE m_EventComplete = nullptr;  // auto reset
  HANDLE volatile m_hThread = nullptr;
  DWORD volatile m_dwThreadId = 0;
  CCritSec m_ReplyLock;  // makes Reply's two event changes one step for CallWorker

 public:
  CCritSec m_AccessLock;  // serialises Create, CallWorker and PostRequest
  CCritSec m_WorkerLock;  // for the derived class
};

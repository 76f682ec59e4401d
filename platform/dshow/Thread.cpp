#include "Thread.h"

#include <objbase.h>

namespace {

HANDLE TakeHandle(HANDLE volatile* slot) {
  return reinterpret_cast<HANDLE>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(slot), nullptr));
}

}  // namespace

CAMThread::CAMThread(HRESULT* phr) {
  m_EventSend = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_EventComplete = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if ((!m_EventSend || !m_EventComplete) && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CAMThread::~CAMThread() {
  HANDLE thread = TakeHandle(&m_hThread);
  if (thread) {
    // A worker may destroy its own object: it must not wait for itself.
    if (GetCurrentThreadId() != m_dwThreadId) WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  if (m_EventSend) CloseHandle(m_EventSend);
  if (m_EventComplete) CloseHandle(m_EventComplete);
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (m_hThread) return FALSE;
  ResetEvent(m_EventSend);
  // The handle and id are in place before the thread runs: a worker that
  // closes itself at once must find them, or they would outlive its Close.
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &CAMThread::InitialThreadProc, this, CREATE_SUSPENDED, &id);
  if (!thread) return FALSE;
  m_dwThreadId = id;
  m_hThread = thread;
  if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
    // A thread that never runs must not be waited for.
    TerminateThread(thread, 0);
    m_hThread = nullptr;
    m_dwThreadId = 0;
    CloseHandle(thread);
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID parameter) {
  auto* self = static_cast<CAMThread*>(parameter);
  using CoInitializeExFunction = HRESULT(WINAPI*)(LPVOID, DWORD);
  using CoUninitializeFunction = void(WINAPI*)();
  HRESULT hrCom = E_FAIL;
  HMODULE ole32 = GetModuleHandleW(L"ole32.dll");
  CoUninitializeFunction uninitialize = nullptr;
  if (ole32) {
    auto initialize = reinterpret_cast<CoInitializeExFunction>(
        reinterpret_cast<void*>(GetProcAddress(ole32, "CoInitializeEx")));
    uninitialize = reinterpret_cast<CoUninitializeFunction>(
        reinterpret_cast<void*>(GetProcAddress(ole32, "CoUninitialize")));
    if (initialize) hrCom = initialize(nullptr, COINIT_DISABLE_OLE1DDE);
  }
  DWORD result = self->ThreadProc();
  if (SUCCEEDED(hrCom) && uninitialize) uninitialize();
  return result;
}

DWORD CAMThread::CallWorker(DWORD request) {
  CAutoLock lock(&m_AccessLock);
  if (!m_hThread) return static_cast<DWORD>(E_FAIL);
  bool postedPending;
  {
    // Reply resets the send event and sets the completion event in one step
    // under this section: seen in between, a reply to a posted request would
    // be taken for the reply to this call.
    CAutoLock replyLock(&m_ReplyLock);
    postedPending = WaitForSingleObject(m_EventSend, 0) == WAIT_OBJECT_0;
    // Otherwise drop a stale reply to a posted request.
    if (!postedPending) ResetEvent(m_EventComplete);
  }
  // A posted request is still pending: its reply comes first.
  if (postedPending) WaitForSingleObject(m_EventComplete, INFINITE);
  if (!m_hThread) return static_cast<DWORD>(E_FAIL);
  m_dwParam = request;
  SetEvent(m_EventSend);
  WaitForSingleObject(m_EventComplete, INFINITE);
  return m_dwReturnVal;
}

BOOL CAMThread::PostRequest(DWORD request) {
  if (!m_AccessLock.TryLock()) return FALSE;
  BOOL posted = FALSE;
  if (m_hThread) {
    m_dwParam = request;
    SetEvent(m_EventSend);
    posted = TRUE;
  }
  m_AccessLock.Unlock();
  return posted;
}

DWORD CAMThread::GetRequest() {
  WaitForSingleObject(m_EventSend, INFINITE);
  DWORD request = m_dwParam;
  ResetEvent(m_EventSend);
  return request;
}

BOOL CAMThread::CheckRequest(DWORD* request, DWORD timeoutMs) {
  if (WaitForSingleObject(m_EventSend, timeoutMs) != WAIT_OBJECT_0) return FALSE;
  if (request) *request = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD reply) {
  CAutoLock replyLock(&m_ReplyLock);
  m_dwReturnVal = reply;
  ResetEvent(m_EventSend);
  SetEvent(m_EventComplete);
}

void CAMThread::Close() {
  HANDLE thread = TakeHandle(&m_hThread);
  if (thread) {
    CloseHandle(thread);
    m_dwThreadId = 0;
  }
}

HANDLE CAMThread::TakeThreadHandle() { return TakeHandle(&m_hThread); }

#include "base/WorkerThread.h"

#include "base/SweMemory.h"

#include <system_error>

#ifdef _WIN32
#include <pthread.h>
#include <windows.h>
#endif

namespace Parallel {

namespace {

// The thread library takes a thread-local slot for each loaded copy of this
// code once its first thread runs, and never gives it back. A host that loads
// and unloads the module around every stream would lose a slot per stream and
// abort after about a thousand, so the module stays loaded once it has run
// threads.
void KeepModuleLoaded() {
#ifdef _WIN32
  static const bool pinned = [] {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              reinterpret_cast<LPCWSTR>(&KeepModuleLoaded), &module) != FALSE;
  }();
  (void)pinned;
#endif
}

// The slice workers run above the host's normal-priority threads (a graph's
// source, renderer and streaming threads): a picture waits for its slowest
// slice, so a worker that loses its processor to one of them holds up the
// whole picture.
void RaisePriority(std::thread& thread) {
#ifdef _WIN32
  SetThreadPriority(static_cast<HANDLE>(pthread_gethandle(thread.native_handle())), THREAD_PRIORITY_HIGHEST);
#else
  (void)thread;
#endif
}

}  // namespace

cWorkerThread::cWorkerThread() = default;

cWorkerThread::~cWorkerThread() {
  if (m_Thread.joinable()) m_Thread.join();
  SWE::DeleteObject(m_pTask);
}

bool cWorkerThread::Start() {
  if (m_Thread.joinable()) return true;
  try {
    m_ExitEvent.Reset();  // the thread sets it again when it leaves
    KeepModuleLoaded();
    m_Thread = std::thread([this] { Run(); });
    RaisePriority(m_Thread);
  } catch (const std::system_error&) {
    m_ExitEvent.Set();
    return false;
  }
  return true;
}

int32_t cWorkerThread::Run() {
  for (bool leave = false; !leave;) {
    m_StartEvent.Wait();
    if (m_State == 1) {
      m_Result = m_pTask != nullptr ? m_pTask->Execute() : 0;
    } else {
      leave = m_State == 2;
      m_Result = leave ? 1 : 0;
    }
    m_StartEvent.Reset();
    m_DoneEvent.Set();
  }
  m_ExitEvent.Set();
  return 1;
}

void cWorkerThread::Dispatch(iTaskBase* task) {
  SWE::DeleteObject(m_pTask);
  m_pTask = task;
  if (!m_Thread.joinable()) return;
  std::lock_guard<std::mutex> lock(m_Lock);
  m_State = 1;
  m_DoneEvent.Reset();
  m_StartEvent.Set();
}

void cWorkerThread::WakeIdle() {
  if (!m_Thread.joinable()) return;
  std::lock_guard<std::mutex> lock(m_Lock);
  m_State = 0;
  m_DoneEvent.Reset();
  m_StartEvent.Set();
}

void cWorkerThread::Wait() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_DoneEvent.Wait();
}

bool cWorkerThread::RequestStop() {
  if (!m_Thread.joinable()) return true;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_State = 2;
    m_DoneEvent.Reset();
    m_StartEvent.Set();
  }
  return m_ExitEvent.WaitFor(kStopWaitMilliseconds);
}

}  // namespace Parallel

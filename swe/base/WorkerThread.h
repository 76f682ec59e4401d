#pragma once
#include "base/Sync.h"
#include "base/SweMemory.h"
#include "base/StackEntry.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <tuple>

namespace Parallel {

class iTaskBase {
 public:
  virtual ~iTaskBase() = default;
  virtual int32_t Execute() = 0;
};

// Binds a member function of an object to its arguments.
template <typename Object, typename... Args>
class cTask : public iTaskBase {
 public:
  using Member = int32_t (Object::*)(Args...);
  cTask(Object* object, Member member, Args... args) : m_pObject(object), m_Member(member), m_Args(args...) {}
  int32_t Execute() override {
    return std::apply([this](Args... args) { return (m_pObject->*m_Member)(args...); }, m_Args);
  }

 private:
  Object* m_pObject;
  Member m_Member;
  std::tuple<Args...> m_Args;
};

template <typename Object, typename A, typename B>
using cTask2 = cTask<Object, A, B>;
template <typename Object, typename A, typename B, typename C>
using cTask3 = cTask<Object, A, B, C>;
template <typename Object, typename A, typename B, typename C, typename D>
using cTask4 = cTask<Object, A, B, C, D>;

// One worker thread running one task at a time, driven by the engine thread.
class cWorkerThread {
 public:
  static constexpr int kStopWaitMilliseconds = 10000;

  cWorkerThread();
  // Joins the thread; the owner asks it to stop first.
  virtual ~cWorkerThread();
  static void* operator new[](size_t bytes) noexcept { return SWE::HeapAlloc(bytes); }
  static void operator delete[](void* block) { SWE::HeapFree(block); }
  cWorkerThread(const cWorkerThread&) = delete;
  cWorkerThread& operator=(const cWorkerThread&) = delete;

  // Creates the thread when there is none; false when it cannot be made.
  bool Start();
  bool HasThread() const { return m_Thread.joinable(); }
  // Takes ownership of the task (the previous one is freed) and wakes the thread.
  void Dispatch(iTaskBase* task);
  // Waits until the current task is done.
  void Wait();
  // Asks the thread to leave; false when it did not within the time limit.
  bool RequestStop();
  int32_t Result() const { return m_Result; }
  // Wakes the thread with nothing to do (records result 0).
  void WakeIdle();

 private:
  // The thread's start: the system promises it no stack alignment.
  STACK_ENTRY int32_t Run();

  std::mutex m_Lock;           // engine thread only: state hand-over and waits
  SWE::SweEvent m_StartEvent{false};
  SWE::SweEvent m_DoneEvent{true};
  SWE::SweEvent m_ExitEvent{true};
  int32_t m_State = 0;         // 0 idle, 1 run the task, 2 leave
  int32_t m_Result = -1;
  iTaskBase* m_pTask = nullptr;
  std::thread m_Thread;
};

// Task k runs on worker k mod count, in batches of count tasks; the caller
// waits for every worker between batches and after the last.
template <typename MakeTask>
void RunInBatches(cWorkerThread* workers, int32_t count, int32_t tasks, MakeTask makeTask) {
  for (int32_t k = 0; k < tasks; ++k) {
    if (k > 0 && k % count == 0)
      for (int32_t w = 0; w < count; ++w) workers[w].Wait();
    workers[k % count].Dispatch(makeTask(k));
  }
  for (int32_t w = 0; w < count && w < tasks; ++w) workers[w].Wait();
}

}  // namespace Parallel

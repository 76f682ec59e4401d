#pragma once
#include "base/Sync.h"
#include "base/SweMemory.h"

#include <cstdint>
#include <mutex>
#include <thread>

namespace Parallel {

class iTaskBase {
 public:
  virtual ~iTaskBase() = default;
  virtual int32_t Execute() = 0;
};

// Binds a member function of an object to two arguments.
template <typename Object, typename A, typename B>
class cTask2 : public iTaskBase {
 public:
  using Member = int32_t (Object::*)(A, B);
  cTask2(Object* object, Member member, A a, B b) : m_pObject(object), m_Member(member), m_A(a), m_B(b) {}
  int32_t Execute() override { return (m_pObject->*m_Member)(m_A, m_B); }

 private:
  Object* m_pObject;
  Member m_Member;
  A m_A;
  B m_B;
};

// Binds a member function of an object to four arguments.
template <typename Object, typename A, typename B, typename C, typename D>
class cTask4 : public iTaskBase {
 public:
  using Member = int32_t (Object::*)(A, B, C, D);
  cTask4(Object* object, Member member, A a, B b, C c, D d)
      : m_pObject(object), m_Member(member), m_A(a), m_B(b), m_C(c), m_D(d) {}
  int32_t Execute() override { return (m_pObject->*m_Member)(m_A, m_B, m_C, m_D); }

 private:
  Object* m_pObject;
  Member m_Member;
  A m_A;
  B m_B;
  C m_C;
  D m_D;
};

// Binds a member function of an object to three arguments.
template <typename Object, typename A, typename B, typename C>
class cTask3 : public iTaskBase {
 public:
  using Member = int32_t (Object::*)(A, B, C);
  cTask3(Object* object, Member member, A a, B b, C c) : m_pObject(object), m_Member(member), m_A(a), m_B(b), m_C(c) {}
  int32_t Execute() override { return (m_pObject->*m_Member)(m_A, m_B, m_C); }

 private:
  Object* m_pObject;
  Member m_Member;
  A m_A;
  B m_B;
  C m_C;
};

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
  int32_t Run();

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

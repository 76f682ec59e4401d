#include <gtest/gtest.h>

#include <atomic>

#include "dshow/Thread.h"
#include "watchdog.h"

namespace {

// Answers each request r with 10 x r; request 0 ends the thread. The gate,
// when closed, holds the worker before it looks at a request.
class EchoWorker : public CAMThread {
 public:
  EchoWorker() : gate_(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
                 replied_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~EchoWorker() override {
    SetEvent(gate_);
    if (ThreadExists()) CallWorker(0);
    CloseHandle(gate_);
    CloseHandle(replied_);
  }
  DWORD ThreadProc() override {
    for (;;) {
      WaitForSingleObject(gate_, INFINITE);
      DWORD request = 0;
      CheckRequest(&request, INFINITE);
      Reply(request * 10);
      SetEvent(replied_);
      if (request == 0) return 0;
    }
  }
  HANDLE gate_;
  HANDLE replied_;
};

bool RequestPending(const CAMThread& thread) {
  return WaitForSingleObject(thread.GetRequestHandle(), 0) == WAIT_OBJECT_0;
}

TEST(WorkerThread, CallWorkerGetsTheReply) {
  testsupport::RunWithWatchdog("CallWorkerGetsTheReply", 30000, [&] {
    EchoWorker worker;
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), worker.CallWorker(3)) << "no thread yet";
    ASSERT_TRUE(worker.Create());
    EXPECT_FALSE(worker.Create()) << "one thread at a time";
    EXPECT_EQ(30u, worker.CallWorker(3));
    EXPECT_EQ(70u, worker.CallWorker(7));
    EXPECT_NE(0u, worker.ThreadId());
  });
}

TEST(WorkerThread, PostRequestWithoutThreadIsDropped) {
  EchoWorker worker;
  EXPECT_FALSE(worker.PostRequest(5));
  EXPECT_FALSE(RequestPending(worker));
}

DWORD WINAPI HoldAccessSection(LPVOID parameter) {
  auto* worker = static_cast<EchoWorker*>(parameter);
  CAutoLock lock(&worker->m_AccessLock);
  SetEvent(worker->replied_);
  WaitForSingleObject(worker->gate_, INFINITE);
  return 0;
}

TEST(WorkerThread, PostRequestNeverWaitsForTheAccessSection) {
  testsupport::RunWithWatchdog("PostRequestNeverWaitsForTheAccessSection", 30000, [&] {
    EchoWorker worker;
    ResetEvent(worker.gate_);  // the worker waits, and so does the holder below
    ASSERT_TRUE(worker.Create());
    HANDLE holder = CreateThread(nullptr, 0, &HoldAccessSection, &worker, 0, nullptr);
    WaitForSingleObject(worker.replied_, INFINITE);
    EXPECT_FALSE(worker.PostRequest(5)) << "dropped while another thread holds the section";
    EXPECT_FALSE(RequestPending(worker));
    SetEvent(worker.gate_);
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
    EXPECT_EQ(40u, worker.CallWorker(4));
  });
}

TEST(WorkerThread, CheckRequestLooksWithoutConsuming) {
  testsupport::RunWithWatchdog("CheckRequestLooksWithoutConsuming", 30000, [&] {
    // A worker that only waits to be let go: the test plays the worker's side.
    struct Idle : CAMThread {
      HANDLE letGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      DWORD ThreadProc() override {
        WaitForSingleObject(letGo, INFINITE);
        SetEvent(done);
        return 0;
      }
    } idle;
    DWORD request = 123;
    EXPECT_FALSE(idle.CheckRequest(&request, 0));
    EXPECT_EQ(123u, request);
    ASSERT_TRUE(idle.Create());
    EXPECT_TRUE(idle.PostRequest(9));
    for (int i = 0; i < 3; ++i) {
      request = 0;
      EXPECT_TRUE(idle.CheckRequest(&request, 0));
      EXPECT_EQ(9u, request);
    }
    EXPECT_TRUE(idle.CheckRequest(nullptr, 0));
    EXPECT_EQ(9u, idle.GetRequest()) << "reading consumes";
    EXPECT_FALSE(idle.CheckRequest(&request, 0));
    // The thread must be done with the object before the object goes.
    SetEvent(idle.letGo);
    WaitForSingleObject(idle.done, INFINITE);
    CloseHandle(idle.letGo);
    CloseHandle(idle.done);
  });
}

struct WorkerCall {
  EchoWorker* worker;
  DWORD request;
  DWORD reply;
};

DWORD WINAPI CallWorkerOnAnotherThread(LPVOID parameter) {
  auto* call = static_cast<WorkerCall*>(parameter);
  call->reply = call->worker->CallWorker(call->request);
  return 0;
}

TEST(WorkerThread, CallWorkerAfterPostedRequestSeesOnlyItsOwnReply) {
  testsupport::RunWithWatchdog("CallWorkerAfterPostedRequestSeesOnlyItsOwnReply", 30000, [&] {
    struct Case {
      const char* name;
      bool answeredBeforeCall;
    };
    // The posted reply races with the call: many rounds give the race its chances.
    for (int round = 0; round < 50; ++round) {
      for (const Case& c : {Case{"posted request already answered", true},
                            Case{"posted request still pending", false}}) {
        EchoWorker worker;
        // Close the gate before the thread starts, or it may already wait for
        // the request and take it at once.
        if (!c.answeredBeforeCall) ResetEvent(worker.gate_);
        ASSERT_TRUE(worker.Create());
        ASSERT_TRUE(worker.PostRequest(1)) << c.name;
        if (c.answeredBeforeCall) {
          WaitForSingleObject(worker.replied_, INFINITE);
          EXPECT_EQ(20u, worker.CallWorker(2)) << c.name;
        } else {
          WorkerCall call{&worker, 2, 0};
          HANDLE caller = CreateThread(nullptr, 0, &CallWorkerOnAnotherThread, &call, 0, nullptr);
          EXPECT_TRUE(RequestPending(worker));
          SetEvent(worker.gate_);
          WaitForSingleObject(caller, INFINITE);
          CloseHandle(caller);
          EXPECT_EQ(20u, call.reply) << c.name << ", round " << round;
        }
      }
    }
  });
}

TEST(WorkerThread, CloseOnTheWorkerReturnsAtOnce) {
  testsupport::RunWithWatchdog("CloseOnTheWorkerReturnsAtOnce", 30000, [&] {
    struct SelfClosing : CAMThread {
      HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      std::atomic<DWORD> idBeforeClose{0};
      std::atomic<DWORD> ownId{0};
      std::atomic<bool> existedBeforeClose{false};
      ~SelfClosing() override {
        CloseHandle(closed);
        CloseHandle(finish);
        CloseHandle(finished);
      }
      DWORD ThreadProc() override {
        idBeforeClose = ThreadId();
        ownId = GetCurrentThreadId();
        existedBeforeClose = ThreadExists() != FALSE;
        Close();
        SetEvent(closed);
        WaitForSingleObject(finish, INFINITE);
        SetEvent(finished);
        return 0;
      }
    };
    // A worker that closes itself as soon as it runs may run before Create
    // has returned: many rounds give that its chances.
    for (int round = 0; round < 200; ++round) {
      SelfClosing worker;
      ASSERT_TRUE(worker.Create());
      WaitForSingleObject(worker.closed, INFINITE);
      EXPECT_TRUE(worker.existedBeforeClose.load()) << "round " << round;
      EXPECT_NE(0u, worker.idBeforeClose.load()) << "round " << round;
      EXPECT_EQ(worker.ownId.load(), worker.idBeforeClose.load()) << "round " << round;
      EXPECT_FALSE(worker.ThreadExists()) << "round " << round;
      EXPECT_EQ(0u, worker.ThreadId()) << "round " << round;
      SetEvent(worker.finish);
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.finished, INFINITE)) << "the thread runs to its end";
      if (HasFailure()) break;
    }
  });
}

TEST(WorkerThread, WorkerMayDestroyItsOwnObject) {
  testsupport::RunWithWatchdog("WorkerMayDestroyItsOwnObject", 30000, [&] {
    struct SelfDeleting : CAMThread {
      HANDLE deleted;
      explicit SelfDeleting(HANDLE event) : deleted(event) {}
      DWORD ThreadProc() override {
        HANDLE event = deleted;
        CheckRequest(nullptr, INFINITE);
        delete this;
        SetEvent(event);
        return 0;
      }
    };
    HANDLE deleted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* worker = new SelfDeleting(deleted);
    ASSERT_TRUE(worker->Create());
    ASSERT_TRUE(worker->PostRequest(1));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(deleted, INFINITE));
    CloseHandle(deleted);
  });
}

}  // namespace

/*
 * Drives a reentrant shared/exclusive lock through scripted interleavings, a check of its holder
 * table, its scope guards and a random stress run. In the scripted tests each ScriptThread waits
 * on an event for a command, runs one lock operation and signals completion, so the test's own
 * thread decides the order in which the operations start. RunScript plays a list of Steps on three
 * such threads sharing one lock. The waits have no timeout of their own, so every test body runs
 * under a watchdog that bounds a hang.
 */
#include "SharedLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "watchdog.h"

namespace {

const unsigned kWatchdogMs = 60000;

// Exposes the table of shared holders.
class InspectableSharedLock : public CSharedLock {
public:
    // Zero means that no record was found, so a record left behind with count 0 would look the
    // same; ThreadIds shows the difference. Nothing is locked here, so ask only while no thread is
    // changing the table.
    DWORD CountOf(DWORD threadId) {
        for (int i = 0; i < RecordCount(); ++i)
            if (Records()[i].threadId == threadId) return Records()[i].count;
        return 0;
    }
    std::vector<DWORD> ThreadIds() {
        std::vector<DWORD> ids;
        for (int i = 0; i < RecordCount(); ++i) ids.push_back(Records()[i].threadId);
        return ids;
    }
    // The zero timeout makes this a poll that returns at once.
    bool ReleaseEventSet() { return WaitForSingleObject(m_releaseEvent, 0) == WAIT_OBJECT_0; }
    void ClearReleaseEvent() { ResetEvent(m_releaseEvent); }
};

// One thread that runs lock operations on command, so that a test script can
// interleave several threads step by step.
class ScriptThread {
public:
    // The thread starts in the constructor body, when the events and flags already exist. Waiting
    // for ready_ guarantees that id_ is set before anyone can call Id().
    explicit ScriptThread(InspectableSharedLock& lock) : lock_(lock) {
        thread_ = std::thread([this] { Run(); });
        WaitForSingleObject(ready_, INFINITE);
    }
    // Quit is picked up only after the current operation returns, so the join also waits for a
    // blocked one. The handles close last because the thread still signals done_ on its way out.
    ~ScriptThread() {
        Start(Op::Quit);
        thread_.join();
        CloseHandle(command_);
        CloseHandle(done_);
        CloseHandle(ready_);
    }
    enum class Op { Shared, ReleaseShared, Exclusive, ReleaseExclusive, OthersHold, Quit };
    // There is one command slot, so a started operation must be joined before the next Start. Both
    // fields are set before the event, as the worker reads op_ as soon as it wakes and a stale
    // finished_ would look like a completed operation.
    void Start(Op op) {
        op_ = op;
        finished_ = false;
        SetEvent(command_);
    }
    // Waits for the running operation (bounded by the test's watchdog).
    HRESULT Join() {
        // done_ resets itself, so one Join uses up one completion, and a second Join without a new
        // Start would not return. The wait also orders access to result_, which is not atomic: the
        // worker writes it before signalling.
        WaitForSingleObject(done_, INFINITE);
        return result_;
    }
    bool Finished() const { return finished_; }
    DWORD Id() const { return id_; }

private:
    void Run() {
        id_ = GetCurrentThreadId();
        SetEvent(ready_);
        for (;;) {
            WaitForSingleObject(command_, INFINITE);
            // The exclusive operations leave this at S_OK, which is what their steps expect.
            HRESULT hr = S_OK;
            switch (op_) {
                case Op::Shared: hr = lock_.AcquireShared(); break;
                case Op::ReleaseShared: hr = lock_.ReleaseShared(); break;
                case Op::Exclusive: lock_.AcquireExclusive(); break;
                case Op::ReleaseExclusive: lock_.ReleaseExclusive(); break;
                // The yes/no answer travels as a result code: S_OK for yes, S_FALSE for no.
                case Op::OthersHold: hr = lock_.HasOtherSharedHolders() ? S_OK : S_FALSE; break;
                case Op::Quit: SetEvent(done_); return;
            }
            result_ = hr;
            finished_ = true;
            SetEvent(done_);
        }
    }
    InspectableSharedLock& lock_;
    // All three events are auto-reset and start unsignalled, so each signal lets exactly one wait
    // through.
    HANDLE command_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<Op> op_{Op::Quit};
    std::atomic<bool> finished_{false};
    HRESULT result_ = S_OK;
    DWORD id_ = 0;
    std::thread thread_;
};

using Op = ScriptThread::Op;

// A script step: thread t runs op. Blocks: the operation must not finish until
// a later step of another thread lets it; Join waits for it and checks its
// result. Count/Event check the table and the release event from outside.
enum class Check { Result, Blocks, Join, Count, Event };
// The thread field is an index from 0 to 2 into RunScript's threads.
struct Step {
    int thread;
    Check check;
    Op op;
    long expected;  // result, shared count, or event state
};
Step Does(int t, Op op, HRESULT expected = S_OK) { return {t, Check::Result, op, expected}; }
Step Blocks(int t, Op op) { return {t, Check::Blocks, op, 0}; }
// Op::Quit only fills the field here and in Count and EventSet; RunScript starts op for Result and
// Blocks steps alone.
Step Join(int t, HRESULT expected = S_OK) { return {t, Check::Join, Op::Quit, expected}; }
Step Count(int t, DWORD count) { return {t, Check::Count, Op::Quit, static_cast<long>(count)}; }
// Thread 0 is a filler, but it must be a valid index because RunScript looks the thread up before
// it examines the kind of check.
Step EventSet(bool set) { return {0, Check::Event, Op::Quit, set ? 1 : 0}; }

struct Script {
    const char* name;
    std::vector<Step> steps;
};

void RunScript(const Script& script) {
    // Declared before the threads so that it is destroyed after them, since they hold a reference
    // to it.
    InspectableSharedLock lock;
    ScriptThread t0(lock), t1(lock), t2(lock);
    ScriptThread* threads[] = {&t0, &t1, &t2};
    // Index of the thread with a pending operation, or -1. Only one is remembered, so a script
    // must join it before the next Blocks step.
    int blocked = -1;
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& s = script.steps[i];
        ScriptThread& t = *threads[s.thread];
        SCOPED_TRACE(testing::Message() << script.name << ", step " << i);
        // Runs before the step itself, so the step that finally frees the operation is still
        // preceded by a check. In the upgrade script thread 1 holds twice: the checks come before
        // its first and second release, and then Join follows. Join is exempt because the
        // operation may have finished by then.
        if (blocked >= 0 && s.check != Check::Join) {
            // Give a wrongly passing operation the chance to finish first.
            Sleep(30);
            EXPECT_FALSE(threads[blocked]->Finished()) << "an operation that should wait went through";
        }
        switch (s.check) {
            case Check::Result:
                t.Start(s.op);
                EXPECT_EQ(s.expected, t.Join());
                break;
            case Check::Blocks:
                t.Start(s.op);
                blocked = s.thread;
                break;
            case Check::Join:
                EXPECT_EQ(s.expected, t.Join());
                blocked = -1;
                break;
            case Check::Count: EXPECT_EQ(static_cast<DWORD>(s.expected), lock.CountOf(t.Id())); break;
            case Check::Event:
                EXPECT_EQ(s.expected != 0, lock.ReleaseEventSet());
                // Cleared after each look, so the next EventSet step sees only signals raised
                // since this one.
                lock.ClearReleaseEvent();
                break;
        }
    }
}

// Every script gets a new lock and gives back all its holds. The event must stay clear while a
// count remains (3 to 1) and be set when the last hold goes (1 to 0). In the upgrade script the
// count goes 1, 2, 1 under the exclusive hold and is still 1 after ReleaseExclusive. Two exclusive
// holds need two releases: after the first, thread 2 must still wait.
TEST(SharedLock, ReentrancyAndUpgradeRules) {
    const Script scripts[] = {
        {"three shared holds make one record",
         {Does(0, Op::Shared), Does(0, Op::Shared), Does(0, Op::Shared), Count(0, 3), Does(0, Op::ReleaseShared),
          Does(0, Op::ReleaseShared), Count(0, 1), EventSet(false), Does(0, Op::ReleaseShared), Count(0, 0),
          EventSet(true)}},
        {"release without a hold",
         {Does(1, Op::Shared), Does(0, Op::ReleaseShared, S_FALSE), Count(1, 1), EventSet(false),
          Does(1, Op::ReleaseShared), Does(1, Op::ReleaseShared, S_FALSE)}},
        {"who else holds it",
         {Does(0, Op::OthersHold, S_FALSE), Does(0, Op::Shared), Does(0, Op::OthersHold, S_FALSE),
          Does(1, Op::OthersHold, S_OK), Does(1, Op::Shared), Does(0, Op::OthersHold, S_OK),
          Does(0, Op::ReleaseShared), Does(1, Op::ReleaseShared)}},
        {"a lone reader upgrades at once and keeps its shared hold",
         {Does(0, Op::Shared), Does(0, Op::Exclusive), Does(0, Op::Shared), Count(0, 2), Does(0, Op::ReleaseShared),
          Does(0, Op::ReleaseExclusive), Count(0, 1), Does(0, Op::ReleaseShared)}},
        {"an upgrade waits for the other reader",
         {Does(0, Op::Shared), Does(1, Op::Shared), Does(1, Op::Shared), Blocks(0, Op::Exclusive),
          Does(1, Op::ReleaseShared), Does(1, Op::ReleaseShared), Join(0), Does(0, Op::ReleaseExclusive),
          Does(0, Op::ReleaseShared)}},
        {"a writer waits for a reader",
         {Does(0, Op::Shared), Blocks(1, Op::Exclusive), Does(0, Op::ReleaseShared), Join(1),
          Does(1, Op::ReleaseExclusive)}},
        {"readers wait for the writer",
         {Does(0, Op::Exclusive), Blocks(1, Op::Shared), Does(0, Op::ReleaseExclusive), Join(1), Count(1, 1),
          Does(1, Op::ReleaseShared)}},
        {"exclusive holds count",
         {Does(0, Op::Exclusive), Does(0, Op::Exclusive), Does(0, Op::ReleaseExclusive), Blocks(2, Op::Exclusive),
          Does(0, Op::ReleaseExclusive), Join(2), Does(2, Op::ReleaseExclusive)}},
    };
    for (const Script& script : scripts) testsupport::RunWithWatchdog(script.name, kWatchdogMs, [&] { RunScript(script); });
}

TEST(SharedLock, RecordsStaySortedByThreadId) {
    testsupport::RunWithWatchdog("sorted records", kWatchdogMs, [] {
        InspectableSharedLock lock;
        std::vector<std::unique_ptr<ScriptThread>> threads;
        // All seven threads stay alive together, so their ids are distinct.
        for (int i = 0; i < 7; ++i) threads.push_back(std::make_unique<ScriptThread>(lock));
        std::vector<ScriptThread*> order;
        for (auto& t : threads) order.push_back(t.get());
        // Shuffled so that records are inserted in an order unrelated to thread creation; the
        // second shuffle does the same for removal.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<DWORD> expected;
        for (ScriptThread* t : order) {
            t->Start(Op::Shared);
            EXPECT_EQ(S_OK, t->Join());
            expected.push_back(t->Id());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(expected, lock.ThreadIds());
        }
        std::shuffle(order.begin(), order.end(), std::mt19937(8));
        for (ScriptThread* t : order) {
            t->Start(Op::ReleaseShared);
            EXPECT_EQ(S_OK, t->Join());
            expected.erase(std::find(expected.begin(), expected.end(), t->Id()));
            EXPECT_EQ(expected, lock.ThreadIds());
        }
    });
}

TEST(SharedLockGuard, TakesAndReleasesForAScope) {
    // Guards on a null lock must pass through construction, Upgrade and destruction without doing
    // anything.
    testsupport::RunWithWatchdog("guards", kWatchdogMs, [] {
        { CSharedLockGuard nothing(nullptr, TRUE); nothing.Upgrade(); }
        { CSharedLockGuard nothing(nullptr, FALSE); }
        InspectableSharedLock lock;
        const DWORD self = GetCurrentThreadId();
        {
            // Held by pointer so that the guard can be dropped in mid-scope while the reader
            // thread still runs.
            auto shared = std::make_unique<CSharedLockGuard>(&lock, FALSE);
            EXPECT_EQ(1u, lock.CountOf(self));
            shared->Upgrade();
            // Unlike a plain AcquireExclusive by a reader, the guard's Upgrade leaves no shared
            // record: the count goes from 1 to 0.
            EXPECT_EQ(0u, lock.CountOf(self));
            // Exclusive now: another thread cannot get in until the guard goes.
            std::atomic<bool> entered{false};
            std::thread reader([&] {
                CSharedLockGuard other(&lock, FALSE);
                entered = true;
            });
            Sleep(30);
            EXPECT_FALSE(entered);
            // Must come before the join, because the reader is waiting for this very hold.
            shared.reset();
            reader.join();
            EXPECT_TRUE(entered);
        }
        {
            CSharedLockGuard exclusive(&lock, TRUE);
            CSharedLockGuard nested(&lock, FALSE);
            EXPECT_EQ(1u, lock.CountOf(self));
        }
        EXPECT_TRUE(lock.ThreadIds().empty());
    });
}

// Six threads make 1500 rounds each: about half nested reads, a quarter writes and a quarter
// upgrades. The counters change only while a guard is held, so seeing a foreign writer or reader
// means that two incompatible holds overlapped.
TEST(SharedLock, ManyThreadsNeverShareWithAWriter) {
    testsupport::RunWithWatchdog("stress", kWatchdogMs, [] {
        CSharedLock lock;
        std::atomic<int> readers{0}, writers{0}, violations{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                // A seed per thread, 100 to 105, repeats each thread's choice of operations; the
                // interleaving still varies.
                std::mt19937 random(100 + t);
                for (int i = 0; i < 1500; ++i) {
                    switch (random() % 4) {
                        case 0:
                        case 1: {
                            CSharedLockGuard outer(&lock, FALSE);
                            // Must be granted even while another thread waits for exclusive
                            // access, as that thread is itself waiting for outer to go.
                            CSharedLockGuard inner(&lock, FALSE);
                            ++readers;
                            if (writers != 0) ++violations;
                            --readers;
                            break;
                        }
                        case 2: {
                            CSharedLockGuard guard(&lock, TRUE);
                            // Each side raises its own counter before reading the other's, so of
                            // two overlapping holders at least one notices.
                            if (++writers != 1 || readers != 0) ++violations;
                            CSharedLockGuard nested(&lock, FALSE);
                            --writers;
                            break;
                        }
                        case 3: {
                            CSharedLockGuard guard(&lock, FALSE);
                            // Several threads can arrive here all holding shared. If each kept its
                            // hold while waiting for the others to leave, none could go on.
                            guard.Upgrade();
                            if (++writers != 1 || readers != 0) ++violations;
                            --writers;
                            break;
                        }
                    }
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(0, violations.load());
    });
}

}  // namespace

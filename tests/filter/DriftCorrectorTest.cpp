/*
 * Checks how streams that share a group ID share one corrector, and what time offset each stream
 * is given. A test registers stream keys, starts them, and feeds sample times through GetDelta
 * while AddElapsed moves the group's clock forward without waiting. The pointer that Register
 * returns is usable only while at least one key is registered, so the tests unregister their keys
 * last. Each test has its own group ID, which keeps state from passing between tests in one
 * process.
 */
#include "DriftCorrector.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "watchdog.h"

namespace {

// Sample times and offsets are in 100 ns units, 10000 to the millisecond; AddElapsed takes plain
// milliseconds and is called without this factor.
const LONGLONG kMs = 10000;

// Detects a live group from outside, by opening the file mapping named after the process ID and
// group, both in hex. The handle is closed at once, because an open one would itself keep the
// mapping alive and spoil the next probe.
bool NamedCellExists(DWORD_PTR group) {
    wchar_t name[100];
    swprintf(name, 100, L"ORMM.P(%x).G(%x)", static_cast<unsigned>(GetCurrentProcessId()), static_cast<unsigned>(group));
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (h) CloseHandle(h);
    return h != nullptr;
}

TEST(DriftCorrector, RegistrationLifecycle) {
    const DWORD_PTR group = 0x1001;
    CDriftCorrector* a = CDriftCorrector::Register(group, 1);
    ASSERT_NE(a, nullptr);
    // Registering a key twice is not counted twice: the same object comes back and the count stays
    // 1.
    EXPECT_EQ(CDriftCorrector::Register(group, 1), a);
    EXPECT_EQ(a->StreamCount(), 1);
    EXPECT_EQ(CDriftCorrector::Register(group, 2), a);
    EXPECT_EQ(a->StreamCount(), 2);
    // Key 3 was never registered. Unregister answers that with E_INVALIDARG, while GetDelta and
    // StartStreaming answer with E_POINTER.
    EXPECT_EQ(a->Unregister(3), E_INVALIDARG);
    LONGLONG offset = 0;
    EXPECT_EQ(a->GetDelta(3, 0, &offset, nullptr), E_POINTER);
    EXPECT_EQ(a->GetDelta(1, 0, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(a->StartStreaming(3), E_POINTER);
    EXPECT_EQ(a->Unregister(1), S_OK);
    EXPECT_TRUE(NamedCellExists(group));
    EXPECT_EQ(a->Unregister(2), S_OK);  // the last one destroys the group
    EXPECT_FALSE(NamedCellExists(group));
    // The old pointer is dead here; a count of 1 shows that the new group inherits no streams from
    // the destroyed one.
    CDriftCorrector* b = CDriftCorrector::Register(group, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->StreamCount(), 1);
    EXPECT_EQ(b->Unregister(5), S_OK);
}

TEST(DriftCorrector, OneStreamIsRecomputedAtTheThirtyMinuteMark) {
    CDriftCorrector* group = CDriftCorrector::Register(0x1002, 1);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->StartStreaming(1), S_OK);
    LONGLONG offset = -1, change = 0;
    EXPECT_EQ(group->GetDelta(1, 5000 * kMs, &offset, &change), S_OK);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(group->GetDelta(1, 5040 * kMs, &offset, &change), S_OK);
    EXPECT_EQ(offset, 0);
    // The stream's times reach the mark while the clock ran 1000 ms less.
    group->AddElapsed(1800000 - 5000 - 1000);
    // From 5000 ms the stream advanced 1795000 ms and the clock 1794000 ms, so the offset becomes
    // -1000 ms. This call still returns S_OK; the new value is announced by the next one.
    EXPECT_EQ(group->GetDelta(1, 1800000 * kMs, &offset, &change), S_OK);  // computed
    EXPECT_EQ(group->GetDelta(1, 1800040 * kMs, &offset, &change), DRIFT_OFFSET_CHANGED);  // reported
    EXPECT_NEAR(static_cast<double>(offset), -1000.0 * kMs, 20.0 * kMs);
    // The previous offset was 0, so the change equals the whole new offset.
    EXPECT_EQ(change, offset);
    EXPECT_EQ(group->Unregister(1), S_OK);
}

TEST(DriftCorrector, SecondStreamIsMovedOntoTheCommonClock) {
    CDriftCorrector* group = CDriftCorrector::Register(0x1003, 1);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(CDriftCorrector::Register(0x1003, 2), group);
    group->StartStreaming(1);
    group->StartStreaming(2);
    LONGLONG offset = -1;
    EXPECT_EQ(group->GetDelta(1, 10000 * kMs, &offset, nullptr), S_OK);
    EXPECT_EQ(offset, 0);
    group->AddElapsed(100);
    EXPECT_EQ(group->GetDelta(2, 5000 * kMs, &offset, nullptr), S_OK);
    // Stream 1 put the common clock at 10000 ms and 100 ms have passed, so stream 2 at 5000 ms
    // needs 10100 - 5000 = 5100 ms.
    EXPECT_NEAR(static_cast<double>(offset), 5100.0 * kMs, 20.0 * kMs);
    // Backwards times set every running stream to recompute; each reports.
    LONGLONG change = 0;
    EXPECT_EQ(group->GetDelta(1, 9000 * kMs, &offset, &change), S_OK);
    EXPECT_EQ(group->GetDelta(1, 9040 * kMs, &offset, &change), DRIFT_OFFSET_CHANGED);
    EXPECT_EQ(group->GetDelta(2, 5040 * kMs, &offset, &change), S_OK);
    EXPECT_EQ(group->GetDelta(2, 5080 * kMs, &offset, &change), DRIFT_OFFSET_CHANGED);
    EXPECT_EQ(group->Unregister(1), S_OK);
    EXPECT_EQ(group->Unregister(2), S_OK);
}

TEST(DriftCorrector, StreamsAgreeingWithTheClockKeepOffsetZero) {
    CDriftCorrector* group = CDriftCorrector::Register(0x1004, 1);
    ASSERT_EQ(CDriftCorrector::Register(0x1004, 2), group);
    group->StartStreaming(1);
    group->StartStreaming(2);
    LONGLONG offset = -1;
    EXPECT_EQ(group->GetDelta(1, 0, &offset, nullptr), S_OK);
    EXPECT_EQ(group->GetDelta(2, 0, &offset, nullptr), S_FALSE);  // all started with offset 0
    EXPECT_EQ(offset, 0);
    group->StopStreaming(1);
    group->StopStreaming(2);
    group->Unregister(1);
    group->Unregister(2);
}

TEST(DriftCorrector, ThreadsRegisteringAndUnregisteringOneGroup) {
    testsupport::RunWithWatchdog("drift group stress", 120000, [] {
        const DWORD_PTR groupId = 0x1005;
        // One stream stays registered by the main thread throughout; it must
        // never be lost while the others come and go.
        CDriftCorrector* anchor = CDriftCorrector::Register(groupId, 100);
        ASSERT_NE(anchor, nullptr);
        std::vector<std::thread> threads;
        // One slot per thread: no two threads write the same element, and the main thread reads
        // them only after the joins, so no lock is needed.
        std::vector<int> failures(4, 0);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, groupId, &failures] {
                for (int i = 0; i < 300; ++i) {
                    const DWORD key = 1 + static_cast<DWORD>(t);
                    CDriftCorrector* group = CDriftCorrector::Register(groupId, key);
                    if (!group) { ++failures[t]; continue; }
                    LONGLONG offset = 0;
                    group->StartStreaming(key);
                    // E_POINTER would mean that the key just registered is unknown to the group.
                    // Other results are accepted, since the offset depends on how the threads
                    // interleave.
                    if (group->GetDelta(key, i * 333333LL, &offset, nullptr) == E_POINTER) ++failures[t];
                    group->StopStreaming(key);
                    if (group->Unregister(key) != S_OK) ++failures[t];
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(failures, std::vector<int>(4, 0));
        // The same pointer and a count of 1 prove that the group was never replaced and that the
        // four workers left no keys behind.
        EXPECT_EQ(CDriftCorrector::Register(groupId, 100), anchor);
        EXPECT_EQ(anchor->StreamCount(), 1);
        EXPECT_EQ(anchor->Unregister(100), S_OK);
        // Without an anchor, the group is made and destroyed over and over.
        threads.clear();
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t, &failures] {
                for (int i = 0; i < 200; ++i) {
                    const DWORD key = 1 + static_cast<DWORD>(t);
                    CDriftCorrector* group = CDriftCorrector::Register(0x1006, key);
                    if (!group || group->Unregister(key) != S_OK) ++failures[t];
                }
            });
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(failures, std::vector<int>(4, 0));
        EXPECT_FALSE(NamedCellExists(0x1006));
    });
}

}  // namespace

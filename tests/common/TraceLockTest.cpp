/*
 * Checks that the trace lock can be entered again by its owner, needs as many unlocks as locks,
 * and is released by its guard.
 */
#include "TraceLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The probe needs its own thread, because the owner's TryLock succeeds anyway. It gives back what
// it got, leaving the lock as it was.
BOOL TryLockFromAnotherThread(CTraceLock& lock) {
    BOOL locked = TRUE;
    std::thread other([&] {
        locked = lock.TryLock();
        if (locked) lock.Unlock();
    });
    other.join();
    return locked;
}

TEST(TraceLock, RecursiveForItsOwnerAndRefusedToOthers) {
    CTraceLock lock;
    EXPECT_TRUE(TryLockFromAnotherThread(lock));
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());  // the owner may enter again
    EXPECT_FALSE(TryLockFromAnotherThread(lock));
    lock.Unlock();
    EXPECT_FALSE(TryLockFromAnotherThread(lock));  // still held once
    lock.Unlock();
    EXPECT_TRUE(TryLockFromAnotherThread(lock));
}

TEST(TraceLock, GuardReleasesOnScopeExit) {
    CTraceLock lock;
    {
        CTraceLockGuard guard(lock);
        EXPECT_FALSE(TryLockFromAnotherThread(lock));
    }
    EXPECT_TRUE(TryLockFromAnotherThread(lock));
}

}  // namespace

#include "Watchdog.h"
#include "base/ProgressWait.h"
#include "base/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Holds the calling thread for about `micros` microseconds without sleeping,
// so that the other side's wait ends at any point of its looks, its yields
// or its sleep.
void Busy(int micros) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The delays of a step: mostly none, some within the looks, some within the
// yields of either wait (0.1 ms for a count, 2 ms for an event) and some
// past them (the waiter sleeps), in an order that repeats rarely.
int DelayOf(int32_t step) {
  const uint32_t h = static_cast<uint32_t>(step) * 2654435761u >> 20;
  const uint32_t kind = h >> 8 & 15;
  return kind < 10 ? 0 : kind < 14 ? static_cast<int>(h % 40) : 60 + static_cast<int>(h % 4000);
}

}  // namespace

// Two threads hand a count back and forth through two waits; a wake-up that
// got lost leaves both asleep, and the watchdog ends the program.
TEST(ProgressWait, PingPongLosesNoWakeUp) {
  Watchdog watchdog(60);
  SWE::ProgressWait ping, pong;
  constexpr int32_t kSteps = 1200;
  std::thread other([&] {
    for (int32_t step = 1; step <= kSteps; ++step) {
      ping.WaitFor(step);
      Busy(DelayOf(step));
      pong.Advance(step);
    }
  });
  for (int32_t step = 1; step <= kSteps; ++step) {
    Busy(DelayOf(step + kSteps));
    ping.Advance(step);
    pong.WaitFor(step);
  }
  other.join();
  EXPECT_EQ(ping.Value(), kSteps);
  EXPECT_EQ(pong.Value(), kSteps);
}

// A waiter needs the count to reach its target, not just to move: advances
// below the target leave it waiting, and one advance past it is enough.
TEST(ProgressWait, WaitsForItsTargetAndWakesOnAJumpPastIt) {
  Watchdog watchdog(60);
  SWE::ProgressWait progress;
  progress.Reset(0);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    progress.WaitFor(10);
    done = true;
  });
  for (int32_t v = 1; v < 10; ++v) {
    progress.Advance(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(done.load()) << "woke at " << v;
  }
  progress.Advance(15);
  waiter.join();
  EXPECT_TRUE(done.load());
  progress.WaitFor(15);  // already there: returns at once
}

// The worker event's looks and sleep: set and reset in turn by two threads,
// with pauses long enough that the waiter sleeps.
TEST(ProgressWait, EventPingPongLosesNoWakeUp) {
  Watchdog watchdog(60);
  SWE::SweEvent go, back;
  constexpr int32_t kSteps = 1000;
  std::thread other([&] {
    for (int32_t step = 0; step < kSteps; ++step) {
      go.Wait();
      go.Reset();
      Busy(DelayOf(step));
      back.Set();
    }
  });
  for (int32_t step = 0; step < kSteps; ++step) {
    Busy(DelayOf(step + kSteps));
    go.Set();
    back.Wait();
    back.Reset();
  }
  other.join();
  EXPECT_FALSE(back.WaitFor(1));
  back.Set();
  EXPECT_TRUE(back.WaitFor(1));
}

// Several sleepers with different targets on one count that two threads
// move in turn, each only from the value it saw (as rows get their borders):
// every sleeper goes on once its target is reached, none is left asleep.
TEST(ProgressWait, SleepersWithDifferentTargetsAllGoOn) {
  Watchdog watchdog(60);
  constexpr int32_t kEnd = 400;
  for (int round = 0; round < 3; ++round) {
    SWE::ProgressWait count;
    count.Reset(0);
    std::atomic<int32_t> woken{0};
    std::vector<std::thread> sleepers;
    for (int32_t s = 0; s < 4; ++s)
      sleepers.emplace_back([&, s] {
        for (int32_t target = 1 + s; target <= kEnd; target += 37 + 11 * s) {
          count.WaitFor(target);
          EXPECT_GE(count.Value(), target);
        }
        ++woken;
      });
    std::vector<std::thread> movers;
    for (int32_t m = 0; m < 2; ++m)
      movers.emplace_back([&, m] {
        for (int32_t step = 0; count.Value() < kEnd; ++step) {
          const int32_t seen = count.Value();
          Busy(DelayOf(step * 2 + m + round * 1000) / 2);
          count.AdvanceFrom(seen, seen + 1);
        }
      });
    for (std::thread& t : movers) t.join();
    for (std::thread& t : sleepers) t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(count.Value(), kEnd);
  }
}

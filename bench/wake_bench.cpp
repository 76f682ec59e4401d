// What one wake-up costs between two threads, per way of waiting: two
// threads hand a turn back and forth (ping-pong), each sleeping until the
// turn is its own, and the time per round trip (two wakes) is printed. With
// several pairs at once it shows whether wakes of unrelated threads
// serialise somewhere (under Wine: in the one wineserver process).
// Then the time a thread that slept takes to run after its wake-up.
//   build/wine-run.sh build/bench/wake_bench.exe [round-trips [pairs...]]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Every way of waiting hands the turn over with Pass and waits for it with
// Await; the turn is 0 for the first thread of a pair and 1 for the second.
struct StdWait {
  std::mutex lock;
  std::condition_variable changed;
  int turn = 0;
  void Await(int mine) {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return turn == mine; });
  }
  void Pass(int next) {
    { std::lock_guard<std::mutex> l(lock); turn = next; }
    changed.notify_one();
  }
};

struct SrwWait {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  int turn = 0;
  void Await(int mine) {
    AcquireSRWLockExclusive(&lock);
    while (turn != mine) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
  }
  void Pass(int next) {
    AcquireSRWLockExclusive(&lock);
    turn = next;
    ReleaseSRWLockExclusive(&lock);
    WakeConditionVariable(&changed);
  }
};

struct AddressWait {
  volatile LONG turn = 0;
  void Await(int mine) {
    for (;;) {
      LONG now = turn;
      if (now == mine) return;
      WaitOnAddress(&turn, &now, sizeof turn, INFINITE);
    }
  }
  void Pass(int next) {
    InterlockedExchange(&turn, next);
    WakeByAddressSingle(const_cast<LONG*>(&turn));
  }
};

struct EventWait {
  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::atomic<int> turn{0};
  ~EventWait() { CloseHandle(events[0]); CloseHandle(events[1]); }
  void Await(int mine) {
    while (turn.load() != mine) WaitForSingleObject(events[mine], INFINITE);
  }
  void Pass(int next) {
    turn.store(next);
    SetEvent(events[next]);
  }
};

struct YieldWait {
  std::atomic<int> turn{0};
  void Await(int mine) {
    while (turn.load(std::memory_order_acquire) != mine) std::this_thread::yield();
  }
  void Pass(int next) { turn.store(next, std::memory_order_release); }
};

struct SpinWait {
  std::atomic<int> turn{0};
  void Await(int mine) {
    while (turn.load(std::memory_order_acquire) != mine) _mm_pause();
  }
  void Pass(int next) { turn.store(next, std::memory_order_release); }
};

// Microseconds per round trip, with `pairs` pairs ping-ponging at once.
template <typename Wait>
double RoundTrip(int trips, int pairs) {
  std::vector<Wait> waits(pairs);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < pairs; ++p) {
    Wait* w = &waits[p];
    threads.emplace_back([w, trips] {
      for (int i = 0; i < trips; ++i) { w->Await(0); w->Pass(1); }
    });
    threads.emplace_back([w, trips] {
      for (int i = 0; i < trips; ++i) { w->Await(1); w->Pass(0); }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / trips;
}

// Microseconds from a wake to the woken thread running, after the thread
// slept for a few milliseconds (as a worker does between pictures): the
// median, the 90th percentile and the worst of `wakes` wakes.
template <typename Wait>
void WakeLatency(int wakes, double* median, double* p90, double* worst) {
  Wait w;
  std::vector<double> spent;
  std::atomic<long long> setAt{0};
  std::thread sleeper([&] {
    for (int i = 0; i < wakes; ++i) {
      w.Await(1);
      const long long now = std::chrono::steady_clock::now().time_since_epoch().count();
      spent.push_back(static_cast<double>(now - setAt.load()) / 1000.0);
      w.Pass(0);
    }
  });
  for (int i = 0; i < wakes; ++i) {
    w.Await(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    setAt = std::chrono::steady_clock::now().time_since_epoch().count();
    w.Pass(1);
  }
  w.Await(0);
  sleeper.join();
  std::sort(spent.begin(), spent.end());
  *median = spent[spent.size() / 2];
  *p90 = spent[spent.size() * 9 / 10];
  *worst = spent.back();
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::vector<int> pairCounts;
  for (int i = 2; i < argc; ++i) pairCounts.push_back(std::atoi(argv[i]));
  if (pairCounts.empty()) pairCounts = {1, 4};
  std::printf("| way of waiting |");
  for (int p : pairCounts) std::printf(" us per round trip, %d pair%s |", p, p > 1 ? "s" : "");
  std::printf("\n| --- |");
  for (size_t i = 0; i < pairCounts.size(); ++i) std::printf(" ---: |");
  std::printf("\n");
  struct Row {
    const char* name;
    double (*run)(int, int);
    int divisor;  // the slow ways get fewer round trips
  };
  const Row rows[] = {
      {"std::mutex + std::condition_variable", RoundTrip<StdWait>, 10},
      {"Win32 auto-reset events", RoundTrip<EventWait>, 10},
      {"SRWLOCK + CONDITION_VARIABLE", RoundTrip<SrwWait>, 1},
      {"WaitOnAddress / WakeByAddressSingle", RoundTrip<AddressWait>, 1},
      {"yield loop", RoundTrip<YieldWait>, 1},
      {"pause spin", RoundTrip<SpinWait>, 1},
  };
  for (const Row& row : rows) {
    std::printf("| %s |", row.name);
    for (int p : pairCounts) {
      const int n = trips / row.divisor > 100 ? trips / row.divisor : 100;
      std::printf(" %.1f |", row.run(n, p));
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  std::printf("\n| way of waiting | wake after a 3 ms sleep: median us | 90th percentile us | worst us |\n");
  std::printf("| --- | ---: | ---: | ---: |\n");
  struct LatencyRow {
    const char* name;
    void (*run)(int, double*, double*, double*);
  };
  const LatencyRow latencyRows[] = {
      {"std::mutex + std::condition_variable", WakeLatency<StdWait>},
      {"SRWLOCK + CONDITION_VARIABLE", WakeLatency<SrwWait>},
      {"yield loop", WakeLatency<YieldWait>},
      {"pause spin", WakeLatency<SpinWait>},
  };
  for (const LatencyRow& row : latencyRows) {
    double median, p90, worst;
    row.run(200, &median, &p90, &worst);
    std::printf("| %s | %.1f | %.1f | %.1f |\n", row.name, median, p90, worst);
    std::fflush(stdout);
  }
  return 0;
}

// A thousand stop, start and reconnect cycles of a running graph: every
// cycle starts the software engine (worker and slice threads, the encoder
// and its pictures), gives it two frames, stops, and connects the output
// anew (every other cycle the input too). Handles and private memory must come
// back to what they were after the first cycles.
#include <gtest/gtest.h>

#include "EncoderTestFixture.h"

#include <psapi.h>

#include "watchdog.h"

namespace encodertest {
namespace {

struct ProcessCounts {
    DWORD handles = 0;
    SIZE_T privateBytes = 0;
};

ProcessCounts Counts() {
    ProcessCounts c;
    GetProcessHandleCount(GetCurrentProcess(), &c.handles);
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    c.privateBytes = memory.PrivateUsage;
    return c;
}

class EncoderCycles : public platformtest::ComTest {};

TEST_F(EncoderCycles, AThousandStopStartReconnectCyclesLeakNoHandleAndNoMemory) {
    testsupport::RunWithWatchdog("stop/start/reconnect cycles", 240000, [] {
        EncoderGraph g;
        ASSERT_EQ(S_OK, g.Create(InputType(InputKind::I420, 32, 32)));
        ASSERT_EQ(S_OK, UseTestSettings(g.Control(), H264FORMAT_STANDARD_H264, 10));
        ASSERT_EQ(S_OK, g.Control()->put_EncodingThreads(H264THREAD_2));
        ASSERT_EQ(S_OK, g.Connect());
        IPin* encoderIn = g.EncoderIn();
        IPin* encoderOut = g.EncoderOut();
        auto cycle = [&](int i) {
            const size_t delivered = g.Sink()->Samples().size();
            ASSERT_EQ(S_OK, g.Run()) << "cycle " << i;
            ASSERT_EQ(S_OK, g.Push(2 * i)) << "cycle " << i;
            ASSERT_EQ(S_OK, g.Push(2 * i + 1)) << "cycle " << i;
            // Every tenth cycle waits for the first frame to come out (the
            // second waits in the ring and goes with the stop); the others
            // stop while it may still be coded.
            if (i % 10 == 0) {
                ASSERT_TRUE(g.WaitForSamples(delivered + 1)) << "cycle " << i;
            }
            ASSERT_EQ(S_OK, g.Stop()) << "cycle " << i;
            ASSERT_EQ(S_OK, g.Graph().Builder()->Disconnect(encoderOut));
            ASSERT_EQ(S_OK, g.Graph().Builder()->Disconnect(g.Sink()->InputPin()));
            if (i % 2) {
                ASSERT_EQ(S_OK, g.Graph().Builder()->Disconnect(encoderIn));
                ASSERT_EQ(S_OK, g.Graph().Builder()->Disconnect(g.Source()->OutputPin()));
                ASSERT_EQ(S_OK, g.ConnectInput()) << "cycle " << i;
            }
            ASSERT_EQ(S_OK, g.ConnectOutput()) << "cycle " << i;
        };
        const int kWarmUp = 30, kCycles = 1000;
        for (int i = 0; i < kWarmUp; ++i) {
            cycle(i);
            if (::testing::Test::HasFatalFailure()) return;
        }
        const ProcessCounts before = Counts();
        for (int i = kWarmUp; i < kWarmUp + kCycles; ++i) {
            cycle(i);
            if (::testing::Test::HasFatalFailure()) return;
        }
        const ProcessCounts after = Counts();
        EXPECT_LE(after.handles, before.handles) << "handles " << before.handles << " -> " << after.handles;
        // Less than 64 bytes a cycle: a leak of any picture or encoder shows at once.
        EXPECT_LT(static_cast<long long>(after.privateBytes) - static_cast<long long>(before.privateBytes), 64 * kCycles)
            << "private bytes " << before.privateBytes << " -> " << after.privateBytes;
        EXPECT_GE(g.Sink()->Samples().size(), static_cast<size_t>((kWarmUp + kCycles) / 10));
    });
}

}  // namespace
}  // namespace encodertest

// Output times of the Quick Sync object: input times paired with the output
// frames of the frame-rate converter.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TimeStampGenerator.h"

namespace {

constexpr LONGLONG D = 333333;

// One scripted run of the generator. The rate is in frames a second and the times are in units of
// 100 ns; there may be more or fewer outputs than inputs.
struct RateCase {
  const char* what;
  float targetRate;
  LONGLONG inputDuration;
  std::vector<TimeStampEntry> inputs;  // all pushed before the first output
  std::vector<TimeStampEntry> outputs;
};

// Back-to-back inputs, each starting at the stop of the one before.
std::vector<TimeStampEntry> Inputs(int count) {
  std::vector<TimeStampEntry> inputs;
  for (int i = 0; i < count; ++i) inputs.push_back({i * D, (i + 1) * D});
  return inputs;
}

TEST(TimeStampGenerator, OutputTimesAtEqualDoubleAndHalfRates) {
  const RateCase cases[] = {
      {"equal rates: the input times, one output frame long", 30.0f, D, Inputs(3),
       {{0, D}, {D, 2 * D}, {2 * D, 3 * D}}},
      {"twice the rate: two outputs per input, the second from the first's stop", 60.0f, D, Inputs(2),
       {{0, 166666}, {166666, 333332}, {D, D + 166666}}},
      {"half the rate: inputs without an output are skipped", 15.0f, D, Inputs(4),
       {{0, 2 * D}, {2 * D, 4 * D}}},
      {"an input earlier than the last output is moved up to its stop", 30.0f, D, {{0, D}, {100, D}},
       {{0, D}, {D, D + 100}}},
      {"an empty output gets one unit", 30.0f, D, {{0, D}, {0, D}}, {{0, D}, {D, D + 1}}},
      {"without inputs the outputs follow each other from 0", 30.0f, D, {}, {{0, D}, {D, 2 * D}, {2 * D, 3 * D}}},
  };
  // The length of an output is 10,000,000 / rate, truncated: 166666 at 60, 666666 or 2D at 15. The
  // stop is counted from the input's own start, before that start is moved up. Input {100, D} thus
  // stops at D + 100 although it starts at D, and a second {0, D} would run from D to D, so its
  // stop becomes D + 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CTimeStampGenerator generator;
    generator.Reset();
    generator.SetRate(c.targetRate, c.inputDuration);
    for (const auto& input : c.inputs) ASSERT_TRUE(generator.Push(input));
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      const TimeStampEntry out = generator.NextOutputTime();
      EXPECT_EQ(c.outputs[i].start, out.start) << "output " << i;
      EXPECT_EQ(c.outputs[i].stop, out.stop) << "output " << i;
    }
  }
}

TEST(TimeStampGenerator, AFullRingRefusesATimeInsteadOfOverwritingOne) {
  CTimeStampGenerator generator(20);
  generator.Reset();
  generator.SetRate(30.0f, D);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(generator.Push({i * D, (i + 1) * D})) << i;
  EXPECT_FALSE(generator.Push({20 * D, 21 * D}));
  // The refused push must leave the count as it was.
  EXPECT_EQ(20, generator.Count());
  EXPECT_EQ(0, generator.NextOutputTime().start) << "the oldest time is still there";
  // A larger ring starts empty of entries but keeps its place.
  EXPECT_TRUE(generator.Reserve(30));
  EXPECT_EQ(30u, generator.Capacity());
  EXPECT_TRUE(generator.Reserve(10));
  // A request below the present capacity succeeds without shrinking the ring.
  EXPECT_EQ(30u, generator.Capacity());
}

TEST(TimeStampGenerator, TwoThreadsShareTheRing) {
  // The streaming thread pushes while the sync thread takes outputs.
  constexpr int kFrames = 4000;
  // Eight places for 4000 frames make the ring wrap and run full many times, so the producer's
  // retry is exercised too.
  CTimeStampGenerator generator(8);
  generator.Reset();
  generator.SetRate(30.0f, D);
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i)
      while (!generator.Push({i * D, (i + 1) * D})) std::this_thread::yield();
  });
  std::vector<TimeStampEntry> outputs;
  // The generator keeps the newest entry until another arrives: take an
  // output only while two are queued.
  while (outputs.size() + 1 < static_cast<size_t>(kFrames)) {
    if (generator.Count() >= 2) {
      outputs.push_back(generator.NextOutputTime());
    } else {
      std::this_thread::yield();
    }
  }
  // The last output taken needed the last input in the queue, so the producer has no push left to
  // retry and join cannot wait for room.
  producer.join();
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Each output must carry its own input's times: a lost, doubled or torn entry would shift or
    // break the sequence.
    ASSERT_EQ(static_cast<LONGLONG>(i) * D, outputs[i].start) << i;
    ASSERT_EQ(static_cast<LONGLONG>(i + 1) * D, outputs[i].stop) << i;
  }
}

}  // namespace

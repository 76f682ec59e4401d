#include "StreamWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace SweHost;

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::vector<uint8_t> Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::vector<uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

// Units of different sizes (empty ones among them) as a coder hands them over.
std::vector<uint8_t> Unit(int i) { return std::vector<uint8_t>(static_cast<size_t>(i % 7 == 3 ? 0 : 1 + i * 13 % 4000), static_cast<uint8_t>(i)); }

}  // namespace

// Every unit reaches the file, in the order given, whether the caller waits
// for it (Finish) or the writer ends with units still queued.
TEST(StreamWriter, WritesEveryUnitInOrder) {
  for (bool finish : {true, false}) {
    File file(std::tmpfile());
    ASSERT_TRUE(file);
    std::vector<uint8_t> expected;
    {
      StreamWriter writer(file.get());
      for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> unit = Unit(i);
        expected.insert(expected.end(), unit.begin(), unit.end());
        ASSERT_TRUE(writer.Write(&unit)) << i;
        EXPECT_TRUE(unit.empty());
      }
      if (finish) {
        EXPECT_TRUE(writer.Finish());
        EXPECT_EQ(Contents(file.get()), expected);
        std::fseek(file.get(), 0, SEEK_END);
      }
    }
    EXPECT_EQ(Contents(file.get()), expected) << finish;
  }
}

// A file slower than the coder: Write waits while the queue is full, so no
// more units than the bound ever wait, and every unit still arrives in
// order. The file stalls on the first unit until the queue is full (or, were
// there no bound, until every unit is queued).
TEST(StreamWriter, ASlowFileKeepsTheQueueWithinItsBound) {
  constexpr size_t kBound = 4;
  constexpr int kUnits = 40;
  std::atomic<bool> allQueued{false};
  StreamWriter* writer = nullptr;
  bool first = true;
  size_t mostQueued = 0;
  std::vector<uint8_t> received, expected;
  {
    StreamWriter slow(
        [&](const uint8_t* data, size_t size) {
          if (first) {
            first = false;
            while (!allQueued && writer->Queued() < kBound) std::this_thread::yield();
          }
          mostQueued = std::max(mostQueued, writer->Queued());
          received.insert(received.end(), data, data + size);
          return true;
        },
        kBound);
    writer = &slow;
    for (int i = 0; i < kUnits; ++i) {
      std::vector<uint8_t> unit = Unit(i + 1);
      expected.insert(expected.end(), unit.begin(), unit.end());
      ASSERT_TRUE(slow.Write(&unit)) << i;
    }
    allQueued = true;
    EXPECT_TRUE(slow.Finish());
  }
  EXPECT_EQ(mostQueued, kBound);
  EXPECT_EQ(received, expected);
}

// A write the file refuses is reported by Finish and by every later Write.
TEST(StreamWriter, ReportsAFailedWrite) {
  const char* name = "stream_writer_test.bin";
  {
    File created(std::fopen(name, "wb"));
    ASSERT_TRUE(created);
  }
  File readOnly(std::fopen(name, "rb"));
  ASSERT_TRUE(readOnly);
  {
    StreamWriter writer(readOnly.get());
    std::vector<uint8_t> unit = Unit(1);
    writer.Write(&unit);
    EXPECT_FALSE(writer.Finish());
    unit = Unit(2);
    EXPECT_FALSE(writer.Write(&unit));
    EXPECT_FALSE(writer.Finish());
  }
  readOnly.reset();
  std::remove(name);
}

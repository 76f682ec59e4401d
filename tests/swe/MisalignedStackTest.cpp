// The encoder's ways in realign the stack. The encoder is compiled for a
// 16-byte aligned stack on entry, i686 Windows promises 4 bytes: called with
// the stack 4, 8 or 12 bytes off a 16-byte boundary, it codes P pictures in
// every processor slot, with slice workers, on an aligned stack inside (its
// reconstruction hook sees one) and gives the same stream as when called on
// an aligned stack.
#include "EncoderTestAccess.h"

#include "dispatch/CpuDispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace SWE;

// Calls fn(context) with esp % 16 == offset at the call instruction (0 is the
// aligned call every function of the encoder expects).
extern "C" void CallWithStackOffset(uint32_t offset, void (*fn)(void*), void* context)
    __asm__("swetest_call_with_stack_offset");
// esp % 16 at the call instruction that called it.
extern "C" uint32_t StackOffsetOfCall() __asm__("swetest_stack_offset_of_call");

__asm__(
    ".text\n"
    ".globl swetest_call_with_stack_offset\n"
    "swetest_call_with_stack_offset:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  andl $15, %eax\n"
    "  andl $-16, %esp\n"
    "  subl $32, %esp\n"
    "  leal 4(%esp,%eax), %esp\n"  // offset + 4 here, offset after the push
    "  pushl %edx\n"
    "  call *%ecx\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n"
    ".globl swetest_stack_offset_of_call\n"
    "swetest_stack_offset_of_call:\n"
    "  leal 4(%esp), %eax\n"
    "  andl $15, %eax\n"
    "  ret\n");

namespace {

constexpr int32_t kWidth = 96, kHeight = 64, kPictures = 4;

// One encoder and what its calls (each a function of its own, called through
// CallWithStackOffset) take and give; `seen` collects the stack offset each
// call was really made at.
struct Session {
  std::vector<uint32_t> seen;
  uint32_t insideOffsets = 0;  // bit k: the encoder called its hook at offset k
  std::vector<uint8_t> stream;
  H264VideoEncoder* encoder = nullptr;
  H264EncoderParams params;
  H264EncoderFrame* frame = nullptr;
  VideoData picture;
  MediaData out{1 << 18};
  Status status = SWE_OK;
};

// Called by the encoder on the coding thread; its frame keeps the offset it
// was called at.
void Reconstructed(void* s, const ReconstructedPicture&) {
  static_cast<Session*>(s)->insideOffsets |= 1u << StackOffsetOfCall();
}

void Create(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  t.encoder = CreateH264VideoEncoder();
}
void Init(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  t.status = t.encoder->Init(&t.params);
}
void Acquire(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  t.status = t.encoder->AcquireInputFrame(&t.picture, &t.frame);
}
void Queue(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  MarkInputFrameQueued(t.frame);
}
void Encode(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  t.status = t.encoder->GetFrame(t.frame, &t.out);
}
void Header(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  t.status = t.encoder->GetSequenceHeader(&t.out, false);
}
void Close(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  t.status = t.encoder->Close();
}
void Delete(void* s) {
  Session& t = *static_cast<Session*>(s);
  t.seen.push_back(StackOffsetOfCall());
  delete t.encoder;
  t.encoder = nullptr;
}

void Append(Session& t) {
  const uint8_t* data = t.out.GetDataPointer();
  t.stream.insert(t.stream.end(), data, data + t.out.GetDataSize());
  t.out.SetDataSize(0);
}

struct Coded {
  std::vector<uint8_t> stream;
  std::vector<uint32_t> seen;  // the stack offset of each call
  uint32_t insideOffsets = 0;
};

// The stream of kPictures moving pictures (IPPP, `slices` slices, one worker
// each), every encoder call made `offset` bytes off alignment.
Coded Code(uint32_t offset, int16_t slices) {
  Session t;
  t.params = swetest::Params(kWidth, kHeight, slices);
  t.params.gop_length = 30;
  t.params.aligned_width = kWidth;
  t.params.aligned_height = kHeight;
  CallWithStackOffset(offset, Create, &t);
  if (!t.encoder) return {t.stream, t.seen, t.insideOffsets};
  t.encoder->SetReconstructionHook(&Reconstructed, &t);
  CallWithStackOffset(offset, Init, &t);
  EXPECT_EQ(t.status, SWE_OK);
  CallWithStackOffset(offset, Header, &t);
  EXPECT_EQ(t.status, SWE_OK);
  Append(t);
  std::vector<uint8_t> y(kWidth * kHeight), uv(kWidth * kHeight / 2);
  t.picture.m_Planes[0] = y.data();
  t.picture.m_Planes[1] = uv.data();
  t.picture.m_Planes[2] = uv.data() + uv.size() / 2;
  t.picture.m_Pitches[0] = kWidth;
  t.picture.m_Pitches[1] = t.picture.m_Pitches[2] = kWidth / 2;
  for (int32_t n = 0; n < kPictures; ++n) {
    // Smooth on the left (16x16 intra prediction, whose code keeps 16-byte
    // values on the stack), busy on the right.
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
      const int32_t x = i % kWidth + 2 * n, row = i / kWidth + n;
      y[i] = static_cast<uint8_t>(i % kWidth < kWidth / 2 ? 40 + x + row / 2 : (x * 5) ^ (row * 3) ^ ((x * row) >> 4));
    }
    for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint8_t>(i * 3 + n * 7);
    CallWithStackOffset(offset, Acquire, &t);
    EXPECT_EQ(t.status, 0);
    CallWithStackOffset(offset, Queue, &t);
    CallWithStackOffset(offset, Encode, &t);
    EXPECT_TRUE(t.status == SWE_OK || t.status == SWE_NO_OUTPUT_YET) << t.status;
    Append(t);
  }
  CallWithStackOffset(offset, Close, &t);
  CallWithStackOffset(offset, Delete, &t);
  return {t.stream, t.seen, t.insideOffsets};
}

struct SlotGuard {
  CpuDispatchSlot saved = g_cpuDispatchSlot.load();
  ~SlotGuard() { g_cpuDispatchSlot = saved; }
};

TEST(MisalignedStack, EncoderEntriesCodeTheSameStreamOnAnyStackOffset) {
  SlotGuard guard;
  for (uint32_t slot = CPU_SLOT_GENERIC; slot <= CPU_SLOT_SSE3; ++slot) {
    g_cpuDispatchSlot = static_cast<CpuDispatchSlot>(slot);
    for (int16_t slices : {1, 3}) {
      const Coded aligned = Code(0, slices);
      ASSERT_GT(aligned.stream.size(), 100u) << "slot " << slot;
      for (uint32_t offset : {4u, 8u, 12u}) {
        const Coded t = Code(offset, slices);
        // The calls really were made off alignment.
        for (uint32_t seen : t.seen) ASSERT_EQ(seen, offset);
        // Inside, on the calling thread, the stack is aligned again.
        EXPECT_EQ(t.insideOffsets, 1u) << "slot " << slot << ", " << slices << " slices, offset " << offset;
        EXPECT_EQ(t.stream, aligned.stream) << "slot " << slot << ", " << slices << " slices, offset " << offset;
      }
    }
  }
}

}  // namespace

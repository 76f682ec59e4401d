/*
 * Implements the support code of the primitive tests: slot selection, repeatable random bytes,
 * buffers that reveal stray writes, calls on a misaligned stack and a scripted cpuid. The real
 * processor's abilities are read during static initialisation, and the scripted one is installed
 * later through a probe whose functions read a file-level pointer. Slot choice and cpuid probe are
 * process-wide state, changed by a scope object's constructor and put back by its destructor.
 */
#include "PrimitiveTestHarness.h"

#include <cstring>

namespace primtest {

const char* SlotName(CpuDispatchSlot slot) {
    switch (slot) {
    case CPU_SLOT_GENERIC: return "slot Generic";
    case CPU_SLOT_SSE: return "slot SSE";
    case CPU_SLOT_SSE2: return "slot SSE2";
    case CPU_SLOT_SSE3: return "slot SSE3";
    }
    return "slot ?";
}

ScopedSlot::ScopedSlot(CpuDispatchSlot slot) : previous_(g_cpuDispatchSlot.load()) {
    g_cpuDispatchSlot.store(slot);
}
ScopedSlot::~ScopedSlot() { g_cpuDispatchSlot.store(previous_); }

void FillRandom(uint8_t* p, size_t n, uint32_t seed) {
    // Adding 1 gives seed 0 a nonzero start; a xorshift generator never leaves the state 0.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = static_cast<uint8_t>(x >> 7);
    }
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    FillRandom(bytes.data(), n, seed);
    return bytes;
}

// fn(arg) with esp at the call = (esp & ~15) - shift; cdecl, callee-saved
// registers kept by the callee.
__asm__(
    ".text\n"
    ".globl primtest_call_on_shifted_stack\n"
    "primtest_call_on_shifted_stack:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    movl 8(%ebp), %eax\n"   // fn
    "    movl 12(%ebp), %ecx\n"  // arg
    "    movl 16(%ebp), %edx\n"  // shift
    "    andl $-16, %esp\n"
    "    subl %edx, %esp\n"
    "    subl $16, %esp\n"
    "    movl %ecx, (%esp)\n"
    "    call *%eax\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");

// Must stay out of line, since an inlined copy would measure its caller's frame.
__attribute__((noinline)) uint32_t EntryStackResidue() {
    // With a frame pointer, the entry esp is 4 above it (the pushed ebp).
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 4) % 16);
}

namespace {
struct ProcessorSlots {
    bool runs[kCpuSlotCount];
    ProcessorSlots() {
        const CpuidRegisters leaf1 = QueryCpuid(1);
        runs[CPU_SLOT_GENERIC] = true;
        // The SSE slot asks for MMX (bit 23) as well as SSE (bit 25).
        runs[CPU_SLOT_SSE] = ((leaf1.edx >> 23) & 1) && ((leaf1.edx >> 25) & 1);
        runs[CPU_SLOT_SSE2] = (leaf1.edx >> 26) & 1;
        runs[CPU_SLOT_SSE3] = ((leaf1.edx >> 26) & 1) && (leaf1.ecx & 1);
    }
};
const ProcessorSlots g_processorSlots;  // before main: no stand-in processor yet
}  // namespace

bool SlotRunsOnThisProcessor(CpuDispatchSlot slot) {
    // The unsigned cast turns a negative slot into a large number, so one comparison guards both
    // ends of the array.
    return static_cast<uint32_t>(slot) < kCpuSlotCount && g_processorSlots.runs[slot];
}

// The last row counts only its width, so the block ends exactly at the guard page: 4 rows of 4
// bytes, 16 apart, take 3 * 16 + 4 = 52 bytes.
GuardedBlock::GuardedBlock(int32_t rows, int32_t width, int32_t step, bool guardBefore)
    : buffer_(static_cast<size_t>(rows - 1) * static_cast<size_t>(step) + static_cast<size_t>(width), guardBefore) {}

PaddedArea::PaddedArea(size_t size, size_t offset) : storage_(size + 2 * kPadding + 128, kPattern), size_(size) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + kPadding;
    // Rounds up to a multiple of 64, then adds the offset. With base % 64 = 16 and offset 8,
    // start_ is 64 + 48 + 8 = 120. The two additions reach at most 126, which the extra 128 bytes
    // cover with the rear padding kept whole.
    start_ = kPadding + ((64 - base % 64) % 64) + offset % 64;
}

bool PaddedArea::SurroundingsIntact() const {
    for (size_t i = 0; i < start_; ++i)
        if (storage_[i] != kPattern) return false;
    for (size_t i = start_ + size_; i < storage_.size(); ++i)
        if (storage_[i] != kPattern) return false;
    return true;
}

namespace {

const FakeCpu* g_fakeCpu = nullptr;

int FakeSupported() { return g_fakeCpu->hasCpuid; }

CpuidRegisters FakeQuery(uint32_t leaf, uint32_t /*subleaf*/) {
    const FakeCpu& cpu = *g_fakeCpu;
    CpuidRegisters r{0, 0, 0, 0};
    switch (leaf) {
    case 0: {
        r.eax = cpu.maxLeaf;
        char v[12] = {};
        std::memcpy(v, cpu.vendor, std::strlen(cpu.vendor) < 12 ? std::strlen(cpu.vendor) : 12);
        // cpuid returns the vendor text in the order ebx, edx, ecx: "Genu", "ineI", "ntel".
        std::memcpy(&r.ebx, v, 4);
        std::memcpy(&r.edx, v + 4, 4);
        std::memcpy(&r.ecx, v + 8, 4);
        break;
    }
    case 1: r = {cpu.leaf1Eax, cpu.leaf1Ebx, cpu.leaf1Ecx, cpu.leaf1Edx}; break;
    case 2: r = cpu.leaf2; break;
    case 4: r.eax = cpu.leaf4Eax; break;
    case 0x80000000: r.eax = cpu.maxExtendedLeaf; break;
    case 0x80000001: r.edx = cpu.extendedEdx; break;
    default: break;
    }
    return r;
}

const CpuidProbe kFakeProbe{FakeSupported, FakeQuery};

}  // namespace

// Keeps only a pointer, so the FakeCpu must outlive this object. Scopes must not nest, because the
// destructor goes back to no fake at all and not to an earlier one.
ScopedFakeCpu::ScopedFakeCpu(const FakeCpu& cpu) {
    g_fakeCpu = &cpu;
    SetCpuidProbeForTesting(&kFakeProbe);
}
ScopedFakeCpu::~ScopedFakeCpu() {
    SetCpuidProbeForTesting(nullptr);
    g_fakeCpu = nullptr;
}

}  // namespace primtest

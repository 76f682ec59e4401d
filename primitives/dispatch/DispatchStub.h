#pragma once
#include "dispatch/CpuDispatch.h"

// The dispatch stub of an operation: one load of the slot and a call through
// the operation's slot table, arguments passed on unchanged.
//
//   using ZeroBytesEntry = PrimStatus (*)(uint8_t* dst, int32_t n);
//   extern const ZeroBytesEntry ZeroBytesSlotTable[kCpuSlotCount];
//   PRIM_DISPATCH_STUB(ZeroBytes);   // ZeroBytes(dst, n) now dispatches
//
// The primitives are compiled for a 16-byte aligned stack on entry
// (-mincoming-stack-boundary=4), as the encoder is: their functions keep
// 16-byte values on the stack without realigning it. i686 Windows promises
// only 4 bytes. Code built for an aligned stack (the encoder and the
// primitives themselves, compiled with PRIM_CALLERS_KEEP_STACK_ALIGNED)
// calls the table straight from an inline stub; everywhere else the stub is
// a function of its own that realigns the stack once before the call. The
// two stubs live in namespaces of their own, so a program holding both never
// mixes them up. tools/check-aligned-entries.py fails the suite when a
// primitive is reachable from other code without realigning.
template <typename Entry, const Entry* Table>
struct DispatchStub;

template <typename Result, typename... Args, Result (*const* Table)(Args...)>
struct DispatchStub<Result (*)(Args...), Table> {
    static Result Call(Args... args) {
        return Table[g_cpuDispatchSlot.load(std::memory_order_relaxed)](args...);
    }
};

template <typename Entry, const Entry* Table>
struct RealigningDispatchStub;

template <typename Result, typename... Args, Result (*const* Table)(Args...)>
struct RealigningDispatchStub<Result (*)(Args...), Table> {
    // Kept out of line: inlined, the caller's frame would not be realigned.
    PRIM_STACK_ENTRY __attribute__((noinline)) static Result Call(Args... args) {
        return Table[g_cpuDispatchSlot.load(std::memory_order_relaxed)](args...);
    }
};

#ifdef PRIM_CALLERS_KEEP_STACK_ALIGNED
#define PRIM_DISPATCH_STUB(Op)                                           \
    inline namespace prim_aligned_stack_stubs {                          \
    inline constexpr auto& Op = DispatchStub<Op##Entry, Op##SlotTable>::Call; \
    }
#else
#define PRIM_DISPATCH_STUB(Op)                                                     \
    inline namespace prim_any_stack_stubs {                                        \
    inline constexpr auto& Op = RealigningDispatchStub<Op##Entry, Op##SlotTable>::Call; \
    }
#endif

// Declares an operation in one line: its entry type, its slot table and its
// stub. The entry type is the operation's full signature as a pointer.
#define PRIM_OPERATION(Op, ...)                                 \
    using Op##Entry = __VA_ARGS__;                              \
    extern const Op##Entry Op##SlotTable[kCpuSlotCount];        \
    PRIM_DISPATCH_STUB(Op)

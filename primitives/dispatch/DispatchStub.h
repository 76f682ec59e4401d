#pragma once
#include "dispatch/CpuDispatch.h"

// The dispatch stub of an operation: one load of the slot and a tail call
// through the operation's slot table, arguments passed on unchanged.
//
//   using ZeroBytesEntry = PrimStatus (*)(uint8_t* dst, int32_t n);
//   extern const ZeroBytesEntry ZeroBytesSlotTable[kCpuSlotCount];
//   PRIM_DISPATCH_STUB(ZeroBytes);   // ZeroBytes(dst, n) now dispatches
template <typename Entry, const Entry* Table>
struct DispatchStub;

template <typename Result, typename... Args, Result (*const* Table)(Args...)>
struct DispatchStub<Result (*)(Args...), Table> {
    static Result Call(Args... args) {
        return Table[g_cpuDispatchSlot.load(std::memory_order_relaxed)](args...);
    }
};

#define PRIM_DISPATCH_STUB(Op) \
    inline constexpr auto& Op = DispatchStub<Op##Entry, Op##SlotTable>::Call

// Declares an operation in one line: its entry type, its slot table and its
// stub. The entry type is the operation's full signature as a pointer.
#define PRIM_OPERATION(Op, ...)                                 \
    using Op##Entry = __VA_ARGS__;                              \
    extern const Op##Entry Op##SlotTable[kCpuSlotCount];        \
    PRIM_DISPATCH_STUB(Op)

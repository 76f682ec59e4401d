#pragma once
#include "dispatch/PrimStatus.h"

// Slot-table filler for operations whose entries have not been written yet.
// It reports PRIM_ERR_NOT_YET_AVAILABLE instead of success, so that a caller
// never mistakes a missing operation for a finished one. Every use disappears
// once the operation's real entries are in its table.
constexpr PrimStatus PRIM_ERR_NOT_YET_AVAILABLE = -2;

template <typename Entry>
struct NotYetAvailable;

template <typename... Args>
struct NotYetAvailable<PrimStatus (*)(Args...)> {
    static PrimStatus Entry(Args...) { return PRIM_ERR_NOT_YET_AVAILABLE; }
};

#define PRIM_NOT_YET_AVAILABLE(Op) NotYetAvailable<Op##Entry>::Entry
#define PRIM_NOT_YET_AVAILABLE_TABLE(Op)                                              \
    const Op##Entry Op##SlotTable[kCpuSlotCount] = {                                  \
        PRIM_NOT_YET_AVAILABLE(Op), PRIM_NOT_YET_AVAILABLE(Op), PRIM_NOT_YET_AVAILABLE(Op), \
        PRIM_NOT_YET_AVAILABLE(Op)}

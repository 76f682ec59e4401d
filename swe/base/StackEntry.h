#pragma once
// The encoder is compiled for a 16-byte aligned stack on entry
// (-mincoming-stack-boundary=4): its functions keep 16-byte values on the
// stack without realigning it (which would cost a register and a few
// instructions in every such function). i686 Windows promises only 4 bytes,
// and the module's other code passes on what the system gave it, so every
// function that other code calls (directly, as a virtual function, as a
// thread start or a static constructor) realigns the stack once on entry.
// tools/check-aligned-entries.py fails the suite when one does not. (The
// primitives are compiled so too; the encoder calls them straight through
// their slot tables, other code through stubs that realign,
// primitives/dispatch/DispatchStub.h.)
#define STACK_ENTRY __attribute__((force_align_arg_pointer))

#pragma once
// The NAL units of an Annex B access unit, and their rewrite behind 4-byte
// big-endian lengths. A unit ends where the next start code begins (a zero
// byte before 00 00 01 belongs to the start code); the last unit runs to the
// end of the access unit. Emulation-prevention bytes are left alone.

#include <windows.h>

#include <functional>

// Calls visit(unit, length, last) for each NAL unit in order and stops at the
// first failure, which it returns. E_INVALIDARG when there is no start code.
HRESULT ForEachNalUnit(const BYTE* accessUnit, int size,
                       const std::function<HRESULT(const BYTE* unit, int length, BOOL last)>& visit);

// The access unit with each start code replaced by the unit's length, into
// destination (capacity bytes). VFW_E_BUFFER_OVERFLOW, with *size 0, when it
// does not fit.
HRESULT ConvertToLengthPrefixed(BYTE* destination, int capacity, int* size, const BYTE* source, int sourceSize);

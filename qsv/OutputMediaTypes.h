#pragma once
// The compressed subtypes the Quick Sync object offers, by codec, profile and
// format key (0 start codes, 1 length prefixes).
#include <windows.h>

#include "mfx/MfxDefs.h"

// The subtype of the first row for the codec and key whose profile is any
// (255) or the given one; null when none.
const GUID* FindMediaSubtype(mfxU32 codec, mfxU8 profile, mfxU32 key);

/*
 * Defines the Generic slot's four border entries through the shared macro.
 */
#include "block/memory/Memory.h"
#include "mc/InterpolateBorder.h"

MC_BORDER_ENTRIES_VIA_ENTRY(Generic)

/*
 * Defines the switch word, starting with digit grouping but no tracing.
 */
#include "TraceFlags.h"

DWORD TraceFlags = TRACE_DIGIT_GROUPS;

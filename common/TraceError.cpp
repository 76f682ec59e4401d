/*
 * Looks up the error text only while tracing is on.
 */
#include "Trace.h"
#include "TraceTexts.h"

HRESULT TraceError(HRESULT hr, int line, const char* file) {
    if (IsTracing()) Trace("\n %s(%d): ORVO Error: %s \n", file, line, GetErrorText(hr));
    return hr;
}

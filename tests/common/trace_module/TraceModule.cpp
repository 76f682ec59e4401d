// A second module with its own copy of the common library, for tests of the
// trace state that modules of one process share.

#include "Trace.h"
#include "TraceState.h"

#include <cwchar>

extern "C" {

__declspec(dllexport) void TraceModuleConfigure(const wchar_t* traceFile, DWORD flags) {
    wcsncpy(g_traceFileName, traceFile, kTraceFilePathSize - 1);
    g_traceFileName[kTraceFilePathSize - 1] = L'\0';
    TraceFlags = flags;
}

__declspec(dllexport) void TraceModuleLine(const char* text) { Trace("%s", text); }

__declspec(dllexport) void* TraceModuleState() { return GetSharedTraceState(ModuleTraceStateRef()); }

}  // extern "C"

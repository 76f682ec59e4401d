#include "LazyLibrary.h"

CLazyLibrary::CLazyLibrary(const wchar_t* moduleName) : m_moduleName(moduleName) {
    InitializeCriticalSection(&m_section);
}

CLazyLibrary::~CLazyLibrary() {
    // The module stays loaded: other libraries of the process may still hold
    // pointers into it when static objects go.
    DeleteCriticalSection(&m_section);
}

HRESULT CLazyLibrary::Resolve(const char* entryName, FARPROC* entry) {
    *entry = nullptr;
    EnterCriticalSection(&m_section);
    if (!m_module) {
        // No error box for a missing module: its absence is an answer.
        const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        m_module = LoadLibraryW(m_moduleName);
        SetErrorMode(oldMode);
    }
    HMODULE module = m_module;
    LeaveCriticalSection(&m_section);
    if (!module) return kLazyModuleNotFound;
    *entry = GetProcAddress(module, entryName);
    return *entry ? S_OK : kLazyEntryNotFound;
}

void CLazyLibrary::Unload() {
    EnterCriticalSection(&m_section);
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
    LeaveCriticalSection(&m_section);
}

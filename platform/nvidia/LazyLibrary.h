#pragma once
// A library bound at run time on first use, the way a delay-loaded import is:
// calls into it turn a missing module or entry point into a result code
// instead of failing at load time. The module stays loaded once bound; a
// failed load is tried again on the next call.

#include <windows.h>

// What a delay-loaded call reports when its module or entry point is missing.
const HRESULT kLazyModuleNotFound = static_cast<HRESULT>(0xC06D007E);
const HRESULT kLazyEntryNotFound = static_cast<HRESULT>(0xC06D007F);

class CLazyLibrary {
public:
    explicit CLazyLibrary(const wchar_t* moduleName);
    ~CLazyLibrary();
    CLazyLibrary(const CLazyLibrary&) = delete;
    CLazyLibrary& operator=(const CLazyLibrary&) = delete;

    // S_OK with the entry point, kLazyModuleNotFound or kLazyEntryNotFound
    // (the entry point is then null).
    HRESULT Resolve(const char* entryName, FARPROC* entry);
    template <typename Function>
    HRESULT Resolve(const char* entryName, Function** entry) {
        FARPROC raw = nullptr;
        const HRESULT hr = Resolve(entryName, &raw);
        *entry = reinterpret_cast<Function*>(reinterpret_cast<void*>(raw));
        return hr;
    }

    // Lets the module go, so that the next call binds afresh (for tests that
    // swap the libraries behind one process).
    void Unload();

private:
    const wchar_t* m_moduleName;
    HMODULE m_module = nullptr;
    CRITICAL_SECTION m_section;
};

#pragma once
// Tests that trace into a file of their own: the module's trace file name and
// flags point at a fresh folder, and this module starts without a trace state
// so that it attaches for that file. Everything is restored afterwards.

#include "Trace.h"
#include "TraceState.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

class TraceFileFixture : public ::testing::Test {
protected:
    static const char* Bom() { return "\xEF\xBB\xBF"; }

    void SetUp() override {
        savedFlags_ = TraceFlags;
        wcscpy(savedName_, g_traceFileName);
        DetachTraceState(ModuleTraceStateRef());
        UseTraceFile(folder_.Child(L"trace.txt"));
        TraceFlags = TRACE_ON | TRACE_TO_FILE;
    }

    void TearDown() override {
        DetachTraceState(ModuleTraceStateRef());  // writes what is left into the test's folder
        TraceFlags = savedFlags_;
        wcscpy(g_traceFileName, savedName_);
    }

    static void UseTraceFile(const std::wstring& path) {
        wcsncpy(g_traceFileName, path.c_str(), kTraceFilePathSize - 1);
        g_traceFileName[kTraceFilePathSize - 1] = L'\0';
    }

    std::wstring TracePath() const { return folder_.Child(L"trace.txt"); }
    std::string FileText() const { return testsupport::ReadWholeFile(TracePath()); }

    // Polls (bounded) until the file holds the expected text; returns the text last read.
    std::string WaitForFileText(const std::string& expected, DWORD timeoutMs = 10000) const {
        const DWORD start = GetTickCount();
        std::string text = FileText();
        while (text != expected && GetTickCount() - start < timeoutMs) {
            Sleep(20);
            text = FileText();
        }
        return text;
    }

    // Polls (bounded) until the flush timer has taken all buffered text.
    static bool WaitForBufferWritten(DWORD timeoutMs = 10000) {
        CTraceState* state = GetSharedTraceState(ModuleTraceStateRef());
        const DWORD start = GetTickCount();
        for (;;) {
            state->lock.Lock();
            const bool empty = !state->buffer || state->buffer->Length() == 0;
            state->lock.Unlock();
            if (empty) return true;
            if (GetTickCount() - start >= timeoutMs) return false;
            Sleep(20);
        }
    }

    testsupport::TempFolder folder_;

private:
    DWORD savedFlags_ = 0;
    wchar_t savedName_[kTraceFilePathSize] = {};
};

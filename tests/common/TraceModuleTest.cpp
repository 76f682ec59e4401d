// Several modules of one process trace into one state, one buffer and one file,
// and any of them may unload while the others go on.

#include "TraceFileFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

typedef void (*ConfigureFunction)(const wchar_t*, DWORD);
typedef void (*LineFunction)(const char*);
typedef void* (*StateFunction)();

// One loaded copy of the test module.
class TraceModule {
public:
    explicit TraceModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {
        if (!module_) return;
        configure_ = reinterpret_cast<ConfigureFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "TraceModuleConfigure")));
        line_ = reinterpret_cast<LineFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "TraceModuleLine")));
        state_ = reinterpret_cast<StateFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "TraceModuleState")));
    }
    ~TraceModule() { Unload(); }
    TraceModule(const TraceModule&) = delete;
    TraceModule& operator=(const TraceModule&) = delete;

    bool Loaded() const { return module_ && configure_ && line_ && state_; }
    void Configure(const std::wstring& file, DWORD flags) { configure_(file.c_str(), flags); }
    void Line(const char* text) { line_(text); }
    void* State() { return state_(); }
    void Unload() {
        if (module_) FreeLibrary(module_);
        module_ = nullptr;
    }

private:
    HMODULE module_;
    ConfigureFunction configure_ = nullptr;
    LineFunction line_ = nullptr;
    StateFunction state_ = nullptr;
};

// The test module next to this program, copied into the test's folder.
std::wstring CopyOfTestModule(const testsupport::TempFolder& folder, const wchar_t* name) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring source = self;
    source = source.substr(0, source.find_last_of(L"\\/") + 1) + L"trace_module.dll";
    const std::wstring copy = folder.Child(name);
    return CopyFileW(source.c_str(), copy.c_str(), FALSE) ? copy : std::wstring();
}

using TraceModules = TraceFileFixture;

TEST_F(TraceModules, ShareOneStateAndOneFileAcrossUnloads) {
    const std::wstring pathA = CopyOfTestModule(folder_, L"module_a.dll");
    const std::wstring pathB = CopyOfTestModule(folder_, L"module_b.dll");
    ASSERT_FALSE(pathA.empty());
    ASSERT_FALSE(pathB.empty());
    {
        TraceModule a(pathA);
        TraceModule b(pathB);
        ASSERT_TRUE(a.Loaded());
        ASSERT_TRUE(b.Loaded());
        a.Configure(TracePath(), TRACE_ON | TRACE_TO_FILE);
        b.Configure(TracePath(), TRACE_ON | TRACE_TO_FILE);

        a.Line("\nA 1");  // A creates the state and runs the flush timer
        Trace("\nexe 1");
        b.Line("\nB 1");
        EXPECT_EQ(a.State(), b.State());
        EXPECT_EQ(a.State(), GetSharedTraceState(ModuleTraceStateRef()));

        a.Unload();  // writes the buffer and takes its timer along
        const std::string afterA = std::string(Bom()) + "\r\nA 1\r\nexe 1\r\nB 1";
        EXPECT_EQ(afterA, FileText());

        Trace("\nexe 2");  // a new buffer and a timer of this program's
        b.Line("\nB 2");
        const std::string byTimer = afterA + "\r\nexe 2\r\nB 2";
        EXPECT_EQ(byTimer, WaitForFileText(byTimer));

        b.Line("\nB 3");
        b.Unload();
        EXPECT_EQ(byTimer + "\r\nB 3", FileText());
    }
    TraceAndFlush("\nexe 3");
    EXPECT_EQ(std::string(Bom()) + "\r\nA 1\r\nexe 1\r\nB 1\r\nexe 2\r\nB 2\r\nB 3\r\nexe 3", FileText());
}

TEST_F(TraceModules, LastModuleToLeaveFreesTheStateAndANewOneIsBuilt) {
    const std::wstring path = CopyOfTestModule(folder_, L"module_c.dll");
    ASSERT_FALSE(path.empty());
    {
        TraceModule c(path);
        ASSERT_TRUE(c.Loaded());
        c.Configure(TracePath(), TRACE_ON | TRACE_TO_FILE);
        c.Line("\nonly C");
    }  // the last module attached: the text is written, the mapping emptied
    EXPECT_EQ(std::string(Bom()) + "\r\nonly C", FileText());
    TraceAndFlush("\nnew state");
    EXPECT_EQ(std::string(Bom()) + "\r\nonly C\r\nnew state", FileText());
}

}  // namespace

// The product module as an in-process COM server, loaded from its file as a
// host loads it: a class object for every class it serves, aggregation of the
// DMOs, and DllCanUnloadNow while objects, factories or locks live.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>
#include <ocidl.h>

#include <cstring>
#include <string>
#include <vector>

#include "ComFixture.h"
#include "H264EncoderDMOClassIds.h"
#include "QVH264Encoder.h"
#include "TestMediaBuffer.h"
#include "process_threads.h"
#include "com_ptr.h"
#include "dmo/DmoHeaders.h"
#include "wmcodec/WMCodecInterfaces.h"

namespace moduletest {
namespace {

using testsupport::ComPtr;

// {AF16781B-E5A4-465F-8D9C-D3EF08EB5D30}, {7B68D3ED-48D8-49B7-B60B-F73339109DC7}
const CLSID kSettingsPage = {0xAF16781B, 0xE5A4, 0x465F, {0x8D, 0x9C, 0xD3, 0xEF, 0x08, 0xEB, 0x5D, 0x30}};
const CLSID kAboutPage = {0x7B68D3ED, 0x48D8, 0x49B7, {0xB6, 0x0B, 0xF7, 0x33, 0x39, 0x10, 0x9D, 0xC7}};

// Each test reaches the module through its two exports alone, so no registration is needed. SetUp
// loads the file and resolves the exports, Factory asks DllGetClassObject for a class object, and
// Create makes one object from it and lets the factory go.
class ProductModule : public platformtest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Each SetUp adds a reference to the module that is not given back, so its object and lock
        // counts carry over from test to test in one process. A test that leaves an object or a
        // lock behind would spoil the S_OK answers expected from DllCanUnloadNow later.
        module_ = LoadLibraryW(ENCODER_MODULE_PATH);
        ASSERT_TRUE(module_) << GetLastError();
        // The step through void (*)() keeps compilers that check casts between function types from
        // warning about the FARPROC.
        getClassObject_ = reinterpret_cast<GetClassObjectFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<CanUnloadNowFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, "DllCanUnloadNow")));
        // A fatal failure here ends SetUp, and gtest then skips the test body, so tests may call
        // both pointers unchecked.
        ASSERT_TRUE(getClassObject_ && canUnloadNow_);
    }
    // The module stays loaded: unloading it is the host's business.
    ComPtr<IClassFactory> Factory(REFCLSID clsid) {
        // EXPECT is used because ASSERT needs a function returning void; Create therefore tests
        // the pointer before it uses it.
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(S_OK, getClassObject_(clsid, IID_IClassFactory, factory.OutVoid()));
        return factory;
    }
    // The result is held as IUnknown whatever iid asked for, which works because each COM
    // interface starts with the IUnknown methods. Only a pointer requested as IID_IUnknown, the
    // default, may be compared for identity.
    ComPtr<IUnknown> Create(REFCLSID clsid, REFIID iid = IID_IUnknown) {
        ComPtr<IClassFactory> factory = Factory(clsid);
        ComPtr<IUnknown> object;
        if (factory) {
            EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, iid, object.OutVoid()));
        }
        return object;
    }

    typedef HRESULT(WINAPI* GetClassObjectFunction)(REFCLSID, REFIID, void**);
    typedef HRESULT(WINAPI* CanUnloadNowFunction)();
    HMODULE module_ = nullptr;
    GetClassObjectFunction getClassObject_ = nullptr;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
};

TEST_F(ProductModule, ServesEveryClassThroughItsOwnTable) {
    EXPECT_TRUE(Create(CLSID_QVH264Encoder, IID_IBaseFilter));
    EXPECT_TRUE(Create(kSettingsPage));
    EXPECT_TRUE(Create(kAboutPage));
    for (const CLSID* dmo : {&CLSID_QVH264EncoderDMO, &CLSID_QVH264EncoderAdvancedDMO}) {
        ComPtr<IUnknown> object = Create(*dmo);
        ASSERT_TRUE(object);
        // Each interface is asked for IUnknown again. COM requires the same pointer every time,
        // since callers compare it to tell whether two interfaces belong to one object.
        for (const IID* iid : {&IID_IMediaObject, &IID_IPropertyBag, &IID_IWMCodecProps, &IID_IWMCodecStrings}) {
            ComPtr<IUnknown> p;
            ASSERT_EQ(S_OK, object->QueryInterface(*iid, p.OutVoid()));
            auto identity = p.As<IUnknown>(IID_IUnknown);
            EXPECT_EQ(object.Get(), identity.Get()) << "one identity";
        }
        // The DMO classes must not answer as filters; the filter is a class of its own.
        ComPtr<IUnknown> none;
        EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IBaseFilter, none.OutVoid()));
        auto strings = object.As<IWMCodecStrings>(IID_IWMCodecStrings);
        WCHAR name[64];
        ULONG length = 0;
        // The 64 is the capacity of name in characters. No media type is passed, so the codec's
        // own name is asked for.
        ASSERT_EQ(S_OK, strings->GetName(nullptr, 64, name, &length));
        // Comparing addresses is enough to tell the classes apart, because the loop runs over the
        // addresses of these same two constants.
        EXPECT_STREQ(dmo == &CLSID_QVH264EncoderDMO ? L"ORVO H264 Encoder 4 (DMO)" : L"ORVO H264 Encoder Advanced 4 (DMO)",
                     name);
    }
    // DirectShow's own filter graph class stands for a class that exists but is not served here.
    // The null checks cover a DMO and the filter separately.
    ComPtr<IUnknown> none;
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject_(CLSID_FilterGraph, IID_IClassFactory, none.OutVoid()));
    EXPECT_EQ(E_POINTER, getClassObject_(CLSID_QVH264EncoderDMO, IID_IClassFactory, nullptr));
    EXPECT_EQ(E_POINTER, getClassObject_(CLSID_QVH264Encoder, IID_IClassFactory, nullptr));
}

// An outer object that hands every interface but IUnknown to its inner one.
class Outer : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Answering IUnknown with itself makes this object the identity of the whole aggregate.
        if (iid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        // The inner IUnknown must be the non-delegating one: if it passed the call back to its
        // outer object, the two would call each other without end.
        return inner ? inner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs); }
    // Nothing is deleted at zero, because the object lives on the test's stack.
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&refs); }
    // A raw pointer that owns one reference; the test releases it by hand.
    IUnknown* inner = nullptr;
    // Starts at 1 for the test's own reference, so anything above that comes from the aggregated
    // DMO.
    volatile LONG refs = 1;
};

TEST_F(ProductModule, TheDmosCanBeAggregatedThroughIUnknownOnly) {
    for (const CLSID* dmo : {&CLSID_QVH264EncoderDMO, &CLSID_QVH264EncoderAdvancedDMO}) {
        ComPtr<IClassFactory> factory = Factory(*dmo);
        ASSERT_TRUE(factory);
        Outer outer;
        IUnknown* none = nullptr;
        // In aggregation the first request must be for IUnknown, since that is how the outer
        // object gets the non-delegating pointer. Any other interface is refused.
        EXPECT_EQ(CLASS_E_NOAGGREGATION,
                  factory->CreateInstance(&outer, IID_IMediaObject, reinterpret_cast<void**>(&none)));
        ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
        IMediaObject* object = nullptr;
        // The call runs through outer to the inner object, and the returned interface counts on
        // outer: 1 becomes 2.
        ASSERT_EQ(S_OK, outer.QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(&object)));
        EXPECT_EQ(2, outer.refs) << "the DMO's interfaces count on the outer object";
        IUnknown* identity = nullptr;
        // The interface must delegate this query too, so it yields outer and not the inner object.
        // The count goes to 3 and the two releases below bring it back to 1.
        ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
        EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
        identity->Release();
        object->Release();
        EXPECT_EQ(1, outer.refs);
        // This comes last: it gives up the DMO's own reference, so the interfaces taken from the
        // DMO must be released before it, and outer must still exist.
        outer.inner->Release();
    }
}

TEST_F(ProductModule, CanUnloadOnlyOnceNothingLives) {
    // Holds only if nothing is alive or locked when the test begins.
    EXPECT_EQ(S_OK, canUnloadNow_());
    const struct {
        const char* what;
        const CLSID* clsid;
    } classes[] = {{"standard DMO", &CLSID_QVH264EncoderDMO},
                   {"advanced DMO", &CLSID_QVH264EncoderAdvancedDMO},
                   {"filter", &CLSID_QVH264Encoder},
                   {"settings page", &kSettingsPage},
                   {"About page", &kAboutPage}};
    for (const auto& c : classes) {
        SCOPED_TRACE(c.what);
        {
            ComPtr<IClassFactory> factory = Factory(*c.clsid);
            EXPECT_EQ(S_FALSE, canUnloadNow_()) << "a factory lives";
            ComPtr<IUnknown> object;
            ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid()));
            // With the factory gone, only the object can account for the S_FALSE that follows.
            factory.Reset();
            EXPECT_EQ(S_FALSE, canUnloadNow_()) << "an object lives";
            object.Reset();
            EXPECT_EQ(S_OK, canUnloadNow_());
            // The lock is taken through one factory and undone through another, so it has to be
            // counted for the module and not in the factory. Between the two no object or factory
            // exists, and the lock alone must hold the module.
            factory = Factory(*c.clsid);
            ASSERT_EQ(S_OK, factory->LockServer(TRUE));
            factory.Reset();
            EXPECT_EQ(S_FALSE, canUnloadNow_()) << "the server is locked";
            factory = Factory(*c.clsid);
            ASSERT_EQ(S_OK, factory->LockServer(FALSE));
        }
        // Checked outside the block because the factory that unlocked the server lives until the
        // block ends.
        EXPECT_EQ(S_OK, canUnloadNow_());
    }
}

// An RGB24 input of width x height at 25 frames/s and the first output type
// the DMO offers for it; the first failure.
HRESULT SetRgbTypes(IMediaObject* dmo, LONG width, LONG height) {
    // The zeroed fields matter too: biCompression 0 is BI_RGB, and the positive height set below
    // means rows stored bottom-up.
    VIDEOINFOHEADER info = {};
    // In units of 100 ns: 10,000,000 / 400,000 = 25 frames per second.
    info.AvgTimePerFrame = 400000;
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biBitCount = 24;
    DMO_MEDIA_TYPE input = {};
    // Allocates pbFormat with room for the header, so each type is freed straight after its Set
    // call and before the result is checked; no return path then leaks it.
    HRESULT hr = MoInitMediaType(&input, sizeof info);
    if (FAILED(hr)) return hr;
    input.majortype = MEDIATYPE_Video;
    input.subtype = MEDIASUBTYPE_RGB24;
    input.formattype = FORMAT_VideoInfo;
    std::memcpy(input.pbFormat, &info, sizeof info);
    hr = dmo->SetInputType(0, &input, 0);
    MoFreeMediaType(&input);
    // Compared with S_OK and not tested with FAILED, so S_FALSE also ends the setup and reaches
    // the caller's assertion.
    if (hr != S_OK) return hr;
    DMO_MEDIA_TYPE output = {};
    hr = dmo->GetOutputType(0, 0, &output);
    if (hr != S_OK) return hr;
    hr = dmo->SetOutputType(0, &output, 0);
    MoFreeMediaType(&output);
    return hr;
}

TEST_F(ProductModule, AStreamingDmoKeepsTheModuleUntilItsLastReference) {
    ComPtr<IUnknown> object = Create(CLSID_QVH264EncoderDMO);
    auto dmo = object.As<IMediaObject>(IID_IMediaObject);
    ASSERT_TRUE(dmo);
    ASSERT_EQ(S_OK, SetRgbTypes(dmo.Get(), 64, 48));
    // Streaming resources: the engine's worker thread runs.
    ASSERT_EQ(S_OK, dmo->AllocateStreamingResources());
    // Leaves dmo as the only reference. FreeStreamingResources is deliberately not called in this
    // test, so the last Release alone has to end streaming and bring the module's count to zero.
    object.Reset();
    EXPECT_EQ(S_FALSE, canUnloadNow_());
    dmo.Reset();
    EXPECT_EQ(S_OK, canUnloadNow_());
}


// How many thread-local slots the process could still take.
int FreeTlsSlots() {
    // Takes slots until TlsAlloc fails and then returns them all. While they are held, TlsAlloc
    // fails for every thread of the process, so call this only when no other thread needs a slot.
    std::vector<DWORD> taken;
    for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(slot);
    for (DWORD slot : taken) TlsFree(slot);
    return static_cast<int>(taken.size());
}

// A host that loads the module, streams through a DMO and frees the module
// again, over and over (a graph rebuilt whenever COM frees unused libraries),
// must not lose a thread-local slot per cycle: a process has about a thousand,
// and the thread library inside the module takes one for each loaded copy of
// it. Once its workers have run, the module stays loaded.
TEST(ProductModuleCycles, StreamingThenUnloadingLeavesNoThreadSlotBehind) {
    // ctest runs each test in a process of its own; the fixture's tests keep
    // the module loaded for the rest of a whole-program run.
    if (GetModuleHandleW(ENCODER_MODULE_PATH)) GTEST_SKIP() << "an earlier test of this process keeps the module";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // One RGB24 frame is 320 * 240 * 3 = 230,400 bytes. A row of 960 bytes is already a multiple
    // of 4, so no padding is added.
    const LONG width = 320, height = 240, frameBytes = width * height * 3;
    int freeAfterFirstCycle = 0;
    const int cycles = 8;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Taken before the module is loaded, as the base for the worker check below.
        const int threadsBefore = testsupport::ThreadsOfThisProcess();
        HMODULE module = LoadLibraryW(ENCODER_MODULE_PATH);
        ASSERT_TRUE(module) << GetLastError();
        auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
        ASSERT_TRUE(getClassObject);
        {
            ComPtr<IClassFactory> factory;
            ASSERT_EQ(S_OK, getClassObject(CLSID_QVH264EncoderDMO, IID_IClassFactory, factory.OutVoid()));
            ComPtr<IMediaObject> dmo;
            ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IMediaObject, dmo.OutVoid()));
            factory.Reset();
            ASSERT_EQ(S_OK, SetRgbTypes(dmo.Get(), width, height));
            ASSERT_EQ(S_OK, dmo->AllocateStreamingResources());
            for (int frame = 0; frame < 4; ++frame) {
                ComPtr<platformtest::TestMediaBuffer> in(new platformtest::TestMediaBuffer(frameBytes), false);
                in->SetLength(frameBytes);
                // Only the time flag is set, so the duration of 0 is not used. Frame 3 starts at
                // 1,200,000, which is 120 ms.
                ASSERT_EQ(S_OK, dmo->ProcessInput(0, in.Get(), DMO_INPUT_DATA_BUFFERF_TIME, frame * 400000LL, 0));
                ComPtr<platformtest::TestMediaBuffer> out(new platformtest::TestMediaBuffer(1 << 20), false);
                DMO_OUTPUT_DATA_BUFFER buffer = {};
                buffer.pBuffer = out.Get();
                DWORD status = 0;
                // SUCCEEDED lets S_FALSE pass, the answer of a DMO that has no output ready yet.
                ASSERT_TRUE(SUCCEEDED(dmo->ProcessOutput(0, 1, &buffer, &status)));
            }
            // Strictly more than one extra thread, so at least two have to be running.
            EXPECT_GT(testsupport::ThreadsOfThisProcess(), threadsBefore + 1) << "the engine and its slice workers run";
            ASSERT_EQ(S_OK, dmo->FreeStreamingResources());
        }
        auto canUnloadNow = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_TRUE(canUnloadNow);
        EXPECT_EQ(S_OK, canUnloadNow()) << "nothing lives";
        ASSERT_TRUE(FreeLibrary(module));
        // GetModuleHandleW adds no reference, so the module is still loaded by its own doing
        // although FreeLibrary returned the reference taken in this cycle.
        EXPECT_EQ(module, GetModuleHandleW(ENCODER_MODULE_PATH)) << "the module stays loaded";
        // The base is taken after the first cycle, because the copy that stays loaded may keep its
        // slot. The seven later cycles must take none; losing one per cycle would leave the final
        // count 7 lower.
        if (cycle == 0) freeAfterFirstCycle = FreeTlsSlots();
    }
    EXPECT_EQ(freeAfterFirstCycle, FreeTlsSlots()) << "slots taken over " << cycles - 1 << " cycles";
    CoUninitialize();
}

}  // namespace
}  // namespace moduletest

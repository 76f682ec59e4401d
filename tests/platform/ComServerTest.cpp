// The test module's exported entry points: class factories with the COM
// aggregation rules, and DllCanUnloadNow while anything is alive.
#include <gtest/gtest.h>

#include <string>

#include "ComFixture.h"
#include "PassThroughDmo.h"
#include "PassThroughTransform.h"
#include "com_ptr.h"

using testsupport::ComPtr;

namespace {

using GetClassObjectFunction = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFunction = HRESULT(WINAPI*)();

// Makes a Unix path loadable under Wine, whose Z: drive is by default the Unix root: "/b/m.dll"
// becomes "Z:\b\m.dll". Widening byte by byte is right only for ASCII paths.
std::wstring ModulePath() {
  std::string path = PLATFORM_TEST_MODULE_PATH;
  std::wstring wide(path.begin(), path.end());
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  return L"Z:" + wide;
}

// An outer object that only counts the references its inner object gives it.
class CountingOuter : public IUnknown {
 public:
  // Refusing every interface makes delegation visible: an E_NOINTERFACE for an interface the inner
  // object does have can only come from here.
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Never deletes itself, since the test keeps it on the stack. The count starts at 1 for the
  // test's own reference, so any excess belongs to the inner object.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  LONG refs = 1;
};

class ComServer : public platformtest::ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(nullptr, module_) << "cannot load the test module";
    // Going through void* keeps compilers from warning about a cast between unrelated function
    // types.
    getClassObject_ = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    canUnloadNow_ = reinterpret_cast<CanUnloadNowFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    // The lookup uses the plain names, so a 32-bit build that exports only stdcall-decorated names
    // fails here.
    ASSERT_TRUE(getClassObject_ && canUnloadNow_) << "undecorated exports";
  }
  // The tests hold their COM pointers in locals, which are gone by now; releasing one after
  // FreeLibrary would call into unloaded code.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    ComTest::TearDown();
  }
  ComPtr<IClassFactory> Factory(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(S_OK, getClassObject_(clsid, IID_IClassFactory, factory.OutVoid()));
    return factory;
  }

  HMODULE module_ = nullptr;
  GetClassObjectFunction getClassObject_ = nullptr;
  CanUnloadNowFunction canUnloadNow_ = nullptr;
};

// One row per way of serving a class, so each test runs the same checks on both.
struct ServedClass {
  const char* name;
  const CLSID* clsid;
  const IID* someInterface;
  // The two implementations refuse an aggregated request for anything but IUnknown with different
  // codes, so the expected one is part of the row.
  HRESULT aggregatedWithOtherInterface;
};

const ServedClass kClasses[] = {
    {"template table (transform)", &CLSID_PassThroughTransform, &IID_IBaseFilter, E_NOINTERFACE},
    {"COM module (DMO)", &CLSID_PassThroughDmo, &IID_IMediaObject, CLASS_E_NOAGGREGATION},
};

TEST_F(ComServer, UnknownClassIsNotAvailable) {
  ComPtr<IClassFactory> factory;
  // An interface ID stands in for a class ID that the module does not serve; both are plain GUIDs.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject_(IID_IUnknown, IID_IClassFactory, factory.OutVoid()));
  EXPECT_EQ(S_OK, canUnloadNow_());
}

TEST_F(ComServer, CanUnloadOnlyWhenNothingIsAlive) {
  for (const ServedClass& c : kClasses) {
    // Each class must start from an unloadable module, or a leak from the previous one would be
    // blamed on it.
    ASSERT_EQ(S_OK, canUnloadNow_()) << c.name;
    {
      ComPtr<IClassFactory> factory = Factory(*c.clsid);
      ASSERT_TRUE(factory) << c.name;
      EXPECT_EQ(S_FALSE, canUnloadNow_()) << c.name << ": a factory is alive";
      ComPtr<IUnknown> object;
      ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, *c.someInterface, object.OutVoid())) << c.name;
      ASSERT_EQ(S_OK, factory->LockServer(TRUE)) << c.name;
      // References go away one at a time, so that each check shows the remaining ones are enough
      // to keep the module loaded.
      factory.Reset();
      EXPECT_EQ(S_FALSE, canUnloadNow_()) << c.name << ": an object and a lock";
      object.Reset();
      EXPECT_EQ(S_FALSE, canUnloadNow_()) << c.name << ": the server lock alone";
      // A new factory can undo the lock taken through the released one, because the lock count
      // belongs to the server and not to a factory.
      factory = Factory(*c.clsid);
      ASSERT_EQ(S_OK, factory->LockServer(FALSE)) << c.name;
    }
    EXPECT_EQ(S_OK, canUnloadNow_()) << c.name << ": everything released";
  }
}

TEST_F(ComServer, AggregationFollowsTheRules) {
  for (const ServedClass& c : kClasses) {
    ComPtr<IClassFactory> factory = Factory(*c.clsid);
    ASSERT_TRUE(factory) << c.name;
    CountingOuter outer;
    ComPtr<IUnknown> object;
    EXPECT_EQ(c.aggregatedWithOtherInterface,
              factory->CreateInstance(&outer, *c.someInterface, object.OutVoid()))
        << c.name << ": only IUnknown can be asked for when aggregated";
    EXPECT_FALSE(object) << c.name;

    ComPtr<IUnknown> inner;
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, inner.OutVoid())) << c.name;
    // If the inner object counted a reference on its outer, the two would keep each other alive.
    EXPECT_EQ(1, outer.refs) << c.name << ": the inner unknown does not hold the outer";
    IUnknown* delegating = nullptr;
    // The reference is taken on the outer object, raising its count from 1 to 2; the Release below
    // brings it back to 1.
    ASSERT_EQ(S_OK, inner->QueryInterface(*c.someInterface, reinterpret_cast<void**>(&delegating)))
        << c.name;
    EXPECT_EQ(2, outer.refs) << c.name << ": interfaces delegate to the outer unknown";
    IUnknown* again = nullptr;
    EXPECT_EQ(E_NOINTERFACE, delegating->QueryInterface(*c.someInterface, reinterpret_cast<void**>(&again)))
        << c.name << ": the outer unknown answers QueryInterface";
    delegating->Release();
    EXPECT_EQ(1, outer.refs) << c.name;
    ComPtr<IUnknown> identity;
    EXPECT_EQ(S_OK, inner->QueryInterface(IID_IUnknown, identity.OutVoid()));
    EXPECT_EQ(inner.Get(), identity.Get()) << c.name << ": the inner unknown is its own identity";
  }
  EXPECT_EQ(S_OK, canUnloadNow_());
}

TEST_F(ComServer, NonAggregatedObjectsHaveOneIdentity) {
  for (const ServedClass& c : kClasses) {
    ComPtr<IClassFactory> factory = Factory(*c.clsid);
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, *c.someInterface, object.OutVoid())) << c.name;
    // COM identity: asking for IUnknown has to give the same pointer whichever interface is asked.
    ComPtr<IUnknown> identity1 = object.As<IUnknown>(IID_IUnknown);
    ComPtr<IUnknown> viaInterface = object.As<IUnknown>(*c.someInterface);
    ComPtr<IUnknown> identity2 = viaInterface.As<IUnknown>(IID_IUnknown);
    EXPECT_EQ(identity1.Get(), identity2.Get()) << c.name;
    ComPtr<IUnknown> none;
    EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IClassFactory, none.OutVoid())) << c.name;
  }
}

}  // namespace

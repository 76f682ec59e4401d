// The property-page base: which hook runs when, the dirty flag around Apply,
// the dialog's life between Activate and Deactivate, and the page site.
#include <gtest/gtest.h>

#include <windows.h>
#include <ocidl.h>

#include <string>
#include <vector>

#include "PropertyPageTestResources.h"
#include "com_ptr.h"
#include "dshow/PropertyPage.h"

using testsupport::ComPtr;

namespace {

// Records its hooks; a test may make any of them fail.
class RecordingPage : public CBasePropertyPage {
 public:
  RecordingPage() : CBasePropertyPage(L"recording page", nullptr, IDD_TEST_PAGE, IDS_TEST_PAGE_TITLE) {}

  HRESULT OnConnect(IUnknown* object) override {
    log.push_back("connect");
    connected = object;
    return connectResult;
  }
  HRESULT OnDisconnect() override {
    log.push_back("disconnect");
    return S_OK;
  }
  HRESULT OnActivate() override {
    // The dialog exists, with its controls, before the hook runs.
    log.push_back(GetDlgItem(DialogWindow(), IDC_TEST_EDIT) ? "activate" : "activate without dialog");
    return activateResult;
  }
  HRESULT OnDeactivate() override {
    log.push_back(IsWindow(DialogWindow()) ? "deactivate" : "deactivate without dialog");
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    log.push_back("apply");
    return applyResult;
  }
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_TEST_EDIT && HIWORD(wParam) == EN_CHANGE) {
      log.push_back("edit changed");
      SetDirty();
      return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }

  std::vector<std::string> log;
  IUnknown* connected = nullptr;
  HRESULT connectResult = S_OK;
  HRESULT activateResult = S_OK;
  HRESULT applyResult = S_OK;
};

class RecordingSite : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    statusChanges.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* locale) override {
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** container) override {
    *container = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

  LONG refs = 1;
  std::vector<DWORD> statusChanges;
};

// Any object will do as the page's object: the base never asks it anything.
class PlainObject : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    *ppv = iid == IID_IUnknown ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class PropertyPageBase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    parent_ = CreateWindowExW(0, L"Static", L"frame", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    page_ = new RecordingPage;
    page_->NonDelegatingAddRef();
  }
  void TearDown() override {
    page_->NonDelegatingRelease();
    DestroyWindow(parent_);
    OleUninitialize();
  }
  void Connect() {
    IUnknown* objects[] = {&object_};
    ASSERT_EQ(S_OK, page_->SetObjects(1, objects));
  }
  HRESULT ActivatePage() { return page_->Activate(parent_, &rect_, FALSE); }

  HWND parent_ = nullptr;
  RecordingPage* page_ = nullptr;
  PlainObject object_;
  RECT rect_{10, 20, 210, 120};
};

using Log = std::vector<std::string>;

TEST_F(PropertyPageBase, HooksRunInTheFramesOrder) {
  Connect();
  EXPECT_EQ(page_->connected, &object_);
  ASSERT_EQ(S_OK, ActivatePage());
  HWND dialog = page_->DialogWindow();
  ASSERT_TRUE(IsWindow(dialog));
  EXPECT_EQ(GetParent(dialog), parent_);
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_STYLE) & WS_CHILD);
  RECT placed{};
  GetWindowRect(dialog, &placed);
  MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, rect_.left);
  EXPECT_EQ(placed.top, rect_.top);
  EXPECT_EQ(placed.right - placed.left, rect_.right - rect_.left);

  EXPECT_EQ(E_UNEXPECTED, ActivatePage()) << "a second dialog while one is active";
  ASSERT_EQ(S_OK, page_->Deactivate());
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(page_->DialogWindow(), nullptr);
  EXPECT_EQ(E_UNEXPECTED, page_->Deactivate());

  ASSERT_EQ(S_OK, ActivatePage()) << "a frame may show the page again";
  ASSERT_EQ(S_OK, page_->Deactivate());
  EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr));
  EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr)) << "nothing left to disconnect";
  EXPECT_EQ(page_->log, (Log{"connect", "activate", "deactivate", "activate", "deactivate", "disconnect"}));
}

TEST_F(PropertyPageBase, ActivateNeedsAnObject) {
  EXPECT_EQ(E_UNEXPECTED, ActivatePage());
  EXPECT_EQ(E_POINTER, page_->Activate(parent_, nullptr, FALSE));

  IUnknown* objects[] = {&object_};
  page_->connectResult = E_NOINTERFACE;
  EXPECT_EQ(E_NOINTERFACE, page_->SetObjects(1, objects));
  EXPECT_EQ(E_UNEXPECTED, ActivatePage()) << "a refused object is not connected";
  EXPECT_EQ(S_OK, page_->SetObjects(0, nullptr));
  EXPECT_EQ(page_->log, (Log{"connect"})) << "nothing to disconnect after a refusal";
}

TEST_F(PropertyPageBase, SetObjectsTakesExactlyOneObjectAndReconnects) {
  IUnknown* none[] = {nullptr};
  IUnknown* two[] = {&object_, &object_};
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, nullptr));
  EXPECT_EQ(E_POINTER, page_->SetObjects(1, none));
  EXPECT_EQ(E_INVALIDARG, page_->SetObjects(2, two));
  EXPECT_TRUE(page_->log.empty());

  Connect();
  Connect();
  EXPECT_EQ(page_->log, (Log{"connect", "disconnect", "connect"}));
}

TEST_F(PropertyPageBase, FailingActivationLeavesNoDialog) {
  Connect();
  page_->activateResult = E_FAIL;
  EXPECT_EQ(E_FAIL, ActivatePage());
  EXPECT_EQ(page_->DialogWindow(), nullptr);
  EXPECT_EQ(GetWindow(parent_, GW_CHILD), nullptr);
  page_->activateResult = S_OK;
  EXPECT_EQ(S_OK, ActivatePage());
  page_->Deactivate();
}

struct ApplyCase {
  const char* what;
  bool connect;
  bool dirty;
  HRESULT applyResult;
  HRESULT expected;
  bool applied;
  bool dirtyAfter;
};

TEST_F(PropertyPageBase, ApplyRunsTheHookOnlyWhenDirtyAndClearsTheFlagOnSuccess) {
  const ApplyCase cases[] = {
      {"clean page", true, false, S_OK, S_OK, false, false},
      {"dirty page", true, true, S_OK, S_OK, true, false},
      {"refused changes", true, true, E_FAIL, E_FAIL, true, true},
      {"no object", false, true, S_OK, E_UNEXPECTED, false, true},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto* page = new RecordingPage;
    page->NonDelegatingAddRef();
    IUnknown* objects[] = {&object_};
    if (c.connect || c.dirty) page->SetObjects(1, objects);
    if (c.dirty) {
      ASSERT_EQ(S_OK, page->Activate(parent_, &rect_, FALSE));
      SetDlgItemTextW(page->DialogWindow(), IDC_TEST_EDIT, L"typed");
      page->Deactivate();
      if (!c.connect) page->SetObjects(0, nullptr);
    }
    EXPECT_EQ(page->IsPageDirty(), c.dirty ? S_OK : S_FALSE);
    page->applyResult = c.applyResult;
    page->log.clear();
    EXPECT_EQ(c.expected, page->Apply());
    EXPECT_EQ(page->log, c.applied ? Log{"apply"} : Log{});
    EXPECT_EQ(page->IsPageDirty(), c.dirtyAfter ? S_OK : S_FALSE);
    page->NonDelegatingRelease();
  }
}

TEST_F(PropertyPageBase, DialogMessagesReachThePageAndDirtyTellsTheSite) {
  RecordingSite site;
  ASSERT_EQ(S_OK, page_->SetPageSite(&site));
  EXPECT_EQ(site.refs, 2);
  EXPECT_EQ(E_UNEXPECTED, page_->SetPageSite(&site)) << "one site at a time";
  Connect();
  ASSERT_EQ(S_OK, ActivatePage());
  SetDlgItemTextW(page_->DialogWindow(), IDC_TEST_EDIT, L"typed");
  EXPECT_EQ(page_->log.back(), "edit changed");
  EXPECT_EQ(site.statusChanges, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY}));
  EXPECT_EQ(S_OK, page_->IsPageDirty());
  page_->Deactivate();
  EXPECT_EQ(S_OK, page_->SetPageSite(nullptr));
  EXPECT_EQ(site.refs, 1);
  EXPECT_EQ(E_UNEXPECTED, page_->SetPageSite(nullptr));
}

TEST_F(PropertyPageBase, PageInfoCarriesTheTitleAndTheDialogSize) {
  EXPECT_EQ(E_POINTER, page_->GetPageInfo(nullptr));
  PROPPAGEINFO info{};
  ASSERT_EQ(S_OK, page_->GetPageInfo(&info));
  EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
  ASSERT_NE(info.pszTitle, nullptr);
  EXPECT_EQ(std::wstring(info.pszTitle), L"Test Page");
  EXPECT_EQ(info.pszDocString, nullptr);
  EXPECT_EQ(info.pszHelpFile, nullptr);
  EXPECT_EQ(info.dwHelpContext, 0u);
  // The size is the dialog's own, in pixels: what the template's units give.
  RECT units{0, 0, 120, 60};
  Connect();
  ASSERT_EQ(S_OK, ActivatePage());
  MapDialogRect(page_->DialogWindow(), &units);
  EXPECT_EQ(info.size.cx, units.right);
  EXPECT_EQ(info.size.cy, units.bottom);
  page_->Deactivate();
  CoTaskMemFree(info.pszTitle);
  EXPECT_TRUE(page_->log == (Log{"connect", "activate", "deactivate"})) << "measuring runs no hook";
}

TEST_F(PropertyPageBase, ShowMoveAndTheUnimplementedCalls) {
  EXPECT_EQ(E_UNEXPECTED, page_->Show(SW_SHOW));
  EXPECT_EQ(E_UNEXPECTED, page_->Move(&rect_));
  EXPECT_EQ(E_POINTER, page_->Move(nullptr));
  Connect();
  ASSERT_EQ(S_OK, ActivatePage());
  EXPECT_EQ(S_OK, page_->Show(SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(page_->DialogWindow()));
  EXPECT_EQ(E_INVALIDARG, page_->Show(SW_MAXIMIZE));
  EXPECT_EQ(S_OK, page_->Show(SW_SHOW));
  EXPECT_TRUE(GetWindowLongW(page_->DialogWindow(), GWL_STYLE) & WS_VISIBLE);
  RECT moved{0, 0, 50, 40};
  EXPECT_EQ(S_OK, page_->Move(&moved));
  RECT client{};
  GetClientRect(page_->DialogWindow(), &client);
  EXPECT_EQ(client.right, 50);
  EXPECT_EQ(client.bottom, 40);
  page_->Deactivate();
  EXPECT_EQ(E_NOTIMPL, page_->Help(L"C:\\"));
  EXPECT_EQ(E_NOTIMPL, page_->TranslateAccelerator(nullptr));
}

TEST_F(PropertyPageBase, AnswersIPropertyPageAndDiesWithItsLastReference) {
  ComPtr<IPropertyPage> asPage;
  ASSERT_EQ(S_OK, page_->NonDelegatingQueryInterface(IID_IPropertyPage, asPage.OutVoid()));
  EXPECT_EQ(asPage.Get(), static_cast<IPropertyPage*>(page_));
  ComPtr<IPropertyPageSite> notASite;
  EXPECT_EQ(E_NOINTERFACE, asPage->QueryInterface(IID_IPropertyPageSite, notASite.OutVoid()));
  asPage.Reset();

  LONG before = CBaseObject::ObjectsActive();
  auto* page = new RecordingPage;
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
  IPropertyPage* held = nullptr;
  ASSERT_EQ(S_OK, page->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&held)));
  EXPECT_EQ(0u, held->Release());
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

}  // namespace

#pragma once
// A property page over a dialog resource: the page site, the dirty flag, the
// modeless child dialog made at Activate, and hooks a page overrides. The page
// edits one object, handed over by SetObjects.
//
// Order of the hooks while a frame shows the page: SetObjects(object) ->
// OnConnect; Activate -> dialog created -> OnActivate; the dialog's messages
// -> OnReceiveMessage; Apply -> OnApplyChanges when dirty (the dirty flag is
// cleared when it succeeds); Deactivate -> OnDeactivate, dialog destroyed;
// SetObjects(none) -> OnDisconnect.
#include <windows.h>
#include <ocidl.h>

#include "Unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // The dialog and the title string come from the resources of the module
  // this code is linked into.
  CBasePropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  // IPropertyPage
  STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
  STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
  STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
  STDMETHODIMP Show(UINT command) override;
  STDMETHODIMP Move(LPCRECT rect) override;
  STDMETHODIMP IsPageDirty() override;
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR helpDirectory) override;
  STDMETHODIMP TranslateAccelerator(MSG* message) override;

  // Hooks; the defaults do nothing and succeed.
  virtual HRESULT OnConnect(IUnknown* object);
  virtual HRESULT OnDisconnect();
  virtual HRESULT OnActivate();
  virtual HRESULT OnDeactivate();
  virtual HRESULT OnApplyChanges();
  // The dialog procedure's answer; the default leaves every message to the
  // dialog manager (FALSE).
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND DialogWindow() const { return m_hwnd; }
  BOOL IsDirty() const { return m_bDirty; }

 protected:
  // Sets the dirty flag and tells the page site, when there is one.
  void SetDirty();
  HINSTANCE ResourceModule() const;

  IPropertyPageSite* m_pPageSite = nullptr;
  HWND m_hwnd = nullptr;
  BOOL m_bDirty = FALSE;
  const int m_TitleId;
  const int m_DialogId;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL m_bObjectSet = FALSE;
};

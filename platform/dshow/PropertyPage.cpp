/*
 * Drives a property page through the calls of its frame: site, object, dialog, apply, teardown.
 * SetObjects has to succeed before Activate, which makes the dialog and passes the page's own
 * pointer through the creation parameter; DialogProc stores that pointer in the window and routes
 * later messages to OnReceiveMessage. The window handle doubles as the "active" state that Show,
 * Move and Deactivate test, while the dirty flag links SetDirty with Apply. GetPageInfo works on a
 * separate throwaway dialog, so it can be called before any activation.
 */
#include "PropertyPage.h"

namespace {

// Needs no page pointer, so measuring leaves m_hwnd and the hooks alone. ResourceModule also uses
// this function's address to find the module.
INT_PTR CALLBACK MeasuringDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// The pixel size of a dialog resource as it comes out with its own font:
// made once, hidden, inside a hidden host, and destroyed at once. The page's
// own dialog procedure never sees this window.
bool MeasureDialog(HINSTANCE module, int dialogId, SIZE* size) {
  // A dialog template with the child style cannot be created without a parent, hence the host
  // window.
  HWND host = CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!host) return false;
  HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(dialogId), host, MeasuringDialogProc, 0);
  bool measured = false;
  if (dialog) {
    RECT rect{};
    GetWindowRect(dialog, &rect);
    size->cx = rect.right - rect.left;
    size->cy = rect.bottom - rect.top;
    measured = true;
    DestroyWindow(dialog);
  }
  DestroyWindow(host);
  return measured;
}

// The length includes the terminator: a text of 5 characters takes (5 + 1) * 2 = 12 bytes. The
// receiver frees the copy with CoTaskMemFree; null means out of memory.
LPOLESTR CopyToTaskMemory(const wchar_t* text) {
  size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
  if (copy) memcpy(copy, text, bytes);
  return copy;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(const wchar_t* name, IUnknown* outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_TitleId(titleId), m_DialogId(dialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  // The derived part is already destroyed here, so messages sent during this call reach the base
  // OnReceiveMessage, not an override.
  if (m_hwnd) DestroyWindow(m_hwnd);
  if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

// The module this code is linked into holds the page's resources.
HINSTANCE CBasePropertyPage::ResourceModule() const {
  HMODULE module = nullptr;
  // The lookup goes by an address inside this code, which finds the right module even when it is a
  // DLL and not the program. The reference count is left unchanged, so no FreeLibrary is due.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&MeasuringDialogProc), &module);
  return module;
}

void CBasePropertyPage::SetDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// Setting and clearing must alternate: a second site is refused until the first is cleared with
// null. The page holds one reference on the site in between.
STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = site;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (!rect) return E_POINTER;
  if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
  HWND window = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId), parent, DialogProc,
                                   reinterpret_cast<LPARAM>(this));
  if (!window) {
    // DialogProc may have stored the handle during WM_INITDIALOG before creation failed, so it is
    // cleared here.
    m_hwnd = nullptr;
    DWORD error = GetLastError();
    return error ? HRESULT_FROM_WIN32(error) : E_OUTOFMEMORY;
  }
  m_hwnd = window;
  // Tab and mnemonics reach the page's controls from the frame's dialog.
  SetWindowLongPtrW(window, GWL_EXSTYLE, GetWindowLongPtrW(window, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
  HRESULT hr = OnActivate();
  // A failing OnActivate undoes the activation without a call to OnDeactivate.
  if (FAILED(hr)) {
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return hr;
  }
  Move(rect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  HRESULT hr = OnDeactivate();
  // The window goes even when OnDeactivate fails; its result is only passed on.
  DestroyWindow(m_hwnd);
  m_hwnd = nullptr;
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  wchar_t title[256] = {};
  LoadStringW(ResourceModule(), m_TitleId, title, 256);
  SIZE size{};
  // The fallible steps come before the first write to info, so a failure leaves the caller's
  // structure untouched and no string to free.
  if (!MeasureDialog(ResourceModule(), m_DialogId, &size)) return E_FAIL;
  LPOLESTR titleCopy = CopyToTaskMemory(title);
  if (!titleCopy) return E_OUTOFMEMORY;
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = titleCopy;
  info->size = size;
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count == 0) {
    if (!m_bObjectSet) return S_OK;
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  if (!objects || !objects[0]) return E_POINTER;
  // The page edits one object: several at once would apply to only one.
  if (count > 1) return E_INVALIDARG;
  if (m_bObjectSet) {
    // Cleared before the hooks run: if OnConnect then fails, the page has no object, and Activate
    // and Apply refuse.
    m_bObjectSet = FALSE;
    OnDisconnect();
  }
  HRESULT hr = OnConnect(objects[0]);
  if (SUCCEEDED(hr)) m_bObjectSet = TRUE;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Show(UINT command) {
  if (!m_hwnd) return E_UNEXPECTED;
  if (command != SW_SHOW && command != SW_SHOWNORMAL && command != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, command);
  InvalidateRect(m_hwnd, nullptr, TRUE);
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
  if (!rect) return E_POINTER;
  if (!m_hwnd) return E_UNEXPECTED;
  MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
  return S_OK;
}

// S_FALSE is also a success code, so callers must compare with S_OK.
STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  // After a failure the flag stays set, so the next Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }
HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }
HRESULT CBasePropertyPage::OnActivate() { return S_OK; }
HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }
HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }
INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The dialog is ours: its user data holds the page from WM_INITDIALOG on.
  CBasePropertyPage* page;
  if (message == WM_INITDIALOG) {
    page = reinterpret_cast<CBasePropertyPage*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
    // Stored before CreateDialogParamW returns, so that OnReceiveMessage can already use
    // DialogWindow() while handling WM_INITDIALOG.
    page->m_hwnd = window;
  } else {
    page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  }
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no page is stored yet.
  if (!page) return FALSE;
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return page->OnReceiveMessage(window, message, wParam, lParam);
}

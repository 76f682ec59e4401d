/*
 * Runs the real settings page inside a plain popup window and feeds it from a fake encoder whose
 * answers a test sets beforehand. The page reads settings through the getters, and what it writes
 * back through the setters lands as text in one ordered log that CallNames and LastValue search.
 * When it asks for the filter interface it gets an inner object sharing the encoder's reference
 * count, and from there short-lived fake pins whose references add up in one counter. The host
 * connects site, object and window in that order, and its destructor undoes them in reverse.
 */
#include "SettingsPageHost.h"

#include <commctrl.h>
#include <dshow.h>

#include <cstdio>
#include <cstring>

#include "H264EncoderProperties.h"
#include "PageResources.h"

RecordingEncoder::RecordingEncoder() = default;

namespace {

// The IUnknown of a test object on the heap: it deletes itself with its last
// reference, and every reference it holds counts in a shared total.
template <class Interface>
class Counted : public Interface {
public:
    // The creator's own reference is counted here, matching m_count's start at 1, so the shared
    // total returns to 0 once the caller has released all it was given.
    Counted(REFIID iid, LONG* references) : m_references(references), m_iid(iid) { ++*m_references; }
    virtual ~Counted() = default;
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
        *ppv = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, m_iid) ? this : nullptr;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        ++*m_references;
        return ++m_count;
    }
    STDMETHODIMP_(ULONG) Release() override {
        --*m_references;
        // The count is copied first because the object, m_count included, is gone after delete
        // this.
        const ULONG count = --m_count;
        if (count == 0) delete this;
        return count;
    }

protected:
    LONG* const m_references;

private:
    const IID m_iid;
    ULONG m_count = 1;
};

// A pin that answers its direction and, when an input pin, a connected
// video type with the given frame duration. Counts its references.
class FakePin : public Counted<IPin> {
public:
    FakePin(PIN_DIRECTION direction, REFERENCE_TIME duration, LONG* references)
        : Counted(IID_IPin, references), m_direction(direction), m_duration(duration) {}
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
    STDMETHODIMP ConnectedTo(IPin**) override { return E_NOTIMPL; }
    // The caller owns the format block and frees it with the COM task allocator, hence
    // CoTaskMemAlloc. The duration is in 100 ns units: 400000 means 25 frames per second. Zeroing
    // the type also leaves pUnk null, so there is nothing more to release.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override {
        if (m_direction != PINDIR_INPUT) return VFW_E_NOT_CONNECTED;
        std::memset(type, 0, sizeof *type);
        type->majortype = MEDIATYPE_Video;
        type->formattype = FORMAT_VideoInfo;
        type->cbFormat = sizeof(VIDEOINFOHEADER);
        auto* format = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
        std::memset(format, 0, sizeof *format);
        format->AvgTimePerFrame = m_duration;
        type->pbFormat = reinterpret_cast<BYTE*>(format);
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override {
        *direction = m_direction;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
    STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
    STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

private:
    const PIN_DIRECTION m_direction;
    const REFERENCE_TIME m_duration;
};

class FakePinEnumerator : public Counted<IEnumPins> {
public:
    FakePinEnumerator(REFERENCE_TIME duration, LONG* references)
        : Counted(IID_IEnumPins, references), m_duration(duration) {}
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
        // Pins are handed out one at a time and there are two of them; asking for another count
        // gives none and leaves the position where it was.
        if (count != 1 || m_next >= 2) {
            if (fetched) *fetched = 0;
            return S_FALSE;
        }
        // The output pin comes first: the page must look for the input.
        pins[0] = new FakePin(m_next++ == 0 ? PINDIR_OUTPUT : PINDIR_INPUT, m_duration, m_references);
        if (fetched) *fetched = 1;
        return S_OK;
    }
    STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
    // Starts again at the output pin; the pins are made anew, so those fetched earlier are
    // unaffected.
    STDMETHODIMP Reset() override {
        m_next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins**) override { return E_NOTIMPL; }

private:
    const REFERENCE_TIME m_duration;
    int m_next = 0;
};

}  // namespace

STDMETHODIMP RecordingEncoder::Filter::EnumPins(IEnumPins** pins) {
    // A duration of 0 makes the enumeration fail, although QueryInterface still hands out the
    // filter.
    if (m_owner->inputFrameDuration == 0) return E_NOTIMPL;
    *pins = new FakePinEnumerator(m_owner->inputFrameDuration, &m_owner->pinReferences);
    return S_OK;
}

// The filter interfaces are answered by the member m_filter, which passes its own reference calls
// back to this object, so one count covers both. Other interfaces, and a null ppv, go to the base
// class.
STDMETHODIMP RecordingEncoder::QueryInterface(REFIID iid, void** ppv) {
    if (ppv && (IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IBaseFilter))) {
        *ppv = static_cast<IBaseFilter*>(&m_filter);
        AddRef();
        return S_OK;
    }
    return FakeEncoderControl::QueryInterface(iid, ppv);
}

STDMETHODIMP RecordingEncoder::get_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL* v) {
    return GetBool(v, engine == H264COMPRESSIONENGINE_CUDA_HARDWARE ? settings.cuda : settings.quickSyncHardware);
}

// The engine becomes part of the logged name, so failingSetter and LastValue need the full form,
// such as "put_EnableCompressionEngine(CUDA)".
STDMETHODIMP RecordingEncoder::put_EnableCompressionEngine(eH264COMPRESSIONENGINE engine, VARIANT_BOOL v) {
    return Put(engine == H264COMPRESSIONENGINE_CUDA_HARDWARE ? "put_EnableCompressionEngine(CUDA)"
                                                              : "put_EnableCompressionEngine(QuickSync)",
               v);
}

// Formatted here because Put takes whole numbers. The float is logged as stored: 29.97f gives
// "put_FrameRate 29.969999".
STDMETHODIMP RecordingEncoder::put_FrameRate(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "put_FrameRate %.6f", static_cast<double>(v));
    calls.push_back(text);
    return failingSetter == "put_FrameRate" ? E_FAIL : S_OK;
}

STDMETHODIMP RecordingEncoder::put_PrecisionTimeStampStartValue(double v) {
    char text[64];
    // Fixed notation keeps large values readable: 1435935600000000.0 is logged with all its
    // digits, not with an exponent.
    std::snprintf(text, sizeof text, "put_PrecisionTimeStampStartValue %.1f", v);
    calls.push_back(text);
    return S_OK;
}

STDMETHODIMP RecordingEncoder::ConvertDateToPrecisionTimeStamp(BSTR date, BSTR, double* value) {
    convertedDates.push_back(date ? date : L"");
    *value = convertedValue;
    return S_OK;
}

// The call is logged before the failure is decided, so a failing setter still appears in calls.
// VARIANT_TRUE is -1, so switching rate control on logs "put_EnableRateControl -1".
HRESULT RecordingEncoder::Put(const char* name, long long value, bool withValue) {
    calls.push_back(withValue ? std::string(name) + " " + std::to_string(value) : std::string(name));
    return failingSetter == name ? E_FAIL : S_OK;
}

std::vector<std::string> RecordingEncoder::CallNames() const {
    std::vector<std::string> names;
    // A call logged without a value has no space; find then gives npos and substr keeps the whole
    // text.
    for (const std::string& call : calls) names.push_back(call.substr(0, call.find(' ')));
    return names;
}

// Searches from the newest call back. The space added to the name keeps "put_IFrameInterval" from
// matching "put_IFrameIntervalUnit 1".
std::string RecordingEncoder::LastValue(const std::string& name) const {
    for (auto call = calls.rbegin(); call != calls.rend(); ++call)
        if (call->compare(0, name.size() + 1, name + " ") == 0) return call->substr(name.size() + 1);
    return "";
}

HostedSettingsPage::HostedSettingsPage(RecordingEncoder& encoder) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    // Window classes must be registered before a dialog using them is created, so this comes ahead
    // of Activate.
    InitCommonControlsEx(&controls);
    m_parent = CreateWindowExW(0, L"Static", L"frame", WS_POPUP, 0, 0, 560, 760, nullptr, nullptr,
                               nullptr, nullptr);
    HRESULT hr = S_OK;
    CUnknown* object = CH264EncoderProperties::CreateInstance(nullptr, &hr);
    if (!object) return;
    // A CUnknown starts with no references; this query takes the first, and the Release in the
    // destructor gives it back.
    object->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&m_page));
    m_page->SetPageSite(&site);
    IUnknown* objects[] = {static_cast<IQVH264Encoder*>(&encoder)};
    // Leaving early keeps m_dialog null, so Active() is false, while the destructor still
    // disconnects and releases the page.
    if (FAILED(m_page->SetObjects(1, objects))) return;
    RECT rect{0, 0, 540, 740};
    // The parent was created empty, so its first child is the page's dialog.
    if (SUCCEEDED(m_page->Activate(m_parent, &rect, FALSE))) m_dialog = GetWindow(m_parent, GW_CHILD);
}

// The page is taken down while its parent window still exists; Deactivate is called just when
// activation had produced a dialog.
HostedSettingsPage::~HostedSettingsPage() {
    if (m_page) {
        if (m_dialog) m_page->Deactivate();
        m_page->SetObjects(0, nullptr);
        m_page->SetPageSite(nullptr);
        m_page->Release();
    }
    DestroyWindow(m_parent);
}

void HostedSettingsPage::Type(int id, const wchar_t* text) { SetWindowTextW(Control(id), text); }

void HostedSettingsPage::Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }

// CB_SETCURSEL sends no notification of its own, so CBN_SELCHANGE is sent by hand for the page to
// notice the choice.
void HostedSettingsPage::Choose(int id, int index) {
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Control(id)));
}

// Sent directly, so a test needn't wait for the clock or run a message loop.
void HostedSettingsPage::Timer() { SendMessageW(m_dialog, WM_TIMER, 1, 0); }

void HostedSettingsPage::Touch() {
    SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(IDC_BIT_RATE, EN_SETFOCUS),
                 reinterpret_cast<LPARAM>(Control(IDC_BIT_RATE)));
}

std::wstring HostedSettingsPage::Text(int id) const {
    wchar_t text[512] = {};
    GetWindowTextW(Control(id), text, 512);
    return text;
}

std::wstring HostedSettingsPage::SelectedText(int id) const {
    const LRESULT index = SendMessageW(Control(id), CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected.
    if (index < 0) return L"";
    wchar_t text[256] = {};
    // CB_GETLBTEXT is told no buffer size, so list items must stay under 256 characters.
    SendMessageW(Control(id), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
}

int HostedSettingsPage::ItemCount(int id) const {
    return static_cast<int>(SendMessageW(Control(id), CB_GETCOUNT, 0, 0));
}

/*
 * Runs the encoder's settings page between the filter's interface and the dialog's controls.
 * OnConnect copies the filter's settings into members, OnActivate shows them, and from then on
 * each command goes through UpdateField, which changes a member, and UpdateDialog, which derives
 * the enabled and checked states from the members. Nothing reaches the filter before
 * OnApplyChanges, which writes a short set of values while the graph runs and the full set
 * otherwise. m_bInitialized keeps messages away from this logic until the controls are filled.
 */
#include "H264EncoderProperties.h"

#include <commctrl.h>

#include <cwchar>
#include <new>
#include <string>

#include "CudaInfoDialog.h"
#include "DateFields.h"
#include "DateTimeSelector.h"
#include "FieldParsers.h"
#include "FilterNameSource.h"
#include "FrameRates.h"
#include "GopTexts.h"
#include "HelpLookup.h"
#include "MediaTypeUtilities.h"
#include "OutputFormatList.h"
#include "PageResources.h"
#include "SheetHelpHook.h"
#include "Trace.h"
#include "dshow/MediaType.h"

const WCHAR kH264EncoderPropertiesName[] = L"ORVO H264 Encoder Control";

namespace {

// Allocates without throwing, because the failure has to travel back as an HRESULT. On success phr
// is left untouched.
template <class Page>
CUnknown* CreatePage(IUnknown* outer, HRESULT* phr) {
    CUnknown* page = new (std::nothrow) Page(outer);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

// Names the timer for SetTimer, KillTimer and the WM_TIMER check alike.
constexpr UINT_PTR kResyncTimer = 1;
// A refused text may stand this long at most before ResyncRateFields looks at the field again.
constexpr UINT kResyncPeriodMs = 15000;
constexpr long long kKilo = 1000;

// VARIANT_TRUE is -1, so a BOOL of 1 handed over directly would be neither of the two VARIANT_BOOL
// values.
VARIANT_BOOL ToVariantBool(BOOL value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// CB_SETCURSEL sends no CBN_SELCHANGE, so filling a list never comes back through UpdateField as
// if the user had chosen something.
void FillList(HWND list, const std::wstring* items, size_t count, int selected) {
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (size_t i = 0; i < count; ++i) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(items[i].c_str()));
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// `selected` is a position, not a number: without a first text the number n sits at n - from, so
// quality factor 23 in a list from 1 is selected with 22. With a first text and from = 1, position
// and number agree.
void FillNumberList(HWND list, const wchar_t* first, int from, int to, int selected) {
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    if (first) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(first));
    for (int n = from; n <= to; ++n) {
        const std::wstring text = std::to_wstring(n);
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Gives CB_ERR (-1) when nothing is selected; callers must test for that before using the result
// as a value.
int Selection(HWND list) { return static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0)); }

bool Checked(HWND button) { return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void Check(HWND button, bool checked) {
    SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Reads at most `limit` characters and cuts off the rest. The buffer has one more for the
// terminator, which the final resize drops again; an empty window text or a failed call gives an
// empty string.
std::wstring WindowText(HWND window, int limit) {
    std::wstring text(static_cast<size_t>(limit) + 1, L'\0');
    int length = GetWindowTextW(window, &text[0], limit + 1);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

// A range test, which holds only while the baseline formats keep consecutive values in the
// enumeration.
bool IsBaselineFormat(int format) { return format >= H264FORMAT_IPOD && format <= H264FORMAT_BASELINE_RTP; }

}  // namespace

CH264EncoderProperties::CH264EncoderProperties(IUnknown* outer)
    : CBasePropertyPage(kH264EncoderPropertiesName, outer, IDD_ENCODER_SETTINGS, IDS_ENCODER_SETTINGS_TITLE) {
    // The filter's own name until a connection says otherwise: a frame may
    // ask for the page information before it hands over the filter.
    ReadFilterDisplayName(nullptr, m_szFilterName);
}

CH264EncoderProperties::~CH264EncoderProperties() {
    // Released while still shown: nothing of the page may stay on the frame.
    if (m_hwnd) {
        KillTimer(m_hwnd, kResyncTimer);
        UnsubclassPropertySheet(m_hwnd);
    }
    // Still set only if the page goes away without OnDisconnect, which clears the pointer after
    // releasing it.
    if (m_pEncoder) m_pEncoder->Release();
}

CUnknown* WINAPI CH264EncoderProperties::CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePage<CH264EncoderProperties>(outer, phr);
}

// ---------------------------------------------------------------- connection

HRESULT CH264EncoderProperties::OnConnect(IUnknown* object) {
    // Takes over the reference that QueryInterface returns and reads the settings into the
    // members. The new interface is fetched before the old one is released, so an object without
    // it leaves the earlier connection and its values in place.
    if (!object) return E_POINTER;
    IQVH264Encoder* encoder = nullptr;
    if (FAILED(object->QueryInterface(IID_IQVH264Encoder, reinterpret_cast<void**>(&encoder))) || !encoder)
        return E_NOINTERFACE;
    if (m_pEncoder) m_pEncoder->Release();
    m_pEncoder = encoder;

    // A getter that fails leaves its field as it was; a Boolean reads as FALSE.
    auto readBool = [](HRESULT (STDMETHODCALLTYPE IQVH264Encoder::*getter)(VARIANT_BOOL*), IQVH264Encoder* e) {
        VARIANT_BOOL value = VARIANT_FALSE;
        (e->*getter)(&value);
        return value == VARIANT_TRUE ? TRUE : FALSE;
    };
    // The getter writes into a copy, so one that fails after writing still cannot change the
    // field. The copy also has the field's exact type, which the getter's pointer parameter has to
    // match.
    auto read = [](auto getter, IQVH264Encoder* e, auto* field) {
        auto value = *field;
        if (SUCCEEDED((e->*getter)(&value))) *field = value;
    };
    read(&IQVH264Encoder::get_QualityFactor, encoder, &m_iQualityFactor);
    read(&IQVH264Encoder::get_IFrameIntervalUnit, encoder, &m_eIFrameIntervalUnit);
    read(&IQVH264Encoder::get_IFrameInterval, encoder, &m_iIFrameInterval);
    read(&IQVH264Encoder::get_PFrameInterval, encoder, &m_iPFrameInterval);
    read(&IQVH264Encoder::get_SymbolMode, encoder, &m_eSymbolMode);
    read(&IQVH264Encoder::get_FrameRate, encoder, &m_fOutputFrameRate);
    // Kept apart from the editable rate: FrameRateForSelection needs the rate as read to give it
    // back exactly when its entry is chosen again.
    m_fStoredFrameRate = m_fOutputFrameRate;
    m_bEnableRateControl = readBool(&IQVH264Encoder::get_EnableRateControl, encoder);
    read(&IQVH264Encoder::get_BitRate, encoder, &m_iBitRate);
    read(&IQVH264Encoder::get_MaxBitRate, encoder, &m_iMaxBitRate);
    read(&IQVH264Encoder::get_MaxFrameDuration, encoder, &m_iMaxFrameDuration);
    m_bSuperCompression = readBool(&IQVH264Encoder::get_EnableSuperCompression, encoder);
    read(&IQVH264Encoder::get_OutputFormat, encoder, &m_eOutputFormat);
    read(&IQVH264Encoder::get_EncodingThreads, encoder, &m_eEncodingThreads);
    read(&IQVH264Encoder::get_EncodingSpeed, encoder, &m_eEncodingSpeed);
    // The member is not of the enumeration's type, so the value passes through a local of the type
    // the getter expects. The capability below is handled the same way.
    eH264RESTRICTFORMATS restrict = static_cast<eH264RESTRICTFORMATS>(m_bRestrictFormats);
    if (SUCCEEDED(encoder->get_RestrictAvailableOutputFormats(&restrict))) m_bRestrictFormats = restrict;
    read(&IQVH264Encoder::get_MaxRtpPacketLength, encoder, &m_iMaxRtpPacketLength);
    eH264CAPABILITY capability = static_cast<eH264CAPABILITY>(m_lCapability);
    if (SUCCEEDED(encoder->get_Capability(&capability))) m_lCapability = capability;

    auto readEngine = [encoder](eH264COMPRESSIONENGINE engine) {
        VARIANT_BOOL value = VARIANT_FALSE;
        encoder->get_EnableCompressionEngine(engine, &value);
        return value != VARIANT_FALSE ? TRUE : FALSE;
    };
    // Depends on the capability bits read just before. An engine the capability does not report is
    // not asked for and counts as off.
    m_bEnableQuickSyncHardware =
        (m_lCapability & H264CAPABILITY_QUICKSYNC) ? readEngine(H264COMPRESSIONENGINE_QUICKSYNC_HARDWARE) : FALSE;
    m_bEnableCUDA = (m_lCapability & H264CAPABILITY_CUDA) ? readEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE) : FALSE;

    m_bEnablePrecisionTimeStamp = readBool(&IQVH264Encoder::get_EnablePrecisionTimeStamp, encoder);
    read(&IQVH264Encoder::get_PrecisionTimeStampStartValue, encoder, &m_dPrecisionTimeStampStartValue);
    // -1.0 is the stored form of "start at the current time". The choice gets its own flag, so
    // switching to the current time on the page does not lose a custom value.
    m_bStartTimeCurrent = m_dPrecisionTimeStampStartValue == -1.0;

    ReadFilterDisplayName(encoder, m_szFilterName);
    ReadInputFrameDuration(object);
    // Until OnActivate has filled the controls, messages go straight to the base class.
    m_bInitialized = FALSE;
    return S_OK;
}

// Takes the frame duration from the first input pin's connection and stops there, connected or
// not. Without a connected input the result stays 0, and BuildGopTexts then leaves the duration
// out of its text.
void CH264EncoderProperties::ReadInputFrameDuration(IUnknown* object) {
    m_rtAvgTimePerFrame = 0;
    IBaseFilter* filter = nullptr;
    if (FAILED(object->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) || !filter) return;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins)) && pins) {
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK && pin) {
            PIN_DIRECTION direction = PINDIR_OUTPUT;
            const bool input = SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT;
            if (input) {
                AM_MEDIA_TYPE type{};
                if (pin->ConnectionMediaType(&type) == S_OK) {
                    m_rtAvgTimePerFrame = GetAvgTimePerFrame(&type);
                    // ConnectionMediaType hands over a format block that the caller has to free.
                    FreeMediaType(type);
                }
            }
            // Next returns each pin with a reference of its own, so it is released on every pass,
            // including the one that ends the loop.
            pin->Release();
            pin = nullptr;
            if (input) break;
        }
        pins->Release();
    }
    filter->Release();
}

// Clearing the pointer makes a second call answer E_UNEXPECTED instead of releasing twice.
HRESULT CH264EncoderProperties::OnDisconnect() {
    if (!m_pEncoder) return E_UNEXPECTED;
    m_pEncoder->Release();
    m_pEncoder = nullptr;
    return S_OK;
}

// Paused counts as running, since a paused graph has its streaming set up already. Without an
// encoder, or when the state cannot be had, the answer is FALSE and the page behaves as for a
// stopped filter.
BOOL CH264EncoderProperties::IsFilterRunning() {
    if (!m_pEncoder) return FALSE;
    IMediaFilter* filter = nullptr;
    if (FAILED(m_pEncoder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter))) || !filter)
        return FALSE;
    FILTER_STATE state = State_Stopped;
    // Waits up to a second for a state change in progress, so a caller on the window's thread may
    // block that long.
    const HRESULT hr = filter->GetState(1000, &state);
    filter->Release();
    return SUCCEEDED(hr) && (state == State_Paused || state == State_Running);
}

// ---------------------------------------------------------------- activation

HRESULT CH264EncoderProperties::OnActivate() {
    // Fills the controls from the members while m_bInitialized is still FALSE. Writing an edit
    // sends EN_CHANGE at once, and with the flag set that would run UpdateField on a half-filled
    // page and mark it changed.
    SetTimer(m_hwnd, kResyncTimer, kResyncPeriodMs, nullptr);
    Check(Item(IDC_GOP_LENGTH_ENABLE), m_eIFrameIntervalUnit == H264INTERVALUNIT_FRAME);
    FillGopList();
    // The positions 0 to 2 equal the number of B frames, so the member serves as the index; the
    // quality list starts at 1 and needs one less.
    FillNumberList(Item(IDC_BFRAMES), nullptr, 0, 2, m_iPFrameInterval);
    FillNumberList(Item(IDC_QUALITY_FACTOR), nullptr, kQualityFactorMin, kQualityFactorMax, m_iQualityFactor - 1);
    Check(Item(IDC_RATE_DRIVEN), m_bEnableRateControl == 1);
    Check(Item(IDC_QUALITY_DRIVEN), m_bEnableRateControl == 0);
    // While the graph runs the enabling rules check nothing, so the boxes
    // they would check show the stored settings from here.
    Check(Item(IDC_CAVLC), m_eSymbolMode == H264SYMBOL_CAVLC);
    Check(Item(IDC_CABAC), m_eSymbolMode == H264SYMBOL_CABAC);
    Check(Item(IDC_SUPER_COMPRESSION), m_bSuperCompression != FALSE);
    Check(Item(IDC_START_TIME_ENABLE), m_bEnablePrecisionTimeStamp != FALSE);

    std::wstring rates[kFrameRateCount];
    for (int i = 0; i < kFrameRateCount; ++i) rates[i] = FrameRateItemText(i);
    FillList(Item(IDC_FRAME_RATE), rates, kFrameRateCount, FindFrameRateIndex(m_fOutputFrameRate));

    WriteIntField(IDC_BIT_RATE, BitRateFieldValue(m_iBitRate));
    WriteIntField(IDC_MAX_BIT_RATE, MaxBitRateFieldValue(m_iMaxBitRate));
    WriteIntField(IDC_MAX_FRAME_DURATION, m_iMaxFrameDuration);
    WriteIntField(IDC_MAX_RTP_PACKET_LENGTH, m_iMaxRtpPacketLength);

    const OutputFormatList formats = BuildOutputFormatList(m_bRestrictFormats, m_lCapability, m_eOutputFormat);
    FillList(Item(IDC_OUTPUT_FORMAT), formats.items.data(), formats.items.size(), formats.selected);

    EnableWindow(Item(IDC_ENCODING_THREADS), TRUE);
    FillNumberList(Item(IDC_ENCODING_THREADS), L"Auto", 1, 8, 0);

    Check(Item(IDC_ORIGINAL_SOFTWARE), true);
    Check(Item(IDC_QUICK_SYNC_SOFTWARE), (m_lCapability & (H264CAPABILITY_SOFTWARE_NEW | H264CAPABILITY_QUICKSYNC)) != 0);
    const bool quickSync = (m_lCapability & H264CAPABILITY_QUICKSYNC) != 0;
    Check(Item(IDC_QUICK_SYNC_HARDWARE), quickSync && m_bEnableQuickSyncHardware);
    EnableWindow(Item(IDC_QUICK_SYNC_HARDWARE), quickSync);
    const bool cuda = (m_lCapability & H264CAPABILITY_CUDA) != 0;
    Check(Item(IDC_CUDA_HARDWARE), cuda && m_bEnableCUDA);
    EnableWindow(Item(IDC_CUDA_HARDWARE), cuda);

    Check(Item(IDC_START_TIME_CURRENT), m_dPrecisionTimeStampStartValue == -1.0);
    Check(Item(IDC_START_TIME_CUSTOM), m_dPrecisionTimeStampStartValue != -1.0);
    UpdateStartTimeText();

    // Replaces the "Auto" selected when the list was filled. The enumeration's value is used as
    // the position here, and UpdateField casts the position back the same way.
    SendMessageW(Item(IDC_ENCODING_THREADS), CB_SETCURSEL, static_cast<WPARAM>(m_eEncodingThreads), 0);
    // Comes after the fills because it applies the rules that depend on several settings at once
    // and may overrule states set above, such as the enabled hardware boxes.
    UpdateDialog();
    SubclassPropertySheetForHelp(m_hwnd, m_szFilterName, FALSE);
    // With no remembered window, the first hover writes a description.
    m_hLastHoverWnd = nullptr;
    m_bBitRateTooLargeShown = m_bMaxBitRateTooLargeShown = FALSE;
    // Set last: from here on commands change members.
    m_bInitialized = TRUE;
    return S_OK;
}

// Takes back the timer and the frame's subclassing that OnActivate set up, and closes the message
// path before the page's window goes away.
HRESULT CH264EncoderProperties::OnDeactivate() {
    KillTimer(m_hwnd, kResyncTimer);
    UnsubclassPropertySheet(m_hwnd);
    m_bInitialized = FALSE;
    return S_OK;
}

// ---------------------------------------------------------------- fields

int CH264EncoderProperties::ReadIntField(int id) const { return ReadIntText(WindowText(Item(id), 30).c_str()); }

void CH264EncoderProperties::WriteIntField(int id, int value) {
    SetWindowTextW(Item(id), std::to_wstring(value).c_str());
}

// Each of the two rate fields has its own flag, so a warning in one does not silence the other. A
// text that is no longer too large clears the flag, and the next excess is announced again.
void CH264EncoderProperties::ShowTooLarge(int id, bool tooLarge) {
    BOOL& shown = id == IDC_BIT_RATE ? m_bBitRateTooLargeShown : m_bMaxBitRateTooLargeShown;
    if (!tooLarge) {
        shown = FALSE;
        return;
    }
    if (shown) return;
    // Told once for the edit, in the description line: typing goes on
    // undisturbed, and the next hover shows the descriptions again.
    shown = TRUE;
    MessageBeep(0xFFFFFFFF);
    SetWindowTextW(Item(IDC_DESCRIPTION), kBitRateTooLargeText);
    // Forgetting the hovered window lets even a hover over the same control replace the warning.
    m_hLastHoverWnd = nullptr;
}

// Runs on each change of the text and again before a running filter is written. Example: a stored
// 1499500 shows as "1500"; parsing that text would store 1500000, so a text equal to the shown
// number is not parsed at all.
void CH264EncoderProperties::ReadBitRateField() {
    const std::wstring text = WindowText(Item(IDC_BIT_RATE), 30);
    // The field shows whole kbit/s: its text for the stored value keeps the
    // stored value exactly.
    if (ReadIntText(text.c_str()) == BitRateFieldValue(m_iBitRate)) {
        ShowTooLarge(IDC_BIT_RATE, false);
        return;
    }
    int bitRate = m_iBitRate;
    const FieldResult result = ParseBitRateText(text.c_str(), &bitRate);
    if (result == FieldResult::Stored) m_iBitRate = bitRate;
    // An out-of-range number that still fits counts as not too large, so it clears the warning's
    // flag without storing anything.
    ShowTooLarge(IDC_BIT_RATE, result == FieldResult::TooLarge);
}

// Validates against m_iBitRate, so the bit rate field has to be read first when both are taken
// together.
void CH264EncoderProperties::ReadMaxBitRateField() {
    HWND field = Item(IDC_MAX_BIT_RATE);
    const std::wstring text = WindowText(field, 30);
    int maxBitRate = m_iMaxBitRate;
    std::wstring cleaned;
    const FieldResult result = ParseMaxBitRateText(text.c_str(), m_iBitRate, &maxBitRate, &cleaned);
    if (result == FieldResult::Cleaned) {
        MessageBeep(0xFFFFFFFF);
        DWORD start = 0, end = 0;
        // The selection is saved first because SetWindowTextW resets it. For one wrong character
        // typed, moving back by one puts the caret where it was: "12a0" with the caret at 3
        // becomes "120" with the caret at 2.
        SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        // Sends EN_CHANGE, which enters this method again with the cleaned text; that inner call
        // does the storing, and this one only restores the caret.
        SetWindowTextW(field, cleaned.c_str());
        SendMessageW(field, EM_SETSEL, start > 0 ? start - 1 : 0, end > 0 ? end - 1 : 0);
        Trace("\n Replace with %ls", cleaned.c_str());
        return;
    }
    // As with the bit rate, a text that equals the shown number keeps a stored value that is not
    // whole kbit/s.
    if (result == FieldResult::Stored && ReadIntText(text.c_str()) != MaxBitRateFieldValue(m_iMaxBitRate))
        m_iMaxBitRate = maxBitRate;
    ShowTooLarge(IDC_MAX_BIT_RATE, result == FieldResult::TooLarge);
}

// Typing "100" passes through "1" and "10", which are ignored; only the full text is stored. No
// rounding is involved, so no comparison with the shown number is needed.
void CH264EncoderProperties::ReadMaxFrameDurationField() {
    const std::wstring text = WindowText(Item(IDC_MAX_FRAME_DURATION), 30);
    int duration = m_iMaxFrameDuration;
    if (ParseMaxFrameDurationText(text.c_str(), &duration) == FieldResult::Stored) m_iMaxFrameDuration = duration;
}

// Identifies the format by the entry's text, so the answer does not depend on its position in a
// list whose contents vary with the restriction and the capability.
int CH264EncoderProperties::GetSelectedOutputFormat() {
    HWND list = Item(IDC_OUTPUT_FORMAT);
    const int index = Selection(list);
    std::wstring name;
    if (index >= 0) {
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        if (length >= 0 && length <= 100) {
            // CB_GETLBTEXT also writes a terminator, hence the extra character that the resize
            // below removes.
            name.assign(static_cast<size_t>(length) + 1, L'\0');
            SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&name[0]));
            name.resize(static_cast<size_t>(length));
        }
    }
    const int format = OutputFormatForName(name);
    Trace("\n %ls, %d", name.c_str(), format);
    return format;
}

// ---------------------------------------------------------------- group of pictures

namespace {
GopSettings GopSettingsOf(int unit, int iFrameInterval, int pFrameInterval, int format, BOOL superCompression,
                          REFERENCE_TIME avgTimePerFrame) {
    GopSettings s;
    s.intervalUnit = unit;
    s.iFrameInterval = iFrameInterval;
    s.pFrameInterval = pFrameInterval;
    s.outputFormat = format;
    s.superCompression = superCompression != FALSE;
    s.avgTimePerFrame = avgTimePerFrame;
    return s;
}
}  // namespace

// Writes the limited interval back to the member: 100 becomes 61 in the P-frame unit, so the
// setting matches what the list shows.
void CH264EncoderProperties::FillGopList() {
    const GopList list = BuildGopList(m_eIFrameIntervalUnit, m_iIFrameInterval, IsFilterRunning() != FALSE);
    m_iIFrameInterval = list.limitedInterval;
    // Records how this list was built, not whether the filter runs now. Positions therefore still
    // translate correctly if the graph starts or stops while the page is open.
    m_bGopListShifted = list.shifted;
    FillList(Item(IDC_IFRAME_INTERVAL), list.items.data(), list.items.size(), list.selected);
    if (m_eIFrameIntervalUnit == H264INTERVALUNIT_PFRAME) SetWindowTextW(Item(IDC_GOP_LABEL), L"No. of Ps between 2 Is");
}

void CH264EncoderProperties::UpdateGopText() {
    const GopTexts texts = BuildGopTexts(GopSettingsOf(m_eIFrameIntervalUnit, m_iIFrameInterval, m_iPFrameInterval,
                                                       m_eOutputFormat, m_bSuperCompression, m_rtAvgTimePerFrame));
    SetWindowTextW(Item(IDC_GOP_LABEL), texts.label.c_str());
    SetWindowTextW(Item(IDC_GOP_LENGTH_TEXT), texts.length.c_str());
}

// WM_SETCURSOR arrives with nearly every mouse move; remembering the window means the text is
// built and written only when the pointer enters another control.
void CH264EncoderProperties::UpdateDescription(HWND window) {
    if (window == m_hLastHoverWnd) return;
    m_hLastHoverWnd = window;
    std::wstring text;
    if (window && (window == Item(IDC_IFRAME_INTERVAL) || window == Item(IDC_BFRAMES))) {
        text = BuildFramesLayoutText(GopSettingsOf(m_eIFrameIntervalUnit, m_iIFrameInterval, m_iPFrameInterval,
                                                   m_eOutputFormat, m_bSuperCompression, m_rtAvgTimePerFrame));
    } else if (window) {
        wchar_t description[256] = {};
        const int id = GetDlgCtrlID(window);
        // A control's id doubles as the id of its description string. A control without a string
        // leaves the text empty, which clears the line.
        if (id > 0 && LoadStringW(ResourceModule(), static_cast<UINT>(id), description, 256) > 0) text = description;
    }
    SetWindowTextW(Item(IDC_DESCRIPTION), text.c_str());
}

// If the value cannot be formatted, the text already shown stays.
void CH264EncoderProperties::UpdateStartTimeText() {
    std::wstring text;
    if (FormatStartTimeText(m_dPrecisionTimeStampStartValue, &text)) SetWindowTextW(Item(IDC_START_TIME_TEXT), text.c_str());
}

// ---------------------------------------------------------------- enabling

void CH264EncoderProperties::UpdateDialog() {
    // Derives the controls' states from the members alone, so it can run after any command.
    // BM_SETCHECK sends no BN_CLICKED, and the checks made here therefore do not lead back into
    // UpdateField.
    auto enable = [this](int id, bool on) { EnableWindow(Item(id), on ? TRUE : FALSE); };
    const bool rateDriven = m_bEnableRateControl != FALSE;
    if (IsFilterRunning()) {
        for (int id : {IDC_ENCODING_THREADS, IDC_CAVLC, IDC_CABAC, IDC_BFRAMES, IDC_GOP_LENGTH_TEXT,
                       IDC_MAX_RTP_PACKET_LENGTH, IDC_RATE_DRIVEN, IDC_SUPER_COMPRESSION, IDC_FRAME_RATE,
                       IDC_OUTPUT_FORMAT, IDC_GOP_LENGTH_ENABLE, IDC_QUALITY_DRIVEN, IDC_QUICK_SYNC_HARDWARE,
                       IDC_CUDA_HARDWARE})
            enable(id, false);
        // Interval 1 is all-intra, which cannot be changed while running, so its list is locked.
        enable(IDC_IFRAME_INTERVAL, m_iIFrameInterval != 1);
        enable(IDC_BIT_RATE, rateDriven);
        enable(IDC_MAX_BIT_RATE, rateDriven);
        enable(IDC_MAX_FRAME_DURATION, rateDriven);
        enable(IDC_QUALITY_FACTOR, !rateDriven);
        // Returns before the rules for a stopped filter, which would enable controls again.
        UpdateGopText();
        return;
    }

    // Starts by enabling the general controls; the later rules then narrow this, so they have to
    // stay below.
    for (int id : {IDC_ENCODING_THREADS, IDC_CAVLC, IDC_CABAC, IDC_IFRAME_INTERVAL, IDC_BFRAMES, IDC_GOP_LENGTH_TEXT,
                   IDC_MAX_RTP_PACKET_LENGTH, IDC_RATE_DRIVEN, IDC_QUALITY_DRIVEN, IDC_SUPER_COMPRESSION,
                   IDC_FRAME_RATE, IDC_OUTPUT_FORMAT, IDC_GOP_LENGTH_ENABLE})
        enable(id, true);
    enable(IDC_BIT_RATE, rateDriven);
    // Quick Sync hardware locks the maximum bit rate, and CUDA locks only the frame duration.
    // Super compression lifts both limits, because it takes the hardware engines out of use
    // further down.
    enable(IDC_MAX_BIT_RATE, rateDriven && (m_bSuperCompression || !m_bEnableQuickSyncHardware));
    enable(IDC_MAX_FRAME_DURATION,
           rateDriven && (m_bSuperCompression || (!m_bEnableQuickSyncHardware && !m_bEnableCUDA)));
    enable(IDC_QUALITY_FACTOR, !rateDriven);
    Check(Item(IDC_CAVLC), m_eSymbolMode == H264SYMBOL_CAVLC);
    Check(Item(IDC_CABAC), m_eSymbolMode == H264SYMBOL_CABAC);
    Check(Item(IDC_RATE_DRIVEN), m_bEnableRateControl == 1);
    Check(Item(IDC_QUALITY_DRIVEN), m_bEnableRateControl == 0);
    UpdateGopText();

    enable(IDC_START_TIME_CURRENT, m_bEnablePrecisionTimeStamp == 1);
    enable(IDC_START_TIME_CUSTOM, m_bEnablePrecisionTimeStamp == 1);
    // The date and its button matter only for a custom start, so choosing the current time locks
    // them although the time stamps are on.
    enable(IDC_START_TIME_TEXT, m_bEnablePrecisionTimeStamp == 1 && !m_bStartTimeCurrent);
    enable(IDC_START_TIME_CHANGE, m_bEnablePrecisionTimeStamp == 1 && !m_bStartTimeCurrent);
    Check(Item(IDC_START_TIME_ENABLE), m_bEnablePrecisionTimeStamp != FALSE);
    UpdateStartTimeText();

    if (IsBaselineFormat(m_eOutputFormat)) {
        enable(IDC_BFRAMES, false);
    } else if (m_bSuperCompression) {
        enable(IDC_BFRAMES, false);
        // Only the boxes are cleared. The members keep the user's choice, and the last branch
        // shows it again once super compression is off.
        Check(Item(IDC_QUICK_SYNC_HARDWARE), false);
        enable(IDC_QUICK_SYNC_HARDWARE, false);
        Check(Item(IDC_CUDA_HARDWARE), false);
        enable(IDC_CUDA_HARDWARE, false);
    } else {
        enable(IDC_BFRAMES, true);
        const bool quickSync = (m_lCapability & H264CAPABILITY_QUICKSYNC) != 0;
        Check(Item(IDC_QUICK_SYNC_HARDWARE), m_bEnableQuickSyncHardware && quickSync);
        enable(IDC_QUICK_SYNC_HARDWARE, quickSync);
        const bool cuda = (m_lCapability & H264CAPABILITY_CUDA) != 0;
        Check(Item(IDC_CUDA_HARDWARE), m_bEnableCUDA && cuda);
        enable(IDC_CUDA_HARDWARE, cuda);
    }
    enable(IDC_MAX_RTP_PACKET_LENGTH,
           m_eOutputFormat == H264FORMAT_BASELINE_RTP || m_eOutputFormat == H264FORMAT_MAIN_RTP);
    // The first test relies on the order of the enumeration's values, so a format added in between
    // changes which ones are offered this.
    const bool superCompressionOffered = m_eOutputFormat <= H264FORMAT_ORVO || m_eOutputFormat == H264FORMAT_MAIN_RTP;
    enable(IDC_SUPER_COMPRESSION, superCompressionOffered);
    Check(Item(IDC_SUPER_COMPRESSION), superCompressionOffered && m_bSuperCompression);

    // Used by the trace below only; a format without a row in the table is traced with an empty
    // name.
    const wchar_t* formatName = L"";
    for (const OutputFormatEntry& row : kOutputFormatTable)
        if (row.value == m_eOutputFormat) formatName = row.name;
    Trace("\n\n UpdateDialog()");
    Trace("\n m_radCAVCL  %d", Checked(Item(IDC_CAVLC)) ? 1 : 0);
    Trace("\n m_radCABAC  %d", Checked(Item(IDC_CABAC)) ? 1 : 0);
    Trace("\n m_eIFrameIntervalUnit %s", m_eIFrameIntervalUnit == H264INTERVALUNIT_FRAME ? "Frame" : "P Frame");
    Trace("\n m_iIFrameInterval %d", static_cast<int>(m_iIFrameInterval));
    Trace("\n m_iPFrameInterval %d", static_cast<int>(m_iPFrameInterval));
    Trace("\n m_iQualityFactor  %d", static_cast<int>(m_iQualityFactor));
    Trace("\n m_bEnableRateControl %d", m_bEnableRateControl);
    Trace("\n m_iBitRate           %8d", static_cast<int>(m_iBitRate));
    Trace("\n m_iMaxBitRate        %8d", static_cast<int>(m_iMaxBitRate));
    Trace("\n m_iMaxFrameDuration  %d", static_cast<int>(m_iMaxFrameDuration));
    Trace("\n m_bSuperCompression  %d", m_bSuperCompression);
    Trace("\n m_fOutputFrameRate   %f", static_cast<double>(m_fOutputFrameRate));
    Trace("\n m_eOutputFormat(%d)  %ls", static_cast<int>(m_eOutputFormat), formatName);
    Trace("\n m_iMaxRtpPacketLength %d", static_cast<int>(m_iMaxRtpPacketLength));
    Trace("\n m_bEnableQuickSyncHardware   %d", m_bEnableQuickSyncHardware);
    Trace("\n m_bEnableCUDA        %d", m_bEnableCUDA);
}

// ---------------------------------------------------------------- messages

void CH264EncoderProperties::UpdateField(int id, int code) {
    // Each control answers to one kind of notification; others, such as focus changes, leave the
    // members alone. List cases also skip a position of -1, so a list without a selection keeps
    // the old setting.
    const bool clicked = code == BN_CLICKED;
    const bool selected = code == CBN_SELCHANGE;
    const bool edited = code == EN_CHANGE;
    switch (id) {
    case IDC_QUALITY_DRIVEN:
        if (clicked) m_bEnableRateControl = FALSE;
        break;
    case IDC_RATE_DRIVEN:
        if (clicked) m_bEnableRateControl = TRUE;
        break;
    case IDC_QUALITY_FACTOR:
        // Position 0 is quality factor 1.
        if (selected && Selection(Item(id)) >= 0) m_iQualityFactor = Selection(Item(id)) + 1;
        break;
    case IDC_BIT_RATE:
        if (edited) ReadBitRateField();
        break;
    case IDC_MAX_BIT_RATE:
        if (edited) ReadMaxBitRateField();
        break;
    case IDC_MAX_FRAME_DURATION:
        if (edited) ReadMaxFrameDurationField();
        break;
    case IDC_CABAC:
        if (clicked) m_eSymbolMode = H264SYMBOL_CABAC;
        break;
    case IDC_CAVLC:
        if (clicked) m_eSymbolMode = H264SYMBOL_CAVLC;
        break;
    case IDC_OUTPUT_FORMAT:
        if (selected) m_eOutputFormat = static_cast<eH264OUTPUTFORMAT>(GetSelectedOutputFormat());
        break;
    case IDC_FRAME_RATE:
        if (selected && Selection(Item(id)) >= 0)
            m_fOutputFrameRate = FrameRateForSelection(Selection(Item(id)), m_fStoredFrameRate);
        break;
    case IDC_SUPER_COMPRESSION:
        // The box's own state: an automatic check box has toggled itself.
        if (clicked) m_bSuperCompression = Checked(Item(id));
        break;
    case IDC_MAX_RTP_PACKET_LENGTH:
        if (edited) m_iMaxRtpPacketLength = ReadIntField(id);
        break;
    case IDC_IFRAME_INTERVAL:
        if (selected && Selection(Item(id)) >= 0)
            m_iIFrameInterval = GopIntervalForIndex(Selection(Item(id)), m_bGopListShifted != FALSE);
        break;
    case IDC_GOP_LENGTH_ENABLE:
        if (clicked) {
            m_eIFrameIntervalUnit = Checked(Item(id)) ? H264INTERVALUNIT_FRAME : H264INTERVALUNIT_PFRAME;
            // The two units have different lists and limits, so the list is built anew, which may
            // also reduce the interval. The text comes second because it reads the interval
            // FillGopList has stored.
            FillGopList();
            UpdateGopText();
        }
        break;
    case IDC_BFRAMES:
        if (selected && Selection(Item(id)) >= 0) m_iPFrameInterval = Selection(Item(id));
        break;
    case IDC_ENCODING_THREADS:
        if (selected && Selection(Item(id)) >= 0) m_eEncodingThreads = static_cast<eH264ENCODINGTHREADS>(Selection(Item(id)));
        break;
    case IDC_QUICK_SYNC_HARDWARE:
        if (clicked) m_bEnableQuickSyncHardware = Checked(Item(id));
        break;
    case IDC_CUDA_HARDWARE:
        if (clicked) m_bEnableCUDA = Checked(Item(id));
        break;
    case IDC_START_TIME_ENABLE:
        if (clicked) m_bEnablePrecisionTimeStamp = Checked(Item(id));
        break;
    case IDC_START_TIME_CURRENT:
        // Leaves the start value itself alone, so returning to the custom choice finds it again.
        if (clicked) m_bStartTimeCurrent = TRUE;
        break;
    case IDC_START_TIME_CUSTOM:
        if (clicked) m_bStartTimeCurrent = FALSE;
        break;
    default:
        break;
    }
}

// Puts the stored values back over texts that were refused, so that the fields do not keep showing
// numbers that are not in effect.
void CH264EncoderProperties::ResyncRateFields() {
    // Compared with what the stored values show, so a rate that is not whole
    // kbit/s is not rounded by a rewrite nobody asked for.
    if (ReadIntField(IDC_BIT_RATE) != BitRateFieldValue(m_iBitRate))
        WriteIntField(IDC_BIT_RATE, BitRateFieldValue(m_iBitRate));

    // A number at or below the bit rate is left standing, as it may be the beginning of a longer
    // one. With 2000000 stored as the bit rate and 4000000 as the maximum, "500" on the way to
    // "5000" stays, while "60000", which was refused, is replaced by "4000".
    const int v = ReadIntField(IDC_MAX_BIT_RATE);
    bool rewrite;
    if (v == 0 || v == -1)
        rewrite = v != m_iMaxBitRate;
    else
        rewrite = !(v == MaxBitRateFieldValue(m_iMaxBitRate) || static_cast<long long>(v) * kKilo <= m_iBitRate);
    if (rewrite) WriteIntField(IDC_MAX_BIT_RATE, MaxBitRateFieldValue(m_iMaxBitRate));

    if (ReadIntField(IDC_MAX_FRAME_DURATION) != m_iMaxFrameDuration)
        WriteIntField(IDC_MAX_FRAME_DURATION, m_iMaxFrameDuration);
}

INT_PTR CH264EncoderProperties::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Handles the page's own messages and passes most of them on to the base class as well.
    // Commands raised while the controls are being filled stop here.
    if (!m_bInitialized) return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
    switch (message) {
    case WM_HELP:
        ShowHelp();
        return TRUE;
    case WM_SETCURSOR:
        UpdateDescription(reinterpret_cast<HWND>(wParam));
        break;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // The two buttons return before the general path: one marks the page changed itself, and
        // only when a date was accepted, and the other changes no setting.
        if (id == IDC_START_TIME_CHANGE && code == BN_CLICKED) {
            ChangeStartTime();
            return 0;
        }
        if (id == IDC_CUDA_INFO && code == BN_CLICKED) {
            ShowCudaInfo(m_hwnd);
            return 0;
        }
        // The order matters: UpdateDialog reads the members that UpdateField has just changed.
        UpdateField(id, code);
        UpdateDialog();
        SetDirty();
        break;
    }
    case WM_TIMER:
        if (wParam == kResyncTimer) ResyncRateFields();
        break;
    case WM_CTLCOLORSTATIC: {
        const HWND control = reinterpret_cast<HWND>(lParam);
        if (control == Item(IDC_DESCRIPTION) || control == Item(IDC_GOP_LENGTH_TEXT)) {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0, 0, 230));
            SetBkMode(dc, TRANSPARENT);
            // The brush paints the control's background, and the transparent mode lets it show
            // behind the letters. System color brushes belong to Windows and must not be deleted.
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_3DFACE));
        }
        break;
    }
    default:
        break;
    }
    return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
}

// ---------------------------------------------------------------- apply

HRESULT CH264EncoderProperties::OnApplyChanges() {
    if (!m_pEncoder) return E_UNEXPECTED;
    IQVH264Encoder* e = m_pEncoder;
    // A running filter gets only the settings that stay editable in UpdateDialog: the rate values
    // or the quality factor, depending on the mode, and the interval from a shifted list.
    if (IsFilterRunning()) {
        if (m_bEnableRateControl) {
            // The bit rate is read before the maximum, whose check compares against it: with
            // 2000000 just stored, a maximum of "1500" is ignored.
            ReadBitRateField();
            e->put_BitRate(m_iBitRate);
            ReadMaxBitRateField();
            e->put_MaxBitRate(m_iMaxBitRate);
            ReadMaxFrameDurationField();
            e->put_MaxFrameDuration(m_iMaxFrameDuration);
        } else {
            e->put_QualityFactor(m_iQualityFactor);
        }
        if (m_bGopListShifted) e->put_IFrameInterval(m_iIFrameInterval);
        return S_OK;
    }
    // Each write's result is the filter's to judge; a refused one leaves the
    // filter's value, and the registry still gets what the filter holds.
    e->put_OutputFormat(m_eOutputFormat);
    e->put_QualityFactor(m_iQualityFactor);
    e->put_IFrameIntervalUnit(m_eIFrameIntervalUnit);
    e->put_IFrameInterval(m_iIFrameInterval);
    e->put_PFrameInterval(m_iPFrameInterval);
    e->put_SymbolMode(m_eSymbolMode);
    e->put_FrameRate(m_fOutputFrameRate);
    e->put_EnableRateControl(ToVariantBool(m_bEnableRateControl));
    e->put_BitRate(m_iBitRate);
    e->put_MaxBitRate(m_iMaxBitRate);
    e->put_MaxFrameDuration(m_iMaxFrameDuration);
    e->put_EnableSuperCompression(ToVariantBool(m_bSuperCompression));
    e->put_EncodingThreads(m_eEncodingThreads);
    // No control changes the speed; the value read in OnConnect goes back as it was.
    e->put_EncodingSpeed(m_eEncodingSpeed);
    e->put_MaxRtpPacketLength(m_iMaxRtpPacketLength);
    // An engine is written only while its box is enabled, so with super compression or a missing
    // capability the filter keeps its own setting. Without a window there is no box to ask, and
    // the write is skipped too.
    if (m_hwnd && IsWindowEnabled(Item(IDC_QUICK_SYNC_HARDWARE)))
        e->put_EnableCompressionEngine(H264COMPRESSIONENGINE_QUICKSYNC_HARDWARE, ToVariantBool(m_bEnableQuickSyncHardware));
    if (m_hwnd && IsWindowEnabled(Item(IDC_CUDA_HARDWARE)))
        e->put_EnableCompressionEngine(H264COMPRESSIONENGINE_CUDA_HARDWARE, ToVariantBool(m_bEnableCUDA));
    e->put_EnablePrecisionTimeStamp(ToVariantBool(m_bEnablePrecisionTimeStamp));
    // Turns the flag back into the stored form, -1.0 for the current time, without touching the
    // custom value in the member.
    e->put_PrecisionTimeStampStartValue(m_bStartTimeCurrent ? -1.0 : m_dPrecisionTimeStampStartValue);
    // Comes after all the writes, so that it saves the values they left in the filter.
    e->WriteToRegistry();
    return S_OK;
}

// ---------------------------------------------------------------- the rest

STDMETHODIMP CH264EncoderProperties::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

// The base class fills the structure first; the help file is then set on the result.
STDMETHODIMP CH264EncoderProperties::GetPageInfo(PROPPAGEINFO* info) {
    const HRESULT hr = CBasePropertyPage::GetPageInfo(info);
    if (FAILED(hr)) return hr;
    SetPageHelpFile(info, m_szFilterName);
    return S_OK;
}

// The help directory passed by the frame is ignored; the filter's name decides which help opens.
STDMETHODIMP CH264EncoderProperties::Help(LPCOLESTR) {
    ShowHelp();
    return S_OK;
}

// The help lookup may rewrite the name it is given: it gets a copy.
void CH264EncoderProperties::ShowHelp() {
    wchar_t name[260];
    // Copies the full 260 characters whatever the name's length, so m_szFilterName must not be
    // declared smaller than this buffer.
    memcpy(name, m_szFilterName, sizeof name);
    name[259] = L'\0';
    ShowFilterHelp(name, false);
}

// The page has no keys of its own and leaves keystrokes to the frame.
STDMETHODIMP CH264EncoderProperties::TranslateAccelerator(MSG*) { return E_NOTIMPL; }

void CH264EncoderProperties::ShowCudaInfo(HWND parent) {
    // The dialog gets its information through the encoder, so nothing opens without a connection.
    if (m_pEncoder) ShowCudaInfoDialog(ResourceModule(), parent, m_pEncoder);
}

// Lets the user pick the custom start time and converts it through the filter. The dialog opens on
// the stored value, or on the current UTC time when that value does not convert to a date.
void CH264EncoderProperties::ChangeStartTime() {
    if (!m_pEncoder) return;
    CDateTimeSelector selector;
    DateParts date;
    if (!PrecisionTimeStampToDate(m_dPrecisionTimeStampStartValue, &date)) GetCurrentUtcDateParts(&date);
    selector.m_date = date;
    // Anything but 1 means the dialog was not confirmed: the value stays and the page is not
    // marked changed.
    if (selector.ShowDateTimeDialog(ResourceModule(), IDD_DATE_TIME_SELECTOR, m_hwnd) != 1) return;
    // May be null when memory runs out; the test below then skips the conversion, and
    // SysFreeString accepts null.
    BSTR text = SysAllocString(FormatDateText(selector.m_date).c_str());
    double value = m_dPrecisionTimeStampStartValue;
    // The filter parses the text; one it cannot parse leaves the value.
    if (text && SUCCEEDED(m_pEncoder->ConvertDateToPrecisionTimeStamp(text, nullptr, &value)))
        m_dPrecisionTimeStampStartValue = value;
    SysFreeString(text);
    UpdateStartTimeText();
    // Needed here because this command returns from OnReceiveMessage before the general SetDirty.
    SetDirty();
}

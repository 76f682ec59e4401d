// What the DMO encoders tell a Windows Media host about themselves
// (IWMCodecProps, IWMCodecStrings) and the codec keys it sets and reads
// through IPropertyBag. Every value written is type-checked before it is
// read; names are compared case-sensitively.
#include <cstring>
#include <cwchar>

#include "H264EncoderDMO.h"
#include "Trace.h"

namespace {

// One row of the table below. The name is a pointer, so it must be a literal or live as long as
// the table.
struct CodecProperty {
    const wchar_t* name;
    DWORD value;
};

// The values are all DWORDs, and GetCodecProp relies on it for the type and size it reports, so a
// property of another type needs more than a new row. The first match wins, so a repeated name
// would hide the later row.
const CodecProperty kCodecProperties[] = {
    {L"_COMPLEXITYEXMAX", 2},
    {L"_COMPLEXITYEXOFFLINE", 0},
    {L"_COMPLEXITYEXLIVE", 0},
    {L"_PASSESRECOMMENDED", 1},
};

// Neither pointer may be null; the public methods test the name before they call this.
bool Is(LPCOLESTR name, const wchar_t* key) { return std::wcscmp(name, key) == 0; }

// A 32-bit number from an integer variant: DISP_E_TYPEMISMATCH for any
// other type, DISP_E_OVERFLOW for an unsigned value beyond it.
HRESULT ReadNumber(const VARIANT* value, LONG* number) {
    // Only the two 32-bit unsigned types go through this variable, as they alone can hold a value
    // too large for a LONG. The narrower ones and the signed ones always fit and return at once.
    ULONGLONG unsignedValue = 0;
    switch (value->vt) {
        case VT_I1: *number = value->cVal; return S_OK;
        case VT_I2: *number = value->iVal; return S_OK;
        case VT_I4: *number = value->lVal; return S_OK;
        case VT_INT: *number = value->intVal; return S_OK;
        case VT_UI1: *number = value->bVal; return S_OK;
        case VT_UI2: *number = value->uiVal; return S_OK;
        case VT_UI4: unsignedValue = value->ulVal; break;
        case VT_UINT: unsignedValue = value->uintVal; break;
        // Strings, floating-point numbers, 64-bit integers and by-reference variants all end here,
        // with *number left unwritten.
        default: return DISP_E_TYPEMISMATCH;
    }
    // Without this test 0xFFFFFFFF would arrive as -1; 0x7FFFFFFF is the last value accepted.
    if (unsignedValue > 0x7FFFFFFF) return DISP_E_OVERFLOW;
    *number = static_cast<LONG>(unsignedValue);
    return S_OK;
}

// A flag from a boolean variant, or from an integer one (not zero: set).
HRESULT ReadFlag(const VARIANT* value, VARIANT_BOOL* flag) {
    // The boolean is copied as it stands, while an integer is normalized below: 1 becomes
    // VARIANT_TRUE, which is -1. Callers that need 0 or 1 must compare with VARIANT_FALSE.
    if (value->vt == VT_BOOL) {
        *flag = value->boolVal;
        return S_OK;
    }
    LONG number = 0;
    const HRESULT hr = ReadNumber(value, &number);
    if (FAILED(hr)) return hr;
    *flag = number ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The DMO's name into a caller's buffer of `length` characters.
HRESULT CopyName(const WCHAR* text, ULONG length, WCHAR* buffer, ULONG* needed) {
    // The count includes the terminating null and is written before the buffer is looked at, so a
    // caller can ask with a null buffer, allocate, and call again. The standard name has 25
    // characters, so *needed is 26 and a buffer of 25 is refused with nothing copied.
    if (!needed) return E_POINTER;
    const ULONG characters = static_cast<ULONG>(std::wcslen(text)) + 1;
    *needed = characters;
    if (!buffer) return S_OK;
    if (length < characters) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, text, characters * sizeof(WCHAR));
    return S_OK;
}

}  // namespace

STDMETHODIMP CH264EncoderDMO::GetFormatProp(AM_MEDIA_TYPE*, LPCWSTR, WMT_PROP_DATATYPE*, BYTE*, DWORD*) {
    return E_NOTIMPL;
}

// Looks the name up in kCodecProperties; the codec index is ignored, so the answers are the same
// for each index. *size is the room in bytes on entry and the size of the value on return, which
// is why the room is saved before it is overwritten. An unknown name gives E_NOTIMPL and leaves
// the outputs alone.
STDMETHODIMP CH264EncoderDMO::GetCodecProp(DWORD, LPCWSTR name, WMT_PROP_DATATYPE* dataType, BYTE* value,
                                           DWORD* size) {
    if (!name || !dataType || !size) return E_POINTER;
    for (const CodecProperty& property : kCodecProperties) {
        if (!Is(name, property.name)) continue;
        *dataType = WMT_TYPE_DWORD;
        // Without a value buffer the caller learns the size it needs.
        const DWORD room = *size;
        *size = sizeof(DWORD);
        if (!value) return S_OK;
        if (room < sizeof(DWORD)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        // Copied as bytes, since a BYTE buffer need not be aligned for a DWORD.
        std::memcpy(value, &property.value, sizeof(DWORD));
        return S_OK;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CH264EncoderDMO::GetName(AM_MEDIA_TYPE*, ULONG length, WCHAR* name, ULONG* nameLength) {
    return CopyName(DmoName(), length, name, nameLength);
}

STDMETHODIMP CH264EncoderDMO::GetDescription(AM_MEDIA_TYPE*, ULONG length, WCHAR* description,
                                             ULONG* descriptionLength) {
    return CopyName(DmoName(), length, description, descriptionLength);
}

// Each branch sets the variant's type together with its value. An unknown name leaves the variant
// unwritten. The lock has one release, at the end, so a branch must set hr and fall through, not
// return.
STDMETHODIMP CH264EncoderDMO::Read(LPCOLESTR name, VARIANT* value, IErrorLog*) {
    if (!name || !value) return E_POINTER;
    // Settings and counters change under the streaming calls' lock.
    Lock(TRUE);
    HRESULT hr = S_OK;
    if (Is(name, L"_VBRENABLED")) {
        value->vt = VT_BOOL;
        value->boolVal = m_bVbrEnabled > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (Is(name, L"_TOTALFRAMES")) {
        value->vt = VT_I4;
        // Frames of the sequences that RestartEncoder has closed, plus those of the current one.
        value->lVal = m_nEarlierInputFrames + m_engineFrame.m_nInputFrames;
        Trace("\nInput total frames: %d", static_cast<int>(value->lVal));
    } else if (Is(name, L"_CODEDFRAMES")) {
        value->vt = VT_I4;
        value->lVal = m_nDeliveredFrames;
        Trace(" Delivered frames: %d", static_cast<int>(value->lVal));
    } else if (Is(name, L"_ZEROBYTEFRAMES")) {
        value->vt = VT_I4;
        value->lVal = 0;
        Trace(" Zero-Byte frames: %d", 0);
    } else {
        Trace("\nIPropertyBag::Read - %ls", name);
        hr = E_INVALIDARG;
    }
    Lock(FALSE);
    return hr;
}

// A value is converted first and stored only if that succeeded, so a refused write leaves the old
// setting in force. As in Read, a return inside a branch would keep the lock held.
STDMETHODIMP CH264EncoderDMO::Write(LPCOLESTR name, VARIANT* value) {
    if (!name || !value) return E_POINTER;
    Lock(TRUE);
    HRESULT hr = S_OK;
    LONG number = 0;
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (Is(name, L"_VBRENABLED")) {
        hr = ReadFlag(value, &flag);
        // The comparison stores 1 for true. Storing the flag itself would store -1, which the test
        // for > 0 in Read would report as off.
        if (SUCCEEDED(hr)) m_bVbrEnabled = flag != VARIANT_FALSE;
    } else if (Is(name, L"_VBRQUALITY")) {
        hr = ReadNumber(value, &number);
        if (SUCCEEDED(hr)) {
            const LONG quality = number < 0 ? 0 : number > 100 ? 100 : number;
            H264EncoderSettings& s = m_engineFrame.m_settings;
            // Maps quality 0 to 100 onto factors 51 to 16, so a higher quality gives a lower
            // factor. Quality 50 gives 51 - 1750 / 100 = 51 - 17 = 34. The clamp comes first, and
            // it also keeps the multiplication from overflowing.
            s.QualityFactor = 51 - 35 * quality / 100;
            s.EnableRateControl = 0;
            Trace("\n(%08x) H264-Write Quality: quality = %d, new iQualityFactor = %d",
                  static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)), static_cast<int>(quality),
                  static_cast<int>(s.QualityFactor));
        }
    } else if (Is(name, L"_VIDEOWINDOW")) {
        hr = ReadNumber(value, &number);
        if (SUCCEEDED(hr)) {
            if (number < 1)
                hr = E_FAIL;
            else
                m_nVideoWindow = number;
        }
    } else if (Is(name, L"_KEYDIST")) {
        hr = ReadNumber(value, &number);
        if (SUCCEEDED(hr)) m_nKeyDistance = number;
    } else if (Is(name, L"_COMPLEXITY")) {
        // Accepted; the engine has one complexity, and the value is not read.
        Trace("\nH264-Write ComplexityMode");
    } else if (Is(name, L"_LIVEENCODE")) {
        hr = ReadFlag(value, &flag);
        if (SUCCEEDED(hr)) m_bLiveEncode = flag;
    } else if (Is(name, L"_ASFOVERHEADPERFRAME")) {
        hr = ReadNumber(value, &number);
        if (SUCCEEDED(hr)) m_nAsfOverheadPerFrame = number;
    } else {
        Trace("\nIPropertyBag::Write - %ls", name);
        hr = E_INVALIDARG;
    }
    Lock(FALSE);
    return hr;
}

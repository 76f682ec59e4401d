#pragma once
// Short 8-bit texts of codes, times, numbers, GUIDs, media types, pins and
// filters, for trace lines. Each returns a static text or one of a small ring
// of static buffers reused in turn; nothing allocates and nothing fails.

#include <windows.h>
#include <strmif.h>

// The system's own ids that the texts name (values chosen by this system).
// MEDIASUBTYPE_UDPStream {23565F9C-9103-420A-A29C-683EB5B511E0}
extern const GUID MEDIASUBTYPE_UDPStream;
// MEDIATYPE_QVRT, the real-time media type {3980003F-CB3F-4F22-9A15-B0EB6E09B093}
extern const GUID MEDIATYPE_QVRT;

// One row of a code text table; tables are sorted ascending by code (unsigned).
struct CodeTextEntry {
    DWORD code;
    const char* text;
};

const CodeTextEntry* FindCodeTextEntry(DWORD code, const CodeTextEntry* table, int count);

const char* GetErrorText(HRESULT hr);
const char* GetWinsockErrorText(int error);
const char* GetErrorTextIfTracing(HRESULT hr);
const char* FormatDuration(LONGLONG milliseconds);
const char* FormatSampleTime(IMediaSample* sample);
const char* FormatNumber(LONGLONG n);
const char* GetFilterStateName(FILTER_STATE state);
const char* GetGuidText(REFGUID guid);
const char* GetMajorTypeName(REFGUID guid);
const char* GetSubtypeName(REFGUID guid);
const char* GetFormatTypeName(REFGUID guid);
const char* GetCompressionName(DWORD compression);
const wchar_t* GetClsidRegistryName(const wchar_t* clsidText);
const char* GetFilterInfoText(IBaseFilter* filter);
const char* GetPinInfoText(IPin* pin);
const char* DumpMediaType(const AM_MEDIA_TYPE* mediaType);

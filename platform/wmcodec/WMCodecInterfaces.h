/*
 * Declares two COM interfaces through which a codec is asked for properties, names and
 * descriptions, and ties each to its interface id. Callers obtain them with QueryInterface and
 * release them as usual.
 */
#pragma once
// The Windows Media codec description interfaces, which mingw-w64 does not
// declare. Interface ids as published for wmcodecdsp.h.
#include <windows.h>
#include <unknwn.h>
#include <strmif.h>
#include <wmsdkidl.h>

typedef WMT_ATTR_DATATYPE WMT_PROP_DATATYPE;

// Declarations without storage: code that uses these names must link with a definition of them.
extern "C" const IID IID_IWMCodecProps;
extern "C" const IID IID_IWMCodecStrings;

// The order of the methods is the binary interface: GetFormatProp follows IUnknown's three slots,
// so reordering would call the wrong function.
struct IWMCodecProps : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetFormatProp(AM_MEDIA_TYPE* type, LPCWSTR name,
                                                  WMT_PROP_DATATYPE* dataType, BYTE* value,
                                                  DWORD* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCodecProp(DWORD format, LPCWSTR name,
                                                 WMT_PROP_DATATYPE* dataType, BYTE* value,
                                                 DWORD* size) = 0;
};

struct IWMCodecStrings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetName(AM_MEDIA_TYPE* type, ULONG length, WCHAR* name,
                                            ULONG* nameLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(AM_MEDIA_TYPE* type, ULONG length,
                                                   WCHAR* description, ULONG* descriptionLength) = 0;
};

// Attaches the id to the type, so that __uuidof(IWMCodecProps) works.
__CRT_UUID_DECL(IWMCodecProps, 0x2573e11a, 0xf01a, 0x4fdd, 0xa9, 0x8d, 0x63, 0xb8, 0xe0, 0xba, 0x95, 0x89)
__CRT_UUID_DECL(IWMCodecStrings, 0xa7b2504b, 0xe58a, 0x47fb, 0x95, 0x8b, 0xca, 0xc7, 0x16, 0x5a, 0x05, 0x7d)

#pragma once
// The registrations of the two DMO encoders: in the DMO video-encoder
// category with their media types, and in the Windows Media list of video
// encoders ("Windows Media\WMSDK\VideoEncode" under HKEY_CLASSES_ROOT, one
// empty string value per output FOURCC).
#include <windows.h>

extern const WCHAR kWindowsMediaVideoEncodeKey[];  // "Windows Media\WMSDK\VideoEncode"

// DMORegister of one of the two classes, with its name, the 8 input types
// and its one output type; E_INVALIDARG for any other class.
HRESULT RegisterEncoderDmo(REFCLSID clsid);
HRESULT UnregisterEncoderDmo(REFCLSID clsid);

// Both DMOs, the standard one first, through registerDmo: half a
// registration is a failure, so the first failure is returned.
typedef HRESULT (*DmoRegisterFunction)(REFCLSID clsid);
HRESULT RegisterEncoderDmos(DmoRegisterFunction registerDmo = &RegisterEncoderDmo);

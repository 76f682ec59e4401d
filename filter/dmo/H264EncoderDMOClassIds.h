#pragma once
// The class ids and names of the two DMO encoders, for hosts that create
// them without the classes themselves.
#include <windows.h>

extern "C" const CLSID CLSID_QVH264EncoderDMO;          // {228280D0-F84C-4E67-BC09-DF261EA438AD}
extern "C" const CLSID CLSID_QVH264EncoderAdvancedDMO;  // {2EEEFCF4-6068-4F96-B222-C0B58E812D7F}
extern const WCHAR kH264EncoderDMOName[];               // "ORVO H264 Encoder 4 (DMO)"
extern const WCHAR kH264EncoderAdvancedDMOName[];       // "ORVO H264 Encoder Advanced 4 (DMO)"

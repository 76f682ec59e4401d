/*
 * Gives the class ids and names their single definition; the header must stay included, because
 * its extern declarations keep the const name arrays from having internal linkage.
 */
#include "H264EncoderDMOClassIds.h"

// {228280D0-F84C-4E67-BC09-DF261EA438AD}
extern "C" const CLSID CLSID_QVH264EncoderDMO = {
    0x228280D0, 0xF84C, 0x4E67, {0xBC, 0x09, 0xDF, 0x26, 0x1E, 0xA4, 0x38, 0xAD}};
// {2EEEFCF4-6068-4F96-B222-C0B58E812D7F}
extern "C" const CLSID CLSID_QVH264EncoderAdvancedDMO = {
    0x2EEEFCF4, 0x6068, 0x4F96, {0xB2, 0x22, 0xC0, 0xB5, 0x8E, 0x81, 0x2D, 0x7F}};
const WCHAR kH264EncoderDMOName[] = L"ORVO H264 Encoder 4 (DMO)";
const WCHAR kH264EncoderAdvancedDMOName[] = L"ORVO H264 Encoder Advanced 4 (DMO)";

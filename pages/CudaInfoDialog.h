#pragma once
// The modal "NVIDIA CUDA Info" dialog of the settings page: the filter's
// description of the machine's NVIDIA GPUs and drivers, the GPUs by name after
// "AutoSelect", and OK writing the chosen GPU to the filter at once.

#include <windows.h>

#include "QVH264Encoder.h"

// The page's control interface while the dialog is open (no reference of its
// own; one such dialog at a time in the process), and the measured height of
// the description in pixels.
extern IQVH264Encoder* g_pCudaInfoEncoder;
extern int g_nCudaInfoTextHeight;

// The text shown when the filter cannot describe the system.
extern const wchar_t kCudaInfoFailedText[];  // "FAILED to get the System Info!"

// Runs the dialog modally over `parent` for `encoder`; the dialog's end code
// (1 after OK, 2 or the Cancel button's id after cancelling, -1 when it could
// not be made).
INT_PTR ShowCudaInfoDialog(HINSTANCE module, HWND parent, IQVH264Encoder* encoder);

INT_PTR CALLBACK CudaInfoDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sizes the description to `textHeight` pixels (+5) and moves the controls
// below it; answers the client height the dialog then needs.
int LayoutCudaInfoDialog(HWND window, int textHeight);

#pragma once
// A picture of a window as it shows on the display, in 24-bit RGB, top row
// first, for screenshots.
#include <windows.h>

#include <cstdint>
#include <vector>

struct WindowPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// Brings the window up, lets it paint, and copies its client area from the
// screen.
bool CaptureWindow(HWND window, WindowPicture* picture);

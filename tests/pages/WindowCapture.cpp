/*
 * Takes the picture from the screen itself, so the window has to be raised, shown and painted
 * before anything is copied. The screen pixels land in a temporary 24-bit bitmap, whose padded BGR
 * rows are then repacked into the picture's tightly packed RGB bytes. On failure the result is
 * false and the picture keeps its earlier contents.
 */
#include "WindowCapture.h"

namespace {

// Paints what is pending: the window, its children and whatever they post.
void LetItPaint(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    MSG message;
    // The cap of 100 messages keeps a window that goes on posting to itself from holding the loop
    // forever.
    for (int i = 0; i < 100 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    GdiFlush();
}

}  // namespace

bool CaptureWindow(HWND window, WindowPicture* picture) {
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    LetItPaint(window);
    // The client area: without a window manager nobody draws the frame.
    RECT frame = {};
    GetClientRect(window, &frame);
    // Both corners move to screen coordinates, because the copy below reads from the screen's
    // device context.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&frame), 2);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    if (width <= 0 || height <= 0) return false;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (memory && bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != FALSE;
        // GDI may batch the copy; the flush finishes it before the bits are read directly.
        GdiFlush();
        SelectObject(memory, old);
    }
    if (copied) {
        // Bitmap rows are padded to four bytes: a width of 5 needs 15 bytes and has a stride of
        // 16.
        const int stride = (width * 3 + 3) & ~3;
        picture->width = width;
        picture->height = height;
        picture->rgb.resize(static_cast<size_t>(width) * height * 3);
        const uint8_t* source = static_cast<const uint8_t*>(bits);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* bgr = source + y * stride + x * 3;
                uint8_t* rgb = &picture->rgb[(static_cast<size_t>(y) * width + x) * 3];
                rgb[0] = bgr[2];
                rgb[1] = bgr[1];
                rgb[2] = bgr[0];
            }
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return copied;
}

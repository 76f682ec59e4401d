#include "TraceLineEnds.h"

HRESULT AppendWithCrLf(CBaseBuffer& buffer, const char* text, int length) {
    static const char kCrLf[2] = {'\r', '\n'};
    int runStart = 0;  // first byte not yet copied
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        HRESULT hr = buffer.Append(text + runStart, i - runStart);
        if (SUCCEEDED(hr)) hr = buffer.Append(kCrLf, 2);
        if (FAILED(hr)) return hr;
        if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;  // a CR LF pair stays one line end
        runStart = i + 1;
    }
    return buffer.Append(text + runStart, length - runStart);
}

/*
 * Walks an Annex B access unit by its start codes and can copy it into a buffer with each start
 * code turned into a 4-byte length. ConvertToLengthPrefixed passes ForEachNalUnit a lambda that
 * does the copying, so the unit boundaries are decided in one place.
 */
#include "NalFraming.h"

#include <vfwmsgs.h>

#include <cstring>

#include "H264ByteStream.h"

HRESULT ForEachNalUnit(const BYTE* accessUnit, int size,
                       const std::function<HRESULT(const BYTE* unit, int length, BOOL last)>& visit) {
    if (!accessUnit || size < 1) return E_INVALIDARG;
    const BYTE* end = accessUnit + size;
    const BYTE* unit = FindNextNalUnit(accessUnit, size);
    if (!unit) return E_INVALIDARG;
    while (unit < end) {
        const BYTE* next = FindNextNalUnit(unit, static_cast<int>(end - unit));
        const BYTE* unitEnd = end;
        if (next) {
            // next points just past 00 00 01. In 00 00 00 01 65 AA 00 00 00 01 41 the first unit
            // starts at 4 and next is 10; 7 steps back to 6, giving length 2.
            unitEnd = next - 3;
            if (unitEnd > unit && unitEnd[-1] == 0) --unitEnd;  // a 4-byte start code
        }
        if (unitEnd > unit) {  // 00 00 01 straight after a start code holds no unit
            const HRESULT hr = visit(unit, static_cast<int>(unitEnd - unit), next == nullptr);
            // Anything but S_OK ends the walk, S_FALSE included.
            if (hr != S_OK) return hr;
        }
        if (!next) break;
        unit = next;
    }
    return S_OK;
}

HRESULT ConvertToLengthPrefixed(BYTE* destination, int capacity, int* size, const BYTE* source, int sourceSize) {
    *size = 0;
    int written = 0;
    const HRESULT hr = ForEachNalUnit(source, sourceSize, [&](const BYTE* unit, int length, BOOL) {
        if (length > capacity - written - 4) return VFW_E_BUFFER_OVERFLOW;
        BYTE* out = destination + written;
        out[0] = static_cast<BYTE>(length >> 24);
        out[1] = static_cast<BYTE>(length >> 16);
        out[2] = static_cast<BYTE>(length >> 8);
        out[3] = static_cast<BYTE>(length);
        memcpy(out + 4, unit, static_cast<size_t>(length));
        written += 4 + length;
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    *size = written;
    return S_OK;
}

/*
 * Grows and fills byte buffers through a free and a realloc function fixed at construction, so the
 * same code serves the C runtime heap and the Win32 process heap. Writers first check that the new
 * size fits an int, then get room through Reserve or Reallocate, and move the length after the
 * bytes are written. A growth may move the block, which makes pointers taken earlier from Data or
 * GetWritePointer stale. Text methods drop a trailing NUL before joining and end the result with a
 * new one.
 */
#include "Buffer.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void RuntimeFree(void* data) { free(data); }
void* RuntimeRealloc(void* data, int size) { return realloc(data, static_cast<size_t>(size)); }

void ProcessHeapFree(void* data) { HeapFree(GetProcessHeap(), 0, data); }
void* ProcessHeapRealloc(void* data, int size) {
    // HeapReAlloc refuses a null block; a size of 0 still gets a valid block.
    if (!data) return HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(size));
    return HeapReAlloc(GetProcessHeap(), 0, data, static_cast<SIZE_T>(size));
}

// The last Win32 error as an HRESULT. A conversion that failed without
// recording an error still reports a failure.
HRESULT LastErrorAsFailure() {
    const DWORD error = GetLastError();
    // Error 87, for example, becomes 0x80070057. Callers clear the last error before the
    // conversion, so a stale code is not reported here.
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error & 0xFFFF);
}

// Whether length + n fits a signed 32-bit size.
bool SumFits(int length, int n) { return n <= INT_MAX - length; }

// Measures what a format would write (without the NUL); -1 on an encoding error.
int MeasureFormat(const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up the list it is given, and the caller still needs its own for the pass that
    // writes.
    va_copy(copy, args);
    const int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return needed;
}

}  // namespace

CBaseBuffer::CBaseBuffer(BufferFreeFunction freeFunction, BufferReallocFunction reallocFunction)
    : m_pfnFree(freeFunction), m_pfnRealloc(reallocFunction) {}

CBaseBuffer::~CBaseBuffer() {
    // Not virtual here: a derived FreeData has already run in its destructor.
    if (m_pData) m_pfnFree(m_pData);
    m_pData = nullptr;
    m_nLength = m_nCapacity = 0;
}

void CBaseBuffer::FreeData() {
    if (m_pData) m_pfnFree(m_pData);
    m_pData = nullptr;
    m_nLength = m_nCapacity = 0;
}

// Both callers pass an n above the current capacity, so n is at least 1 here; realloc with size 0
// may free the block and return null.
BOOL CBaseBuffer::Reallocate(int n) {
    if (n < 0) return FALSE;
    // Kept apart from m_pData, because on failure the old block is still valid and still has to be
    // freed later.
    void* grown = m_pfnRealloc(m_pData, n);
    if (!grown) return FALSE;
    m_pData = static_cast<BYTE*>(grown);
    m_nCapacity = n;
    return TRUE;
}

// Grows but does not shrink: with a capacity of 16, Reserve(10) changes nothing.
BOOL CBaseBuffer::Reserve(int n) {
    if (n < 0) return FALSE;
    if (m_nCapacity >= n) return TRUE;
    return Reallocate(n);
}

// n is the total length, not the number of bytes added: with length 10, after writing 15 bytes at
// the write pointer, pass 25.
HRESULT CBaseBuffer::SetLength(int n) {
    if (n < 0 || n > m_nCapacity) return E_INVALIDARG;
    m_nLength = n;
    return S_OK;
}

HRESULT CBaseBuffer::Assign(const void* source, int n) {
    if (n < 0) return E_INVALIDARG;
    if (!Reserve(n)) return E_OUTOFMEMORY;
    // With n of 0 the block may still be null, so memmove and memset are skipped.
    if (n > 0) {
        if (source)
            memmove(m_pData, source, static_cast<size_t>(n));
        else
            memset(m_pData, 0, static_cast<size_t>(n));
    }
    m_nLength = n;
    return S_OK;
}

HRESULT CBaseBuffer::Append(const void* source, int n) {
    if (n < 0) return E_INVALIDARG;
    if (n == 0) return S_OK;
    if (!source) return E_POINTER;
    if (!SumFits(m_nLength, n)) return E_OUTOFMEMORY;
    if (m_nLength + n > m_nCapacity) {
        // The source may lie inside this buffer: keep its offset across the move.
        const bool inside = m_pData && source >= m_pData && source < m_pData + m_nCapacity;
        // With the source at offset 2 of a full 8-byte buffer, the old address dies in the move
        // and the source becomes the new block plus 2.
        const ptrdiff_t offset = inside ? static_cast<const BYTE*>(source) - m_pData : 0;
        if (!Reallocate(m_nLength + n)) return E_OUTOFMEMORY;
        if (inside) source = m_pData + offset;
    }
    memmove(m_pData + m_nLength, source, static_cast<size_t>(n));
    m_nLength += n;
    return S_OK;
}

// Adds capacity for n more bytes; the length stays as it is.
HRESULT CBaseBuffer::Extend(int n) {
    if (n < 0) return E_INVALIDARG;
    if (!SumFits(m_nLength, n)) return E_OUTOFMEMORY;
    return Reserve(m_nLength + n) ? S_OK : E_OUTOFMEMORY;
}

// The pointer holds until the next growth, and the bytes written count once SetLength is called.
HRESULT CBaseBuffer::GetWritePointer(int n, BYTE** writePointer) {
    if (n < 0) return E_INVALIDARG;
    if (!SumFits(m_nLength, n)) return E_OUTOFMEMORY;
    if (!Reserve(m_nLength + n)) return E_OUTOFMEMORY;
    if (writePointer) *writePointer = m_pData + m_nLength;
    return S_OK;
}

void CBaseBuffer::DropTrailingNul() {
    if (m_nLength > 0 && m_pData[m_nLength - 1] == 0) --m_nLength;
}

HRESULT CBaseBuffer::AppendString(const CBaseBuffer* other) {
    if (!other) return E_POINTER;
    const int savedLength = m_nLength;
    DropTrailingNul();
    HRESULT hr = S_OK;
    if (other == this) {
        // Appending a buffer to itself: its text is the part before the NUL.
        hr = Append(m_pData, m_nLength);
    } else {
        // "ab" and "cd", 3 bytes each with their NULs, give 2 + 3 = 5 bytes. The NUL comes along
        // from the other buffer, so none is added below.
        hr = Append(other->m_pData, other->m_nLength);
    }
    if (FAILED(hr)) {
        // The failed Append wrote nothing, so the old length brings the dropped NUL back.
        m_nLength = savedLength;
        return hr;
    }
    if (m_nLength == 0 || m_pData[m_nLength - 1] != 0) {
        static const BYTE nul = 0;
        hr = Append(&nul, 1);
        if (FAILED(hr)) m_nLength = savedLength;
    }
    return hr;
}

// The allocator functions stay where they are, so both buffers must use the same pair.
HRESULT CBaseBuffer::Swap(CBaseBuffer* other) {
    if (!other) return E_POINTER;
    BYTE* data = m_pData;
    const int length = m_nLength;
    const int capacity = m_nCapacity;
    m_pData = other->m_pData;
    m_nLength = other->m_nLength;
    m_nCapacity = other->m_nCapacity;
    other->m_pData = data;
    other->m_nLength = length;
    other->m_nCapacity = capacity;
    return S_OK;
}

HRESULT CBaseBuffer::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const HRESULT hr = FormatV(format, args);
    va_end(args);
    return hr;
}

HRESULT CBaseBuffer::FormatV(const char* format, va_list args) {
    if (!format) return E_POINTER;
    const int needed = MeasureFormat(format, args);
    // INT_MAX is refused because needed + 1, the size with the NUL, would overflow.
    if (needed < 0 || needed == INT_MAX) return E_INVALIDARG;
    if (!Reserve(needed + 1)) return E_OUTOFMEMORY;
    const int written = vsnprintf(reinterpret_cast<char*>(m_pData), static_cast<size_t>(needed) + 1, format, args);
    if (written < 0) return E_INVALIDARG;
    m_nLength = written + 1;
    return S_OK;
}

HRESULT CBaseBuffer::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const HRESULT hr = AppendFormatV(format, args);
    va_end(args);
    return hr;
}

HRESULT CBaseBuffer::AppendFormatV(const char* format, va_list args) {
    if (!format) return E_POINTER;
    const int needed = MeasureFormat(format, args);
    if (needed < 0 || needed == INT_MAX) return E_INVALIDARG;
    const int savedLength = m_nLength;
    DropTrailingNul();
    // SumFits has to come first, since it keeps the sum passed to Reserve from overflowing.
    if (!SumFits(m_nLength, needed + 1) || !Reserve(m_nLength + needed + 1)) {
        m_nLength = savedLength;
        return E_OUTOFMEMORY;
    }
    const int written =
        vsnprintf(reinterpret_cast<char*>(m_pData) + m_nLength, static_cast<size_t>(needed) + 1, format, args);
    if (written < 0) {
        m_nLength = savedLength;
        return E_INVALIDARG;
    }
    m_nLength += written + 1;
    return S_OK;
}

HRESULT CBaseBuffer::ToBSTR(BSTR* out, UINT codePage) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (m_nLength == 0 || m_pData[m_nLength - 1] != 0) {
        static const BYTE nul = 0;
        if (FAILED(Append(&nul, 1))) return E_OUTOFMEMORY;
    }
    const char* text = reinterpret_cast<const char*>(m_pData);
    SetLastError(0);
    const int wide = MultiByteToWideChar(codePage, 0, text, m_nLength, nullptr, 0);
    if (wide < 1) return LastErrorAsFailure();
    // The count includes the NUL: "abc" is 4 bytes and 4 wide characters, so 3 are requested and
    // SysAllocStringLen adds the terminator.
    BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(wide - 1));
    if (!result) return E_OUTOFMEMORY;
    // The BSTR has room for wide - 1 characters plus its own NUL.
    SetLastError(0);
    if (MultiByteToWideChar(codePage, 0, text, m_nLength, result, wide) != wide) {
        const HRESULT hr = LastErrorAsFailure();
        SysFreeString(result);
        return hr;
    }
    *out = result;
    return S_OK;
}

CBuffer::CBuffer() : CBaseBuffer(RuntimeFree, RuntimeRealloc) {}

CBuffer::~CBuffer() { CBuffer::FreeData(); }

void CBuffer::FreeData() {
    // The bytes go first, so the owned object's destructor must not use them.
    CBaseBuffer::FreeData();
    if (m_pOwned) {
        delete m_pOwned;
        m_pOwned = nullptr;
    }
}

CHeapBuffer::CHeapBuffer() : CBaseBuffer(ProcessHeapFree, ProcessHeapRealloc) {}

CHeapBuffer::~CHeapBuffer() = default;

// As this operator is noexcept, a null result makes the new expression skip the constructor and
// yield null.
void* CHeapBuffer::operator new(size_t size) noexcept { return HeapAlloc(GetProcessHeap(), 0, size); }

void CHeapBuffer::operator delete(void* object) noexcept {
    if (object) HeapFree(GetProcessHeap(), 0, object);
}

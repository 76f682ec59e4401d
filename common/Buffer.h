#pragma once
// Growable byte buffers: one block of bytes with a used length and a capacity,
// on the allocator the buffer was built with. Text in a buffer always counts
// its terminating NUL in the length. Nothing throws; failures are HRESULTs.

#include <windows.h>
#include <oleauto.h>

#include <cstdarg>

typedef void (*BufferFreeFunction)(void* data);
// Called with a null old pointer it allocates; returns null on failure.
typedef void* (*BufferReallocFunction)(void* data, int size);

class CBaseBuffer {
public:
    CBaseBuffer(BufferFreeFunction freeFunction, BufferReallocFunction reallocFunction);
    virtual ~CBaseBuffer();
    CBaseBuffer(const CBaseBuffer&) = delete;
    CBaseBuffer& operator=(const CBaseBuffer&) = delete;

    // Frees the bytes; length and capacity become 0.
    virtual void FreeData();
    // Makes room for n bytes in all (exactly n when it must grow).
    virtual BOOL Reserve(int n);

    BYTE* Data() const { return m_pData; }
    int Length() const { return m_nLength; }
    int Capacity() const { return m_nCapacity; }
    // Sets the used length after writing through GetWritePointer.
    HRESULT SetLength(int n);

    void Clear() { m_nLength = 0; }
    HRESULT Assign(const void* source, int n);  // null source: n zero bytes
    HRESULT Append(const void* source, int n);
    HRESULT Extend(int n);
    HRESULT GetWritePointer(int n, BYTE** writePointer);
    HRESULT AppendString(const CBaseBuffer* other);
    HRESULT Swap(CBaseBuffer* other);

    HRESULT Format(const char* format, ...);
    HRESULT FormatV(const char* format, va_list args);
    HRESULT AppendFormat(const char* format, ...);
    HRESULT AppendFormatV(const char* format, va_list args);

    // The bytes as text in the given code page, as a new BSTR.
    HRESULT ToBSTR(BSTR* out, UINT codePage);

protected:
    BYTE* m_pData = nullptr;
    int m_nLength = 0;
    int m_nCapacity = 0;
    BufferFreeFunction m_pfnFree;
    BufferReallocFunction m_pfnRealloc;

private:
    BOOL Reallocate(int n);
    void DropTrailingNul();
};

// An object a CBuffer can own: destroyed with the buffer's data.
class CBufferOwnedObject {
public:
    virtual ~CBufferOwnedObject() = default;
};

// A buffer on the C runtime's heap, for tables and texts.
class CBuffer : public CBaseBuffer {
public:
    CBuffer();
    ~CBuffer() override;
    // Also destroys the owned object, when one is set.
    void FreeData() override;

    void* m_pUser = nullptr;                // free for the owner's use
    CBufferOwnedObject* m_pOwned = nullptr;  // destroyed by FreeData
};

// A buffer on the Win32 process heap, for data that several modules of one
// process share. The object itself lives on the process heap too, so any
// module may delete it.
class CHeapBuffer : public CBaseBuffer {
public:
    CHeapBuffer();
    ~CHeapBuffer() override;

    // Null when the heap is exhausted: nothing throws.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* object) noexcept;
};

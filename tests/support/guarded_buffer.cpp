/*
 * Allocates whole pages between two inaccessible ones, so that an access beyond the guarded end of
 * the data faults at once.
 */
#include "guarded_buffer.h"

#include <windows.h>

#include <stdexcept>

namespace testsupport {

namespace {
size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}
}  // namespace

GuardedBuffer::GuardedBuffer(size_t size, bool guardFront) : size_(size) {
    const size_t page = PageSize();
    // With 4096-byte pages, 5000 bytes take 2 data pages and size 0 still takes one.
    const size_t dataPages = (size + page - 1) / page + (size == 0 ? 1 : 0);
    const size_t total = (dataPages + 2) * page;  // guard page on each side
    base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base_) throw std::bad_alloc();
    DWORD old;
    VirtualProtect(base_, page, PAGE_NOACCESS, &old);
    VirtualProtect(base_ + (dataPages + 1) * page, page, PAGE_NOACCESS, &old);
    uint8_t* dataStart = base_ + page;
    uint8_t* dataEnd = dataStart + dataPages * page;
    // Only one end touches its guard page exactly; at the back, data_ may be unaligned.
    data_ = guardFront ? dataStart : dataEnd - size;
}

GuardedBuffer::~GuardedBuffer() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace testsupport

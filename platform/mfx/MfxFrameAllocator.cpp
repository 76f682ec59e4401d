/*
 * Presents a C++ object as the Media SDK's C callback table and implements that table on heap
 * memory. The constructor fills the table with thunks, and each thunk turns pthis back into the
 * object and calls the matching virtual method. AllocFrames builds a set of frames and returns the
 * addresses of its frame records as memory ids. LockFrame and UnlockFrame accept an id only while
 * its set is listed in m_allocations, which m_lock guards. A set leaves the list through
 * FreeFrames, or together with all the others through Close.
 */
#include "MfxFrameAllocator.h"

#include <cstring>
#include <new>

MFXFrameAllocator::MFXFrameAllocator() {
  // The cast limits the clearing to the C base part, so the virtual table pointer and the derived
  // members stay intact.
  std::memset(static_cast<mfxFrameAllocator*>(this), 0, sizeof(mfxFrameAllocator));
  // Stored as an MFXFrameAllocator pointer; the thunks must cast back to exactly this type,
  // because the C base may lie at a different address within the object.
  pthis = this;
  Alloc = AllocThunk;
  Lock = LockThunk;
  Unlock = UnlockThunk;
  GetHDL = GetHDLThunk;
  Free = FreeThunk;
}

mfxStatus MFX_CDECL MFXFrameAllocator::AllocThunk(mfxHDL pthis, mfxFrameAllocRequest* request,
                                                  mfxFrameAllocResponse* response) {
  if (!pthis) return MFX_ERR_NULL_PTR;
  return static_cast<MFXFrameAllocator*>(pthis)->AllocFrames(request, response);
}

mfxStatus MFX_CDECL MFXFrameAllocator::LockThunk(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
  if (!pthis) return MFX_ERR_NULL_PTR;
  return static_cast<MFXFrameAllocator*>(pthis)->LockFrame(mid, data);
}

mfxStatus MFX_CDECL MFXFrameAllocator::UnlockThunk(mfxHDL pthis, mfxMemId mid, mfxFrameData* data) {
  if (!pthis) return MFX_ERR_NULL_PTR;
  return static_cast<MFXFrameAllocator*>(pthis)->UnlockFrame(mid, data);
}

mfxStatus MFX_CDECL MFXFrameAllocator::GetHDLThunk(mfxHDL pthis, mfxMemId mid, mfxHDL* handle) {
  if (!pthis) return MFX_ERR_NULL_PTR;
  return static_cast<MFXFrameAllocator*>(pthis)->GetFrameHDL(mid, handle);
}

mfxStatus MFX_CDECL MFXFrameAllocator::FreeThunk(mfxHDL pthis, mfxFrameAllocResponse* response) {
  if (!pthis) return MFX_ERR_NULL_PTR;
  return static_cast<MFXFrameAllocator*>(pthis)->FreeFrames(response);
}

// Record behind one memory id. The pitch is in bytes, and plane addresses are worked out from
// pitch and height at each lock rather than stored.
struct SysMemFrameAllocator::Frame {
  mfxU32 fourcc;
  mfxU16 height;
  mfxU32 pitch;
  mfxU8* samples;
};

namespace {

// Bytes per row sample and rows of the whole frame, in eighths of the luma rows.
bool FrameLayout(mfxU32 fourcc, mfxU32 width, mfxU32* pitch, mfxU32* rowEighths) {
  // Rounds up to a multiple of 32: a width of 1366 gives 1397 with the low five bits cleared,
  // which is 1376. The pitch is then 1376 bytes for NV12, 2752 for YUY2 and 5504 for RGB4.
  const mfxU32 aligned = (width + 31) & ~31u;
  switch (fourcc) {
    case MFX_FOURCC_NV12:
    case MFX_FOURCC_YV12:
      *pitch = aligned;
      *rowEighths = 12;
      return true;
    case MFX_FOURCC_YUY2:
      *pitch = aligned * 2;
      *rowEighths = 8;
      return true;
    case MFX_FOURCC_RGB4:
      *pitch = aligned * 4;
      *rowEighths = 8;
      return true;
    default:
      return false;
  }
}

}  // namespace

SysMemFrameAllocator::~SysMemFrameAllocator() { Close(); }

mfxStatus SysMemFrameAllocator::Init(void*) { return MFX_ERR_NONE; }

// Takes the whole list under the lock and frees it outside. Every id and mids array handed out
// earlier is dead afterwards; a second call finds an empty list and does nothing.
mfxStatus SysMemFrameAllocator::Close() {
  std::vector<Allocation> allocations;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    allocations.swap(m_allocations);
  }
  for (auto& allocation : allocations) {
    for (mfxU16 i = 0; i < allocation.count; ++i) {
      Frame* frame = static_cast<Frame*>(allocation.mids[i]);
      delete[] frame->samples;
      delete frame;
    }
    delete[] allocation.mids;
  }
  return MFX_ERR_NONE;
}

// All or nothing: either the full suggested count is allocated and listed, or everything made so
// far is freed and the response stays untouched.
mfxStatus SysMemFrameAllocator::AllocFrames(mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!request || !response) return MFX_ERR_NULL_PTR;
  mfxU32 pitch = 0;
  mfxU32 rowEighths = 0;
  if (!FrameLayout(request->Info.FourCC, request->Info.Width, &pitch, &rowEighths)) return MFX_ERR_UNSUPPORTED;
  const mfxU16 count = request->NumFrameSuggested;
  if (count == 0) return MFX_ERR_MEMORY_ALLOC;
  // Multiplies before dividing, since 12 / 8 alone would truncate to 1. NV12 at 1920x1080 gives
  // 1920 * 1080 * 12 / 8 = 3110400 bytes.
  const size_t bytes = static_cast<size_t>(pitch) * request->Info.Height * rowEighths / 8;

  // The count starts at 0 and rises only after a frame is complete, so on failure it tells exactly
  // how many entries need freeing.
  Allocation allocation = {new (std::nothrow) mfxMemId[count](), 0};
  if (!allocation.mids) return MFX_ERR_MEMORY_ALLOC;
  for (; allocation.count < count; ++allocation.count) {
    Frame* frame = new (std::nothrow) Frame{request->Info.FourCC, request->Info.Height, pitch, nullptr};
    if (frame) frame->samples = new (std::nothrow) mfxU8[bytes]();
    if (!frame || !frame->samples) {
      // Here either the record or its samples are null, so the record is all there is to delete
      // for the failed frame.
      delete frame;
      for (mfxU16 i = 0; i < allocation.count; ++i) {
        delete[] static_cast<Frame*>(allocation.mids[i])->samples;
        delete static_cast<Frame*>(allocation.mids[i]);
      }
      delete[] allocation.mids;
      return MFX_ERR_MEMORY_ALLOC;
    }
    allocation.mids[allocation.count] = frame;
  }
  {
    // The set is listed only once complete, so Owns and Close never meet a half-built one.
    std::lock_guard<std::mutex> lock(m_lock);
    m_allocations.push_back(allocation);
  }
  std::memset(response, 0, sizeof(*response));
  response->mids = allocation.mids;
  response->NumFrameActual = count;
  response->MemType = MFX_MEMTYPE_SYSTEM_MEMORY;
  return MFX_ERR_NONE;
}

// Takes no lock itself; the caller must hold m_lock. It compares addresses without dereferencing
// mid, so an unknown or stale pointer can be tested.
bool SysMemFrameAllocator::Owns(mfxMemId mid) const {
  for (const auto& allocation : m_allocations)
    for (mfxU16 i = 0; i < allocation.count; ++i)
      if (allocation.mids[i] == mid) return true;
  return false;
}

mfxStatus SysMemFrameAllocator::LockFrame(mfxMemId mid, mfxFrameData* data) {
  if (!data) return MFX_ERR_NULL_PTR;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!Owns(mid)) return MFX_ERR_INVALID_HANDLE;
  const Frame* frame = static_cast<const Frame*>(mid);
  mfxU8* luma = frame->samples;
  const size_t lumaBytes = static_cast<size_t>(frame->pitch) * frame->height;
  data->Pitch = static_cast<mfxU16>(frame->pitch);
  // The pitch is split into two 16-bit halves: 65536 bytes, RGB4 at width 16384, becomes Pitch 0
  // and PitchHigh 1.
  data->PitchHigh = static_cast<mfxU16>(frame->pitch >> 16);
  data->A = nullptr;
  switch (frame->fourcc) {
    case MFX_FOURCC_NV12:
      data->Y = luma;
      // Interleaved chroma follows the luma rows, with V one byte after U.
      data->UV = luma + lumaBytes;
      data->V = data->UV + 1;
      break;
    case MFX_FOURCC_YV12:
      data->Y = luma;
      // V comes before U in YV12. Each plane takes a quarter of the luma bytes: at 1920x1080 V
      // starts at 2073600 and U at 2592000.
      data->V = luma + lumaBytes;
      data->U = data->V + lumaBytes / 4;
      break;
    case MFX_FOURCC_YUY2:
      data->Y = luma;
      data->U = luma + 1;
      data->V = luma + 3;
      break;
    case MFX_FOURCC_RGB4:
      data->B = luma;
      data->G = luma + 1;
      data->R = luma + 2;
      data->A = luma + 3;
      break;
  }
  return MFX_ERR_NONE;
}

// Locks are not counted, so this only checks the id and clears the caller's pointers; data may be
// null.
mfxStatus SysMemFrameAllocator::UnlockFrame(mfxMemId mid, mfxFrameData* data) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!Owns(mid)) return MFX_ERR_INVALID_HANDLE;
  if (data) {
    data->Y = nullptr;
    data->UV = nullptr;
    data->V = nullptr;
    data->A = nullptr;
    data->Pitch = 0;
    data->PitchHigh = 0;
  }
  return MFX_ERR_NONE;
}

mfxStatus SysMemFrameAllocator::GetFrameHDL(mfxMemId, mfxHDL*) { return MFX_ERR_UNSUPPORTED; }

// Finds the set by the address of its mids array, so the response must carry the array AllocFrames
// returned. The entry is unlisted under the lock and freed after it. Clearing mids makes a
// repeated call with the same response succeed without effect.
mfxStatus SysMemFrameAllocator::FreeFrames(mfxFrameAllocResponse* response) {
  if (!response) return MFX_ERR_NULL_PTR;
  if (!response->mids) return MFX_ERR_NONE;
  Allocation found = {nullptr, 0};
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_allocations.begin(); it != m_allocations.end(); ++it) {
      if (it->mids == response->mids) {
        found = *it;
        m_allocations.erase(it);
        break;
      }
    }
  }
  if (!found.mids) return MFX_ERR_INVALID_HANDLE;
  for (mfxU16 i = 0; i < found.count; ++i) {
    Frame* frame = static_cast<Frame*>(found.mids[i]);
    delete[] frame->samples;
    delete frame;
  }
  delete[] found.mids;
  response->mids = nullptr;
  response->NumFrameActual = 0;
  return MFX_ERR_NONE;
}

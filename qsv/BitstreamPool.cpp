#include "BitstreamPool.h"

#include <cassert>
#include <cstring>
#include <new>

#include "Trace.h"

namespace {

void FreeRecord(BitstreamRecord* record) {
  if (!record) return;
  if (record->bitstream) delete[] record->bitstream->Data;
  delete record->bitstream;
  delete record->syncPoint;
  delete record;
}

}  // namespace

BitstreamPool::~BitstreamPool() { FreeAll(); }

BitstreamPoolEntry* BitstreamPool::FindFree(mfxU32 size) {
  for (auto& entry : m_entries)
    if (!entry.inUse && entry.record->bitstream->MaxLength == size) return &entry;
  return nullptr;
}

mfxStatus BitstreamPool::Get(BitstreamRecord** record, mfxU32 size) {
  if (!record) return MFX_ERR_NULL_PTR;
  if (BitstreamPoolEntry* entry = FindFree(size)) {
    entry->inUse = 1;
    *record = entry->record;
    return MFX_ERR_NONE;
  }
  *record = nullptr;
  if (m_entries.size() >= m_limit) return MFX_ERR_NONE;

  BitstreamRecord* made = new (std::nothrow) BitstreamRecord{nullptr, nullptr};
  if (made) made->bitstream = new (std::nothrow) mfxBitstream();
  if (made && made->bitstream) made->bitstream->Data = new (std::nothrow) mfxU8[size];
  // The sync-point cell is written by the encoder before it is read.
  if (made && made->bitstream && made->bitstream->Data) made->syncPoint = new (std::nothrow) mfxSyncPoint;
  if (!made || !made->syncPoint) {
    FreeRecord(made);
    return MFX_ERR_MEMORY_ALLOC;
  }
  made->bitstream->MaxLength = size;
  try {
    m_entries.push_back(BitstreamPoolEntry{made, 1});
  } catch (const std::bad_alloc&) {
    FreeRecord(made);
    return MFX_ERR_MEMORY_ALLOC;
  }
  *record = made;
  return MFX_ERR_NONE;
}

mfxStatus BitstreamPool::Release(BitstreamRecord* record) {
  for (auto& entry : m_entries) {
    if (entry.record != record) continue;
    if (!entry.inUse) {
      ++m_doubleReleases;
      Trace("\nBitstreamPool::Release: bitstream %p released twice", static_cast<void*>(record));
      assert(!"a pooled bitstream was released twice");
    }
    entry.inUse = 0;
    mfxBitstream* bitstream = record->bitstream;
    mfxU8* const data = bitstream->Data;
    const mfxU32 maxLength = bitstream->MaxLength;
    std::memset(bitstream, 0, sizeof(*bitstream));
    bitstream->Data = data;
    bitstream->MaxLength = maxLength;
    return MFX_ERR_NONE;
  }
  return MFX_ERR_UNDEFINED_BEHAVIOR;
}

mfxStatus BitstreamPool::FreeAll() {
  for (auto& entry : m_entries) FreeRecord(entry.record);
  m_entries.clear();
  return MFX_ERR_NONE;
}

#pragma once
// The output buffers of the encoder core: records of a bitstream and the cell
// that receives the sync point of the frame filling it, made on demand up to
// a limit, reused when free and freed together. No lock of its own: the
// core calls it under its lock.
#include <list>

#include "mfx/MfxDefs.h"

struct BitstreamRecord {
  mfxBitstream* bitstream;
  mfxSyncPoint* syncPoint;
};

struct BitstreamPoolEntry {
  BitstreamRecord* record;
  mfxU32 inUse;
};

class BitstreamPool {
 public:
  static constexpr mfxU32 kDefaultLimit = 15;

  BitstreamPool() = default;
  virtual ~BitstreamPool();
  BitstreamPool(const BitstreamPool&) = delete;
  BitstreamPool& operator=(const BitstreamPool&) = delete;

  // A free record whose buffer holds exactly size bytes, else a new one while
  // the limit allows. At the limit: MFX_ERR_NONE and a null record (the
  // caller waits and asks again). MFX_ERR_MEMORY_ALLOC adds nothing.
  mfxStatus Get(BitstreamRecord** record, mfxU32 size);
  // The record is free again with an empty bitstream (Data and MaxLength
  // kept). MFX_ERR_UNDEFINED_BEHAVIOR for a record the pool does not know.
  // Releasing a free record is a caller's fault: traced, and an assertion in
  // debug builds.
  mfxStatus Release(BitstreamRecord* record);
  mfxStatus FreeAll();
  BitstreamPoolEntry* FindFree(mfxU32 size);

  void SetLimit(mfxU32 limit) { m_limit = limit; }
  mfxU32 Limit() const { return m_limit; }
  size_t EntryCount() const { return m_entries.size(); }
  // Releases of records that were already free, since construction.
  mfxU32 DoubleReleases() const { return m_doubleReleases; }

 private:
  std::list<BitstreamPoolEntry> m_entries;  // in creation order
  mfxU32 m_limit = kDefaultLimit;
  mfxU32 m_doubleReleases = 0;
};

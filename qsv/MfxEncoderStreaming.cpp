// The encoder core's streaming half: frame submission on the filter's
// streaming thread and the sync thread that completes and hands back the
// outputs in submission order.
#include <cstring>
#include <vector>

#include "MfxEncoder.h"

namespace {

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CriticalSectionLock() { LeaveCriticalSection(section_); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

// The Media SDK writes Locked on its own threads.
mfxU16 LockCount(const mfxFrameSurface1* surface) {
  return *static_cast<const volatile mfxU16*>(&surface->Data.Locked);
}

}  // namespace

mfxStatus CMfxEncoder::StoppedStatus() const {
  if (m_nState == 1 || m_bFlushing) return kMfxEncoderStopping;
  return MFX_ERR_ABORTED;
}

mfxStatus CMfxEncoder::GetBitstream(BitstreamRecord** record, mfxU32 size) {
  if (!record) return MFX_ERR_NULL_PTR;
  *record = nullptr;
  for (mfxU32 passes = 0; !m_bFlushing; ++passes) {
    mfxStatus status;
    {
      CriticalSectionLock lock(&m_csLock);
      status = m_bitstreamPool.Get(record, size);
    }
    // An allocation failure will not go away by waiting.
    if (status < MFX_ERR_NONE) return status;
    if (*record) break;
    if (passes >= m_pollLimit) return MFX_ERR_UNDEFINED_BEHAVIOR;
    // A stopped or failed core delivers nothing that would free a record.
    if (m_nState != 0) return StoppedStatus();
    Sleep(1);
  }
  return m_bFlushing ? kMfxEncoderStopping : MFX_ERR_NONE;
}

mfxStatus CMfxEncoder::ReleaseBitstream(BitstreamRecord* record) {
  if (!record) return MFX_ERR_NULL_PTR;
  CriticalSectionLock lock(&m_csLock);
  m_bitstreamPool.Release(record);
  return MFX_ERR_NONE;
}

void CMfxEncoder::QueuePending(BitstreamRecord* record) {
  {
    CriticalSectionLock lock(&m_csLock);
    m_pendingOutputs.push_back(record);
  }
  WakeSyncThread();
}

mfxStatus CMfxEncoder::WaitForFreeSurface(mfxU8* index) {
  for (mfxU32 passes = 0;; ++passes) {
    *index = GetFreeSurfaceIndex();
    if (*index != 0xFF) return MFX_ERR_NONE;
    if (ShouldStopWaiting()) return StoppedStatus();
    if (passes >= m_pollLimit) return MFX_ERR_UNDEFINED_BEHAVIOR;
    Sleep(1);
  }
}

// Submits one picture (or none, to drain) into the record's bitstream. A busy
// device is retried every millisecond; when the core stops or the bound
// passes first, the record goes back to the pool and the answer is the busy
// warning.
mfxStatus CMfxEncoder::EncodeWithRetry(mfxFrameSurface1* surface, BitstreamRecord** record) {
  for (mfxU32 passes = 0;; ++passes) {
    mfxStatus status;
    {
      CriticalSectionLock call(&m_csEncodeCall);
      status = m_pmfxENC->EncodeFrameAsync(nullptr, surface, (*record)->bitstream, (*record)->syncPoint);
    }
    if (status == MFX_WRN_PARTIAL_ACCELERATION) m_bPartialAcceleration = 1;
    if (status != MFX_WRN_DEVICE_BUSY) return status;
    if (ShouldStopWaiting() || passes >= m_pollLimit) {
      ReleaseBitstream(*record);
      *record = nullptr;
      return status;
    }
    Sleep(1);
  }
}

mfxStatus CMfxEncoder::RunVppAndEncode(mfxFrameSurface1* surface, mfxU8 index, BitstreamRecord** record) {
  mfxFrameSurface1* own = m_pSurfaces[index];
  mfxSyncPoint vppSync = nullptr;
  mfxStatus status;
  for (mfxU32 passes = 0;; ++passes) {
    status = m_pmfxVPP->RunFrameVPPAsync(surface, own, nullptr, &vppSync);
    if (status != MFX_WRN_DEVICE_BUSY || ShouldStopWaiting() || passes >= m_pollLimit) break;
    Sleep(1);
  }
  if (status == MFX_ERR_NONE || status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM) return EncodeWithRetry(own, record);
  if (status == MFX_ERR_MORE_DATA) return EncodeWithRetry(nullptr, record);
  if (status != MFX_ERR_MORE_SURFACE) return status;

  // The stage gives more than one picture for this input: each goes to the
  // encoder with a record of its own.
  for (;;) {
    status = EncodeWithRetry(own, record);
    if (!*record) return status;
    if (status == MFX_ERR_NONE) {
      QueuePending(*record);
      *record = nullptr;
      const mfxStatus got = GetBitstream(record, OutputBufferSize());
      if (got < MFX_ERR_NONE) {
        if (*record) ReleaseBitstream(*record);
        *record = nullptr;
        return got;
      }
    }
    if (WaitForFreeSurface(&index) != MFX_ERR_NONE) {
      if (status != MFX_ERR_NONE) return status;
      return ShouldStopWaiting() ? StoppedStatus() : MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    own = m_pSurfaces[index];
    vppSync = nullptr;
    status = m_pmfxVPP->RunFrameVPPAsync(surface, own, nullptr, &vppSync);
    for (mfxU32 passes = 0; status > MFX_ERR_NONE; ++passes) {
      if (vppSync) {
        status = MFX_ERR_NONE;
        break;
      }
      if (status == MFX_WRN_DEVICE_BUSY) Sleep(1);
      if (ShouldStopWaiting() || passes >= m_pollLimit) break;
      vppSync = nullptr;
      status = m_pmfxVPP->RunFrameVPPAsync(surface, own, nullptr, &vppSync);
    }
    if (status == MFX_ERR_MORE_SURFACE) continue;
    if (status == MFX_ERR_NONE) return EncodeWithRetry(own, record);
    return status;
  }
}

mfxStatus CMfxEncoder::RunEncode(IUnknown* sample, mfxFrameSurface1* surface) {
  if (!m_pmfxENC || !m_pmfxVPP) return MFX_ERR_NOT_INITIALIZED;
  mfxU8 index = 0xFF;
  if (m_bUseVpp && surface) {
    const mfxStatus waited = WaitForFreeSurface(&index);
    if (waited != MFX_ERR_NONE && m_nState == 0 && !m_bFlushing) return waited;
  }
  if (m_nState != 0) return m_nState == 1 ? kMfxEncoderStopping : MFX_ERR_ABORTED;
  if (m_bFlushing) return kMfxEncoderStopping;

  BitstreamRecord* record = nullptr;
  mfxStatus status = GetBitstream(&record, OutputBufferSize());
  if (status < MFX_ERR_NONE) {
    if (record) ReleaseBitstream(record);
    return status;
  }

  if (!m_bUseVpp || !surface) {
    status = EncodeWithRetry(surface, &record);
  } else {
    status = RunVppAndEncode(surface, index, &record);
  }

  if (status == MFX_WRN_INCOMPATIBLE_VIDEO_PARAM) status = MFX_ERR_NONE;
  if (record) {
    if (status == MFX_ERR_NONE) {
      QueuePending(record);
    } else {
      ReleaseBitstream(record);
    }
  }

  if (!surface) {
    // Draining: the encoder has nothing more once every queued output is out.
    if (status == MFX_ERR_MORE_DATA) {
      for (;;) {
        {
          CriticalSectionLock lock(&m_csLock);
          if (m_pendingOutputs.empty()) break;
        }
        if (ShouldStopWaiting()) break;
        Sleep(1);
      }
    }
    return status;
  }
  if (LockCount(surface) == 0 || m_bUpstreamSurface) return status;
  // The Media SDK still reads the picture: keep the sample until it lets go.
  if (sample) sample->AddRef();
  {
    CriticalSectionLock lock(&m_csLock);
    m_heldInputs.push_back(HeldInput{sample, surface});
  }
  WakeSyncThread();
  m_bInputHeld = 1;
  return status;
}

unsigned __stdcall CMfxEncoder::SyncThreadProc(void* object) {
  CMfxEncoder* self = static_cast<CMfxEncoder*>(object);
  if (!self) return 1;
  if (self->m_nState != 0) return kSyncThreadStopped;
  return self->SyncLoop();
}

DWORD CMfxEncoder::SyncLoop() {
  mfxStatus status = MFX_ERR_NONE;
  for (;;) {
    BitstreamRecord* head = nullptr;
    HeldInput released = {nullptr, nullptr};
    bool pendingEmpty;
    bool holding;
    {
      CriticalSectionLock lock(&m_csLock);
      for (auto it = m_heldInputs.begin(); it != m_heldInputs.end(); ++it) {
        if (LockCount(it->surface) == 0) {
          released = *it;
          m_heldInputs.erase(it);
          break;
        }
      }
      holding = !m_heldInputs.empty();
      pendingEmpty = m_pendingOutputs.empty();
      if (!pendingEmpty) {
        head = m_pendingOutputs.front();
        status = m_mfxSession.SyncOperation(*head->syncPoint, 0);
      }
    }
    delete released.surface;
    if (released.sample) released.sample->Release();

    if ((status != MFX_ERR_NONE && status != MFX_WRN_IN_EXECUTION && status != MFX_ERR_MORE_DATA) || m_nState != 0)
      return SyncFailureExit();
    if (head && status == MFX_ERR_NONE) {
      INotifier* notifier = m_pNotifier;
      status = notifier ? notifier->OnFrameReady(head->bitstream) : MFX_ERR_NONE;
      if (status < MFX_ERR_NONE) {
        // The filter takes no more: the core has failed, so that nothing
        // waits for outputs that will never be delivered.
        LONG running = 0;
        m_nState.compare_exchange_strong(running, 2);
        return 1;
      }
    }
    if (head && (status == MFX_ERR_NONE || status == MFX_ERR_MORE_DATA)) {
      CriticalSectionLock lock(&m_csLock);
      m_bitstreamPool.Release(head);
      m_pendingOutputs.pop_front();
      pendingEmpty = m_pendingOutputs.empty();
    }
    if (pendingEmpty && !holding && status != MFX_WRN_IN_EXECUTION) {
      // Idle: nothing to complete and no input the runtime might let go of.
      // Whoever queues work or asks for a stop sets the event.
      WaitForSingleObject(m_hSyncWake, 50);
    } else if (status == MFX_WRN_IN_EXECUTION || pendingEmpty) {
      Sleep(1);
    }
    if (m_nState != 0) return kSyncThreadStopped;
  }
}

DWORD CMfxEncoder::SyncFailureExit() {
  {
    // Never under an EncodeFrameAsync of the streaming thread.
    CriticalSectionLock call(&m_csEncodeCall);
    m_pmfxENC->Close();
  }
  HeldInput released = {nullptr, nullptr};
  {
    CriticalSectionLock lock(&m_csLock);
    if (!m_heldInputs.empty()) {
      released = m_heldInputs.front();
      m_heldInputs.pop_front();
    }
  }
  delete released.surface;
  if (released.sample) released.sample->Release();
  LONG running = 0;
  m_nState.compare_exchange_strong(running, 2);
  return 1;
}

/*
 * Forwards calls to the dispatcher's C functions with the stored session handle and returns their
 * status unchanged. MFXVideoSession opens and closes the session, while the component classes copy
 * its handle when they are constructed. The session must therefore be initialised before a
 * component is made on it. Encoder and VPP objects must go before the session closes, because
 * their destructors still call the runtime with that handle.
 */
#pragma once
// Thin C++ wrappers over a dispatcher session and its components, in the
// runtime's own terms. A component does not own the session it is made on.
#include "MfxDispatcher.h"

class MFXVideoSession {
 public:
  MFXVideoSession() = default;
  virtual ~MFXVideoSession() { Close(); }
  MFXVideoSession(const MFXVideoSession&) = delete;
  MFXVideoSession& operator=(const MFXVideoSession&) = delete;

  // Closes a session that is already open first, so its handle is not lost. Components made on the
  // old session keep the old handle and have to be made again.
  mfxStatus Init(mfxIMPL impl, mfxVersion* version) {
    Close();
    return MFXInit(impl, version, &m_session);
  }
  // Forgets the handle even when MFXClose reports an error, so the destructor or a second call
  // does not close it twice. Without a session it succeeds.
  mfxStatus Close() {
    if (!m_session) return MFX_ERR_NONE;
    const mfxStatus status = MFXClose(m_session);
    m_session = nullptr;
    return status;
  }
  mfxStatus QueryIMPL(mfxIMPL* impl) { return MFXQueryIMPL(m_session, impl); }
  mfxStatus SetFrameAllocator(mfxFrameAllocator* allocator) {
    return MFXVideoCORE_SetFrameAllocator(m_session, allocator);
  }
  mfxStatus SetHandle(mfxHandleType type, mfxHDL handle) { return MFXVideoCORE_SetHandle(m_session, type, handle); }
  mfxStatus SyncOperation(mfxSyncPoint syncPoint, mfxU32 waitMs) {
    return MFXVideoCORE_SyncOperation(m_session, syncPoint, waitMs);
  }
  // Lets the object be passed where a component constructor takes a session handle; ownership
  // stays here.
  operator mfxSession() const { return m_session; }

 protected:
  mfxSession m_session = nullptr;
};

class MFXVideoENCODE {
 public:
  explicit MFXVideoENCODE(mfxSession session) : m_session(session) {}
  // Closes the encoder on the session; the status is dropped, so call Close directly when it
  // matters.
  virtual ~MFXVideoENCODE() { Close(); }
  MFXVideoENCODE(const MFXVideoENCODE&) = delete;
  MFXVideoENCODE& operator=(const MFXVideoENCODE&) = delete;

  mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) { return MFXVideoENCODE_Query(m_session, in, out); }
  mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) {
    return MFXVideoENCODE_QueryIOSurf(m_session, params, request);
  }
  mfxStatus Init(mfxVideoParam* params) { return MFXVideoENCODE_Init(m_session, params); }
  mfxStatus Reset(mfxVideoParam* params) { return MFXVideoENCODE_Reset(m_session, params); }
  mfxStatus Close() { return MFXVideoENCODE_Close(m_session); }
  mfxStatus GetVideoParam(mfxVideoParam* params) { return MFXVideoENCODE_GetVideoParam(m_session, params); }
  mfxStatus GetEncodeStat(mfxEncodeStat* stat) { return MFXVideoENCODE_GetEncodeStat(m_session, stat); }
  mfxStatus EncodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface, mfxBitstream* bitstream,
                             mfxSyncPoint* syncPoint) {
    return MFXVideoENCODE_EncodeFrameAsync(m_session, control, surface, bitstream, syncPoint);
  }

 protected:
  mfxSession m_session;
};

class MFXVideoVPP {
 public:
  explicit MFXVideoVPP(mfxSession session) : m_session(session) {}
  // During destruction this runs the Close of this class, not an override; a derived class has to
  // shut down its own parts in its own destructor.
  virtual ~MFXVideoVPP() { Close(); }
  MFXVideoVPP(const MFXVideoVPP&) = delete;
  MFXVideoVPP& operator=(const MFXVideoVPP&) = delete;

  // Virtual, like the other operations here, so that a chain of stages can stand in for a single
  // VPP.
  virtual mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest request[2]) {
    return MFXVideoVPP_QueryIOSurf(m_session, params, request);
  }
  virtual mfxStatus Init(mfxVideoParam* params) { return MFXVideoVPP_Init(m_session, params); }
  virtual mfxStatus Close() { return MFXVideoVPP_Close(m_session); }
  virtual mfxStatus RunFrameVPPAsync(mfxFrameSurface1* in, mfxFrameSurface1* out, mfxExtVppAuxData* aux,
                                     mfxSyncPoint* syncPoint) {
    return MFXVideoVPP_RunFrameVPPAsync(m_session, in, out, aux, syncPoint);
  }

 protected:
  mfxSession m_session;
};

class MFXVideoUSER {
 public:
  explicit MFXVideoUSER(mfxSession session) : m_session(session) {}
  // Does not unregister anything: whoever calls Register must pair it with Unregister while the
  // session is still open.
  virtual ~MFXVideoUSER() = default;
  MFXVideoUSER(const MFXVideoUSER&) = delete;
  MFXVideoUSER& operator=(const MFXVideoUSER&) = delete;

  mfxStatus Register(mfxU32 type, const mfxPlugin* plugin) { return MFXVideoUSER_Register(m_session, type, plugin); }
  mfxStatus Unregister(mfxU32 type) { return MFXVideoUSER_Unregister(m_session, type); }

 protected:
  mfxSession m_session;
};

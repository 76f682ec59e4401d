#pragma once
// The VPP stage as the encoder core drives it. This plain form is one VPP
// component; a form that chains stages around a plug-in derives from it and
// takes the extra stage descriptions.
#include "MfxVideo.h"

class MFXVideoMultiVPP : public MFXVideoVPP {
 public:
  explicit MFXVideoMultiVPP(mfxSession session) : MFXVideoVPP(session) {}
  ~MFXVideoMultiVPP() override = default;

  // True for the plug-in chain.
  virtual bool IsPluginHost() const { return false; }
};

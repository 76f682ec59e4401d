#pragma once
// How the encoder core's sync thread hands each finished access unit back.
#include "mfx/MfxDefs.h"

class INotifier {
 public:
  // Called on the sync thread, in submission order, with one access unit in
  // Data from DataOffset for DataLength bytes. The bitstream stays the
  // core's. Negative: the sync thread ends; 0: done, the bitstream is reused;
  // positive: offer this bitstream again (after about 1 ms for 1).
  virtual mfxStatus OnFrameReady(mfxBitstream* bitstream) = 0;

 protected:
  ~INotifier() = default;
};

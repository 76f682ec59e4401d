/*
 * Hands the hook and its context to the encoder and reports success.
 */
#include "ReconstructionLink.h"

namespace SweHost {

bool ConnectReconstructionHook(SWE::H264VideoEncoder& encoder, SWE::ReconstructedPictureHook hook, void* context) {
  encoder.SetReconstructionHook(hook, context);
  return true;
}

}  // namespace SweHost

#pragma once
#include "sequence/H264VideoEncoder.h"
#include "sequence/ReconstructionHook.h"

namespace SweHost {

// Asks the encoder to call hook with every reconstructed picture; false when
// this encoder build offers no such hook.
bool ConnectReconstructionHook(SWE::H264VideoEncoder& encoder, SWE::ReconstructedPictureHook hook, void* context);

}  // namespace SweHost

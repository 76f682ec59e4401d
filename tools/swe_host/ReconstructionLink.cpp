#include "ReconstructionLink.h"

namespace SweHost {

// The encoder does not yet report its reconstructed pictures; once it has a
// setter for the hook, this is where it is called.
bool ConnectReconstructionHook(SWE::H264VideoEncoder&, SWE::ReconstructedPictureHook, void*) { return false; }

}  // namespace SweHost

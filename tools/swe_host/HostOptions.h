#pragma once
#include "sequence/H264EncoderParams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SweHost {

enum class Packaging { AnnexB, Length2, Length4, Rtp };
enum class CpuSlot { Automatic, Generic, Sse, Sse2, Sse3 };
// The rate controller --bitrate runs: the average-bit-rate controller, the
// model-based one of the constrained output format, or the frame-level one.
enum class RateController { Default, Avbr, Model, FrameLevel };

// Everything the command line asks for: the files, host switches, and the
// encoder's parameter record (picture size and rate come from the clip).
struct HostOptions {
  std::string input;
  std::string output;
  std::string recon;          // empty: no reconstructed pictures
  std::string sequenceHeader; // empty: no separate sequence header
  int32_t maxFrames = 0;      // 0: the whole clip
  int32_t threads = 0;        // 0: not asked for
  bool deblockAll = false;    // deblock non-reference pictures too
  bool pairCheckerboard = false;  // MBAFF pairs alternate field and frame (test hook)
  bool time = false;          // print the encode's own wall time
  bool readAhead = false;     // read and load the clip, and write the stream, on threads of their own
  bool stats = false;         // print the engine's counters after the encode
  RateController rateController = RateController::Default;
  bool mbQp = false;          // the model-based controller sets every macroblock's QP
  uint32_t noiseFilterMode = 0;  // 0: the noise filter stays off; 1..7 its mode
  bool help = false;
  std::vector<int32_t> keyFrames;  // input frames (from 0) forced to be key pictures
  Packaging packaging = Packaging::AnnexB;
  CpuSlot slot = CpuSlot::Automatic;
  SWE::H264EncoderParams params;
};

// Fills options from the arguments after the program name; false with a
// message naming the offending option.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options, std::string* error);

// Picture size, frame rate and aspect ratio from the clip.
void ApplyClip(int32_t width, int32_t height, int32_t rateNum, int32_t rateDen, int32_t aspectNum, int32_t aspectDen,
               SWE::H264EncoderParams* params);

// The option summary printed by --help.
const char* HostUsage();

}  // namespace SweHost

#pragma once
// The test double of the Media SDK runtime: a DLL with the runtime's exports
// and a control interface of Test_ functions that tests reach through
// GetProcAddress. It records every call, answers Query, QueryIOSurf and Init
// as a runtime would, completes encoded frames on a thread of its own after
// scripted delays (so possibly out of order), and writes canned H.264 access
// units: a four-picture group (IDR, then three non-IDR pictures) of our own
// software encoder's output in the encoder's picture size (176x144 for
// other sizes), each with an SEI message "F=<frame order> T=<time stamp>"
// before its slice. Scripted failures replace the answer of any call.
#include <windows.h>

#include <string>
#include <vector>

#include "mfx/MfxDefs.h"

// The behaviour of the double's encoder and VPP, set as a whole.
struct MfxDoubleScript {
  int latency = 0;  // frames the encoder keeps before its first output
  // Completion delay of each encoded frame after its submission, cycling
  // through the list; -1 holds the frame until MfxDouble::CompleteHeld.
  int completionDelaysMs[8] = {0};
  int completionDelayCount = 1;
  mfxU16 encodeMin = 2, encodeSuggested = 3;  // ENCODE QueryIOSurf
  mfxU16 vppInMin = 1, vppInSuggested = 2;    // VPP QueryIOSurf, input side
  mfxU16 vppOutMin = 1, vppOutSuggested = 2;  // and output side
  mfxStatus queryAnswer = MFX_ERR_NONE;      // of a successful ENCODE Query
  mfxI16 queryQpChange = 0;                  // added to the QPs by Query under constant QP
  mfxU16 reportedBufferSizeInKB = 0;         // GetVideoParam; 0 keeps the value given
  mfxU16 reportedTargetUsage = 0;            // GetVideoParam; 0 keeps the value given
  // How long EncodeFrameAsync takes; its end is logged as
  // "MFXVideoENCODE_EncodeFrameAsync done".
  int encodeCallMs = 0;
  // VPP keeps every output surface locked until VPP Close, as a stage that
  // still works on its outputs.
  bool vppKeepsOutputs = false;
  // The encoder keeps each input picture locked until its frame is written;
  // false: it reads the picture at once, as if it copied it.
  bool keepInputsLocked = true;
  // The encoder keeps a copy of each NV12 picture it is given (its crop, Y
  // rows then UV rows), and VPP copies an NV12 picture to an NV12 output, as
  // a stage that changes nothing but the frame size would.
  bool capturePictures = false;
};

// What the double saw of a picture handed to VPP or ENCODE.
struct MfxDoubleSurfaceRecord {
  char stage[8];  // "VPP" or "ENCODE"
  mfxU32 fourcc;
  mfxU16 pitch;
  mfxU16 cropW, cropH;
  BOOL hasPlanes;         // the plane pointers were set (else a memory id)
  mfxU8 first[3];         // the first sample of the first, second and third plane pointer
  mfxU64 timeStamp;
};

// A call with parameters, as the double saw it.
struct MfxDoubleCallParams {
  mfxVideoParam params;  // ExtParam cleared
  mfxU32 extIds[4];      // the ids of the attached buffers
  mfxExtCodingOption codingOption;  // the first coding option attached, else zero
  BOOL hasCodingOption;
};

// One double DLL, loaded by full path; the loader under test loads the same
// module when it looks in the same folder.
class MfxDouble {
 public:
  MfxDouble() = default;
  ~MfxDouble();
  bool Load(const std::wstring& path);
  void Unload();

  void Reset() const;
  // Answer of MFXInit for this runtime (MFX_ERR_NONE accepts its kind).
  void SetInitAnswer(mfxStatus status) const;
  // What MFXQueryIMPL reports; 0 reports the implementation the session opened with.
  void SetReportedImplementation(mfxIMPL impl) const;
  // The n-th call of the entry point since Reset (from 1; 0 for every call)
  // answers status and does nothing else.
  void FailCall(const char* name, int occurrence, mfxStatus status) const;
  // Answers of the next RunFrameVPPAsync calls, in order; then 0.
  void SetVppAnswers(const std::vector<mfxStatus>& answers) const;
  void SetScript(const MfxDoubleScript& script) const;
  // Frames held by a delay of -1 complete now.
  void CompleteHeld() const;

  // Entry-point names in call order (the MFX prefixes kept).
  std::vector<std::string> Calls() const;
  int CountCalls(const char* name) const;
  // The n-th call of name (from 1).
  bool CallParams(const char* name, int occurrence, MfxDoubleCallParams* out) const;
  std::vector<MfxDoubleSurfaceRecord> Surfaces() const;
  // The n-th picture the encoder was given (from 0) while capturing: its
  // crop in NV12, CropW bytes a row, Y rows then CropH / 2 UV rows.
  std::vector<mfxU8> EncodedPicture(int index) const;
  // Encoded frames written so far and sessions open now.
  int FramesCompleted() const;
  int OpenSessions() const;

 private:
  HMODULE module_ = nullptr;
  template <class F>
  F Entry(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
};

#pragma once
#include "Bitstream.h"
#include "ClassId.h"
#include "H264EncoderParams.h"
#include "MbEngine.h"
#include "MediaData.h"
#include "NalWriter.h"
#include "ParameterSets.h"
#include "Sync.h"
#include "SweMemory.h"
#include "SweStatus.h"
#include "WorkerThread.h"

#include <cstdint>

namespace SWE {

class H264EncoderFrame;

class BaseCodec {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "BaseCodec"; }
  virtual bool IsKindOf(ClassIdFunction id) const { return id == &BaseCodec::ClassId; }
  virtual bool IsKindOfByName(ClassIdFunction id) const { return ClassNameMatches(id, "BaseCodec"); }
  virtual ~BaseCodec() = default;
  virtual Status Init(BaseCodecParams* params) = 0;
  virtual Status GetFrame(H264EncoderFrame* frame, MediaData* out) = 0;
  virtual Status GetInfo(BaseCodecParams* out) = 0;
  virtual Status Close() = 0;
  virtual Status Reset() = 0;
  virtual Status SetParams(BaseCodecParams* params) { return params ? SWE_NOT_IMPLEMENTED : SWE_NULL_POINTER; }
  virtual Status GetSequenceHeader(MediaData*, bool) { return SWE_NOT_IMPLEMENTED; }
};

class VideoEncoder : public BaseCodec {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "VideoEncoder"; }
};

// Per-slice record; the parts filled so far by sequence control.
struct H264EncoderThreadPrivateSlice : SliceMbState {
  int32_t m_SliceNum = 0;
  int32_t m_FirstMb = 0;
  int32_t m_MbCount = 0;
  int32_t m_IntraMbCount = 0;
  int32_t m_EndMb = 0;
  CH264pBs* m_pBitstream = nullptr;
  uint8_t* m_pSearchScratch = nullptr;  // motion-search scratch (aligned)
};

// The software H.264 encoder's entry object.
class H264VideoEncoder : public VideoEncoder {
 public:
  // Use CreateH264VideoEncoder; status reports a construction failure.
  explicit H264VideoEncoder(Status* status);
  ~H264VideoEncoder() override;
  // Memory of the encoder's allocator; null instead of an exception.
  static void* operator new(size_t bytes) noexcept { return HeapAlloc(bytes); }
  static void operator delete(void* block) { HeapFree(block); }

  bool IsKindOf(ClassIdFunction id) const override { return id == &VideoEncoder::ClassId || BaseCodec::IsKindOf(id); }
  bool IsKindOfByName(ClassIdFunction id) const override {
    return ClassNameMatches(id, "VideoEncoder") || BaseCodec::IsKindOfByName(id);
  }

  Status Init(BaseCodecParams* params) override;
  Status GetFrame(H264EncoderFrame* frame, MediaData* out) override;
  Status GetInfo(BaseCodecParams* out) override;
  Status Close() override;
  Status Reset() override { return SWE_UNSUPPORTED; }
  Status SetParams(BaseCodecParams* params) override;
  Status GetSequenceHeader(MediaData* out, bool avcc) override;

  // Live setters; each answers 0.
  int32_t SetNextFrameAsKey();
  int32_t SetQP(int32_t value);
  int32_t SetBitRate(int32_t value);
  int32_t SetMaxBitRate(int32_t value);
  int32_t SetMaxFrameDuration(int32_t value);
  int32_t SetIFrameInterval(int32_t unit, int32_t interval, int32_t bFrames);

  void SetSequenceParameters();
  void SetPictureParameters();
  // SPS, its extension when present, and PPS as NAL units at dst (capacity
  // bytes); bytesWritten grows by what was written.
  Status WriteSequenceHeaders(CH264pBs* bitstream, MediaData* output, uint8_t* dst, uint32_t capacity,
                              uint32_t* bytesWritten, bool* firstNal);
  // Codes one slice of the picture described by Engine() (I slices, CAVLC).
  Status EncodeSliceMBs(H264EncoderThreadPrivateSlice* slice, bool firstSliceOfField) {
    return SWE::EncodeSliceMBs(m_Engine, *slice, firstSliceOfField);
  }
  // Loop filter of one coded slice (flag unused); 0 when the slice does not
  // filter, 1 when it did, SWE_NO_MEMORY without a deblocking table.
  Status DeblockSlice(H264EncoderThreadPrivateSlice* slice, uint32_t firstMb, uint32_t mbCount, bool /*flag*/) {
    return SWE::DeblockSlice(m_Engine, *slice, firstMb, mbCount);
  }
  // What the macroblock engine reads of the picture being coded.
  MbEngineState& Engine() { return m_Engine; }
  // Tells the stopped workers to leave (end of stream).
  void StopForDrain();

  const H264EncoderParams& Params() const { return m_Params; }
  const H264SequenceParameterSet& SequenceParameters() const { return m_SeqParams; }
  const H264PictureParameterSet& PictureParameters() const { return m_PicParams; }
  int32_t MaxDpbFrames() const { return m_MaxDpbFrames; }
  int32_t NumWorkers() const { return m_NumWorkers; }
  Parallel::cWorkerThread* Workers() const { return m_pWorkers; }
  const RtpPacketizer& Rtp() const { return m_Rtp; }
  bool ForceKeyFramePending() const { return m_bForceKeyFrame != 0; }
  bool SizeDrivenSlices() const { return m_bSizeDrivenSlices != 0; }

 private:
  Status CheckParameters();
  Status AllocateSlices();
  void FreeSlices();
  Status CreateWorkers();
  void DeleteWorkers();
  Status StartSequence();
  void ComputeMaxDpbFrames();
  void SetVuiParameters();
  void SetHrdParameters();

  int32_t m_PatternLength = 1;
  int32_t m_PicTypePattern[5] = {1, 0, 0, 0, 0};
  int32_t m_HeightInMbs = 0;
  int32_t m_WidthInMbs = 0;
  int32_t m_InputCount = 0;
  H264EncoderParams m_Params;
  uint32_t m_ControlFlags = 0;
  uint32_t m_OutputFlags = 0;
  Mutex m_Mutex;
  uint8_t m_bForceKeyFrame = 0;
  uint8_t m_bSizeDrivenSlices = 0;
  H264EncoderThreadPrivateSlice* m_pSlices = nullptr;
  int32_t m_NumSlicesAllocated = 0;
  CH264pBs* m_pSliceBitstreams = nullptr;
  uint8_t* m_pBitstreamBlock = nullptr;
  uint32_t m_SliceBitstreamBytes = 0;
  int32_t m_NumWorkers = 1;
  Parallel::cWorkerThread* m_pWorkers = nullptr;
  int32_t m_WorkerArrayCount = 0;
  RtpPacketizer m_Rtp;
  int32_t m_MaxRtpPayloadDefault = 1250;
  H264SequenceParameterSet m_SeqParams{};
  H264PictureParameterSet m_PicParams{};
  int32_t m_MaxDpbFrames = 0;
  Mutex m_RowMutex;
  MbEngineState m_Engine;
};

// A new encoder, or null when it cannot be built.
H264VideoEncoder* CreateH264VideoEncoder();

}  // namespace SWE

/*
 * Gives tests a way into the encoder's internal state, plus helpers that build encoders and record
 * trace output. EncoderTestAccess wraps an existing encoder: accessors that return a non-const
 * reference let a test write the state, and Prepare then runs slice preparation on it. Other
 * members slow down or hold the workers and read the counters that show how the work overlapped.
 * In swetest, Params feeds MakeEncoder, which returns an initialised encoder, and TraceCapture
 * gathers trace lines into one shared list.
 */
#pragma once
#include "sequence/H264VideoEncoder.h"
#include "base/SweTrace.h"

#include <memory>
#include <string>
#include <vector>

namespace SWE {

// Reads and sets the encoder state that the picture loop would own, so that
// frame and slice preparation can be checked on their own.
class EncoderTestAccess {
 public:
  // Keeps the pointer without owning it, so the encoder must outlive this object.
  explicit EncoderTestAccess(H264VideoEncoder* e) : m_e(e) {}
  H264VideoEncoder& E() { return *m_e; }
  int32_t PaddedWidth() const { return m_e->m_PaddedWidth; }
  int32_t PaddedHeight() const { return m_e->m_PaddedHeight; }
  int32_t WidthInMbs() const { return m_e->m_WidthInMbs; }
  // Returned by reference, unlike the other dimensions, so a test can overwrite it. Values derived
  // from the height during Init are not recomputed by such a write.
  int32_t& HeightInMbs() { return m_e->m_HeightInMbs; }
  int32_t LumaPitch() const { return m_e->m_LumaPitch; }
  int32_t NumMbs() const { return m_e->m_NumMbs; }
  uint32_t SlotBytes() const { return m_e->m_SliceBitstreamBytes; }
  const uint8_t* WorkArea() const { return m_e->m_pMbWorkArea; }
  const uint8_t* MbArrayBlock() const { return m_e->m_pMbArrayBlock; }
  const uint8_t* BitstreamBlock() const { return m_e->m_pBitstreamBlock; }
  uint8_t* const* MbArrays() const { return m_e->m_pMbArrays; }
  // Points to rows of 16 bytes, so MbStates()[i][j] is byte j of row i.
  uint8_t (*MbStates() const)[16] { return m_e->m_pMbStates; }
  const MbOffsetRecord* MbOffsets() const { return m_e->m_pMbOffsets; }
  const int32_t* BlockStepFrame() const { return m_e->m_BlockStepFrame; }
  const int32_t* BlockStepField() const { return m_e->m_BlockStepField; }
  const int32_t* RowStep() const { return m_e->m_RowStep; }
  H264EncoderThreadPrivateSlice* Slices() const { return m_e->m_pSlices; }
  int32_t SliceCount() const { return m_e->m_NumSlicesAllocated; }
  CH264pBs* HeaderBitstream() const { return m_e->m_pHeaderBitstream; }
  H264PictureDescriptor& InputDesc() { return m_e->m_InputDesc; }
  H264EncoderFrameList& FrameList() { return m_e->m_FrameList; }
  H264EncoderFrame*& CurrentFrame() { return m_e->m_pCurrentFrame; }
  // The frame the last call coded once its reconstruction is final: the
  // workers may still filter it after GetFrame returned. Not on a worker.
  const H264EncoderFrame* FinishedFrame() {
    // The tail has to finish before the pointer is handed out; CurrentFrame() returns the same
    // pointer without waiting.
    m_e->FinishPictureTail();
    return m_e->m_pCurrentFrame;
  }
  // Pictures whose slices started while the last one's tail still ran.
  int32_t PicturesUnderTail() const { return m_e->m_PicturesUnderTail; }
  int32_t RowsPastTheirReference() const { return m_e->m_RowsPastTheirReference.load(); }
  void DelayTailRows(int32_t microseconds) { m_e->m_TailRowDelayMicroseconds = microseconds; }
  // The hold lasts until this is called with false; destroying the access object does not lift it.
  void HoldTailRows(bool hold) { m_e->m_bHoldTailRows = hold ? 1 : 0; }
  int32_t RowsGivenBack() const { return m_e->m_RowsGivenBack.load(); }
  void HoldBeforeTiles(bool hold) { m_e->m_bHoldBeforeTiles = hold ? 1 : 0; }
  int32_t TilesLeft() const { return m_e->m_TilesLeft.load(); }
  void MakeWorkerLate(int32_t worker, int32_t microseconds) {
    // There is one pair of fields, so a second call replaces the worker chosen before.
    m_e->m_LateWorker = worker;
    m_e->m_LateWorkerMicroseconds = microseconds;
  }
  int32_t SlicesOfOtherWorkers() const { return m_e->m_SlicesOfOtherWorkers.load(); }
  uint8_t& FieldIndex() { return m_e->m_FieldIndex; }
  H264SliceHeader& SliceHeader() { return m_e->m_SliceHeader; }
  int32_t& RefKind() { return m_e->m_RefKind; }
  H264EncoderFrameList& DecodedFrameList() { return m_e->m_DecodedFrameList; }
  int32_t& FrameNumCount() { return m_e->m_FrameNumCount; }
  int32_t MbsPerSlice() const { return m_e->m_MbsPerSlice; }
  int32_t MbsRemainder() const { return m_e->m_MbsRemainder; }
  bool FrameResourcesAllocated() const { return m_e->m_bFrameResourcesAllocated != 0; }
  Status Prepare(int32_t refKind, int32_t pictureType = 0) {
    // Passes the encoder's own headers, so changes made through SliceHeader() take part. The
    // refKind argument goes straight to PrepareSlices; this wrapper does not store it in
    // RefKind().
    return m_e->PrepareSlices(&m_e->m_SliceHeader, &m_e->m_SeqParams, &m_e->m_PicParams, refKind, pictureType);
  }

 private:
  H264VideoEncoder* m_e;
};

}  // namespace SWE

namespace swetest {

struct EncoderDeleter {
  void operator()(SWE::H264VideoEncoder* e) const { delete e; }
};
using EncoderPtr = std::unique_ptr<SWE::H264VideoEncoder, EncoderDeleter>;

inline SWE::H264EncoderParams Params(int32_t width, int32_t height, int16_t slices = 1, int32_t structure = 0) {
  SWE::H264EncoderParams p;
  p.width = width;
  p.height = height;
  p.num_slices = slices;
  p.coding_structure = structure;
  p.level_idc = 0;
  return p;
}

// A fully initialised encoder, or null (with the status) when Init failed.
inline EncoderPtr MakeEncoder(const SWE::H264EncoderParams& params, SWE::Status* status = nullptr) {
  EncoderPtr encoder(SWE::CreateH264VideoEncoder());
  // Returns before status is written, so the caller's value stays as it was when no encoder could
  // be created.
  if (!encoder) return encoder;
  // Init takes a non-const pointer; the copy keeps the caller's parameters unchanged, so they can
  // be used for another encoder.
  SWE::H264EncoderParams copy = params;
  SWE::Status s = encoder->Init(&copy);
  if (status) *status = s;
  if (s != SWE::SWE_OK) encoder.reset();
  return encoder;
}

// Collects the encoder's trace lines while it lives.
class TraceCapture {
 public:
  // Starts with an empty list, dropping lines left by an earlier capture, and only then installs
  // the sink.
  TraceCapture() {
    Lines().clear();
    SWE::SetTraceSink(&Collect);
  }
  // Removes whatever sink is set, so captures must not overlap: the first to end would silence the
  // other. The lines stay readable until the next capture begins.
  ~TraceCapture() { SWE::SetTraceSink(nullptr); }
  // The sink is a plain function without an object, so the list has to be static and is shared by
  // all captures.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Collect(const char* line) { Lines().push_back(line); }
};

}  // namespace swetest

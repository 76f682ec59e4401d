#pragma once
#include "EncoderTestAccess.h"
#include "sequence/SliceEngine.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace swetest {

// Stands in for the macroblock engine: I slices as I_PCM macroblocks, P and
// B slices as 16x16 macroblocks with zero motion and no residual, the
// reference index cycling over the active lists (B: list 0, list 1 and
// both in turn), CAVLC, deblocking off in every slice header. The
// reconstruction is built from the referenced pictures, so a decoder's
// picture equals it only when both use the same reference lists.
class ReferenceWalkCoder : public SWE::SliceEngine {
 public:
  SWE::Status EncodeSliceMBs(SWE::H264VideoEncoder& encoder, SWE::H264EncoderThreadPrivateSlice* slice,
                             bool firstSliceOfPicture) override;
  SWE::Status EncodeSliceMBsMbaff(SWE::H264VideoEncoder&, SWE::H264EncoderThreadPrivateSlice*) override {
    return SWE::SWE_UNSUPPORTED;
  }
  int32_t DeblockSlice(SWE::H264VideoEncoder& encoder, SWE::H264EncoderThreadPrivateSlice* slice, uint32_t firstMb,
                       uint32_t count, bool lastSlice) override;

  // The pictures coded as IDR pictures, by input number.
  bool WasIdr(int32_t inputNumber) const;
  // Deblocking calls that began before the call of the previous slice of
  // the same pass had ended.
  int32_t OverlappingDeblocks() const { return m_Overlaps.load(); }
  int32_t DeblockCalls() const { return m_DeblockCalls.load(); }
  // Deblocking calls that filtered a macroblock before every macroblock
  // predicting from its samples was coded.
  int32_t FilteredBeforeCoded() const { return m_FilteredBeforeCoded.load(); }
  // Makes the slices of the picture of this input number overflow their
  // bitstream, so that the picture produces no bytes.
  void FailPicture(int32_t inputNumber) { m_FailInput = inputNumber; }
  // Makes slice 1 of the picture of this input number fail in the engine, so
  // that the picture is neither written nor filtered.
  void FailSliceOf(int32_t inputNumber) { m_FailSliceInput = inputNumber; }
  // Codes seven in ten macroblocks of the P and B slices of the picture of
  // this input number as I_PCM, as a scene cut would leave them.
  void CutSceneAt(int32_t inputNumber) { m_SceneInput = inputNumber; }
  // How often the first slice of the picture's first pass was coded (two
  // after a scene-change retry).
  int32_t FirstSliceCodings(int32_t inputNumber) const;

 private:
  mutable std::mutex m_Mutex;
  std::map<int32_t, bool> m_Idr;
  std::atomic<int32_t> m_Overlaps{0};
  std::atomic<int32_t> m_DeblockCalls{0};
  std::atomic<int32_t> m_FilteredBeforeCoded{0};
  // Per picture pass: the macroblocks coded, by address.
  std::map<int64_t, std::vector<uint8_t>> m_Coded;
  // Per picture pass (input number and field): which slice records have
  // finished their deblocking call.
  std::map<int64_t, std::vector<bool>> m_DeblockDone;
  int32_t m_FailInput = -1;
  int32_t m_FailSliceInput = -1;
  int32_t m_SceneInput = -1;
  std::map<int32_t, int32_t> m_FirstSliceCodings;
};

}  // namespace swetest

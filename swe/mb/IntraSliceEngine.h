#pragma once
#include "mb/MbState.h"
#include "sequence/H264EncoderFrame.h"
#include "sequence/SliceEngine.h"

#include <cstdint>

namespace SWE {

struct MbEngineState;

// The slice engine the encoder uses when no other is installed: the
// macroblock engine for I, P and B slices of progressive frames. It owns the
// engine's per-macroblock arrays and the slices' scratch, and fills the
// engine state from the picture loop before each picture.
class IntraSliceEngine : public SliceEngine {
 public:
  IntraSliceEngine() = default;
  IntraSliceEngine(const IntraSliceEngine&) = delete;
  IntraSliceEngine& operator=(const IntraSliceEngine&) = delete;
  ~IntraSliceEngine() override { Free(); }

  // SWE_OK when this engine can code the picture; SWE_OPERATION_FAILED for
  // a picture type or structure the picture loop never makes.
  static Status Supports(const H264VideoEncoder& encoder, int32_t pictureType, uint8_t picStructCoded);
  // Called by the picture loop after the slices are prepared and before
  // any is coded: the engine state of the current picture.
  Status PreparePicture(H264VideoEncoder& encoder);

  Status EncodeSliceMBs(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice,
                        bool firstSliceOfPicture) override;
  Status EncodeSliceMBsMbaff(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice) override {
    return EncodeSliceMBs(encoder, slice, false);
  }
  int32_t DeblockSlice(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice, uint32_t firstMb,
                       uint32_t count, bool lastSlice) override;

 private:
  Status Allocate(MbEngineState& enc, int32_t mbs, int32_t slices);
  void Free();
  // The loop's slice numbers into the engine's macroblock records (unless
  // they hold the current frame's map already).
  void CopySliceNumbers(H264VideoEncoder& encoder);
  // The loop's QPs of the slice's macroblocks into the engine's records.
  static void SetSliceQps(H264VideoEncoder& encoder, const H264EncoderThreadPrivateSlice* slice);
  // The slice's list-0 references for the engine, and their identities in
  // the picture's table for deblocking.
  Status PrepareReferences(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice);
  // A B slice's co-located picture, scale factors and weighting.
  void PrepareColocated(H264VideoEncoder& encoder, H264EncoderThreadPrivateSlice* slice);
  // MBAFF frames: the lists of field macroblocks (two fields per frame).
  static void PrepareFieldReferences(H264EncoderThreadPrivateSlice* slice);
  // The slice's macroblock records into the frame, where later B pictures
  // find them.
  static void KeepRecords(H264VideoEncoder& encoder, const H264EncoderThreadPrivateSlice* slice);

  uint8_t* m_pBlock = nullptr;      // the per-macroblock arrays, one block
  int32_t m_Mbs = 0;
  int32_t m_Pitch = 0;              // the pitch the plane offsets were made for
  int32_t m_Structure = -1;         // and the sequence's structure
  SliceBuffers* m_pBuffers = nullptr;  // one per slice record
  MbColocatedPicture* m_pColocated = nullptr;  // one per slice record
  int32_t m_Slices = 0;
  SliceMapKey m_RecordsSliceMap;  // the map the records' slice numbers and the spans hold
};

}  // namespace SWE

#pragma once
#include "bitstream/Bitstream.h"
#include "base/ClassId.h"
#include "preprocess/NoiseReductionFilter.h"
#include "ratecontrol/H264Avbr.h"
#include "ratecontrol/H264ConstRateControl.h"
#include "ratecontrol/H264FrameLevelRc.h"
#include "sequence/H264EncoderFrameList.h"
#include "sequence/H264EncoderParams.h"
#include "mb/IntraSliceEngine.h"
#include "mb/MbEngine.h"
#include "sequence/MediaData.h"
#include "bitstream/NalWriter.h"
#include "bitstream/ParameterSets.h"
#include "sequence/ReconstructionHook.h"
#include "sequence/PictureDescriptor.h"
#include "bitstream/SliceHeader.h"
#include "sequence/SliceEngine.h"
#include "sequence/SliceRecord.h"
#include "base/ProgressWait.h"
#include "base/Sync.h"
#include "base/SweMemory.h"
#include "base/StackEntry.h"
#include "base/SweStatus.h"
#include "base/WorkerThread.h"

#include <atomic>
#include <climits>
#include <cstdint>

namespace SWE {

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
  // A codec that takes no new parameters and has no sequence header.
  virtual Status SetParams(BaseCodecParams* params) { return params ? SWE_UNSUPPORTED : SWE_NULL_POINTER; }
  virtual Status GetSequenceHeader(MediaData*, bool) { return SWE_UNSUPPORTED; }
};

class VideoEncoder : public BaseCodec {
 public:
  SWE_CLASS_ID_FUNCTION static const char* ClassId() { return "VideoEncoder"; }
};

// The software H.264 encoder's entry object.
class H264VideoEncoder : public VideoEncoder {
 public:
  // Use CreateH264VideoEncoder; status reports a construction failure.
  explicit H264VideoEncoder(Status* status);
  STACK_ENTRY ~H264VideoEncoder() override;
  // Memory of the encoder's allocator; null instead of an exception.
  static void* operator new(size_t bytes) noexcept { return HeapAlloc(bytes); }
  static void operator delete(void* block) { HeapFree(block); }

  bool IsKindOf(ClassIdFunction id) const override { return id == &VideoEncoder::ClassId || BaseCodec::IsKindOf(id); }
  STACK_ENTRY bool IsKindOfByName(ClassIdFunction id) const override {
    return ClassNameMatches(id, "VideoEncoder") || BaseCodec::IsKindOfByName(id);
  }

  STACK_ENTRY Status Init(BaseCodecParams* params) override;
  STACK_ENTRY Status GetFrame(H264EncoderFrame* frame, MediaData* out) override;
  STACK_ENTRY Status GetInfo(BaseCodecParams* out) override;
  STACK_ENTRY Status Close() override;
  Status Reset() override { return SWE_UNSUPPORTED; }
  STACK_ENTRY Status SetParams(BaseCodecParams* params) override;
  STACK_ENTRY Status GetSequenceHeader(MediaData* out, bool avcc) override;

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
  // What the macroblock engine reads of the picture being coded.
  MbEngineState& Engine() { return m_Engine; }
  // Tells the stopped workers to leave (end of stream).
  void StopForDrain();

  // Loads the picture into a free or new frame (loaded, not queued): 0, or
  // E_OUTOFMEMORY when no frame can be had, or the failure of the load.
  STACK_ENTRY int32_t AcquireInputFrame(MediaData* input, H264EncoderFrame** frame);
  // A free or new frame (loaded, not queued) with the margins of its picture
  // set, for a caller that writes a picture of the coded size into its planes
  // itself (m_picWidth x m_picHeight luma samples, half of each rounded down
  // for chroma, at m_pitch) instead of having one copied: the frame then
  // holds what AcquireInputFrame would have loaded. 0, or E_OUTOFMEMORY.
  STACK_ENTRY int32_t AcquireInputFrameToFill(H264EncoderFrame** frame);

  // Divides the picture among the slices and sets the slice and macroblock
  // QPs; the records are the encoder's own.
  Status PrepareSlices(H264SliceHeader* sliceHeader, H264SequenceParameterSet* seq, H264PictureParameterSet* pic,
                       int32_t refKind, int32_t pictureType);
  // Extends the reconstructed reference picture into the frame's border.
  void PadReferenceBorders();
  // The half-sample planes of the finished picture when it is a reference
  // frame coded as one frame (see H264EncoderFrame::BuildHalfSamplePlanes).
  void PrepareHalfSamplePlanes();
  // One worker's band of the half-sample planes of m_pHalfPlaneFrame.
  int32_t FillHalfSampleBand(uint32_t band, uint32_t bands);
  H264EncoderFrame* m_pHalfPlaneFrame = nullptr;
  // Whether the finished picture gets half-sample planes; allocates them.
  bool HalfSamplePlanesWanted(H264EncoderFrame* f);

  // The picture loop.
  Status Encode(uint32_t flags, H264EncoderFrame* frame, H264PictureDescriptor* out, uint32_t* outputFlags);
  int32_t DecidePictureType();
  void MoveFrameToDpb();
  void RecycleUnreferencedFrames();
  void SetSliceHeaderParameters(H264EncoderFrame* frame);

  // Slice coding of the chosen picture.
  Status EncodeFrame(int32_t pictureType, int32_t& refKind, H264PictureDescriptor* out);
  int32_t CompressSlice(uint32_t sliceIndex, uint32_t sliceNumber);
  bool CheckSceneChange(int32_t& sliceType, int8_t& sliceQpDelta);
  // The average-bit-rate controller runs (rate control on, any output
  // format but the constrained one).
  bool AvbrActive() const { return m_Params.rate_control_mode == 1 && m_Params.output_format != H264FORMAT_IPOD; }
  const H264Avbr& Avbr() const { return m_Avbr; }
  // The model-based controller (rate control on with the constrained output
  // format), or null.
  CH264ConstRateControl* ConstRateControl() const { return m_pConstRateControl; }
  // The frame-level controller of rate-control mode 2.
  const H264FrameLevelRc& FrameLevelRc() const { return m_FrameRc; }
  // The noise filter the picture loop runs on every input picture; the
  // encoder never enables it itself.
  CNoiseReductionFilter* NoiseFilter() const { return m_pNoiseFilter; }

  // Reference picture numbers, lists and marking.
  void UpdateRefPicNums();
  Status InitRefPicLists(H264EncoderThreadPrivateSlice* slice, H264RefPicListPair* lists,
                         const H264SliceHeader& header);
  Status MarkDecodedRefPictures();

  // The macroblock engine's slice entries (see SliceEngine): the installed
  // engine's, else the encoder's own.
  Status EncodeSliceMBs(H264EncoderThreadPrivateSlice* slice, bool firstSliceOfPicture) {
    return ActiveSliceEngine().EncodeSliceMBs(*this, slice, firstSliceOfPicture);
  }
  Status EncodeSliceMBsMbaff(H264EncoderThreadPrivateSlice* slice) {
    return ActiveSliceEngine().EncodeSliceMBsMbaff(*this, slice);
  }
  int32_t DeblockSlice(H264EncoderThreadPrivateSlice* slice, uint32_t firstMb, uint32_t count, bool lastSlice) {
    return ActiveSliceEngine().DeblockSlice(*this, slice, firstMb, count, lastSlice);
  }
  // One worker's share of the loop filter of a pass (see SliceCoding.cpp).
  int32_t DeblockRows(uint32_t passIndex, uint32_t workers);
  // The engine is not owned; it must outlive its use. Null restores the
  // encoder's own.
  void SetSliceEngine(SliceEngine* engine) { m_pSliceEngine = engine; }
  // Test-only: each coded frame's reconstruction, once it is final.
  void SetReconstructionHook(ReconstructedPictureHook hook, void* context) {
    m_pReconstructionHook = hook;
    m_pReconstructionContext = context;
  }
  // Test-only: from now on the macroblock engine counts its fallbacks and
  // escapes in the encoder's own record, readable after each GetFrame.
  const MbEngineCounters& CountEngineEvents() {
    m_Engine.counters = &m_EngineCounters;
    return m_EngineCounters;
  }
  // Test-only: the macroblock loop asks the model-based controller for every
  // macroblock's QP in every picture, as it does in MBAFF frames.
  void AskMbQpInEveryPicture() { m_bMbQpInEveryPicture = 1; }

  const H264EncoderParams& Params() const { return m_Params; }
  const H264SequenceParameterSet& SequenceParameters() const { return m_SeqParams; }
  const H264PictureParameterSet& PictureParameters() const { return m_PicParams; }
  int32_t MaxDpbFrames() const { return m_MaxDpbFrames; }
  // Macroblocks of a whole frame (both fields of a field pair).
  int32_t FrameMbCount() const { return m_NumMbs; }
  int32_t NumWorkers() const { return m_NumWorkers; }
  Parallel::cWorkerThread* Workers() const { return m_pWorkers; }
  const RtpPacketizer& Rtp() const { return m_Rtp; }
  // The filter numbers packets of its own between the encoder's.
  RtpPacketizer& Rtp() { return m_Rtp; }
  // The frame of the access unit the last GetFrame put out, null when none;
  // its m_state is its input number.
  const H264EncoderFrame* CodedFrame() const { return m_pCurrentFrame; }
  bool ForceKeyFramePending() const { return m_bForceKeyFrame != 0; }
  bool SizeDrivenSlices() const { return m_bSizeDrivenSlices != 0; }

 private:
  friend class EncoderTestAccess;
  friend class IntraSliceEngine;

  SliceEngine& ActiveSliceEngine() { return m_pSliceEngine ? *m_pSliceEngine : m_IntraEngine; }

  Status CheckParameters();
  Status AllocateSlices();
  Status CreateWorkers();
  void DeleteWorkers();
  void InitPictureDescriptors();
  void ComputeMaxDpbFrames();
  void SetVuiParameters();
  void SetHrdParameters();

  // Sequence start and the frame-level resources.
  Status Start_Sequence(const H264PictureDescriptor* input, const H264PictureDescriptor* output);
  Status AllocateFrameResources();
  Status AllocateMbArrays(int32_t paddedWidth, int32_t paddedHeight);
  void FreeFrameResources();
  void FreeMbArrays();

  // Slice preparation, macroblock maps and borders.
  void InitMbOffsets();
  void InitMbEdgeDistances();
  void AssignSliceNumbers();
  bool CurrentIsFieldPair() const;

  H264PictureDescriptor m_InputDescCopy{};
  H264PictureDescriptor m_OutputDescCopy{};
  int32_t m_PatternLength = 1;
  uint8_t* m_pMbArrays[7] = {};  // the macroblock engine's per-macroblock arrays
  int32_t m_HeightInMbs = 0;
  int32_t m_WidthInMbs = 0;
  int32_t m_InputCount = 0;
  uint8_t* m_pMbArrayBlock = nullptr;
  uint8_t* m_pMbWorkArea = nullptr;
  MbOffsetRecord* m_pMbOffsets = nullptr;
  uint8_t (*m_pMbStates)[16] = nullptr;  // byte 15: the macroblock QP
  // The states' last QP write: the macroblocks [first, end) hold qp
  // (INT32_MIN: nothing known), so an unchanged QP is not written again.
  struct MbStateQps {
    int32_t first = 0, end = 0, qp = INT32_MIN;
    bool operator==(const MbStateQps& o) const { return first == o.first && end == o.end && qp == o.qp; }
  };
  MbStateQps m_MbStateQps;
  void SetMbStateQps(int32_t first, int32_t end, int32_t qp);
  int32_t m_PicTypePattern[5] = {1, 0, 0, 0, 0};
  CH264pBs* m_pHeaderBitstream = nullptr;
  int32_t m_PaddedWidth = 0;
  int32_t m_PaddedHeight = 0;
  H264EncoderParams m_Params;
  uint32_t m_ControlFlags = 0;
  uint32_t m_OutputFlags = 0;
  H264PictureDescriptor m_InputDesc{};
  H264PictureDescriptor m_OutputDesc{};
  // The input list is declared first so that the DPB list goes first.
  H264EncoderFrameList m_FrameList;
  H264EncoderFrameList m_DecodedFrameList;
  H264EncoderFrame* m_pCurrentFrame = nullptr;
  H264EncoderFrame* m_pReconFrame = nullptr;
  int32_t m_bMbaff = 0;
  uint8_t m_bSliceMapReady = 0;
  uint8_t m_FieldIndex = 0;
  uint8_t* m_pBitstreamBlock = nullptr;
  Mutex m_Mutex;
  uint8_t m_bForceKeyFrame = 0;
  uint8_t m_bIdrPending = 0;
  int32_t m_GopCountdown = 0;
  int32_t m_IdrCountdown = 0;
  H264EncoderThreadPrivateSlice* m_pSlices = nullptr;
  int32_t m_NumSlicesAllocated = 0;
  int32_t m_PatternPos = 0;
  uint8_t* m_pBitstreamBase = nullptr;
  uint8_t m_bBitstreamsAllocated = 0;
  uint8_t m_bFrameResourcesAllocated = 0;
  int32_t m_MaxFrameNum = 0;
  int32_t m_PicsSinceIdr = 0;
  int32_t m_FrameNumCount = 0;
  int32_t m_PrevPicType = 0;
  int32_t m_NumMbs = 0;
  int32_t m_LumaPitch = 0;
  uint8_t m_bSizeDrivenSlices = 0;
  int32_t m_NumWorkers = 1;
  Parallel::cWorkerThread* m_pWorkers = nullptr;
  int32_t m_WorkerArrayCount = 0;
  RtpPacketizer m_Rtp;
  int32_t m_MaxRtpPayloadDefault = 1250;
  CH264pBs* m_pSliceBitstreams = nullptr;  // one per slice, over the slots of the bitstream block
  int32_t m_NumSliceBitstreams = 0;
  // The slices' bit writers lie a cache line's worth apart: each worker
  // writes its own for every symbol.
  static constexpr size_t kSliceBitstreamStride = (sizeof(CH264pBs) + 64 + 7) & ~size_t{7};
  static_assert(kSliceBitstreamStride % alignof(CH264pBs) == 0, "every bit writer stays aligned");
  CH264pBs& SliceBitstream(int32_t i) {
    return *reinterpret_cast<CH264pBs*>(reinterpret_cast<uint8_t*>(m_pSliceBitstreams) +
                                        kSliceBitstreamStride * static_cast<size_t>(i));
  }
  uint32_t m_SliceBitstreamBytes = 0;
  uint32_t m_FirstSliceBitstreamBytes = 0;  // a whole field for field pairs
  uint32_t m_LastSliceBitstreamBytes = 0;   // a whole picture with size-driven slices
  int32_t m_RefKind = 0;
  H264SliceHeader m_SliceHeader;
  H264SequenceParameterSet m_SeqParams{};
  H264PictureParameterSet m_PicParams{};
  int32_t m_MaxDpbFrames = 0;
  // Slice geometry, built for the first picture.
  int16_t m_SliceCountGeom = 0;
  int32_t m_MbsPerSlice = 0;
  int32_t m_MbsRemainder = 0;
  int16_t m_bImplicitWeights = 0;
  // Steps from one 4x4 block to the next in coding order, for frame and
  // field macroblocks, and the row steps {0, P, -P, 0}.
  int32_t m_BlockStepFrame[24] = {};
  int32_t m_BlockStepField[24] = {};
  int32_t m_RowStep[4] = {};
  Mutex m_RowMutex;
  int32_t m_RcMode = 0;
  CNoiseReductionFilter* m_pNoiseFilter = nullptr;
  CH264ConstRateControl* m_pConstRateControl = nullptr;
  // Bits of the stream since the model-based controller's picture 0 (the
  // last IDR picture), before the current picture.
  uint64_t m_RcStreamBits = 0;
  H264FrameLevelRc m_FrameRc{};
  uint8_t m_bMbQpInEveryPicture = 0;
  H264Avbr m_Avbr{};
  // The live rate setters run on other threads than the picture loop.
  Mutex m_AvbrMutex;
  // The source of a picture that a scene-change retry may code again (the
  // first attempt reconstructs over it).
  uint8_t* m_pRetrySource = nullptr;
  uint32_t m_RetrySourceBytes = 0;
  MbEngineState m_Engine;

  // Picture loop state.
  int32_t m_BWaitRefs = 1;
  int32_t m_PocCount = 0;
  int32_t m_PicType = 0;
  int32_t m_maxLongTermFrameIdx = -1;
  // One entry per slice of a pass.
  struct SliceTaskEntry {
    uint8_t active;
    uint8_t last;
    H264VideoEncoder* encoder;
    int32_t sliceIndex;
    int32_t sliceNumber;
    Status status;  // of the slice's coding
  };
  SliceTaskEntry m_Tasks[64] = {};
  // The row pipeline of the loop filter: the slices of a pass by address.
  static constexpr int32_t kMaxPipelineRows = 1088;
  struct DeblockRange {
    uint32_t firstMb, endMb;  // picture addresses
    int32_t sliceIndex;
    uint8_t last;  // the last slice written (known once the pass is closed)
    // The slice's filter values, stored once for all the runs of the
    // encoder's own engine (else each run stores them, under the table's
    // lock that every worker of the pass takes).
    uint8_t stored;
    uint8_t unfiltered;  // disable_deblocking_filter_idc 1
    SliceDeblockParams params;
  };
  // What the workers of one pass of the row pipeline share. Two sets
  // alternate from pass to pass: the filter of a pass reads only its own, so
  // the set of the next pass can be made ready while it still runs.
  struct FilterPass {
    // The macroblocks of each row of the pass filtered so far, the slices'
    // ranges, the next row nobody has taken, and where the pass's field
    // starts.
    ProgressWait rowProgress[kMaxPipelineRows];
    DeblockRange ranges[64] = {};
    int32_t rangeCount = 0;
    std::atomic<int32_t> nextRow{0};
    // Rows that a worker left part-filtered for its next picture's slice
    // (see FilterRow), to be taken again before any row below, and how many.
    std::atomic<uint8_t> rowGivenBack[kMaxPipelineRows];
    std::atomic<int32_t> rowsGivenBack{0};
    uint32_t fieldBase = 0;
    // The slice number of every macroblock of the pass's picture, and what
    // the encoder's own engine filters it with: its planes, arrays and
    // parameters as the pass saw them, the references of its slices and a
    // table of its own.
    const H264MacroblockInfo* mbInfo = nullptr;
    MbEngineState engine;
    // A one-task pass's filter reads its own copies of the records and
    // coding values (types, slice numbers, QPs, coded blocks) of its
    // macroblocks, each slice's taken once it is coded: the next picture's
    // slices rewrite the engine's while this pass's tail still runs. For
    // every macroblock of the frame (20 bytes each: 160 KB a set at 1080p).
    MbRecord* records = nullptr;
    MbCodingInfo* codingInfo = nullptr;
    int32_t copiedMbs = 0;
    // A pass as one task per worker, its slice and then its share of the
    // loop filter (see SliceCoding.cpp): how many slices are coded, and
    // whether the worker of the last one has closed the pass.
    std::atomic<int32_t> slicesCoded{0};
    ProgressWait passClosed;
    // The next slice nobody has taken (the workers take them in turn).
    std::atomic<int32_t> nextSlice{0};
    // The loop filter following the slices of such a pass: whether it does,
    // which slices are coded and how many from the first, the slice of the
    // picture's last macroblock, and the first slice that failed (INT32_MAX:
    // none).
    uint8_t followsSlices = 0;
    // Whether the pass filters at all: a picture nobody filters (a B picture
    // that is no reference) takes such a pass to start under a tail.
    uint8_t filters = 1;
    std::atomic<uint8_t> sliceCoded[64] = {};
    ProgressWait codedSlices;
    int32_t lastMbSlice = 0;
    std::atomic<int32_t> failedSlice{INT32_MAX};
    // Reference frames and fields also get their borders row by row, as the
    // rows become final, and frames then their half-sample planes: whether
    // they do, the planes and pitch, how many rows from the top have their
    // borders (with the rows above; the rows below count as row H), the next
    // tile nobody has taken, and the frame of the tiles.
    uint8_t padRows = 0;
    uint8_t halfPlanes = 0;
    uint8_t* padPlanes[3] = {};
    int32_t padPitch = 0;
    std::atomic<uint8_t> rowPadded[kMaxPipelineRows + 1];
    ProgressWait paddedRows;
    std::atomic<int32_t> nextHalfTile{0};
    H264EncoderFrame* halfPlaneFrame = nullptr;
    // The tiles filled, and how many from the first (tiles are taken in
    // order but may be finished out of it): the next picture's rows read the
    // planes under the tail (see WaitForReferenceRow).
    std::atomic<uint8_t> tileDone[kMaxPipelineRows + 4];
    ProgressWait doneTiles;
    // The pass whose tail still runs while this pass's slices start (null:
    // none), and how many of this pass's workers have left that tail.
    FilterPass* previous = nullptr;
    ProgressWait workersOffTail;
  };
  FilterPass m_FilterPasses[2];
  uint8_t m_FilterPassIndex = 0;  // of the pass set up last
  FilterPass& CurrentFilterPass() { return m_FilterPasses[m_FilterPassIndex]; }
  // Starts the pass's loop filter on every worker; true when the picture's
  // structure takes the row pipeline (else the caller filters slice by slice).
  bool StartDeblockPipeline(int32_t sliceCount, uint32_t fieldBase);
  // The parts of it: whether the picture's structure takes the row pipeline,
  // how many workers filter, and the set-up of the next set of the pass's
  // state (false when it does not fit).
  bool DeblockPipelineFits() const;
  int32_t DeblockPipelineWorkers() const;
  bool PrepareDeblockPipeline(int32_t sliceCount, uint32_t fieldBase);
  // One task per worker (see FilterPass), and the coding of a slice one of
  // them has taken.
  int32_t CodeSliceThenFilter(uint32_t worker, uint32_t slices, uint32_t passIndex);
  void CodeTakenSlice(FilterPass& pass, int32_t k, int32_t slices);
  // The filter's rows of a pass on one worker; a worker of a one-task pass
  // (worker >= 0) leaves them for the next picture's slice once that may
  // start.
  void FilterRows(FilterPass& pass, uint32_t workers, int32_t worker);
  // Row r of a pass on one worker, from where it was left; a row that a
  // worker gave back, taken again (-1: none).
  bool FilterRow(FilterPass& pass, int32_t r, int32_t run, int32_t& range, int32_t worker = -1);
  int32_t TakeGivenBackRow(FilterPass& pass, int32_t through);
  void RouseTailRowWaits(FilterPass& tail);
  // The next picture's slices under the last picture's tail (see
  // SliceCoding.cpp): whether the tail may go on under the next picture,
  // handing it over, and joining it; the copies of what its filter reads;
  // whether worker k's next slice is given; giving slice k to its worker
  // (its running task takes it, else a new task); and the coding thread's
  // wait for the whole tail.
  bool TailMayRunUnderNextPicture() const;
  void HandOverTail();
  void JoinHandedOverTail();
  bool ReserveFilterCopies();
  void FreeFilterCopies();
  void CopyFilterRecords(FilterPass& pass, int32_t k);
  bool NextSliceMayStart(int32_t worker) const;
  void StartSliceOnWorker(int32_t k, int32_t slices, uint32_t passIndex);
  void WaitForPreviousTail(FilterPass& pass);
  // Per worker: 0 its task is ending (or over), 1 its running one-task pass
  // may take the next picture's slice, 2 + p the slice of pass p given to it.
  std::atomic<int32_t> m_Handoff[64] = {};
  // The tail on the workers comes from a one-task pass; it was handed over
  // to the picture being coded, whose slices start under it.
  uint8_t m_bTailChained = 0;
  uint8_t m_bTailHandedOver = 0;
  // Test-only: pictures whose slices started under the last one's tail.
  int32_t m_PicturesUnderTail = 0;
  // The wait of a row for the slices it needs.
  bool SlicesCodedFor(FilterPass& pass, int32_t r, int32_t* lastSlice);
  int32_t CodedSlicesNeeded(const FilterPass& pass, int32_t r, int32_t* lastSlice) const;
  bool NextRowReady(const FilterPass& pass) const;
  void SetDeblockRange(FilterPass& pass, int32_t k);
  // The pass's view of the engine (see FilterPass), and the references of
  // slice number n in it.
  void CopyFilterView(FilterPass& pass);
  void CopySliceReferences(FilterPass& pass, int32_t n);
  // After the slices of a pass: the last slice written marked, slices
  // without macroblocks dropped; and whether a slice failed.
  void CloseSlicePass(int32_t numSlices);
  bool SlicePassFailed(int32_t sliceCount) const;
  // Whether the coding thread's pass extended the borders and built the
  // half-sample planes in the row pipeline (PadReferenceBorders and
  // PrepareHalfSamplePlanes then have nothing left to do).
  uint8_t m_bBordersPaddedInPass = 0;
  uint8_t m_bHalfPlanesInPass = 0;
  // Extends the borders of the rows that the loop filter's row r makes final.
  void PadFinishedRows(FilterPass& pass, int32_t r);
  void MarkRowPadded(FilterPass& pass, int32_t row);
  // Inside the loop filter's row pipeline: tiles of the half-sample planes
  // of the pass's frame, each once the rows it reads have their borders; a
  // worker of a one-task pass (worker >= 0) leaves them for the next
  // picture's slice once that may start. One tile, marked done; how many
  // 16-row units and how many tiles there are; and how many tiles from the
  // first hold every half-sample row down to luma row `row` of the picture.
  void FillHalfSampleTiles(FilterPass& pass, int32_t worker);
  void FillHalfSampleTile(FilterPass& pass, int32_t t);
  bool FillReadyTile(FilterPass& pass);
  int32_t RowsPaddedForTile(int32_t t) const;
  int32_t HalfSampleUnits() const;
  int32_t HalfSampleTiles() const;
  int32_t HalfSampleTilesThrough(int32_t row) const;
  // The whole tail of a pass: its rows with their borders, and its tiles.
  void WaitForWholeTail(FilterPass& pass);
  // The coding thread's share of the tail's tiles.
  void FillReadyTiles(FilterPass& tail);
  // A P picture whose slices start under the tail of the frame it predicts
  // from: before each macroblock row the loop waits (WaitForReferenceRow,
  // through the engine's hook) until every row of the reference that the
  // row's prediction may read has its borders, and every tile of the
  // half-sample planes it may read is filled; a tile not taken yet is
  // filled by the waiting worker. The rows and tiles each row waits for.
  void SetReferenceWaits();
  static void WaitForReferenceRowOf(void* encoder, int32_t mbY);
  void WaitForReferenceRow(int32_t mbY);
  void TakeTailRowsFor(FilterPass& tail, int32_t padded);
  FilterPass* m_pReferenceTail = nullptr;
  int32_t m_ReferenceRowsNeeded[kMaxPipelineRows] = {};
  int32_t m_ReferenceTilesNeeded[kMaxPipelineRows] = {};
  // Test-only: macroblock rows that started before their reference rows and
  // tiles were final (never).
  std::atomic<int32_t> m_RowsPastTheirReference{0};
  // Test-only: every row that a one-task pass filters once its slices are
  // all coded waits this long first, so that its tail still runs when the
  // next picture starts: the next picture's rows meet rows of their
  // reference still being filtered, and its slices code while the tail's
  // filter still reads what they rewrite.
  int32_t m_TailRowDelayMicroseconds = 0;
  // Test-only: a row that a worker filters once its pass's slices are all
  // coded stops halfway along until the worker's next slice is given, and is
  // then given back, or until the coding thread waits for the workers (the
  // next picture does not start under the tail); a picture whose tail the
  // workers go on with returns only once a row is held so (2 s at most
  // either way). The rows held, and the rows a worker gave back for its next
  // slice.
  uint8_t m_bHoldTailRows = 0;
  std::atomic<uint8_t> m_bHeldRowsLetGo{0};
  std::atomic<int32_t> m_RowsHeld{0};
  std::atomic<int32_t> m_RowsGivenBack{0};
  // Test-only: a worker that reaches the tiles of its pass's half-sample
  // planes while some are left waits there until its next slice is given
  // and leaves them (or until the coding thread waits for the workers); a
  // picture whose tail the workers go on with returns only once a worker
  // waits so (counted with the rows held). The times a worker left tiles.
  uint8_t m_bHoldBeforeTiles = 0;
  std::atomic<int32_t> m_TilesLeft{0};
  bool HoldRowUntilNextSlice(int32_t worker);
  void WaitForAHeldRow(int32_t heldBefore);
  void GiveBackRow(FilterPass& pass, int32_t r);
  // Test-only: a worker that waits this long before it takes a slice of
  // each one-task pass (as if another thread held its processor), and the
  // slices a worker coded in place of another.
  int32_t m_LateWorker = -1;
  int32_t m_LateWorkerMicroseconds = 0;
  std::atomic<int32_t> m_SlicesOfOtherWorkers{0};
  SliceEngine* m_pSliceEngine = nullptr;
  ReconstructedPictureHook m_pReconstructionHook = nullptr;
  void* m_pReconstructionContext = nullptr;
  MbEngineCounters m_EngineCounters;
  IntraSliceEngine m_IntraEngine;

  void RunSliceTask(int32_t k, int32_t sliceNumber, int32_t sliceType, int8_t qpDelta);
  bool SceneChangeRetryPossible(int32_t pictureType) const;
  Status SaveRetrySource(const H264EncoderFrame* frame);
  void RestoreRetrySource(H264EncoderFrame* frame) const;
  void WaitForWorkers();
  // The tail of the last picture (its loop filter, borders and half-sample
  // planes) may still run on the workers between pictures; this waits for it
  // and finishes the picture. Called before anything else uses the workers,
  // the picture's states or its samples.
  uint8_t m_bTailOnWorkers = 0;
  void FinishPictureTail();
  void DispatchToWorker(int32_t worker, Parallel::iTaskBase* task);
};

// A new encoder, or null when it cannot be built.
STACK_ENTRY H264VideoEncoder* CreateH264VideoEncoder();

}  // namespace SWE

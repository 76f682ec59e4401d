#pragma once
// The macroblock engine: what it reads from the encoder, and its operations.
// The frame coder owns every array and buffer named here; the engine only
// writes into them.
#include "mb/MbState.h"
#include "bitstream/Bitstream.h"
#include "bitstream/ParameterSets.h"
#include "ratecontrol/RateControl.h"
#include "base/SweStatus.h"
#include "base/Sync.h"

#include <atomic>
#include <cstring>
#include <cstdint>

namespace SWE {

// Events the tests look for: escapes, retries and fallbacks happened.
struct MbEngineCounters {
  std::atomic<long> pcmFallbacks{0};     // oversized macroblocks sent as I_PCM
  std::atomic<long> qpRetries{0};        // oversized macroblocks re-encoded at QP + 1
  std::atomic<long> levelEscapes{0};     // CAVLC levels coded with level_prefix 15
  std::atomic<long> dcQpRaises{0};       // DC levels beyond the CAVLC range, QP raised
  std::atomic<long> cabacZeroWords{0};   // cabac_zero_words appended to CABAC pictures
  // Macroblocks of P and B slices as they were written, by MbTypeCode
  // (intra in P and B slices, inter types, skipped), and the shapes of the
  // 8x8 blocks of P_8x8 macroblocks.
  std::atomic<long> interSliceMbTypes[32]{};
  std::atomic<long> pSubMbTypes[4]{};
  // Reference reads (search points, interpolation taps) that reached past
  // the replicated border of a reference picture; always 0.
  std::atomic<long> borderOverreach{0};
  // Committed P_8x8 macroblocks whose 8x8 blocks mixed reference indices
  // inside one block, or were sent as P_8x8ref0 with another index; always 0.
  std::atomic<long> refIdxMismatches{0};
  // Macroblocks of B slices as they were written, by MbTypeCode, and the
  // codes of the 8x8 blocks of B_8x8 macroblocks (4 direct .. 16).
  std::atomic<long> bSliceMbTypes[32]{};
  std::atomic<long> bSubMbTypes[17]{};
  // B macroblocks whose temporal direct motion could not be derived (a
  // co-located reference outside list 0), and those without any co-located
  // block (always 0).
  std::atomic<long> temporalDirectFailures{0};
  std::atomic<long> colocatedMissing{0};
  // B_Direct_16x16 macroblocks with residual whose direct motion differs
  // between 4x4 blocks; temporal derivations from a co-located direct or
  // skipped macroblock whose motion differs between 4x4 blocks; B_8x8
  // macroblocks mixing direct and other 8x8 blocks.
  std::atomic<long> directNonUniform{0};
  std::atomic<long> colocatedDirectNonUniform{0};
  std::atomic<long> mixedDirect8x8{0};
  // Macroblocks written with transform_size_8x8_flag 1, and those of them
  // with direct prediction (B_Direct_16x16, B_8x8 with direct blocks).
  std::atomic<long> transform8x8Mbs{0};
  std::atomic<long> transform8x8DirectMbs{0};
  // Macroblock pairs of MBAFF frames coded as frame and as field pairs.
  std::atomic<long> framePairs{0};
  std::atomic<long> fieldPairs{0};
  // Edges of MBAFF frames that join a frame and a field macroblock, as the
  // loop filter met them: a frame macroblock's left edge on a field pair, a
  // field macroblock's on a frame pair, a top frame macroblock's top edge
  // below a field pair, a field macroblock's top edge below a frame pair.
  std::atomic<long> mixedLeftFrameEdges{0};
  std::atomic<long> mixedLeftFieldEdges{0};
  std::atomic<long> mixedTopFrameEdges{0};
  std::atomic<long> mixedTopFieldEdges{0};
  // Direct derivations of MBAFF frames whose co-located pair is of the
  // other kind: a field macroblock over a frame pair, a frame macroblock
  // over a field pair.
  std::atomic<long> directFrameToField{0};
  std::atomic<long> directFieldToFrame{0};
};

// The deblocking values of one slice, by slice number, and where its
// picture's rows lie (a field picture, the bottom field).
struct SliceDeblockParams {
  uint32_t slice_type;
  uint8_t disable_deblocking_filter_idc;
  int8_t filterOffsetA;
  int8_t filterOffsetB;
  uint8_t fieldPicture;
  uint8_t bottomField;
};

// The reference of each list index of a slice, as the boundary strengths
// compare them: the picture and the field used.
struct MbRefIdentity {
  const void* picture;
  uint32_t field;
};
constexpr int kMaxSliceNumbers = 65;  // slice numbers reach 64 (second fields)

// The encoder's view for the engine (set per picture by the frame coder).
struct MbEngineState {
  MbEngineState() = default;
  MbEngineState(const MbEngineState&) = delete;
  MbEngineState& operator=(const MbEngineState&) = delete;
  ~MbEngineState();

  int32_t widthMbs = 0;
  int32_t heightMbs = 0;          // of the field while a field is coded
  int32_t fieldIndex = 0;         // field being coded (0, 1)
  int32_t numSlices = 1;
  bool hasChroma = true;

  // The picture being coded, which is its own reconstruction.
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t pitch = 0;              // one pitch for all three planes

  // Picture arrays.
  MbRecord* records = nullptr;
  MbMotionVectors* mvs[2] = {nullptr, nullptr};
  MbRefIndices* refIdx[2] = {nullptr, nullptr};
  // Encoder arrays.
  MbCodingInfo* codingInfo = nullptr;
  MbCoeffCounts* coeffCounts = nullptr;
  MbIntraModes* intraModes = nullptr;
  MbMvds* mvds[2] = {nullptr, nullptr};
  MbPlaneOffsets* planeOffsets = nullptr;
  int32_t largestSearchDown = 0;  // the largest searchLimits[3] of planeOffsets
  int32_t blockStepOffsets[2][24] = {};   // frame row, field row

  H264SequenceParameterSet sps{};
  H264PictureParameterSet pps{};
  H264SliceHeaderParams sliceHeader{};
  int32_t refPicKind = REF_PIC_IDR;

  // From the encoder parameters.
  uint8_t disable_deblocking_filter_idc = 1;
  int8_t filterOffsetA = 0;
  int8_t filterOffsetB = 0;
  uint8_t cabac_init_idc = 0;
  uint8_t exactIntraAnalysis = 1;
  int32_t rateControlMode = 0;
  uint8_t dynamicSlicing = 0;
  uint32_t maxSliceBytes = 0;
  // The second field of a field pair is sent with every macroblock skipped
  // (reconstructed as the decoder reconstructs P_Skip).
  uint8_t superCompression = 0;

  // Motion search settings.
  int32_t searchPattern = 3;        // me_method 0..6
  int32_t partitionSearchLevel = 1; // 0 16x16; 1, 3 down to 8x8; 2 down to 4x4
  int32_t searchRangeX = 4;
  int32_t searchRangeY = 4;
  uint8_t transform8x8Mode = 0;     // transform_8x8_mode_flag

  // Field-parity offsets of reference reads: {0, +pitch} for the top field
  // or a frame, {-pitch, 0} for the bottom field.
  int32_t parityOffsets[2][2] = {};

  // The references of every slice of the picture by slice number, written by
  // each slice before its macroblocks are coded; read by deblocking.
  MbRefIdentity sliceRefs[kMaxSliceNumbers][2][kMaxRefIdx] = {};

  // coded_block_pattern -> codeNum: intra, inter (48 entries), and the same
  // without chroma (16 entries).
  uint8_t cbpToCodeNumIntra[48] = {};
  uint8_t cbpToCodeNumInter[48] = {};
  uint8_t cbpToCodeNumIntraNoChroma[16] = {};
  uint8_t cbpToCodeNumInterNoChroma[16] = {};

  MbEngineCounters* counters = nullptr;   // optional

  // Set when the slices start under the last picture's tail: each slice sets
  // its own macroblocks' QPs before it codes them, instead of the picture's
  // preparation on the coding thread; and, when
  // the reference is still being filtered, the loop calls the hook before
  // each macroblock row, which returns once what the row may read of it is
  // final.
  uint8_t slicesSetQps = 0;
  // Where each slice number's macroblocks lie in the records: from the first
  // address to one past the last, as the slice numbers were last copied into
  // these records (sliceSpanRecords; null: not known). A slice then reads
  // no record of the macroblocks other slices code at the same time.
  struct SliceSpan {
    uint32_t first, end;
  };
  SliceSpan sliceSpans[kMaxSliceNumbers] = {};
  const MbRecord* sliceSpanRecords = nullptr;
  void (*waitForReferenceRow)(void* context, int32_t mbY) = nullptr;
  void* referenceRowContext = nullptr;

  // The model-based rate controller, when it runs: every macroblock's QP and
  // coded_block_pattern are reported to it, and where the loop asks it
  // (mbQpFromRateControl) it chooses the macroblock's QP.
  CRateControl* rateControl = nullptr;
  uint8_t mbQpFromRateControl = 0;

  // Test hook for the frame coder: deblock non-reference pictures too, as a
  // decoder does, so that every reconstruction can be compared.
  uint8_t deblockNonReference = 0;
  // Test hook: the pairs of MBAFF frames alternate between field and frame
  // pairs like the squares of a checkerboard, so that every kind of mixed
  // edge occurs.
  uint8_t pairCheckerboard = 0;

  // Deblocking values per slice number; grown under the mutex.
  SliceDeblockParams* deblockTable = nullptr;
  uint32_t deblockCapacity = 0;
  Mutex deblockMutex;
};

// The addresses from `first` to before `end` that may hold macroblocks of
// slice number `id`: all of them where its span is not known.
inline MbEngineState::SliceSpan SliceSpanWithin(const MbEngineState& enc, uint32_t id, uint32_t first, uint32_t end) {
  if (enc.sliceSpanRecords != enc.records || enc.records == nullptr || id >= static_cast<uint32_t>(kMaxSliceNumbers))
    return {first, end};
  const MbEngineState::SliceSpan& span = enc.sliceSpans[id];
  const uint32_t from = span.first > first ? span.first : first;
  const uint32_t to = span.end < end ? span.end : end;
  return from < to ? MbEngineState::SliceSpan{from, to} : MbEngineState::SliceSpan{first, first};
}

// --- Set-up (frame resources) ------------------------------------------------
void BuildCbpInverseTables(MbEngineState& enc);
// How the pictures of a sequence are coded.
enum : int32_t { STRUCTURE_FRAMES = 0, STRUCTURE_FIELD_PAIRS = 1, STRUCTURE_MBAFF = 2 };
// MbPlaneOffsets of every macroblock of a frame of frameHeightMbs rows coded
// with the given structure, and the BlockStepOffsets rows.
void FillPlaneOffsets(MbEngineState& enc, int32_t frameHeightMbs, int32_t structure = STRUCTURE_FRAMES);
void InitMvBitCostTable();

// --- Neighbourhood (frame and field pictures) --------------------------------
void LoadCurrentMbPointers(MbEngineState& enc, SliceMbState& slice);
void UpdateMbNeighbourAddresses(MbEngineState& enc, SliceMbState& slice);
void UpdateMbNeighbourBlocks(MbEngineState& enc, SliceMbState& slice);
// The three above in one call, for a macroblock of a frame or field picture
// (not of an MBAFF frame), but for the neighbouring blocks' numbers, which
// are the same for all of them: SetFrameNeighbourBlockNumbers sets those once
// before a slice's first macroblock.
void LoadCurrentMbAndNeighbours(MbEngineState& enc, SliceMbState& slice);
void SetFrameNeighbourBlockNumbers(SliceMbState& slice);
void GetTopLeftBlock(MbEngineState& enc, SliceMbState& slice, BlockLocation* loc);
void GetTopRightBlock(MbEngineState& enc, SliceMbState& slice, BlockLocation* loc);

// --- Neighbourhood of MBAFF frames ---------------------------------------------
// A neighbouring location: the macroblock (-1 unavailable) and the sample
// inside it.
struct MbLocation {
  int32_t mbAddr;
  int32_t xW, yW;
};
// The neighbouring pairs (their top macroblocks) of the current pair.
void UpdateMbaffNeighbourAddresses(MbEngineState& enc, SliceMbState& slice);
// The macroblock and sample of location (xN, yN) relative to the current
// macroblock, luma (maxW = maxH = 16) or chroma (8, 8); currentField -1 takes
// the current macroblock's own frame/field kind, 0 or 1 another one.
MbLocation LocateMbaffNeighbour(const MbEngineState& enc, const SliceMbState& slice, int32_t xN, int32_t yN,
                                int32_t maxW, int32_t maxH, int32_t currentField = -1);
void UpdateMbaffNeighbourBlocks(MbEngineState& enc, SliceMbState& slice);
// The field flag a pair that sends none takes: the left pair's, else the
// upper pair's, else frame.
int32_t InferredMbFieldFlag(const MbEngineState& enc, const SliceMbState& slice);
inline bool IsMbaffFieldMb(const MbEngineState& enc, const SliceMbState& slice) {
  return enc.sliceHeader.MbaffFrameFlag && slice.fieldPicture;
}

// The current macroblock's top luma row in the picture its samples belong
// to, and that picture's luma rows: the frame, the field being coded, or for
// a field macroblock of an MBAFF frame the field of its parity.
inline int32_t MbLumaTop(const MbEngineState& enc, const SliceMbState& slice) {
  return (IsMbaffFieldMb(enc, slice) ? 8 : 16) * slice.cur.mbY;
}
inline int32_t PictureLumaRows(const MbEngineState& enc, const SliceMbState& slice) {
  return (IsMbaffFieldMb(enc, slice) ? 8 : 16) * enc.heightMbs;
}
// The motion search limits of the current macroblock (left, right, up,
// down): those of its MbPlaneOffsets, or for a field macroblock of an MBAFF
// frame the same in the rows of its field (MbaffFieldSearchLimits sets the
// vertical ones; inline, the rest: a call cost more than the copy).
void MbaffFieldSearchLimits(const MbEngineState& enc, const SliceMbState& slice, uint8_t* limits);
inline void MbSearchLimits(const MbEngineState& enc, const SliceMbState& slice, uint8_t* limits) {
  std::memcpy(limits, slice.cur.planeOffsets->searchLimits, 4);
  if (IsMbaffFieldMb(enc, slice)) MbaffFieldSearchLimits(enc, slice, limits);
}

// Which of the four MbPlaneOffsets positions the current macroblock uses:
// frame, field picture, MBAFF frame macroblock, MBAFF field macroblock.
inline int MbOffsetIndex(const MbEngineState& enc, const SliceMbState& slice) {
  return slice.fieldPicture + (enc.sliceHeader.MbaffFrameFlag ? 2 : 0);
}
// Luma / chroma plane position and row step of the current macroblock
// (inline: the analysis asks for them many times a macroblock).
inline uint8_t* LumaPosition(MbEngineState& enc, SliceMbState& slice) {
  return enc.planes[0] + slice.cur.planeOffsets->luma[MbOffsetIndex(enc, slice)];
}
inline uint8_t* ChromaPosition(MbEngineState& enc, SliceMbState& slice, int plane) {
  return enc.planes[1 + plane] + slice.cur.planeOffsets->chroma[MbOffsetIndex(enc, slice)];
}
inline int32_t RowStep(const MbEngineState& enc, const SliceMbState& slice) {
  return enc.pitch << slice.fieldPicture;
}

// --- Intra decisions ----------------------------------------------------------
// The intra 4x4 modes of the macroblock and their total cost, exact when at
// most bound (else some value above it, the later blocks left undecided).
uint32_t AnalyzeIntra4x4MB(MbEngineState& enc, SliceMbState& slice, uint32_t bound = 0xFFFFFFFFu);
uint32_t DecideIntra4x4BlockMode(MbEngineState& enc, SliceMbState& slice, const uint8_t* src, uint8_t* neighbours,
                                 int k, int8_t* modes, uint8_t* target);
// The exact analysis's block k quantised and reconstructed from src and its
// chosen prediction, whose SAD against src is sad.
void ReconstructIntra4x4Block(MbEngineState& enc, SliceMbState& slice, int k, const uint8_t* src, uint32_t sad);
// The cost of the cheapest intra 16x16 mode, which it records: both exact
// when the cost is at most bound, else the cost is some value above bound
// and the mode unknown. The prediction is built by PredictChosenIntra16x16
// once the macroblock is taken as intra 16x16, from what the costing
// gathered (IntraPrediction.h), with its residual's block sums for the coder
// (SliceBuffers::intra16x16Sads and intra16x16Sums).
struct Intra16x16Gathered;
uint32_t AnalyzeIntra16x16MB(MbEngineState& enc, SliceMbState& slice, Intra16x16Gathered* gathered,
                             uint32_t bound = 0xFFFFFFFFu);
void PredictChosenIntra16x16(MbEngineState& enc, SliceMbState& slice, const Intra16x16Gathered& gathered);
// The same for the block at src (its neighbours around it), without a bound,
// its prediction made at target.
uint32_t DecideIntra16x16Mode(const uint8_t* src, uint8_t* modeOut, SliceMbState& slice, int32_t pitch,
                              uint8_t* target);
// The chroma mode of the blocks at cb and cr (their neighbours around them),
// its prediction (cb's rows at target, cr's 128 bytes on, rows 16 apart) and
// its cost; with residualSads given, also its residual's absolute and plain sums
// over each 4x4 block, as ComputeChromaResidualSads gives them (made with the
// prediction, not read back from it).
uint32_t DecideIntraChromaMode(SliceMbState& slice, const uint8_t* cb, const uint8_t* cr, int32_t pitch,
                               uint8_t* modeOut, uint8_t* target, uint16_t* residualSads = nullptr,
                               int16_t* residualSums = nullptr);

// --- Intra coding and the coding entry ---------------------------------------
int EncodeIntra4x4MB(MbEngineState& enc, SliceMbState& slice);
int EncodeIntra16x16MB(MbEngineState& enc, SliceMbState& slice);
void EncodeAndReconstructMB(MbEngineState& enc, SliceMbState& slice);

// --- Syntax -------------------------------------------------------------------
Status PutSliceHeader(CH264pBs* bs, H264SliceHeaderParams sh, H264PictureParameterSet pps,
                      H264SequenceParameterSet sps, int32_t refPicKind, const SliceMbState& slice);
Status PutMacroblock(MbEngineState& enc, SliceMbState& slice);
Status PutMacroblockHeader(MbEngineState& enc, SliceMbState& slice);
// The 384 samples of an I_PCM macroblock (byte-aligned).
void PutPcmSamples(MbEngineState& enc, SliceMbState& slice);
// A QP step as mb_qp_delta carries it (-26..25; QP wraps modulo 52).
int32_t WrapMbQpDelta(int32_t delta);
// MBAFF frames: whether the current macroblock carries its pair's
// mb_field_decoding_flag (the top one, or the bottom one after a skipped
// top), and whether it may be skipped (a skip that would leave the flag to
// inference only where the inferred flag is the pair's).
// Outside MBAFF frames no call: no flag, and any skip.
bool MbaffPairSendsFieldFlag(const MbEngineState& enc, const SliceMbState& slice);
bool MbaffPairSkipAllowed(const MbEngineState& enc, const SliceMbState& slice);
inline bool MbaffSendsFieldFlag(const MbEngineState& enc, const SliceMbState& slice) {
  return enc.sliceHeader.MbaffFrameFlag && MbaffPairSendsFieldFlag(enc, slice);
}
inline bool MbaffSkipAllowed(const MbEngineState& enc, const SliceMbState& slice) {
  return !enc.sliceHeader.MbaffFrameFlag || MbaffPairSkipAllowed(enc, slice);
}
// One motion-vector partition of a P macroblock: its first raster block and
// size in 4x4 blocks.
struct MvPartition {
  int b, w, h;
};
// The partitions of a P macroblock in the order of mb_pred() / sub_mb_pred().
int GetInterPartitions(const MbRecord& record, MvPartition* out);
// One motion-vector partition of a B macroblock in the order of mb_pred() /
// sub_mb_pred(): first raster block, size in 4x4 blocks, direction (DIR_L0,
// DIR_L1, DIR_BI) and, in B_8x8, its 8x8 block. Direct blocks have none.
struct BPartition {
  int b, w, h;
  uint8_t dir;
  int subMb;
};
int GetBPartitions(const MbRecord& record, BPartition* out);
inline bool UsesList(uint8_t dir, int list) { return dir == DIR_BI || dir == list; }
// CAVLC residual of a macroblock: the luma DC block of intra 16x16, then
// the 4x4 blocks of the 8x8 groups set in groups (AC only with intra16x16)
// ...
Status PutLumaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool intra16x16, uint32_t groups);
// ... and the two chroma DC blocks, then, withAc, the eight AC blocks.
Status PutChromaCavlcBlocks(SliceMbState& slice, MbEngineState& enc, bool withAc);

// --- Deblocking (frame and field pictures) ----------------------------------
// Sizes the table for slice numbers below count before any slice runs.
Status ReserveSliceDeblockParams(MbEngineState& enc, uint32_t count);
Status StoreSliceDeblockParams(MbEngineState& enc, const SliceMbState& slice, SliceDeblockParams* copy);
// Filters macroblocks firstMb .. firstMb + mbCount - 1 of the slice: 0 when
// the slice does not filter, 1 when it did, SWE_NO_MEMORY without a table.
Status DeblockSlice(MbEngineState& enc, const SliceMbState& slice, uint32_t firstMb, uint32_t mbCount);
// The same with the slice's values as StoreSliceDeblockParams gave them, for
// a caller that filters a slice in many pieces and stores them once (it
// reads nothing of the slice's own record, which its next slice rewrites).
Status DeblockSliceWith(MbEngineState& enc, const SliceDeblockParams& s, uint32_t firstMb, uint32_t mbCount);

// --- Rate control of macroblocks -------------------------------------------
// Before a macroblock is analysed: its QP from the controller, where the
// loop asks for it.
inline void AskRateControlForMbQp(MbEngineState& enc, SliceMbState& slice, uint32_t mbType) {
  if (enc.rateControl == nullptr || !enc.mbQpFromRateControl) return;
  const uint32_t qp = enc.rateControl->GetMbQp(slice.cur.mbAddr, mbType, slice.bitstream->bitCount, slice.interCost);
  slice.cur.codingInfo->qp = static_cast<int8_t>(qp <= 51 ? qp : 51);
}
// After a macroblock is written: what it was coded with.
inline void ReportMbToRateControl(MbEngineState& enc, SliceMbState& slice) {
  if (enc.rateControl == nullptr) return;
  enc.rateControl->RecordMbBits(slice.cur.mbAddr, slice.bitstream->bitCount, slice.lastQp,
                                slice.cur.codingInfo->cbp);
}

// --- Slice loop ---------------------------------------------------------------
// The type of the current macroblock; mbaff selects the MBAFF loop's form
// (the intra 4x4 trial without the cost shortcut, I macroblocks counted).
void AnalyzeMB(MbEngineState& enc, SliceMbState& slice, bool mbaff);
// A macroblock sent as its samples: the records a decoder keeps of it.
void MarkPcmMacroblock(MbEngineState& enc, SliceMbState& slice);
// The engine's tally of a macroblock once it is final; without counters
// nothing, and no call.
void TallyCodedMacroblock(MbEngineState& enc, const SliceMbState& slice);
inline void CountCodedMacroblock(MbEngineState& enc, const SliceMbState& slice) {
  if (enc.counters) TallyCodedMacroblock(enc, slice);
}
// The slice header and the slice's starting state, before its first
// macroblock (whose address in slice-header terms is firstMbInSlice).
void StartSlice(MbEngineState& enc, SliceMbState& slice, uint32_t firstMbInSlice);
// After a macroblock too large for the standard's limit was taken back:
// true when it is to be tried again one QP higher, false when it goes as
// I_PCM (two steps above the slice QP, or at QP 51).
bool RaiseMbQpForRetry(MbEngineState& enc, SliceMbState& slice);
// Ends the slice data: with CABAC the last end_of_slice_flag (when still
// owed), the flush and the cabac_zero_words; with CAVLC a pending skip run.
void FinishSlice(MbEngineState& enc, SliceMbState& slice, bool started, bool endOfSliceFlagOwed);
// MBAFF frames: whether the pair of the current (top) macroblock is coded as
// two field macroblocks, from the vertical activity of its rows within the
// frame and within each field; and the loop of one slice (header included).
void DecideMbPairFieldMode(MbEngineState& enc, SliceMbState& slice);
Status EncodeSliceMBsMbaff(MbEngineState& enc, SliceMbState& slice);
// Codes the macroblocks of slice.sliceNumber into slice.bitstream (header
// included; the caller appends the CAVLC trailing bits).
Status EncodeSliceMBs(MbEngineState& enc, SliceMbState& slice, bool firstSliceOfField);

constexpr uint32_t MaxMbBits = 2750;

}  // namespace SWE

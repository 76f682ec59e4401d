// Slice coding of one picture: the passes of a frame or field pair, the
// slices on the workers or by size, NAL units and deblocking tasks.
#include "sequence/H264VideoEncoder.h"
#include "base/SweTrace.h"
#include "sequence/PlaneBorder.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace SWE {
namespace {

constexpr int32_t kTypeI = 0;
constexpr int32_t kTypeP = 1;
constexpr int32_t kSliceP = 0;
constexpr int32_t kSliceB = 1;
constexpr int32_t kSliceI = 2;

using SliceTask = Parallel::cTask2<H264VideoEncoder, unsigned int, unsigned int>;
using DeblockTask = Parallel::cTask4<H264VideoEncoder, H264EncoderThreadPrivateSlice*, unsigned int, unsigned int, bool>;
using DeblockRowsTask = Parallel::cTask2<H264VideoEncoder, unsigned int, unsigned int>;
using SliceThenFilterTask = Parallel::cTask3<H264VideoEncoder, unsigned int, unsigned int, unsigned int>;

// Macroblocks a run of the row pipeline filters at once when several
// workers share the picture.
constexpr int32_t kDeblockRun = 4;

// The states of H264VideoEncoder::m_Handoff.
constexpr int32_t kHandoffClosed = 0;
constexpr int32_t kHandoffOpen = 1;
constexpr int32_t kHandoffGiven = 2;

}  // namespace

// The loop filter of a pass on all workers at once, in a row pipeline: each
// worker takes the next macroblock row of the pass that nobody has taken (so
// a worker that starts late or loses its processor holds up only the rows
// below its own) and filters it from left to right, a few macroblocks at a
// time. A macroblock's filter changes samples of its left neighbour, of the
// macroblock above and of the one above-right, so a run waits until the row
// above has been filtered one macroblock past its end; every macroblock is
// then filtered after every earlier macroblock whose samples it shares, and
// the picture comes out as in raster order. Each run goes to the slice
// engine's DeblockSlice, split where slices meet.
bool H264VideoEncoder::StartDeblockPipeline(int32_t sliceCount, uint32_t fieldBase) {
  if (!PrepareDeblockPipeline(sliceCount, fieldBase)) return false;
  FilterPass& pass = CurrentFilterPass();
  for (int32_t k = 0; k < sliceCount; ++k) {
    SetDeblockRange(pass, k);
    pass.ranges[k].last = m_Tasks[k].last;
  }
  std::memcpy(pass.engine.sliceRefs, m_Engine.sliceRefs, sizeof(m_Engine.sliceRefs));
  const int32_t workers = DeblockPipelineWorkers();
  for (int32_t w = 0; w < workers; ++w)
    DispatchToWorker(w, NewObject<DeblockRowsTask>(this, &H264VideoEncoder::DeblockRows,
                                                   static_cast<unsigned int>(m_FilterPassIndex),
                                                   static_cast<unsigned int>(workers)));
  return true;
}

bool H264VideoEncoder::DeblockPipelineFits() const {
  return !m_bMbaff && m_HeightInMbs <= kMaxPipelineRows && m_HeightInMbs >= 1;
}

int32_t H264VideoEncoder::DeblockPipelineWorkers() const {
  return m_NumWorkers < m_HeightInMbs ? m_NumWorkers : m_HeightInMbs;
}

// The other set of the pass's state is made ready: nothing uses it any more
// (the pass before last is done).
bool H264VideoEncoder::PrepareDeblockPipeline(int32_t sliceCount, uint32_t fieldBase) {
  m_bBordersPaddedInPass = m_bHalfPlanesInPass = 0;
  if (!DeblockPipelineFits()) return false;
  m_FilterPassIndex ^= 1;
  FilterPass& pass = CurrentFilterPass();
  pass.rangeCount = sliceCount;
  pass.followsSlices = 0;
  pass.filters = 1;
  pass.failedSlice.store(INT32_MAX, std::memory_order_relaxed);
  pass.fieldBase = fieldBase;
  for (int32_t r = 0; r < m_HeightInMbs; ++r) {
    pass.rowProgress[r].Reset(0);
    pass.rowGivenBack[r].store(0, std::memory_order_relaxed);
  }
  pass.rowsGivenBack.store(0, std::memory_order_relaxed);
  pass.nextRow.store(0, std::memory_order_relaxed);
  pass.mbInfo = m_pCurrentFrame->m_pMBInfo;
  pass.previous = nullptr;
  CopyFilterView(pass);
  // Reference frames and fields get their borders row by row, and frames
  // then their half-sample planes tile by tile, on the same workers.
  H264EncoderFrame* f = m_pReconFrame != nullptr ? m_pReconFrame : m_pCurrentFrame;
  const uint8_t structure = f->m_picStructCoded;
  pass.padRows = m_RefKind != 0 && f->m_pY != nullptr &&
                 (structure == PICSTRUCT_FRAME || structure == PICSTRUCT_TOP_FIELD) ? 1 : 0;
  pass.halfPlanes = 0;
  pass.halfPlaneFrame = nullptr;
  if (pass.padRows) {
    const int32_t parityRow = structure == PICSTRUCT_TOP_FIELD ? f->m_fieldParity[m_FieldIndex & 1] * f->m_pitch : 0;
    pass.padPitch = structure == PICSTRUCT_TOP_FIELD ? 2 * f->m_pitch : f->m_pitch;
    pass.padPlanes[0] = f->m_pY + parityRow;
    pass.padPlanes[1] = f->m_pU + parityRow;
    pass.padPlanes[2] = f->m_pV + parityRow;
    for (int32_t r = 0; r <= m_HeightInMbs; ++r) pass.rowPadded[r].store(0, std::memory_order_relaxed);
    pass.paddedRows.Reset(0);
    m_bBordersPaddedInPass = 1;
    if (HalfSamplePlanesWanted(f)) {
      pass.halfPlaneFrame = f;
      pass.nextHalfTile.store(0, std::memory_order_relaxed);
      for (int32_t t = 0, n = HalfSampleTiles(); t < n; ++t) pass.tileDone[t].store(0, std::memory_order_relaxed);
      pass.doneTiles.Reset(0);
      pass.halfPlanes = 1;
      m_bHalfPlanesInPass = 1;
    }
  }
  return true;
}

// What the loop filter reads of the engine's picture state, as it is for this
// pass (the next picture prepares the engine's own while the filter may still
// run); the references of each slice follow once the slice has set them.
void H264VideoEncoder::CopyFilterView(FilterPass& pass) {
  const MbEngineState& from = m_Engine;
  MbEngineState& to = pass.engine;
  to.widthMbs = from.widthMbs;
  to.heightMbs = from.heightMbs;
  to.fieldIndex = from.fieldIndex;
  to.numSlices = from.numSlices;
  to.hasChroma = from.hasChroma;
  for (int c = 0; c < 3; ++c) to.planes[c] = from.planes[c];
  to.pitch = from.pitch;
  to.records = from.records;
  to.codingInfo = from.codingInfo;
  for (int l = 0; l < 2; ++l) {
    to.mvs[l] = from.mvs[l];
    to.refIdx[l] = from.refIdx[l];
  }
  to.sps = from.sps;
  to.pps = from.pps;
  to.sliceHeader = from.sliceHeader;
  to.refPicKind = from.refPicKind;
}

void H264VideoEncoder::CopySliceReferences(FilterPass& pass, int32_t n) {
  std::memcpy(pass.engine.sliceRefs[n % kMaxSliceNumbers], m_Engine.sliceRefs[n % kMaxSliceNumbers],
              sizeof(m_Engine.sliceRefs[0]));
}

// The macroblocks of slice k that the filter runs over (none when the slice
// has none or failed).
void H264VideoEncoder::SetDeblockRange(FilterPass& pass, int32_t k) {
  const H264EncoderThreadPrivateSlice& slice = m_pSlices[k];
  if (!m_Tasks[k].active || slice.m_MbCount <= 0 || m_Tasks[k].status != SWE_OK) {
    pass.ranges[k] = {0, 0, k, 0, 0, 0, {}};
    return;
  }
  const uint32_t first = pass.fieldBase + static_cast<uint32_t>(slice.m_FirstMb);
  const uint8_t unfiltered = slice.disable_deblocking_filter_idc == 1 ? 1 : 0;
  pass.ranges[k] = {first, first + static_cast<uint32_t>(slice.m_MbCount), k, 0, 0, unfiltered, {}};
  if (m_pSliceEngine == nullptr && slice.disable_deblocking_filter_idc != 1)
    pass.ranges[k].stored = StoreSliceDeblockParams(pass.engine, slice, &pass.ranges[k].params) == SWE_OK ? 1 : 0;
}

// One task per worker for the whole pass when no scene-change retry can
// discard the coding: each worker codes the next slice nobody has taken,
// again while one is left, and then takes rows of the loop filter, each
// once the slices it needs are coded (the filter follows the slices down the
// picture, see SlicesCodedFor). A worker whose processor another thread
// holds when its task starts (the host's reader takes one for 1-2 ms a
// picture) thus leaves its slice to the first worker that is done with
// one, instead of starting it that much later. The worker that finishes the
// last slice closes the pass (the last slice written, the failed slices);
// the coding thread then writes the NAL units. The picture needs no
// hand-over through the coding thread between its slices and its filter.
int32_t H264VideoEncoder::CodeSliceThenFilter(uint32_t worker, uint32_t slices, uint32_t passIndex) {
  const int32_t w = static_cast<int32_t>(worker), n = static_cast<int32_t>(slices);
  for (;;) {
    FilterPass& pass = m_FilterPasses[passIndex];
    // Under the last picture's tail the slice starts at once: the tail's
    // filter reads only its own copies of what the slice rewrites.
    if (w == m_LateWorker) std::this_thread::sleep_for(std::chrono::microseconds(m_LateWorkerMicroseconds));
    for (int32_t k; (k = pass.nextSlice.fetch_add(1, std::memory_order_relaxed)) < n;) {
      if (k != w) m_SlicesOfOtherWorkers.fetch_add(1, std::memory_order_relaxed);
      CodeTakenSlice(pass, k, n);
    }
    // The last picture's tail comes first: the coding thread returns only
    // once it is done (and then may set up its pass again for the next
    // picture, so each worker says when it has left it).
    if (pass.previous != nullptr) {
      FilterRows(*pass.previous, slices, -1);
      for (int32_t left = pass.workersOffTail.Value(); !pass.workersOffTail.AdvanceFrom(left, left + 1);
           left = pass.workersOffTail.Value()) {
      }
    }
    FilterRows(pass, slices, w);
    // The next picture's pass may have been given to this task meanwhile
    // (see StartSliceOnWorker); else the task ends.
    const int32_t handoff = m_Handoff[w].exchange(kHandoffClosed, std::memory_order_acq_rel);
    if (handoff < kHandoffGiven) return 0;
    m_Handoff[w].store(kHandoffOpen, std::memory_order_release);
    passIndex = static_cast<uint32_t>(handoff - kHandoffGiven);
  }
}

void H264VideoEncoder::CodeTakenSlice(FilterPass& pass, int32_t k, int32_t n) {
  CompressSlice(static_cast<uint32_t>(k), static_cast<uint32_t>(k));
  SetDeblockRange(pass, k);
  CopySliceReferences(pass, m_pSlices[k].m_SliceNum);
  CopyFilterRecords(pass, k);
  if (m_Tasks[k].status == SWE_OK) {
    // The count of coded slices from the first moves over every slice
    // coded; the last step, to all of them, is the closing worker's.
    pass.sliceCoded[k].store(1, std::memory_order_seq_cst);
    for (int32_t p = pass.codedSlices.Value(); p < n - 1 && pass.sliceCoded[p].load(std::memory_order_seq_cst);
         p = pass.codedSlices.Value())
      pass.codedSlices.AdvanceFrom(p, p + 1);
  }
  if (pass.slicesCoded.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
    CloseSlicePass(n);
    // Only the rows of the last slice written read its flag, and they wait
    // for the close.
    for (int32_t j = 0; j < n; ++j)
      if (m_Tasks[j].last) pass.ranges[j].last = 1;
    int32_t failed = INT32_MAX;
    for (int32_t j = 0; j < n && failed == INT32_MAX; ++j)
      if (m_Tasks[j].active && m_Tasks[j].status != SWE_OK) failed = j;
    if (failed != INT32_MAX) {
      // Nothing from the failed slice on is filtered: the rows that need it
      // and the tiles that wait for their borders are let go and stop.
      pass.failedSlice.store(failed, std::memory_order_seq_cst);
      if (pass.padRows) pass.paddedRows.Advance(m_HeightInMbs + 1);
      if (pass.halfPlanes) pass.doneTiles.Advance(HalfSampleTiles());
      pass.codedSlices.Advance(n + 1);
    } else {
      pass.codedSlices.Advance(n);
    }
    pass.passClosed.Advance(1);
  }
}

// The last picture's tail may go on under the next picture's slices when the
// tail is a progressive frame's one-task pass, the next picture is such a
// pass too (checked by the caller: an I frame, or a P or B frame that no
// scene-change retry can code again), the encoder's own engine codes and
// filters, and nothing waits for the reconstruction.
bool H264VideoEncoder::TailMayRunUnderNextPicture() const {
  return m_bTailOnWorkers && m_bTailChained && m_pSliceEngine == nullptr && m_pReconstructionHook == nullptr &&
         m_Params.coding_structure == 0 && !m_bSizeDrivenSlices && m_Params.num_slices == m_NumWorkers && m_NumWorkers > 1 && m_NumWorkers <= 64 &&
         DeblockPipelineFits() && m_FilterPasses[m_FilterPassIndex].padRows;
}

// What FinishPictureTail does after its join, done at once for such a tail:
// its rows extend the borders and fill the half-sample planes, which the
// next picture reads only once they are (WaitForReferenceRow); the filter no
// longer reads the slice entries.
void H264VideoEncoder::HandOverTail() {
  m_bTailOnWorkers = 0;
  m_bTailHandedOver = 1;
  for (SliceTaskEntry& entry : m_Tasks) entry.active = entry.last = 0;
  m_bBordersPaddedInPass = 0;
  if (m_bHalfPlanesInPass) {
    m_bHalfPlanesInPass = 0;
    CurrentFilterPass().halfPlaneFrame->m_halfPlanesReady = true;
  }
}

void H264VideoEncoder::JoinHandedOverTail() {
  if (!m_bTailHandedOver) return;
  m_bTailHandedOver = 0;
  WaitForWorkers();
}

// The copies of the records and coding values of both sets (see
// FilterPass), for every macroblock of the frame: false when there is no
// memory for them (the picture then takes the passes that need none).
bool H264VideoEncoder::ReserveFilterCopies() {
  const int32_t n = FrameMbCount();
  for (FilterPass& pass : m_FilterPasses) {
    if (pass.copiedMbs >= n && pass.records != nullptr && pass.codingInfo != nullptr) continue;
    AlignedFree(pass.records);
    AlignedFree(pass.codingInfo);
    pass.records = static_cast<MbRecord*>(AlignedAlloc(n * static_cast<int32_t>(sizeof(MbRecord))));
    pass.codingInfo = static_cast<MbCodingInfo*>(AlignedAlloc(n * static_cast<int32_t>(sizeof(MbCodingInfo))));
    pass.copiedMbs = pass.records != nullptr && pass.codingInfo != nullptr ? n : 0;
    if (pass.copiedMbs == 0) return false;
  }
  return true;
}

void H264VideoEncoder::FreeFilterCopies() {
  for (FilterPass& pass : m_FilterPasses) {
    AlignedFree(pass.records);
    AlignedFree(pass.codingInfo);
    pass.records = nullptr;
    pass.codingInfo = nullptr;
    pass.copiedMbs = 0;
  }
}

// Slice k's records and coding values, final once it is coded, into the
// pass's copies that its filter reads.
void H264VideoEncoder::CopyFilterRecords(FilterPass& pass, int32_t k) {
  const DeblockRange& d = pass.ranges[k];
  if (pass.engine.records == m_Engine.records || d.endMb <= d.firstMb) return;
  const size_t count = d.endMb - d.firstMb;
  std::memcpy(pass.engine.records + d.firstMb, m_Engine.records + d.firstMb, count * sizeof(MbRecord));
  std::memcpy(pass.engine.codingInfo + d.firstMb, m_Engine.codingInfo + d.firstMb, count * sizeof(MbCodingInfo));
}

// Once the slices are coded, the coding thread fills the tail's tiles that
// nobody has taken whose rows have their borders. Not while they code, and
// never a tile whose rows are still being filtered: at 8 slices on 8
// processors it took a tile before its rows were ready, slept on them, and
// held up the slices that waited for the tile (P pictures 0.83x as fast).
// The workers take the rest once their slices are coded.
void H264VideoEncoder::FillReadyTiles(FilterPass& tail) {
  if (!tail.halfPlanes) return;
  while (FillReadyTile(tail)) {
  }
}

void H264VideoEncoder::WaitForWholeTail(FilterPass& pass) {
  pass.paddedRows.WaitFor(m_HeightInMbs + 1);
  if (pass.halfPlanes) pass.doneTiles.WaitFor(HalfSampleTiles());
}

// The farthest a macroblock's prediction reads below its last row: the
// largest vector the search takes downwards (its limits, which bound every
// candidate and window, and so the predictors made of them too), under one
// sample of refinement and the interpolation's three taps. Row y waits for
// the reference rows down to that one with their borders (all of them, and
// the rows below the picture, once it lies below the last row), and for the
// tiles down to it.
void H264VideoEncoder::SetReferenceWaits() {
  const int32_t height = m_HeightInMbs;
  const int32_t reach = m_Engine.largestSearchDown + 1 + 3;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t lowest = 16 * y + 15 + reach;
    m_ReferenceRowsNeeded[y] = lowest >= 16 * height ? height + 1 : lowest / 16 + 1;
    m_ReferenceTilesNeeded[y] = HalfSampleTilesThrough(lowest);
  }
}

void H264VideoEncoder::WaitForReferenceRowOf(void* encoder, int32_t mbY) {
  static_cast<H264VideoEncoder*>(encoder)->WaitForReferenceRow(mbY);
}

void H264VideoEncoder::WaitForReferenceRow(int32_t mbY) {
  FilterPass& tail = *m_pReferenceTail;
  const int32_t rows = m_ReferenceRowsNeeded[mbY];
  const int32_t tiles = tail.halfPlanes ? m_ReferenceTilesNeeded[mbY] : 0;
  // The tail's workers have left it for their slices: the rows those rows
  // and tiles wait for, where nobody has taken them yet, are filtered here.
  const int32_t tileRows = tiles > 0 ? RowsPaddedForTile(tiles - 1) : 0;
  TakeTailRowsFor(tail, tileRows > rows ? tileRows : rows);
  tail.paddedRows.WaitFor(rows);
  for (int32_t t = tail.nextHalfTile.load(std::memory_order_relaxed); tail.doneTiles.Value() < tiles;) {
    if (t >= tiles) {
      tail.doneTiles.WaitFor(tiles);  // the rest is taken
      break;
    }
    if (tail.nextHalfTile.compare_exchange_weak(t, t + 1, std::memory_order_relaxed)) {
      FillHalfSampleTile(tail, t);
      t = tail.nextHalfTile.load(std::memory_order_relaxed);
    }
  }
  if (tail.paddedRows.Value() < rows || (tiles > 0 && tail.doneTiles.Value() < tiles))
    m_RowsPastTheirReference.fetch_add(1, std::memory_order_relaxed);
}

// The rows of the tail nobody has taken up to the one whose filter gives
// the last of `padded` rows its borders (row r's gives row r - 1 theirs, the
// last row's the last row and the rows below).
void H264VideoEncoder::TakeTailRowsFor(FilterPass& tail, int32_t padded) {
  const int32_t through = padded < m_HeightInMbs ? padded : m_HeightInMbs - 1;
  for (int32_t r; (r = TakeGivenBackRow(tail, through)) >= 0;) {
    int32_t range = 0;
    if (!FilterRow(tail, r, kDeblockRun, range)) return;
  }
  int32_t range = 0;
  for (int32_t r = tail.nextRow.load(std::memory_order_relaxed);
       r <= through && tail.paddedRows.Value() < padded; r = tail.nextRow.load(std::memory_order_relaxed))
    if (tail.nextRow.compare_exchange_weak(r, r + 1, std::memory_order_relaxed) && !FilterRow(tail, r, kDeblockRun, range))
      return;
}

// A worker in the tail leaves it as soon as its next slice is given: the
// slice waits only for the reference rows and tiles its rows read.
bool H264VideoEncoder::NextSliceMayStart(int32_t worker) const {
  return m_Handoff[worker].load(std::memory_order_acquire) >= kHandoffGiven;
}

// Under a tail, worker k may still be filtering it: its task then takes
// its next slice from the given pass, unless it has ended (then the worker
// gets a new task).
void H264VideoEncoder::StartSliceOnWorker(int32_t k, int32_t slices, uint32_t passIndex) {
  if (m_bTailHandedOver) {
    int32_t open = kHandoffOpen;
    if (m_Handoff[k].compare_exchange_strong(open, kHandoffGiven + static_cast<int32_t>(passIndex),
                                             std::memory_order_acq_rel))
      return;
    m_pWorkers[k].Wait();  // its task has ended or is ending
  }
  m_Handoff[k].store(kHandoffOpen, std::memory_order_relaxed);
  DispatchToWorker(k, NewObject<SliceThenFilterTask>(this, &H264VideoEncoder::CodeSliceThenFilter,
                                                     static_cast<unsigned int>(k), static_cast<unsigned int>(slices),
                                                     static_cast<unsigned int>(passIndex)));
}

// The whole tail, borders and tiles included, and every worker out of it:
// its frame is free (and may be recycled) only then, and its set may be set
// up for the next picture. Nobody is left to take its rows: each worker
// takes those left once its slice is coded.
void H264VideoEncoder::WaitForPreviousTail(FilterPass& pass) {
  if (pass.previous != nullptr) {
    FillReadyTiles(*pass.previous);
    WaitForWholeTail(*pass.previous);
    pass.workersOffTail.WaitFor(pass.rangeCount);
  }
  m_bTailHandedOver = 0;
}

// While the slices are still coding, row r is filtered once every slice that
// holds a macroblock of rows r and r + 1 is coded: the filter of row r
// changes samples of rows r - 1 and r, which only macroblocks of those rows
// and of row r + 1 in the same slices predict from (a slice predicts
// nothing from another). Rows that reach the picture's last slice with
// macroblocks wait for the pass to be closed, which settles which slice is
// the last one written. False when a slice that the row needs has failed.
bool H264VideoEncoder::SlicesCodedFor(FilterPass& pass, int32_t r, int32_t* lastSlice) {
  pass.codedSlices.WaitFor(CodedSlicesNeeded(pass, r, lastSlice));
  return *lastSlice < pass.failedSlice.load(std::memory_order_seq_cst);
}

int32_t H264VideoEncoder::CodedSlicesNeeded(const FilterPass& pass, int32_t r, int32_t* lastSlice) const {
  const int32_t row = r + 2 < m_HeightInMbs ? r + 2 : m_HeightInMbs;
  const int32_t need = pass.mbInfo[pass.fieldBase + static_cast<uint32_t>(row * m_WidthInMbs - 1)].sliceNum;
  *lastSlice = need;
  return need >= pass.lastMbSlice ? pass.rangeCount : need + 1;
}

// Whether the next row nobody has taken may be filtered at once (or none is
// left).
bool H264VideoEncoder::NextRowReady(const FilterPass& pass) const {
  const int32_t r = pass.nextRow.load(std::memory_order_relaxed);
  if (r >= m_HeightInMbs || !pass.followsSlices) return true;
  int32_t lastSlice = 0;
  return pass.codedSlices.Value() >= CodedSlicesNeeded(pass, r, &lastSlice);
}

// More slices than macroblocks (a 16x16 picture in 3 slices) leave slices
// without macroblocks: those are not written, and the last slice written
// ends the picture.
void H264VideoEncoder::CloseSlicePass(int32_t numSlices) {
  m_Tasks[numSlices - 1].last = 1;
  for (int32_t k = numSlices - 1; k > 0 && m_pSlices[k].m_MbCount == 0 && m_Tasks[k].status == SWE_OK; --k) {
    m_Tasks[k].active = m_Tasks[k].last = 0;
    m_Tasks[k - 1].last = 1;
  }
}

bool H264VideoEncoder::SlicePassFailed(int32_t sliceCount) const {
  for (int32_t k = 0; k < sliceCount; ++k)
    if (m_Tasks[k].active && m_Tasks[k].status != SWE_OK) return true;
  return false;
}

int32_t H264VideoEncoder::DeblockRows(uint32_t passIndex, uint32_t workers) {
  FilterRows(m_FilterPasses[passIndex], workers, -1);
  return 0;
}

void H264VideoEncoder::FilterRows(FilterPass& pass, uint32_t workers, int32_t worker) {
  if (!pass.filters) return;
  const int32_t width = m_WidthInMbs;
  const int32_t run = workers > 1 ? kDeblockRun : width;
  int32_t range = 0;  // slices are in address order, and so are this worker's runs
  for (;;) {
    // The rows nobody has taken yet are left to the next picture's rows
    // that wait for them and to the workers whose slices are coded.
    if (worker >= 0 && NextSliceMayStart(worker)) return;
    // While the next row waits for slices still coding, tiles whose rows
    // have their borders come first: else they would all wait for the last
    // row to be taken, and the next picture's last slice for them.
    if (pass.halfPlanes && !NextRowReady(pass) && FillReadyTile(pass)) continue;
    // A row whose slices are still coding is waited for before it is
    // taken: a worker asleep inside it would hold up the row below, whose
    // worker would sleep behind it in turn, so that once the slices were
    // coded the rows came at the pace of the wake-ups and their workers
    // reached the next picture's slices late. Waiting here, the rows go to
    // whichever workers run first once the slices are coded.
    if (!NextRowReady(pass)) {
      const int32_t next = pass.nextRow.load(std::memory_order_relaxed);
      int32_t lastSlice = 0;
      if (next < m_HeightInMbs) pass.codedSlices.WaitFor(CodedSlicesNeeded(pass, next, &lastSlice));
      continue;
    }
    // A row given back holds up every row below it: it comes first.
    const int32_t back = TakeGivenBackRow(pass, m_HeightInMbs - 1);
    if (back >= 0) {
      int32_t from = 0;  // a row above those this worker took
      if (!FilterRow(pass, back, run, from, worker)) return;
      continue;
    }
    const int32_t r = pass.nextRow.fetch_add(1, std::memory_order_relaxed);
    if (r >= m_HeightInMbs) break;
    if (!FilterRow(pass, r, run, range, worker)) return;
  }
  if (pass.halfPlanes) FillHalfSampleTiles(pass, worker);
}

// The top row given back, up to row `through`: rows given back lie above
// every row nobody has taken yet, and each holds up the rows below it, so
// whoever takes rows takes these first.
int32_t H264VideoEncoder::TakeGivenBackRow(FilterPass& pass, int32_t through) {
  if (pass.rowsGivenBack.load(std::memory_order_acquire) == 0) return -1;
  const int32_t taken = pass.nextRow.load(std::memory_order_relaxed);
  const int32_t end = through < taken ? through + 1 : (taken < m_HeightInMbs ? taken : m_HeightInMbs);
  for (int32_t r = 0; r < end; ++r) {
    if (pass.rowGivenBack[r].load(std::memory_order_relaxed) &&
        pass.rowGivenBack[r].exchange(0, std::memory_order_acq_rel)) {
      pass.rowsGivenBack.fetch_sub(1, std::memory_order_relaxed);
      return r;
    }
  }
  return -1;
}

// The workers asleep in the tail's rows behind a row whose worker has lost
// its processor (the host's reader wakes at each picture's start and takes
// one for a millisecond or more): their next slices are given, so they give
// their rows back and go (see FilterRow); so do those waiting for the rows
// of a tile they have not taken yet (see FillHalfSampleTiles).
void H264VideoEncoder::RouseTailRowWaits(FilterPass& tail) {
  const int32_t taken = tail.nextRow.load(std::memory_order_relaxed);
  for (int32_t r = 1; r < taken && r < m_HeightInMbs; ++r)
    if (tail.rowProgress[r].Value() < m_WidthInMbs) tail.rowProgress[r - 1].Rouse();
  if (tail.halfPlanes && tail.paddedRows.Value() <= m_HeightInMbs) tail.paddedRows.Rouse();
}

// Row r of the pass in runs of `run` macroblocks from where it was left,
// and the borders it makes final; `range` is the first slice of the row
// (kept from row to row by a worker that takes them in order). False when a
// slice the row needs has failed, or when worker `worker` (>= 0) gave the
// row back: its next slice may start, and the row above stood still for a
// whole look, so its worker has lost its processor. Left to wait there, the
// worker would start its slice only once that worker ran again, and the
// workers of the rows below in turn (some 100 slices in 60 pictures at 8
// slices on 8 processors started half a millisecond late or more that way).
bool H264VideoEncoder::FilterRow(FilterPass& pass, int32_t r, int32_t run, int32_t& range, int32_t worker) {
  if (m_TailRowDelayMicroseconds > 0 && pass.followsSlices && pass.passClosed.Value() > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(m_TailRowDelayMicroseconds));
  const int32_t width = m_WidthInMbs;
  // The ranges of the slices up to `last` are known.
  int32_t last = pass.rangeCount - 1;
  if (pass.followsSlices && !SlicesCodedFor(pass, r, &last)) return false;
  const uint32_t rowStart = pass.fieldBase + static_cast<uint32_t>(r * width);
  for (int32_t x0 = pass.rowProgress[r].Value(); x0 < width; x0 += run) {
    const int32_t x1 = x0 + run < width ? x0 + run : width;
    // The row above is usually just a run ahead: the wait looks first.
    const int32_t above = x1 + 1 < width ? x1 + 1 : width;
    if (r > 0 && worker < 0) pass.rowProgress[r - 1].WaitFor(above);
    if (r > 0 && worker >= 0 &&
        !pass.rowProgress[r - 1].WaitForUnless(above, [&] { return NextSliceMayStart(worker); })) {
      GiveBackRow(pass, r);
      return false;
    }
    const uint32_t first = rowStart + static_cast<uint32_t>(x0), end = rowStart + static_cast<uint32_t>(x1);
    while (range < last && pass.ranges[range].endMb <= first) ++range;
    for (int32_t i = range; i <= last && pass.ranges[i].firstMb < end; ++i) {
      const DeblockRange& d = pass.ranges[i];
      if (d.endMb <= d.firstMb) continue;  // a slice without macroblocks
      const uint32_t a = first > d.firstMb ? first : d.firstMb, b = end < d.endMb ? end : d.endMb;
      if (b <= a) continue;
      if (m_pSliceEngine == nullptr && d.stored)
        SWE::DeblockSliceWith(pass.engine, d.params, a, b - a);
      else if (m_pSliceEngine == nullptr && !d.unfiltered)
        SWE::DeblockSlice(pass.engine, m_pSlices[d.sliceIndex], a, b - a);
      else if (m_pSliceEngine != nullptr)
        DeblockSlice(&m_pSlices[d.sliceIndex], a, b - a, d.last != 0);
    }
    pass.rowProgress[r].Advance(x1);
    if (m_bHoldTailRows && worker >= 0 && 2 * x0 < width && 2 * x1 >= width && x1 < width && pass.followsSlices &&
        pass.codedSlices.Value() >= pass.rangeCount && HoldRowUntilNextSlice(worker)) {
      GiveBackRow(pass, r);
      return false;
    }
  }
  if (pass.padRows) PadFinishedRows(pass, r);
  return true;
}

void H264VideoEncoder::GiveBackRow(FilterPass& pass, int32_t r) {
  pass.rowGivenBack[r].store(1, std::memory_order_release);
  pass.rowsGivenBack.fetch_add(1, std::memory_order_acq_rel);
  m_RowsGivenBack.fetch_add(1, std::memory_order_relaxed);
}

bool H264VideoEncoder::HoldRowUntilNextSlice(int32_t worker) {
  m_RowsHeld.fetch_add(1, std::memory_order_seq_cst);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!NextSliceMayStart(worker) && !m_bHeldRowsLetGo.load(std::memory_order_seq_cst) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  return NextSliceMayStart(worker);
}

void H264VideoEncoder::WaitForAHeldRow(int32_t heldBefore) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (m_RowsHeld.load(std::memory_order_seq_cst) == heldBefore && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Once row r is filtered, nothing changes the samples of row r - 1 any more
// (the filter of row r + 1 reaches into row r only), and after the last row
// the last row is final too.
void H264VideoEncoder::PadFinishedRows(FilterPass& pass, int32_t r) {
  const int32_t width = m_WidthInMbs;
  const int32_t height = m_HeightInMbs;
  auto sides = [&](int32_t row) {
    ExpandPlaneSides(kLumaBorder, pass.padPlanes[0], 16 * width, pass.padPitch, 16 * row, 16 * row + 16);
    for (int p = 1; p < 3; ++p)
      ExpandPlaneSides(kChromaBorder, pass.padPlanes[p], 8 * width, pass.padPitch, 8 * row, 8 * row + 8);
  };
  auto top = [&] {
    ExpandPlaneTop(kLumaBorder, pass.padPlanes[0], 16 * width, pass.padPitch);
    for (int p = 1; p < 3; ++p) ExpandPlaneTop(kChromaBorder, pass.padPlanes[p], 8 * width, pass.padPitch);
  };
  if (r > 0) {
    sides(r - 1);
    if (r == 1) top();
    MarkRowPadded(pass, r - 1);
  }
  if (r == height - 1) {
    sides(r);
    if (r == 0) top();
    MarkRowPadded(pass, r);
    ExpandPlaneBottom(kLumaBorder, pass.padPlanes[0], 16 * width, 16 * height, pass.padPitch);
    for (int p = 1; p < 3; ++p)
      ExpandPlaneBottom(kChromaBorder, pass.padPlanes[p], 8 * width, 8 * height, pass.padPitch);
    MarkRowPadded(pass, height);
  }
}

// Rows get their borders out of order (each by the worker of the row below);
// the count of rows with borders from the top moves over every row marked.
void H264VideoEncoder::MarkRowPadded(FilterPass& pass, int32_t row) {
  pass.rowPadded[row].store(1, std::memory_order_seq_cst);
  for (int32_t done = pass.paddedRows.Value();
       done <= m_HeightInMbs && pass.rowPadded[done].load(std::memory_order_seq_cst); done = pass.paddedRows.Value()) {
    // Whoever marked the next row may be moving the count too: one of us does.
    pass.paddedRows.AdvanceFrom(done, done + 1);
  }
}

// The workers may still filter the last picture, extend its borders and
// build its half-sample planes after GetFrame returned: they read the
// picture's slice records and macroblock states, which the next picture
// rewrites, and the next picture predicts from the result. The caller's work
// between pictures (its output, its next input) overlaps that tail; anything
// that uses those states or the picture comes here first.
void H264VideoEncoder::FinishPictureTail() {
  JoinHandedOverTail();
  if (!m_bTailOnWorkers) return;
  m_bTailOnWorkers = 0;
  WaitForWorkers();
  for (SliceTaskEntry& entry : m_Tasks) entry.active = entry.last = 0;
  PadReferenceBorders();
  PrepareHalfSamplePlanes();
}

void H264VideoEncoder::DispatchToWorker(int32_t worker, Parallel::iTaskBase* task) {
  m_pWorkers[worker].Dispatch(task);
}

void H264VideoEncoder::WaitForWorkers() {
  const bool holds = m_bHoldTailRows || m_bHoldBeforeTiles;
  if (holds) m_bHeldRowsLetGo.store(1, std::memory_order_seq_cst);
  for (int32_t w = 0; w < m_NumWorkers; ++w) m_pWorkers[w].Wait();
  if (holds) m_bHeldRowsLetGo.store(0, std::memory_order_seq_cst);
}

void H264VideoEncoder::RunSliceTask(int32_t k, int32_t sliceNumber, int32_t sliceType, int8_t qpDelta) {
  SliceTaskEntry& entry = m_Tasks[k];
  entry.active = 1;
  entry.last = 0;
  entry.encoder = this;
  entry.sliceIndex = k;
  entry.sliceNumber = sliceNumber;
  entry.status = SWE_OK;
  H264EncoderThreadPrivateSlice& slice = m_pSlices[k];
  slice.m_SliceQpDelta = qpDelta;
  slice.m_SliceNum = sliceNumber;
  slice.m_SliceType = sliceType;
}

int32_t H264VideoEncoder::CompressSlice(uint32_t sliceIndex, uint32_t sliceNumber) {
  H264EncoderThreadPrivateSlice* slice = &m_pSlices[sliceIndex];
  // A P or B slice without any reference cannot arise (every such picture
  // follows a marked reference); its lists then stay empty.
  InitRefPicLists(slice, &m_pCurrentFrame->m_pSliceRefLists[sliceNumber], m_SliceHeader);
  const int32_t l0 = slice->m_NumRefsInL0List > 0 ? slice->m_NumRefsInL0List : 1;
  const int32_t l1 = slice->m_NumRefsInL1List > 0 ? slice->m_NumRefsInL1List : 1;
  slice->m_NumRefIdxActive[0] = l0;
  slice->m_NumRefIdxActive[1] = l1;
  slice->m_NumRefIdxOverride =
      (l0 != m_PicParams.num_ref_idx_l0_default_active || l1 != m_PicParams.num_ref_idx_l1_default_active) ? 1 : 0;
  Status status;
  if (m_bMbaff)
    status = EncodeSliceMBsMbaff(slice);
  else
    status = EncodeSliceMBs(slice, static_cast<int32_t>(sliceNumber) == m_FieldIndex * m_Params.num_slices);
  if (m_PicParams.entropy_coding_mode_flag == 0) slice->m_pBitstream->WriteTrailingBits();
  m_Tasks[sliceIndex].status = status;
  return status;
}

bool H264VideoEncoder::SceneChangeRetryPossible(int32_t pictureType) const {
  if (!AvbrActive()) return false;
  return pictureType == kTypeP || (pictureType == 2 && m_Params.num_b_frames != 0);
}

Status H264VideoEncoder::SaveRetrySource(const H264EncoderFrame* frame) {
  // The whole plane block, margins included: the retry must see exactly the
  // picture the first attempt started from.
  const uint32_t bytes = frame->m_allocatedSize + 128;
  if (m_pRetrySource == nullptr || m_RetrySourceBytes < bytes) {
    AlignedFree(m_pRetrySource);
    m_RetrySourceBytes = 0;
    m_pRetrySource = static_cast<uint8_t*>(AlignedAlloc(static_cast<int32_t>(bytes)));
    if (m_pRetrySource == nullptr) return SWE_NO_MEMORY;
    m_RetrySourceBytes = bytes;
  }
  std::memcpy(m_pRetrySource, frame->m_pAllocated, bytes);
  return SWE_OK;
}

void H264VideoEncoder::RestoreRetrySource(H264EncoderFrame* frame) const {
  std::memcpy(frame->m_pAllocated, m_pRetrySource, frame->m_allocatedSize + 128);
}

bool H264VideoEncoder::CheckSceneChange(int32_t& sliceType, int8_t& sliceQpDelta) {
  if (!SceneChangeRetryPossible(m_PicType)) return false;
  uint32_t intra = 0;
  uint32_t total = 0;
  for (int32_t k = 0; k < m_Params.num_slices; ++k) {
    intra += static_cast<uint32_t>(m_pSlices[k].m_IntraMbCount);
    total += static_cast<uint32_t>(m_pSlices[k].m_MbCount);
  }
  if (total == 0 || intra * 100 / total < 65) return false;
  if (m_Params.num_b_frames == 0) {
    // Without B pictures the cut becomes an I picture.
    m_PicType = kTypeI;
    m_pCurrentFrame->m_ePictureType = kTypeI;
    sliceType = kSliceI;
  }
  const int32_t pinit = m_PicParams.pic_init_qp;
  {
    MutexGuard guard(&m_AvbrMutex);
    if (m_Avbr.PictureQp(kTypeI) < pinit) {
      m_Avbr.m_nQpI = static_cast<uint8_t>(pinit);
      m_Avbr.m_nQpP = static_cast<uint8_t>(pinit + 1);
      m_Avbr.m_nQpB = static_cast<uint8_t>(pinit + 2);
    }
    sliceQpDelta = static_cast<int8_t>(m_Avbr.PictureQp(kTypeI) - pinit);
  }
  const int32_t n = m_WidthInMbs * m_HeightInMbs;
  const int32_t base = n * m_FieldIndex;
  SetMbStateQps(base, base + n, static_cast<uint8_t>(pinit + sliceQpDelta));
  for (int32_t k = 0; k < m_Params.num_slices; ++k) m_pSlices[k].m_pBitstream->RewindToNalStart();
  return true;
}

Status H264VideoEncoder::EncodeFrame(int32_t pictureType, int32_t& refKind, H264PictureDescriptor* out) {
  H264EncoderFrame* frame = m_pCurrentFrame;
  m_pReconFrame = frame;
  frame->m_halfPlanesReady = false;  // its samples are about to change
  m_FieldIndex = 0;
  m_bMbaff = frame->m_picStructCoded == PICSTRUCT_MBAFF ? 1 : 0;
  const bool fieldPair = frame->m_picStructCoded < PICSTRUCT_FRAME;
  const int32_t passes = fieldPair ? 2 : 1;
  const int32_t numSlices = m_Params.num_slices;
  const int32_t W = m_NumWorkers;
  MediaData* output = out->output;
  uint8_t* destination = out->plane[0];
  const uint32_t capacity =
      output == nullptr ? 0
                        : output->GetBufferSize() - static_cast<uint32_t>(output->GetDataPointer() -
                                                                          output->GetBufferPointer());
  uint32_t written = static_cast<uint32_t>(out->size);
  uint32_t sliceBytes = 0;  // parameter sets alone do not make a picture
  // The encoder's own engine codes I frames only; anything else is refused
  // before a byte of the picture is written.
  if (m_pSliceEngine == nullptr) {
    const Status support = IntraSliceEngine::Supports(*this, pictureType, frame->m_picStructCoded);
    if (support != SWE_OK) return support;
  }

  for (; m_FieldIndex < passes; ++m_FieldIndex) {
    bool firstNal = true;
    const uint32_t passSliceBytes = sliceBytes;
    if (refKind == 2) {
      if (m_FieldIndex == 1) {
        refKind = 1;  // the second field of an IDR frame is an ordinary reference field
      } else {
        SetSequenceParameters();
        SetPictureParameters();
        m_SliceHeader.idr_pic_id ^= 1;
      }
    }
    m_RefKind = refKind;
    for (int32_t i = 0; i < m_NumSliceBitstreams; ++i) SliceBitstream(i).ClearStream();
    m_PicType = pictureType;
    const int32_t pinit = m_PicParams.pic_init_qp;
    int32_t qp = m_Params.qp;
    if (pictureType == kTypeI && !m_Params.i_qp_from_p) qp = m_Params.qp_i;
    if (pictureType == 2 && !m_Params.b_qp_from_p) qp = m_Params.qp_b;
    m_pSlices[0].m_SliceQpDelta = static_cast<int8_t>(qp - pinit);
    SetSliceHeaderParameters(frame);
    int32_t s = pictureType == kTypeP ? kSliceP : pictureType == kTypeI ? (m_FieldIndex == 0 ? kSliceI : kSliceP)
                                                                        : kSliceB;
    if (s == kSliceI) {
      Status status = WriteSequenceHeaders(m_pSlices[0].m_pBitstream, output, destination, capacity, &written,
                                           &firstNal);
      if (status != SWE_OK) return status;
    }
    if (m_pConstRateControl != nullptr) {
      // The controller's time base restarts with every IDR picture, where
      // its picture number is 0.
      if (m_PicsSinceIdr == 0) m_RcStreamBits = 0;
      // Without a frame rate no time passes and there is no budget.
      const double rate = m_Params.stream_frame_rate;
      const double start = rate > 0 ? m_PicsSinceIdr / rate : 0.0;
      const double end = rate > 0 ? (m_PicsSinceIdr + 1) / rate : 0.0;
      const uint32_t qp = m_pConstRateControl->StartFrame(frame->m_pY, frame->m_pU, frame->m_pV,
                                                          static_cast<uint32_t>(m_PicsSinceIdr),
                                                          static_cast<uint8_t>(pictureType),
                                                          m_RcStreamBits + m_pSlices[0].m_pBitstream->bitCount, 0,
                                                          start, end);
      m_pSlices[0].m_SliceQpDelta = static_cast<int8_t>(static_cast<int32_t>(qp <= 51 ? qp : 51) - pinit);
    } else if (AvbrActive()) {
      MutexGuard guard(&m_AvbrMutex);
      m_pSlices[0].m_SliceQpDelta = static_cast<int8_t>(m_Avbr.PictureQp(pictureType) - pinit);
    } else if (m_Params.rate_control_mode == 0 && m_Params.qp != pinit) {
      m_pSlices[0].m_SliceQpDelta = static_cast<int8_t>(m_Params.qp - pinit);
    }
    Status status = PrepareSlices(&m_SliceHeader, &m_SeqParams, &m_PicParams, refKind, pictureType);
    if (status != SWE_OK) return status;
    int8_t q = m_pSlices[0].m_SliceQpDelta;
    UpdateRefPicNums();
    if (m_pSliceEngine == nullptr && (status = m_IntraEngine.PreparePicture(*this)) != SWE_OK) return status;
    m_Engine.waitForReferenceRow = nullptr;  // set below for slices under the reference's tail
    // The row pipeline's filter keeps its own table of each pass's slices.
    for (FilterPass& pass : m_FilterPasses)
      if (m_pSliceEngine == nullptr && (status = ReserveSliceDeblockParams(pass.engine, kMaxSliceNumbers)) != SWE_OK)
        return status;

    const int32_t sliceCount = m_FieldIndex == 1 ? 1 : numSlices;
    // Non-reference pictures are filtered only for the tests, which compare
    // every picture with a decoder's output.
    const bool deblock = refKind != 0 || m_Engine.deblockNonReference;
    const uint32_t fieldBase = static_cast<uint32_t>(m_WidthInMbs * m_HeightInMbs * m_FieldIndex);
    bool chained = false;
    const int32_t heldBefore = m_RowsHeld.load(std::memory_order_seq_cst);
    if (m_FieldIndex == 1) {
      JoinHandedOverTail();
      RunSliceTask(0, numSlices, s, q);
      m_Tasks[0].last = 1;
      CompressSlice(0, static_cast<uint32_t>(numSlices));
    } else if (m_bSizeDrivenSlices) {
      JoinHandedOverTail();
      const int32_t lastMb = m_WidthInMbs * m_HeightInMbs - 1;
      int32_t m = 0;
      frame->m_SliceMapKey = {};  // renumbered here as the slices end
      for (int32_t i = 0; i < numSlices; ++i) {
        for (int32_t a = m; a <= lastMb; ++a) frame->m_pMBInfo[a].sliceNum = static_cast<int16_t>(i);
        RunSliceTask(i, i, s, q);
        CompressSlice(static_cast<uint32_t>(i), static_cast<uint32_t>(i));
        if (m_pSlices[i].m_EndMb >= lastMb || m_pSlices[i].m_MbCount == 0) {
          m_Tasks[i].last = 1;
          if (m_pSlices[i].m_MbCount == 0) m_Tasks[i].active = 0;  // a slice without macroblocks is not written
          break;
        }
        m = m_pSlices[i].m_EndMb + 1;
      }
    } else {
      // A retry codes the picture again from its source, which the first
      // attempt overwrites with its reconstruction.
      bool retryAllowed = SceneChangeRetryPossible(pictureType) && SaveRetrySource(frame) == SWE_OK;
      // A picture nobody filters takes the one-task pass as well (its pass
      // filters nothing): to start under a tail handed over to it, and for
      // its workers to take its slices in turn (see CodeSliceThenFilter).
      chained = !retryAllowed && numSlices == W && W > 1 && DeblockPipelineFits() &&
                (m_pSliceEngine != nullptr || ReserveFilterCopies());
      if (!chained) JoinHandedOverTail();
      if (chained) {
        PrepareDeblockPipeline(numSlices, fieldBase);
        FilterPass& pass = CurrentFilterPass();
        if (m_pSliceEngine == nullptr) {  // (another engine filters with its own state)
          pass.engine.records = pass.records;
          pass.engine.codingInfo = pass.codingInfo;
        }
        pass.workersOffTail.Reset(0);
        pass.filters = deblock ? 1 : 0;
        pass.slicesCoded.store(0, std::memory_order_relaxed);
        pass.nextSlice.store(0, std::memory_order_relaxed);
        pass.passClosed.Reset(0);
        pass.followsSlices = 1;
        pass.codedSlices.Reset(0);
        for (int32_t k = 0; k < numSlices; ++k) pass.sliceCoded[k].store(0, std::memory_order_relaxed);
        const int32_t lastMb = m_WidthInMbs * m_HeightInMbs - 1;
        pass.lastMbSlice = frame->m_pMBInfo[fieldBase + static_cast<uint32_t>(lastMb)].sliceNum;
        // The slices start under the last picture's tail, P and B slices row
        // by row behind the reference's (see SetReferenceWaits).
        if (m_bTailHandedOver) {
          pass.previous = &m_FilterPasses[m_FilterPassIndex ^ 1];
          ++m_PicturesUnderTail;
          if (s != kSliceI) {
            m_pReferenceTail = pass.previous;
            SetReferenceWaits();
            m_Engine.waitForReferenceRow = &H264VideoEncoder::WaitForReferenceRowOf;
            m_Engine.referenceRowContext = this;
          }
        }
        for (int32_t k = 0; k < numSlices; ++k) RunSliceTask(k, k, s, q);
        for (int32_t w = 0; w < numSlices; ++w) StartSliceOnWorker(w, numSlices, m_FilterPassIndex);
        if (pass.previous != nullptr) RouseTailRowWaits(*pass.previous);
        pass.passClosed.WaitFor(1);
      }
      for (; !chained;) {
        for (int32_t k = 0; k < numSlices; ++k) {
          if (k > 0 && k % W == 0) WaitForWorkers();
          RunSliceTask(k, k, s, q);
          DispatchToWorker(k % W, NewObject<SliceTask>(this, &H264VideoEncoder::CompressSlice,
                                                       static_cast<unsigned int>(k), static_cast<unsigned int>(k)));
        }
        WaitForWorkers();
        if (retryAllowed && CheckSceneChange(s, q)) {
          retryAllowed = false;
          RestoreRetrySource(frame);
          continue;
        }
        break;
      }
      if (!chained) CloseSlicePass(numSlices);
    }

    // A slice the engine could not code fails the picture: nothing of it is
    // written, filtered or marked.
    for (int32_t k = 0; k < sliceCount; ++k) {
      if (m_Tasks[k].active && m_Tasks[k].status != SWE_OK) {
        const Status failed = m_Tasks[k].status;
        if (chained) WaitForWorkers();
        for (SliceTaskEntry& entry : m_Tasks) entry.active = entry.last = 0;
        if (fieldPair) m_HeightInMbs *= 2;  // halved for the pair by PrepareSlices
        return failed;
      }
    }

    // NAL units on this thread while the workers deblock: all of them in the
    // row pipeline; else (MBAFF frames) a task per slice, and filtering
    // across slice edges needs the earlier slice filtered first, so then
    // each slice's filter waits for the one before it.
    const bool acrossSlices = m_Params.disable_deblocking_filter_idc == 0;
    const int32_t nalRefIdc = refKind == 2 ? 3 : refKind == 0 ? 0 : (pictureType == kTypeI ? 3 : pictureType == kTypeP ? 2 : 1);
    const int32_t nalType = refKind == 2 ? 5 : 1;
    Status writeStatus = SWE_OK;
    if (!chained) m_bBordersPaddedInPass = m_bHalfPlanesInPass = 0;
    const bool pipelined = chained || (deblock && StartDeblockPipeline(sliceCount, fieldBase));
    for (int32_t k = 0; k < sliceCount; ++k) {
      if (!pipelined && k > 0 && (k % W == 0 || acrossSlices)) WaitForWorkers();
      SliceTaskEntry& entry = m_Tasks[k];
      H264EncoderThreadPrivateSlice& slice = m_pSlices[k];
      if (deblock && entry.active && !pipelined)
        DispatchToWorker(k % W, NewObject<DeblockTask>(this, &H264VideoEncoder::DeblockSlice, &slice,
                                                       fieldBase + static_cast<uint32_t>(slice.m_FirstMb),
                                                       static_cast<uint32_t>(slice.m_MbCount), entry.last != 0));
      if (entry.active) {
        const int32_t n = WriteNalUnit(&firstNal, slice.m_pBitstream, output, destination + written,
                                       capacity > written ? capacity - written : 0, nalRefIdc, nalType,
                                       m_Params.nal_prefix_mode, &m_Rtp, entry.last != 0);
        if (n > 0) {
          written += static_cast<uint32_t>(n);
          sliceBytes += static_cast<uint32_t>(n);
        } else if (n < 0 && writeStatus == SWE_OK) {
          writeStatus = n;
        }
      }
    }
    // A progressive reference frame filtered in the row pipeline leaves its
    // filter, borders and half-sample planes to the workers when it returns
    // (see FinishPictureTail); everything else waits for them here.
    const bool tailLeft = pipelined && refKind != 0 && !fieldPair && !m_bMbaff && writeStatus == SWE_OK &&
                          sliceBytes > passSliceBytes;
    if ((deblock || chained) && !tailLeft) WaitForWorkers();
    // A slice that did not fit its bitstream or the output would leave a
    // hole in the picture: the picture fails instead of going out broken.
    if (writeStatus != SWE_OK) {
      for (SliceTaskEntry& entry : m_Tasks) entry.active = entry.last = 0;
      if (fieldPair) m_HeightInMbs *= 2;  // halved for the pair by PrepareSlices
      return writeStatus;
    }
    out->size = static_cast<int32_t>(written);

    uint64_t passBits = 0;
    for (int32_t k = 0; k < sliceCount; ++k)
      if (m_Tasks[k].active) passBits += m_pSlices[k].m_pBitstream->bitCount;
    // The filter reads which slice is the last one until it is done.
    if (!tailLeft)
      for (SliceTaskEntry& entry : m_Tasks) entry.active = entry.last = 0;
    if (m_pConstRateControl != nullptr) {
      m_pConstRateControl->PostFrame(m_RcStreamBits + passBits);
      m_RcStreamBits += passBits;
    } else if (AvbrActive()) {
      MutexGuard guard(&m_AvbrMutex);
      m_Avbr.PostFrame(m_PicType, static_cast<int32_t>(static_cast<uint32_t>(passBits)));
    } else if (m_RcMode == 2) {
      m_FrameRc.PostFrame(m_PicType, passBits, fieldPair);
    }
    // The last picture's tail may still hold a row whose worker lost its
    // processor: the units are written meanwhile, and the tail is waited for
    // only before the marking, which may recycle its frame.
    if (chained) WaitForPreviousTail(CurrentFilterPass());
    // A pass the decoder never receives must not become a reference here.
    if (refKind != 0 && sliceBytes > passSliceBytes) MarkDecodedRefPictures();
    if (tailLeft) {
      if ((m_bHoldTailRows || m_bHoldBeforeTiles) && chained) WaitForAHeldRow(heldBefore);
      // The pass's state stays as the workers see it (the field index too).
      m_bTailOnWorkers = 1;
      m_bTailChained = chained ? 1 : 0;
      break;
    }
    PadReferenceBorders();
    PrepareHalfSamplePlanes();
  }

  if (sliceBytes == 0) {
    TraceErrorPlain("\n SWE_OPERATION_FAILED", 1594, "swe_h264_gen_enc");
    MutexGuard guard(&m_Mutex);
    m_bForceKeyFrame = 1;
    return SWE_OPERATION_FAILED;
  }
  ++m_PicsSinceIdr;
  return SWE_OK;
}

}  // namespace SWE

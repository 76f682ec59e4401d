// The half-sample planes of progressive reference frames: made once when a
// frame is finished, so that the quarter-sample refinement of the motion
// search averages two plane blocks instead of interpolating each candidate.
#include "sequence/H264VideoEncoder.h"

#include "block/memory/Memory.h"
#include "mc/MotionCompensation.h"
#include "sequence/PlaneBorder.h"

#include <climits>
#include <cstring>

namespace SWE {
namespace {

// How far into the border the planes are filled: the refinement reads at
// most 17 samples (and a block) past the picture's edges; the six taps of
// the filling stay inside the replicated border.
constexpr int32_t kHalfPlaneMargin = 24;
static_assert(kHalfPlaneMargin + 3 <= kLumaBorder, "the filling reads only the replicated border");
static_assert((2 * kHalfPlaneMargin) % 16 == 0 && kHalfPlaneMargin >= 17 + 1, "whole strips cover every refinement read");

// The rows filtered: from 3 above the picture to 4 below it (a multiple of
// 8 rows, as the filter wants). Farther out every tap reads replicated rows:
// each plane's rows from row -3 up are alike, and so are those from the
// picture's row H + 1 down; they are copies of the outermost filtered row
// (as many as the filling covered when it filtered all of them).
constexpr int32_t kHalfPlaneFilteredAbove = 3, kHalfPlaneFilteredBelow = 4;
static_assert((kHalfPlaneFilteredAbove + kHalfPlaneFilteredBelow + 1) % 8 == 0, "the filter's rows come in eights");

// Rows above the first picture row in each plane's block.
constexpr int32_t kHalfPlaneRowsAbove = 32;

// Each plane starts this far past a whole number of rows after the one
// before it. The refinement reads the same row and column of all three
// planes (the builder writes them together); a block of rows a multiple of
// 4 KiB long put those lines into one first-level cache set each.
constexpr int32_t kHalfPlaneStagger = 21 * 64;

using HalfSampleBandTask = Parallel::cTask2<H264VideoEncoder, unsigned int, unsigned int>;

}  // namespace

void H264EncoderFrame::FreeHalfSamplePlanes() {
  AlignedFree(m_pHalfBlock);
  m_pHalfBlock = nullptr;
  m_pHalf[0] = m_pHalf[1] = m_pHalf[2] = nullptr;
  m_halfBlockBytes = 0;
  m_halfPlanesReady = false;
}

bool H264EncoderFrame::AllocateHalfSamplePlanes(int32_t widthMbs, int32_t heightMbs) {
  m_halfPlanesReady = false;
  if (m_pY == nullptr || widthMbs <= 0 || heightMbs <= 0) return false;
  const int32_t P = m_pitch;
  const int64_t W = 16 * static_cast<int64_t>(widthMbs), H = 16 * static_cast<int64_t>(heightMbs);
  if (W + 2 * kHalfPlaneMargin > P || H > m_height) return false;
  const int64_t planeBytes = (H + 2 * kHalfPlaneRowsAbove) * P + kHalfPlaneStagger;
  // The planes and their alignment.
  const int64_t bytes = 3 * planeBytes + 64;
  if (bytes > INT32_MAX) return false;
  if (m_pHalfBlock != nullptr && m_halfBlockBytes == bytes) return true;
  FreeHalfSamplePlanes();
  // Defined bytes beyond what the filling covers (the frame's own rule):
  // zero, from an allocation that leaves memory new from the system
  // unwritten (some 7 MB at 1080p, which a zeroing pass would write a fresh
  // page at a time); the filling rewrites the same samples every time.
  m_pHalfBlock = static_cast<uint8_t*>(AlignedAllocZeroed(static_cast<int32_t>(bytes)));
  if (m_pHalfBlock == nullptr) return false;
  m_halfBlockBytes = bytes;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(m_pHalfBlock) + 63) & ~uintptr_t{63};
  for (int k = 0; k < 3; ++k)
    m_pHalf[k] = reinterpret_cast<uint8_t*>(first + static_cast<uintptr_t>(k * planeBytes) +
                                            static_cast<uintptr_t>(kHalfPlaneRowsAbove) * static_cast<uintptr_t>(P));
  return true;
}

void H264EncoderFrame::FillHalfSamplePlanes(int32_t widthMbs, int32_t heightMbs, int32_t band, int32_t bands) {
  const int32_t P = m_pitch;
  // Units of 16 filtered rows from kHalfPlaneFilteredAbove rows above the
  // picture (the last one shorter), each kHalfPlaneMargin samples wider than
  // the picture on either side; the first unit's band copies the rows above
  // the filtered ones, the last one's the rows below.
  const int32_t units = heightMbs + 1;
  const int32_t first = units * band / bands, end = units * (band + 1) / bands;
  if (first >= end) return;
  const int32_t bottom = 16 * heightMbs + kHalfPlaneFilteredBelow;  // the last filtered row
  const int32_t top = 16 * first - kHalfPlaneFilteredAbove, last = end == units ? bottom : 16 * end - kHalfPlaneFilteredAbove - 1;
  const int32_t width = 16 * widthMbs + 2 * kHalfPlaneMargin;
  const ptrdiff_t at = static_cast<ptrdiff_t>(top) * P - kHalfPlaneMargin;
  InterpolateHalfPlanes(m_pY + at, P, m_pHalf[0] + at, m_pHalf[1] + at, m_pHalf[2] + at, width, last - top + 1);
  const auto copyRow = [&](int32_t from, int32_t to, int32_t step) {
    for (int k = 0; k < 3; ++k) {
      uint8_t* const plane = m_pHalf[k] - kHalfPlaneMargin;
      for (int32_t r = from + step; r != to + step; r += step)
        std::memcpy(plane + static_cast<ptrdiff_t>(r) * P, plane + static_cast<ptrdiff_t>(from) * P,
                    static_cast<size_t>(width));
    }
  };
  if (first == 0) copyRow(-kHalfPlaneFilteredAbove, -kHalfPlaneMargin, -1);
  if (end == units) copyRow(bottom, 16 * heightMbs + kHalfPlaneMargin - 1, 1);
}

bool H264EncoderFrame::BuildHalfSamplePlanes(int32_t widthMbs, int32_t heightMbs) {
  if (!AllocateHalfSamplePlanes(widthMbs, heightMbs)) return false;
  FillHalfSamplePlanes(widthMbs, heightMbs, 0, 1);
  m_halfPlanesReady = true;
  return true;
}

int32_t H264VideoEncoder::FillHalfSampleBand(uint32_t band, uint32_t bands) {
  m_pHalfPlaneFrame->FillHalfSamplePlanes(m_WidthInMbs, m_HeightInMbs, static_cast<int32_t>(band),
                                          static_cast<int32_t>(bands));
  return 0;
}

bool H264VideoEncoder::HalfSamplePlanesWanted(H264EncoderFrame* f) {
  f->m_halfPlanesReady = false;
  // Intra-only streams (every picture a key picture) never refine, nor does
  // anything from the picture right before an IDR picture.
  if (m_RefKind == 0 || f->m_noLaterReference || f->m_picStructCoded != PICSTRUCT_FRAME || m_Params.gop_length == 1)
    return false;
  return f->AllocateHalfSamplePlanes(m_WidthInMbs, m_HeightInMbs);
}

// The planes are filled in tiles of 16-row units, unit u filtering the rows
// from 16 u - kHalfPlaneFilteredAbove on; its six taps read two rows above
// and three below: the last of them is in macroblock row u, or below the
// picture for the last unit H (the count of rows with borders is H + 1 once
// the rows below have theirs too). Tile t holds the units
// FillHalfSamplePlanes gives band t of as many bands as tiles. A tile of two
// units computes the horizontal sums of 37 rows for 32 where one unit
// computes 21 for 16, and the tiles still share out evenly over the workers;
// a single worker fills the planes in one call.
int32_t H264VideoEncoder::HalfSampleUnits() const { return m_HeightInMbs + 1; }

int32_t H264VideoEncoder::HalfSampleTiles() const { return m_NumWorkers > 1 ? (HalfSampleUnits() + 1) / 2 : 1; }

// The tile of unit u is the last whose first unit, units t / tiles rounded
// down, is not past u. The rows the last unit copies below its own count as
// its own.
int32_t H264VideoEncoder::HalfSampleTilesThrough(int32_t row) const {
  const int32_t units = HalfSampleUnits(), tiles = HalfSampleTiles();
  const int32_t u = (row + kHalfPlaneFilteredAbove) / 16;
  return u < units ? ((u + 1) * tiles + units - 1) / units : tiles;
}

// A worker whose next slice may be given takes a tile only once the tile's
// rows have their borders, and stops waiting for them when the slice is
// given: asleep inside a tile it took, it would start its slice only once
// the rows came, and the slices below that read the tile would wait for it.
// The tiles it leaves go to whoever fills tiles next (this worker too, after
// its slice).
void H264VideoEncoder::FillHalfSampleTiles(FilterPass& pass, int32_t worker) {
  const int32_t tiles = HalfSampleTiles();
  if (m_bHoldBeforeTiles && worker >= 0 && pass.followsSlices && pass.nextHalfTile.load() < tiles &&
      HoldRowUntilNextSlice(worker)) {
    m_TilesLeft.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  for (;;) {
    if (worker >= 0 && NextSliceMayStart(worker)) return;
    int32_t t = worker >= 0 ? pass.nextHalfTile.load(std::memory_order_relaxed) : pass.nextHalfTile.fetch_add(1);
    if (t >= tiles) break;
    if (worker >= 0) {
      if (!pass.paddedRows.WaitForUnless(RowsPaddedForTile(t), [&] { return NextSliceMayStart(worker); })) return;
      if (!pass.nextHalfTile.compare_exchange_strong(t, t + 1, std::memory_order_relaxed)) continue;
    }
    FillHalfSampleTile(pass, t);
  }
}

// The count of rows with borders that tile t reads.
int32_t H264VideoEncoder::RowsPaddedForTile(int32_t t) const {
  static_assert(15 - kHalfPlaneFilteredAbove + 3 < 16, "a unit's last tap reads the macroblock row of its first picture row");
  const int32_t u = HalfSampleUnits() * (t + 1) / HalfSampleTiles() - 1;  // the tile's last unit
  return u + 1;
}

// The next tile nobody has taken, when its rows have their borders already
// (so that it waits for nothing): false when there is none such. A tile
// another worker took first is not filled, but counts as true (look again).
bool H264VideoEncoder::FillReadyTile(FilterPass& pass) {
  int32_t t = pass.nextHalfTile.load(std::memory_order_relaxed);
  if (t >= HalfSampleTiles() || pass.paddedRows.Value() < RowsPaddedForTile(t)) return false;
  if (pass.nextHalfTile.compare_exchange_strong(t, t + 1, std::memory_order_relaxed)) FillHalfSampleTile(pass, t);
  return true;
}

// Tiles are finished out of order; the count of tiles done from the first
// moves over every tile marked (as the count of rows with borders does).
void H264VideoEncoder::FillHalfSampleTile(FilterPass& pass, int32_t t) {
  const int32_t height = m_HeightInMbs, tiles = HalfSampleTiles();
  pass.paddedRows.WaitFor(RowsPaddedForTile(t));
  if (pass.failedSlice.load(std::memory_order_seq_cst) != INT32_MAX) return;  // let go by a failed pass
  pass.halfPlaneFrame->FillHalfSamplePlanes(m_WidthInMbs, height, t, tiles);
  pass.tileDone[t].store(1, std::memory_order_seq_cst);
  for (int32_t done = pass.doneTiles.Value(); done < tiles && pass.tileDone[done].load(std::memory_order_seq_cst);
       done = pass.doneTiles.Value())
    pass.doneTiles.AdvanceFrom(done, done + 1);
}

void H264VideoEncoder::PrepareHalfSamplePlanes() {
  H264EncoderFrame* f = m_pReconFrame != nullptr ? m_pReconFrame : m_pCurrentFrame;
  if (f == nullptr) return;
  // Built already by the loop filter's workers.
  if (m_bHalfPlanesInPass) {
    m_bHalfPlanesInPass = 0;
    f->m_halfPlanesReady = true;
    return;
  }
  if (!HalfSamplePlanesWanted(f)) return;
  // A band of rows per worker; the reference borders are complete already.
  const int32_t bands = m_NumWorkers < m_HeightInMbs ? m_NumWorkers : m_HeightInMbs;
  if (bands <= 1) {
    f->FillHalfSamplePlanes(m_WidthInMbs, m_HeightInMbs, 0, 1);
  } else {
    m_pHalfPlaneFrame = f;
    for (int32_t w = 0; w < bands; ++w)
      DispatchToWorker(w, NewObject<HalfSampleBandTask>(this, &H264VideoEncoder::FillHalfSampleBand,
                                                        static_cast<unsigned int>(w), static_cast<unsigned int>(bands)));
    WaitForWorkers();
    m_pHalfPlaneFrame = nullptr;
  }
  f->m_halfPlanesReady = true;
}

}  // namespace SWE

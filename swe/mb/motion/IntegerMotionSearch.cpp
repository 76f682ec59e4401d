// Full-sample motion search of one macroblock against one reference: the
// candidate stage, the window, the seven search patterns and the exhaustive
// search of all 41 partitions.
#include "mb/motion/Motion.h"

#include "block/memory/Memory.h"
#include "block/memory/Prefetch.h"
#include "block/sad/Sad.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace SWE {

namespace {

// The map of a search's visited points: the window's points from kMarkOrigin
// on, rows kMarkStride apart, inside a border that no step crosses (a step
// reaches at most (w + h) / 2 <= 62 points beyond its centre, which lies in
// the window). A point is visited when its byte is at or below the search's
// mark: the marks count down from 254, the window's bytes are opened at 255
// and every byte outside the window is 0, so a step needs no window test of
// its own.
constexpr int32_t kMarkStride = 192;
constexpr int32_t kMarkOrigin = 64 * kMarkStride + 64;
static_assert(sizeof(SliceBuffers::searchMarks) == kMarkStride * kMarkStride, "the map's size");

inline void FillMarks(uint8_t* p, uint32_t n, uint8_t value) {
  if (n >= 16) std::memset(p, value, n);
  else
    for (uint32_t i = 0; i < n; ++i) p[i] = value;
}

// The map of the window for a search: its origin (the window's first point),
// and in *mark the search's mark. Only the bytes where the window differs
// from the last search's are written (and the window's once the marks wrap).
uint8_t* OpenVisitedMap(SliceBuffers& buffers, uint32_t columns, uint32_t rows, uint8_t* mark) {
  uint8_t* const origin = buffers.searchMarks + kMarkOrigin;
  const uint32_t oldColumns = buffers.searchMarkColumns, oldRows = buffers.searchMarkRows;
  if (columns != oldColumns || rows != oldRows) {
    const uint32_t height = std::max(rows, oldRows);
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* const row = origin + static_cast<int32_t>(y) * kMarkStride;
      const uint32_t was = y < oldRows ? oldColumns : 0, now = y < rows ? columns : 0;
      if (now > was) FillMarks(row + was, now - was, 0xFF);
      else FillMarks(row + now, was - now, 0);
    }
    buffers.searchMarkColumns = static_cast<uint8_t>(columns);
    buffers.searchMarkRows = static_cast<uint8_t>(rows);
  }
  uint8_t next = static_cast<uint8_t>(buffers.searchMark - 1);
  if (next == 0 || next == 0xFF) {  // no mark left (or the first search): the window reopened
    for (uint32_t y = 0; y < rows; ++y) FillMarks(origin + static_cast<int32_t>(y) * kMarkStride, columns, 0xFF);
    next = 0xFE;
  }
  buffers.searchMark = next;
  *mark = next;
  return origin;
}

// Candidate costs at or below this (by QP) end the search at once.
constexpr uint32_t MotionSearchEarlyExitThreshold[52] = {
    38,  38,  38,  38,  38,  38,  38,  38,  38,  46,  46,  46,  50,  50,  50,  50,  60,  60,
    60,  68,  68,  68,  68,  68,  68,  71,  95,  95,  95,  107, 153, 176, 176, 176, 202, 209,
    209, 284, 294, 314, 359, 371, 383, 383, 396, 452, 516, 533, 628, 739, 841, 1020};

constexpr uint32_t kDescentCeiling = 65000;

// The search prefetches what the next macroblocks' searches read first
// (PrefetchShareOfNextLine, PrefetchNextWindowEdge). Read cold, one
// macroblock later, the candidates' first SADs took several times as long.
// (The next block's rows at this one's vector, fetched at the search's end,
// saved nothing besides these: without them the inter analysis took 0.3 %
// less time.)

struct SearchPoint {
  int32_t x, y;
  uint16_t sad8x8[4];
  uint16_t total;  // the SADs + vector cost + reference cost, saturated at 0xFFFF
};

// One search of one reference: the source and reference blocks, the costs
// and the results it merges into.
class ReferenceSearch {
 public:
  [[gnu::always_inline]] ReferenceSearch(MbEngineState& enc, SliceMbState& slice, PartitionResults& results,
                                         int refIdx, bool bSlice, const SearchPredictors& predictors)
      : m_enc(enc), m_slice(slice), m_results(results), m_refIdx(static_cast<int8_t>(refIdx)), m_bSlice(bSlice),
        m_searchPredictors(predictors) {
    const CurrentMb& c = slice.cur;
    m_list = c.record->mbType == MBTYPE_B_L1_16x16 ? 1 : 0;
    m_ref = &slice.Ref(m_list, refIdx);
    m_step = RowStep(enc, slice);
    m_src = LumaPosition(enc, slice);
    m_refBlock = ReferenceLuma(enc, slice, *m_ref);
    m_qp = c.codingInfo->qp;
    m_costRow = MvBitCostTable[m_qp];
    const int32_t n = static_cast<int32_t>(m_list ? slice.num_ref_idx_l1_active : slice.num_ref_idx_l0_active);
    m_refCost = RefCost(m_costRow, refIdx, n);
    const int slot = g_cpuDispatchSlot.load(std::memory_order_relaxed);
    m_findCheapest = FindCheapestSadSplit8x8KernelSlotTable[slot];
    m_patternSteps = FindCheapestSadOnPatternSlotTable[slot];
    uint8_t limits[4];
    MbSearchLimits(enc, slice, limits);
    m_left = limits[0];
    m_right = limits[1];
    m_up = limits[2];
    m_down = limits[3];
    // The source's and the reference's rows in the line after this block's,
    // a share of them by each of the line's four macroblocks (all 16 rows
    // by the last one, one macroblock ahead, filled the miss buffers: the
    // co-located vector's fetch and the candidates then waited), and the
    // next plane offsets' last line, which MbSearchLimits reads first (half
    // the macroblocks' offsets end on the next line).
    PrefetchShareOfNextLine<16, 16>(m_src, m_step);
    PrefetchShareOfNextLine<16, 16>(m_refBlock, m_step);
    PrefetchLine(reinterpret_cast<uintptr_t>(slice.cur.planeOffsets->searchLimits) + sizeof(MbPlaneOffsets));
  }

  void Run();

 private:
  // The lines the next macroblocks' windows (taken as this one's, 16 samples
  // on for each) add on the right: their steps read them first, and the rows
  // above this macroblock were last read a row of macroblocks ago. The line
  // after this window's last column is entered within four macroblocks;
  // each fetches its quarter of the window's rows of it, by the place of
  // the last column in its line (the last quarter one macroblock ahead).
  // All rows at once, one macroblock ahead, the fetches waited for the miss
  // buffers: 6 % of the search's own time, and the search took 2.5 % longer.
  // The rows go in groups of four, the quarter's count rounded up: a quarter
  // of the usual window has 11 or 12 rows, and a loop row by row mispredicted
  // its exit.
  [[gnu::always_inline]] inline void PrefetchNextWindowEdge() const {
    if (m_columns == 0 || m_rows == 0) return;
    const uint8_t* last = m_refBlock + m_yMin * m_step + m_xMax + 15;  // this window's last column
    const int32_t place = static_cast<int32_t>(reinterpret_cast<uintptr_t>(last) & (kCacheLineBytes - 16));
    const int32_t rows = static_cast<int32_t>(m_rows) + 15, quarter = place / 16;
    const int32_t first = quarter * rows / 4, end = (quarter + 1) * rows / 4;
    uintptr_t edge = reinterpret_cast<uintptr_t>(last + (kCacheLineBytes - place)) + first * m_step;  // in the next line
    for (int32_t row = first; row < end; row += 4, edge += 4 * m_step) PrefetchRows<4>(edge, m_step);
  }
  // Each range tested as one unsigned comparison (the limits are not negative).
  bool InsideLimits(int32_t x, int32_t y) const {
    return (static_cast<uint32_t>(x + m_left) <= static_cast<uint32_t>(m_left + m_right)) &
           (static_cast<uint32_t>(y + m_up) <= static_cast<uint32_t>(m_up + m_down));
  }
  const uint8_t* RefAt(int32_t x, int32_t y) const {
    if (m_enc.counters)
      CheckReferenceReach(m_enc, m_slice, 16 * m_slice.cur.mbX + x, MbLumaTop(m_enc, m_slice) + y, 16, 16, false);
    return m_refBlock + y * m_step + x;
  }
  uint32_t VectorCost(int32_t x, int32_t y, MotionVector pred) const {
    return MvCost(m_costRow, 4 * x - pred.x, 4 * y - pred.y);
  }
  // The same cost for a point of the window when InRange (the differences
  // to the predictor then lie within the length table: no clamping).
  template <bool InRange>
  uint32_t WindowVectorCost(const uint8_t* lengths, int32_t x, int32_t y, MotionVector pred) const {
    if (!InRange) return VectorCost(x, y, pred);
    return m_costRow[lengths[4 * x - pred.x] + lengths[4 * y - pred.y]];
  }
  // Whether every point of the window lies within the length table's range
  // of a predictor: the predictors whose components lie in these bounds,
  // each tested as one unsigned comparison (the window is at most 64 wide,
  // so each span is positive).
  struct WindowRange {
    int32_t xLow, yLow;
    uint32_t xSpan, ySpan;
    bool Holds(MotionVector pred) const {
      return (static_cast<uint32_t>(pred.x - xLow) <= xSpan) & (static_cast<uint32_t>(pred.y - yLow) <= ySpan);
    }
  };
  WindowRange RangeOfWindow() const {
    const int32_t xLow = 4 * m_xMax - kSignedCodeLengthRange, yLow = 4 * m_yMax - kSignedCodeLengthRange;
    return {xLow, yLow, static_cast<uint32_t>(4 * m_xMin + kSignedCodeLengthRange - xLow),
            static_cast<uint32_t>(4 * m_yMin + kSignedCodeLengthRange - yLow)};
  }
  // The candidates' SADs by the slot's kernel (no checks: the blocks are the
  // search's own).
  uint32_t Sad16x16(Sad16x16SharedStepKernel sad16x16, int32_t x, int32_t y, uint16_t* quarters) const {
    return sad16x16(m_src, m_step, RefAt(x, y), quarters);
  }

  // The stages that run once a search stay inlined into it (with the
  // descent's code in place the compiler took some of them out of line).
  [[gnu::always_inline]] inline bool CheckMotionCandidates();
  // The predictors the costs of the search read, and whether the window is
  // in range of them.
  void SetUpPredictors();
  [[gnu::always_inline]] inline void SearchIntegerMotion();
  void SearchAllPartitions();

  // Pattern search steps. A point is only ever kept when it costs less than
  // `beat` (the best of its iteration so far): one that cannot is marked
  // with the highest cost, without reading more of it than that takes.
  [[gnu::always_inline]] inline int TrySearchPoint(int32_t x, int32_t y, uint32_t beat = 0x10000);
  void MeasureSearchPoint(SearchPoint& p, int32_t x, int32_t y) const;
  void Measure(int32_t x, int32_t y);
  // Record a point measured anywhere; RecordInWindow one of the window.
  void Record(const SearchPoint& p) { UpdateLargePartitionResults<false>(p.x, p.y, p.sad8x8); }
  void RecordInWindow(const SearchPoint& p) {
    if (m_partitionCostsInRange) UpdateLargePartitionResults<true>(p.x, p.y, p.sad8x8);
    else UpdateLargePartitionResults<false>(p.x, p.y, p.sad8x8);
  }
  // The same in the diamond's descent, with the offers of the usual case in
  // place (a call a point took longer). The kernels' moves come with their
  // totals: every SAD read whole, and the 16x16 vector and reference costs
  // in range, unsaturated (each total is below the one before it), so a
  // total is the 16x16 offer's cost.
  [[gnu::always_inline]] inline void RecordInWindowInPlace(const SearchPoint& p) {
    if (m_partitionCostsInRange) UpdateLargePartitionResultsInPlace<true, true>(p.x, p.y, p.sad8x8, p.total);
    else UpdateLargePartitionResults<false>(p.x, p.y, p.sad8x8);
  }
  template <bool InRange>
  void UpdateLargePartitionResults(int32_t x, int32_t y, const uint16_t* s) {
    UpdateLargePartitionResultsInPlace<InRange>(x, y, s);
  }
  // TotalGiven: total is the 16x16 offer's cost.
  template <bool InRange, bool TotalGiven = false>
  [[gnu::always_inline]] inline void UpdateLargePartitionResultsInPlace(int32_t x, int32_t y, const uint16_t* s,
                                                                        uint32_t total = 0);
  // One iteration around the centre (point 0) with the given offsets; the
  // index of the best of the centre and its points. Inlined, so that the
  // offsets of each pattern become constants.
  template <const auto& Offsets>
  [[gnu::always_inline]] inline int Iterate(int32_t scale);
  // Inside: no window test here (every point of the pattern lies inside
  // the window), nothing is counted, and InRange holds.
  template <const auto& Offsets, bool Inside, bool InRange>
  // centreMark: the centre's visited mark (passed in, so that it stays one
  // value).
  [[gnu::noinline]] int IterateOver(int32_t scale, uint8_t* centreMark);
  // Iterations that move to a better point or halve the step until it is 0;
  // whether they moved (each move records its point: a point recorded twice
  // changes no result, so the callers record the last one only when it was
  // not).
  template <const auto& Offsets>
  [[gnu::always_inline]] inline bool MoveOrHalve(int32_t step);
  // The same for a pattern of the kernels, in range and not counting: the
  // kernel's steps move to the points they take, and each point moved to is
  // recorded in order. ThenCross: the diamond's, and its last cross step in
  // the same call.
  template <const auto& Offsets, bool OneStep = false, bool ThenCross = false>
  [[gnu::noinline]] bool Descend(int32_t scale) {
    return DescendInPlace<Offsets, OneStep, ThenCross>(scale);
  }
  // Its body, inlined where the search calls it once (the diamond's descent
  // with its cross step: the call took longer than the code it saved).
  template <const auto& Offsets, bool OneStep = false, bool ThenCross = false>
  [[gnu::always_inline]] inline bool DescendInPlace(int32_t scale);
  // The source copy and the fields of the whole steps that stay for the search.
  [[gnu::always_inline]] inline void PrepareWholeSteps();
  void MoveTo(int best) {
    m_points[0] = m_points[best];
    RecordInWindow(m_points[0]);
  }

  MbEngineState& m_enc;
  SliceMbState& m_slice;
  PartitionResults& m_results;
  const int8_t m_refIdx;
  const bool m_bSlice;
  const SearchPredictors& m_searchPredictors;
  int m_list = 0;
  const MbReference* m_ref = nullptr;
  int32_t m_step = 0;
  const uint8_t* m_src = nullptr;
  const uint8_t* m_refBlock = nullptr;
  int32_t m_qp = 0;
  const uint16_t* m_costRow = nullptr;
  uint32_t m_refCost = 0;
  FindCheapestSadSplit8x8KernelEntry m_findCheapest = nullptr;  // the slot's kernel (no checks: a step passes at least one block)
  const FindCheapestSadOnPatternKernel* m_patternSteps = nullptr;  // the slot's whole steps, by SadPattern
  int32_t m_left = 0, m_right = 0, m_up = 0, m_down = 0;

  // Candidate stage (set by CheckMotionCandidates).
  MotionVector m_mvp16;
  int32_t m_bestX, m_bestY;
  int32_t m_bestCost;  // below 2^20: the SAD, a vector cost and the bonuses
  uint16_t m_bestQuarters[4];  // the best candidate's four 8x8 SADs

  // Pattern search state, set by Run before the search (none of it is read
  // when the candidates end the search).
  // The 16x16 predictor, with a partition search those of the larger
  // partitions, and all 41 for the exhaustive one.
  MotionVector m_predictors[kPartitionCount];
  int32_t m_xMin, m_xMax, m_yMin, m_yMax;
  uint8_t* m_visitedMap;  // the window's first point in the map of visited points
  uint32_t m_columns, m_rows;  // of the window; 0 when it is empty
  uint8_t m_visitedMark;       // a byte at or below it marks a visited point in this search
  bool m_costsInRange;           // the window in range of the 16x16 predictor
  bool m_partitionCostsInRange;  // and of every predictor UpdateLargePartitionResults reads
  SadPatternStep m_pattern;  // the whole steps' arguments (set before each step)
  SearchPoint m_points[2];  // the centre and the best point of an iteration; each written before it is read
  int m_count;
};

inline bool ReferenceSearch::CheckMotionCandidates() {
  CurrentMb& c = m_slice.cur;
  m_mvp16 = m_searchPredictors.whole;

  int32_t candidates[5][2] = {{0, 0}};
  int count = 1;
  auto add = [&](int32_t x, int32_t y) {
    if (!InsideLimits(x, y)) return;
    for (int i = 0; i < count; ++i)
      if (candidates[i][0] == x && candidates[i][1] == y) return;
    candidates[count][0] = x;
    candidates[count][1] = y;
    ++count;
  };
  add(m_mvp16.x >> 2, m_mvp16.y >> 2);
  const MbNeighbours& nb = c.neighbours;
  if (nb.topBlock.mbAddr >= 0) {
    const MotionVector v = m_enc.mvs[m_list][nb.topBlock.mbAddr].mv[12];
    add(v.x >> 2, v.y >> 2);
  }
  const MbReference& colocated = m_slice.Ref(0, 0);
  if (colocated.mvL0 != nullptr) {
    const MbMotionVectors* const own = colocated.mvL0 + static_cast<int32_t>(c.mbAddr) + colocated.colocatedShift;
    // The next macroblock's co-located vectors: a picture's vectors were
    // last read a picture ago, and read cold here each one took about as
    // long as the rest of the candidates.
    PrefetchLine(own + 1);
    const MotionVector col = own->mv[0];
    MotionVector v = col;
    if (m_bSlice) {
      const int32_t d = m_slice.colocatedScale;
      v.x = static_cast<int16_t>((col.x * d + 128) >> 8);
      v.y = static_cast<int16_t>((col.y * d + 128) >> 8);
      if (m_list == 1) {
        v.x = static_cast<int16_t>(v.x - col.x);
        v.y = static_cast<int16_t>(v.y - col.y);
      }
    }
    v = LimitToPictureMargin(m_enc, m_slice, v);
    add(v.x >> 2, v.y >> 2);
  }
  if (nb.leftMbAddr >= 0) {
    const MotionVector v = m_enc.mvs[m_list][nb.leftMbAddr].mv[3];
    add(v.x >> 2, v.y >> 2);
  }

  const Sad16x16SharedStepKernel sad16x16 = Sad16x16SharedStepKernelSlotTable[g_cpuDispatchSlot.load(std::memory_order_relaxed)];
  const int32_t threshold = static_cast<int32_t>(MotionSearchEarlyExitThreshold[m_qp]);
  const bool zeroPredictor = m_mvp16.x == 0 && m_mvp16.y == 0;
  m_bestCost = static_cast<int32_t>(Sad16x16(sad16x16, 0, 0, m_bestQuarters) + VectorCost(0, 0, m_mvp16));
  if (!m_bSlice && zeroPredictor) m_bestCost -= m_costRow[6];
  m_bestX = m_bestY = 0;
  if (m_bestCost <= threshold) return true;
  for (int i = 1; i < count; ++i) {
    const int32_t x = candidates[i][0], y = candidates[i][1];
    int32_t vc = static_cast<int32_t>(VectorCost(x, y, m_mvp16));
    if (!m_bSlice && 4 * x == m_mvp16.x && 4 * y == m_mvp16.y) vc -= m_costRow[5];
    if (vc >= m_bestCost) continue;
    uint16_t quarters[4];
    const int32_t cost = vc + static_cast<int32_t>(Sad16x16(sad16x16, x, y, quarters));
    if (cost < m_bestCost) {
      m_bestCost = cost;
      m_bestX = x;
      m_bestY = y;
      std::memcpy(m_bestQuarters, quarters, sizeof quarters);
      if (m_bestCost <= threshold) break;
    }
  }
  return false;
}

void ReferenceSearch::MeasureSearchPoint(SearchPoint& p, int32_t x, int32_t y) const {
  p.x = x;
  p.y = y;
  ComputeSadSplit8x8(m_src, m_step, RefAt(x, y), m_step, p.sad8x8, 0);
  p.total = static_cast<uint16_t>(p.sad8x8[0] + p.sad8x8[1] + p.sad8x8[2] + p.sad8x8[3]);
}

inline int ReferenceSearch::TrySearchPoint(int32_t x, int32_t y, uint32_t beat) {
  const uint32_t dx = static_cast<uint32_t>(x - m_xMin), dy = static_cast<uint32_t>(y - m_yMin);
  if (dx >= m_columns || dy >= m_rows) return -1;
  uint8_t& visited = m_visitedMap[static_cast<int32_t>(dy) * kMarkStride + static_cast<int32_t>(dx)];
  if (visited <= m_visitedMark) return -1;
  visited = m_visitedMark;
  const int index = m_count++;
  SearchPoint& p = m_points[index];
  p.x = x;
  p.y = y;
  const uint32_t extra = VectorCost(x, y, m_mvp16) + m_refCost;
  if (extra >= beat) {
    p.total = 0xFFFF;
    return index;
  }
  if (x == m_bestX && y == m_bestY && m_enc.counters == nullptr) {  // the best candidate's block, measured
    std::memcpy(p.sad8x8, m_bestQuarters, sizeof p.sad8x8);
    ApplySadBound(p.sad8x8, beat - extra);
  } else {
    ComputeSadSplit8x8Bounded(m_src, m_step, RefAt(x, y), m_step, p.sad8x8, beat - extra);
  }
  const uint32_t sum = static_cast<uint32_t>(p.sad8x8[0]) + p.sad8x8[1] + p.sad8x8[2] + p.sad8x8[3];
  p.total = AddSaturated16(sum, extra);
  return index;
}

void ReferenceSearch::Measure(int32_t x, int32_t y) {
  SearchPoint p;
  MeasureSearchPoint(p, x, y);
  Record(p);
}

template <bool InRange, bool TotalGiven>
inline void ReferenceSearch::UpdateLargePartitionResultsInPlace(int32_t x, int32_t y, const uint16_t* s,
                                                                uint32_t total) {
  // Few values stay live across the offers (32-bit code has seven
  // registers): the lengths of a predictor are read at its negated
  // components from the lengths of the point, and a result is written
  // field by field.
  const MotionVector mv{static_cast<int16_t>(4 * x), static_cast<int16_t>(4 * y)};
  const uint8_t* const lengthsX = SignedCodeLengthTable + 4 * x;
  const uint8_t* const lengthsY = SignedCodeLengthTable + 4 * y;
  PartitionResult* const results = m_results;
  const MotionVector* const predictors = m_predictors;
  auto offer = [&](int k, uint32_t cost) {
    PartitionResult& r = results[k];
    if (cost >= r.cost) return;
    r.cost = cost;
    r.refIdx = m_refIdx;
    r.mv = mv;
    r.mvPred = predictors[k];
  };
  auto v = [&](int k) {
    const MotionVector p = predictors[k];
    if (!InRange) return VectorCost(x, y, p) + m_refCost;
    return m_costRow[lengthsX[-p.x] + lengthsY[-p.y]] + m_refCost;
  };
  // Every predictor's cost is looked up, also where it equals the 16x16
  // one's (as often): a test for that went either way, and its mispredicts
  // cost more than the lookups.
  if (m_enc.partitionSearchLevel != 0) {
    offer(kPart8x8, s[0] + v(kPart8x8));
    offer(kPart8x8 + 1, s[1]);
    offer(kPart8x8 + 2, s[2]);
    offer(kPart8x8 + 3, s[3]);
    offer(kPart8x16, s[0] + s[2] + v(kPart8x16));
    offer(kPart8x16 + 1, s[1] + s[3] + v(kPart8x16 + 1));
    offer(kPart16x8, s[0] + s[1] + v(kPart16x8));
    offer(kPart16x8 + 1, s[2] + s[3] + v(kPart16x8 + 1));
  }
  offer(kPart16x16, TotalGiven ? total : s[0] + s[1] + s[2] + s[3] + v(kPart16x16));
}

// The search patterns: offsets from the centre, scaled by the step (the
// three of the SAD kernels' whole steps and two of the search's own).
constexpr const auto& kCross = kSadCrossPattern;
constexpr const auto& kSquare = kSadSquarePattern;
constexpr const auto& kDiamond = kSadDiamondPattern;
constexpr int32_t kHorizontal[2][2] = {{-1, 0}, {1, 0}};
constexpr int32_t kVertical[2][2] = {{0, -1}, {0, 1}};

// The SadPattern of a pattern whose whole steps the kernels take, else -1.
template <const auto& Offsets, const auto& Pattern>
constexpr bool IsPattern() {
  if constexpr (std::is_same_v<decltype(Offsets), decltype(Pattern)>) return &Offsets == &Pattern;
  else return false;
}
template <const auto& Offsets>
constexpr int KernelPattern() {
  return IsPattern<Offsets, kSadCrossPattern>()     ? kSadPatternCross
         : IsPattern<Offsets, kSadSquarePattern>()  ? kSadPatternSquare
         : IsPattern<Offsets, kSadDiamondPattern>() ? kSadPatternDiamond
                                                    : -1;
}

template <const auto& Offsets>
inline int ReferenceSearch::Iterate(int32_t scale) {
  int32_t reachX = 0, reachY = 0;  // of the pattern, in steps (constants)
#pragma GCC unroll 8
  for (const auto& o : Offsets) {
    reachX = std::max(reachX, std::abs(o[0]));
    reachY = std::max(reachY, std::abs(o[1]));
  }
  const uint32_t cdx = static_cast<uint32_t>(m_points[0].x - m_xMin), cdy = static_cast<uint32_t>(m_points[0].y - m_yMin);
  const uint32_t rx = static_cast<uint32_t>(reachX * scale), ry = static_cast<uint32_t>(reachY * scale);
  uint8_t* const centreMark = m_visitedMap + static_cast<int32_t>(cdy) * kMarkStride + static_cast<int32_t>(cdx);
  if (!m_costsInRange) return IterateOver<Offsets, false, false>(scale, centreMark);
  if (cdx >= rx && cdx + rx < m_columns && cdy >= ry && cdy + ry < m_rows && m_enc.counters == nullptr)
    return IterateOver<Offsets, true, true>(scale, centreMark);
  return IterateOver<Offsets, false, true>(scale, centreMark);
}

// A pattern of N points, unrolled: its offsets are constants.
template <const auto& Offsets, bool Inside, bool InRange>
int ReferenceSearch::IterateOver(int32_t scale, uint8_t* centreMark) {
  constexpr int N = static_cast<int>(sizeof Offsets / sizeof Offsets[0]);
  const auto& offsets = Offsets;
  // The points of the pattern that are inside the window and not yet
  // visited, with their costs besides the SADs, are measured in one call,
  // in pattern order: a point is kept when it costs less than the best so
  // far (the centre at first), as one at a time. What the points need is
  // read into locals first: the stores of the visited marks may alias any
  // member.
  const int32_t cx = m_points[0].x, cy = m_points[0].y;
  const uint32_t cdx = static_cast<uint32_t>(cx - m_xMin), cdy = static_cast<uint32_t>(cy - m_yMin);
  const uint32_t columns = m_columns, rows = m_rows;
  if (!Inside) {
    // When every point lies outside the window (as often at the first,
    // widest step), the centre stays.
    const uint32_t spanX = std::max(cdx, columns - 1 - cdx), spanY = std::max(cdy, rows - 1 - cdy);
    bool any = false;
#pragma GCC unroll 8
    for (const auto& o : offsets)
      any |= (static_cast<uint32_t>(std::abs(o[0]) * scale) <= spanX) &
             (static_cast<uint32_t>(std::abs(o[1]) * scale) <= spanY);
    if (!any) return 0;
  }
  const int32_t step = m_step, rowMarks = scale * kMarkStride, rowBytes = scale * step;
  const uint8_t mark = m_visitedMark;
  const bool counting = !Inside && m_enc.counters != nullptr;
  // The blocks are passed by their offsets from the centre's.
  const uint8_t* const centreBlock = m_refBlock + cy * step + cx;
  // The reference cost is the same at every point: the points are measured
  // against the beat less it (at least the reference cost: it is in every
  // total), which is added back to the total taken.
  const uint32_t refCost = m_refCost;
  const uint16_t* const costRow = m_costRow;
  // The vector differences of the centre to the predictor, and the step of
  // a point's in quarter samples; with InRange the lengths are read from
  // those of the centre's differences.
  const int32_t qx = 4 * cx - m_mvp16.x, qy = 4 * cy - m_mvp16.y, quarterScale = 4 * scale;
  const uint8_t* const lengthsX = SignedCodeLengthTable + qx;
  const uint8_t* const lengthsY = SignedCodeLengthTable + qy;
  auto costOf = [&](int i) -> uint32_t {
    const int32_t ox = offsets[i][0] * quarterScale, oy = offsets[i][1] * quarterScale;
    return InRange ? costRow[lengthsX[ox] + lengthsY[oy]] : MvCost(costRow, qx + ox, qy + oy);
  };
  // Only the points not visited before are costed (costing all first, so
  // that points of one column or row share its length, took more).
  int32_t blockOffsets[N];
  uint32_t costs[N];
  int8_t which[N];
  int count = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    const int32_t ox = offsets[i][0] * scale, oy = offsets[i][1] * scale;
    if (!Inside && (cdx + static_cast<uint32_t>(ox) >= columns || cdy + static_cast<uint32_t>(oy) >= rows)) continue;
    uint8_t& visited = centreMark[offsets[i][1] * rowMarks + ox];
    if (visited <= mark) continue;
    visited = mark;
    // Counting checks every point that may be read.
    if (counting)
      CheckReferenceReach(m_enc, m_slice, 16 * m_slice.cur.mbX + cx + ox, MbLumaTop(m_enc, m_slice) + cy + oy, 16,
                          16, false);
    blockOffsets[count] = offsets[i][1] * rowBytes + ox;
    costs[count] = costOf(i);
    which[count++] = static_cast<int8_t>(i);
  }
  if (count == 0) return 0;
  SadSplitChoice choice;
  choice.beat = m_points[0].total - refCost;
  m_findCheapest(m_src, step, centreBlock, blockOffsets, costs, count, &choice);
  if (choice.index < 0) return 0;
  SearchPoint& p = m_points[1];
  const int taken = which[choice.index];
  p.x = cx + offsets[taken][0] * scale;
  p.y = cy + offsets[taken][1] * scale;
  std::memcpy(p.sad8x8, choice.sad8x8, sizeof p.sad8x8);
  p.total = static_cast<uint16_t>(choice.beat + refCost);
  return 1;
}

// The scale of a descent's first step from the window's centre (w x h
// points apart from its edges' first): a step whose points all lie outside
// the window takes none, and the descent goes on at half the scale, so it may
// start at the widest scale that has a point inside (or at 1). The patterns
// are symmetric: a point lies inside when it reaches no farther than the
// centre's farther edges.
template <const auto& Offsets>
[[gnu::always_inline]] inline int32_t FirstScaleWithAPointInside(int32_t scale, int32_t w, int32_t h) {
  const int32_t spanX = w - w / 2, spanY = h - h / 2;
  // The widest scale at which some point lies inside: each point's is the
  // least of its components' (spans over the offsets' sizes).
  int32_t widest = 0;
#pragma GCC unroll 8
  for (const auto& o : Offsets) {
    const int32_t ax = std::abs(o[0]), ay = std::abs(o[1]);
    const int32_t byX = ax == 0 ? INT32_MAX : spanX / ax, byY = ay == 0 ? INT32_MAX : spanY / ay;
    widest = std::max(widest, std::min(byX, byY));
  }
  while (scale > 1 && scale > widest) scale >>= 1;  // as /= 2: scale is positive
  return scale;
}

template <const auto& Offsets, bool OneStep, bool ThenCross>
inline bool ReferenceSearch::DescendInPlace(int32_t scale) {
  static_assert(!ThenCross || KernelPattern<Offsets>() == kSadPatternDiamond, "the diamond ends in the cross");
  constexpr int kPattern = ThenCross ? kSadPatternDiamondThenCross : KernelPattern<Offsets>();
  constexpr int32_t kPathMoves = OneStep ? 1 : 8;
  SearchPoint& c = m_points[0];
  SadPatternStep& pattern = m_pattern;
  pattern.centre = m_refBlock + c.y * m_step + c.x;
  pattern.centreMark = m_visitedMap + (c.y - m_yMin) * kMarkStride + (c.x - m_xMin);
  pattern.lengthsX = SignedCodeLengthTable + (4 * c.x - m_mvp16.x);
  pattern.lengthsY = SignedCodeLengthTable + (4 * c.y - m_mvp16.y);
  pattern.scale = scale;
  // The reference cost is in every total: the points are measured against
  // the beat less it, and it is added back to each total taken.
  const uint32_t refCost = m_refCost;
  pattern.beat = c.total - refCost;
  SadPatternMove path[kPathMoves];
  bool moved = false;
  for (;;) {
    pattern.moves = kPathMoves;
    pattern.path = path;
    m_patternSteps[kPattern](&pattern);
    const int32_t count = pattern.moves;
    for (int32_t k = 0; k < count; ++k) {
      c.x += path[k].dx;
      c.y += path[k].dy;
      std::memcpy(c.sad8x8, path[k].sad8x8, sizeof c.sad8x8);
      c.total = static_cast<uint16_t>(path[k].beat + refCost);
      if constexpr (ThenCross) RecordInWindowInPlace(c);
      else RecordInWindow(c);
    }
    // A full path may go on from its last point (the kernel's fields follow
    // it); the last cross step ends the descent.
    if (ThenCross ? pattern.scale == 0 : OneStep || count < kPathMoves) return moved || count > 0;
    moved = true;
  }
}

template <const auto& Offsets>
inline bool ReferenceSearch::MoveOrHalve(int32_t step) {
  // The kernels' patterns descend in the kernel when in range and not counting.
  if constexpr (KernelPattern<Offsets>() >= 0)
    if (m_costsInRange && m_enc.counters == nullptr) return Descend<Offsets>(step);
  bool moved = false;
  for (;;) {
    const int best = Iterate<Offsets>(step);
    if (best != 0) {
      MoveTo(best);
      moved = true;
      continue;
    }
    step /= 2;
    if (step > 0) continue;
    return moved;
  }
}

inline void ReferenceSearch::PrepareWholeSteps() {
  // The whole steps read the source from rows of 16 bytes one after
  // another, at constant distances.
  uint8_t* const source = m_slice.buffers->searchSource;
  const uint8_t* row = m_src;
#pragma GCC unroll 16
  for (int y = 0; y < 16; ++y, row += m_step) std::memcpy(source + 16 * y, row, 16);
  m_pattern.src = source;
  m_pattern.step = m_step;
  m_pattern.markStep = kMarkStride;
  m_pattern.costRow = m_costRow;
  m_pattern.mark = m_visitedMark;
}

inline void ReferenceSearch::SearchIntegerMotion() {
  const int32_t w = m_xMax - m_xMin, h = m_yMax - m_yMin;
  const int32_t cx = m_xMin + w / 2, cy = m_yMin + h / 2;
  const int32_t s = (w + h) / 4;
  m_count = 0;
  switch (m_enc.searchPattern) {
    case 0:  // every point of the window
      for (int32_t y = m_yMin; y <= m_yMax; ++y)
        for (int32_t x = m_xMin; x <= m_xMax; ++x) Measure(x, y);
      break;
    case 1:
    case 2:
      if (TrySearchPoint(cx, cy) < 0) break;
      PrepareWholeSteps();
      if (!(m_enc.searchPattern == 1 ? MoveOrHalve<kCross>(FirstScaleWithAPointInside<kCross>(s, w, h))
                                     : MoveOrHalve<kSquare>(FirstScaleWithAPointInside<kSquare>(s, w, h))))
        RecordInWindow(m_points[0]);
      break;
    case 3: {
      if (TrySearchPoint(cx, cy) < 0) break;
      PrepareWholeSteps();
      // The diamond's descent, then a last step of the cross at scale 1, whose point is recorded.
      if (m_costsInRange && m_enc.counters == nullptr) {  // in the kernels, both in one call when both run
        const bool moved = s > 2 ? DescendInPlace<kDiamond, false, true>(FirstScaleWithAPointInside<kDiamond>(s, w, h))
                                 : Descend<kCross, true>(1);
        if (!moved) RecordInWindow(m_points[0]);  // the moves recorded their points
        break;
      }
      bool recorded = s > 2 && MoveOrHalve<kDiamond>(FirstScaleWithAPointInside<kDiamond>(s, w, h));
      const int best = Iterate<kCross>(1);
      if (best != 0) {
        m_points[0] = m_points[best];
        recorded = false;
      }
      if (!recorded) RecordInWindow(m_points[0]);
      break;
    }
    case 4: {
      if (m_xMin > m_xMax || m_yMin > m_yMax) break;
      for (int32_t x = m_xMin; x <= m_xMax; ++x) Measure(x, cy);
      const int32_t column = m_results[kPart16x16].mv.x >> 2;
      for (int32_t y = m_yMin; y <= m_yMax; ++y) Measure(column, y);
      break;
    }
    case 5:
      if (TrySearchPoint(cx, cy) < 0) break;
      PrepareWholeSteps();
      if (!MoveOrHalve<kHorizontal>(w / 2)) RecordInWindow(m_points[0]);
      MoveOrHalve<kVertical>(h / 2);  // its last point is recorded either way
      break;
    case 6: {
      if (m_xMin > m_xMax || m_yMin > m_yMax) break;
      int32_t x = cx, y = cy;
      Measure(x, y);
      const int32_t iterations = 2 * (w / 2 < h / 2 ? w / 2 : h / 2);
      uint32_t previous[2] = {kDescentCeiling, kDescentCeiling};
      static const int32_t kNeighbours[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
      for (int32_t i = 0; i < iterations; ++i) {
        uint32_t best = kDescentCeiling;
        int32_t bx = x, by = y;
        for (const auto& o : kNeighbours) {
          const int32_t nx = x + o[0], ny = y + o[1];
          if (nx < m_xMin || nx > m_xMax || ny < m_yMin || ny > m_yMax) continue;
          SearchPoint p;
          MeasureSearchPoint(p, nx, ny);
          RecordInWindow(p);
          const uint32_t cost = static_cast<uint32_t>(p.sad8x8[0]) + p.sad8x8[1] + p.sad8x8[2] + p.sad8x8[3] +
                                VectorCost(nx, ny, m_mvp16) + m_refCost;
          if (cost < best) {
            best = cost;
            bx = nx;
            by = ny;
          }
        }
        x = bx;
        y = by;
        if (best >= previous[0] && best >= previous[1]) break;
        previous[1] = previous[0];
        previous[0] = best;
      }
      break;
    }
    default:
      break;
  }
}

void ReferenceSearch::SearchAllPartitions() {
  PartitionResult local[kPart8x8];
  for (PartitionResult& r : local) r = {kNoResultCost, -1, {0, 0}, {0, 0}};
  uint16_t sads[kPartitionCount];
  for (int32_t y = m_yMin; y <= m_yMax; ++y) {
    for (int32_t x = m_xMin; x <= m_xMax; ++x) {
      ComputePartitionSads(m_src, m_step, RefAt(x, y), m_step, sads);
      const uint32_t v0 = VectorCost(x, y, m_predictors[0]);
      const uint32_t v32 = VectorCost(x, y, m_predictors[kPart8x8]);
      sads[0] = AddSaturated16(sads[0], v0 + (m_refCost >> 2));
      sads[kPart4x8] = AddSaturated16(sads[kPart4x8], v0 + (m_refCost >> 1));
      sads[kPart8x4] = AddSaturated16(sads[kPart8x4], v32 + (m_refCost >> 1));
      sads[kPart8x8] = AddSaturated16(sads[kPart8x8], v32 + m_refCost);
      for (int k = kPart8x16; k < kPartitionCount; ++k)
        sads[k] = AddSaturated16(sads[k], VectorCost(x, y, m_predictors[k]) + m_refCost);
      UpdatePartitionResults(0, kPart8x8, local, sads, m_refIdx, m_predictors, x, y);
      UpdatePartitionResults(kPart8x8, kPartitionCount, m_results, sads, m_refIdx, m_predictors, x, y);
    }
  }
  // The stream carries one reference index per 8x8 block: a quadrant's
  // sub-partitions come from the reference that holds its 8x8 result.
  for (int q = 0; q < 4; ++q) {
    if (m_results[kPart8x8 + q].refIdx != m_refIdx) continue;
    const int parts[8] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 3,
                          kPart4x8 + 2 * q, kPart4x8 + 2 * q + 1, kPart8x4 + 2 * q, kPart8x4 + 2 * q + 1};
    for (int k : parts) {
      m_results[k] = local[k];
      m_results[k].refIdx = m_refIdx;
    }
  }
}

void ReferenceSearch::SetUpPredictors() {
  m_predictors[kPart16x16] = m_mvp16;
  const WindowRange range = RangeOfWindow();
  const bool wholeInRange = range.Holds(m_mvp16);
  m_costsInRange = m_partitionCostsInRange = wholeInRange;
  if (m_enc.partitionSearchLevel == 0) return;
  const SearchPredictors& p = m_searchPredictors;
  for (int q = 0; q < 4; ++q) m_predictors[kPart8x8 + q] = p.quadrant;
  m_predictors[kPart16x8] = p.halves16x8[0];
  m_predictors[kPart16x8 + 1] = p.halves16x8[1];
  m_predictors[kPart8x16] = p.halves8x16[0];
  m_predictors[kPart8x16 + 1] = p.halves8x16[1];
  m_partitionCostsInRange = wholeInRange & range.Holds(p.quadrant) & range.Holds(p.halves16x8[0]) &
                            range.Holds(p.halves16x8[1]) & range.Holds(p.halves8x16[0]) &
                            range.Holds(p.halves8x16[1]);
}

void ReferenceSearch::Run() {
  const bool done = CheckMotionCandidates();
  if (!done) {
    // The window: the best candidate +- the ranges, inside the macroblock's
    // limits and +-32.
    m_xMin = std::max({m_bestX - m_enc.searchRangeX, -m_left, -32});
    m_xMax = std::min({m_bestX + m_enc.searchRangeX, m_right, 31});
    m_yMin = std::max({m_bestY - m_enc.searchRangeY, -m_up, -32});
    m_yMax = std::min({m_bestY + m_enc.searchRangeY, m_down, 31});
    m_columns = static_cast<uint32_t>(std::max(m_xMax - m_xMin + 1, 0));
    m_rows = static_cast<uint32_t>(std::max(m_yMax - m_yMin + 1, 0));
    PrefetchNextWindowEdge();
    // Each search marks its points with a new byte value, so the map is
    // reopened only when the values wrap.
    m_visitedMap = OpenVisitedMap(*m_slice.buffers, m_columns, m_rows, &m_visitedMark);
    SetUpPredictors();
    if (m_enc.partitionSearchLevel == 2) {
      std::fill_n(m_predictors, kPart8x8, MotionVector{0, 0});
      m_predictors[0] = m_searchPredictors.block4x4;
      m_predictors[kPart4x8] = m_predictors[0];
      m_predictors[kPart8x4] = m_predictors[kPart8x8];
      SearchAllPartitions();
    } else {
      SearchIntegerMotion();
    }
  }
  // A candidate whose bonuses took its cost below 0 costs nothing.
  const uint32_t cost = m_bestCost < 0 ? 0u : static_cast<uint32_t>(m_bestCost);
  PartitionResult& whole = m_results[kPart16x16];
  if (cost < whole.cost) {
    whole.cost = cost;
    whole.refIdx = m_refIdx;
    whole.mv = {static_cast<int16_t>(4 * m_bestX), static_cast<int16_t>(4 * m_bestY)};
  }
  if (whole.refIdx == m_refIdx) {
    const uint8_t* const block = m_refBlock + (whole.mv.y >> 2) * m_step + (whole.mv.x >> 2);
    // The P decision refines this vector next (the B decisions later, and
    // in either list), in the half-sample planes: their lines, unless the
    // last refinement fetched them ahead (most blocks; tested here, the
    // call cost more than its test).
    const uint8_t* const half = m_ref->halfPlanes[0];
    if (!m_bSlice && half != nullptr && m_step == m_enc.pitch &&
        half + (block - m_ref->planes[0]) != m_slice.buffers->refinementAhead)
      PrefetchSubSampleTree(*m_ref, block, m_step);
  }
}

}  // namespace

namespace {

constexpr PartitionResult kEmptyResult{kNoResultCost, 0, {0, 0}, {0, 0}};

}  // namespace

void ResetPartitionResults(PartitionResults& results, bool subPartitions) {
  // One result copied to each, written out: the compiler then keeps it in a
  // register and stores it once a partition (a copy of the whole array from
  // a constant one became a string move of 164 words).
  if (subPartitions) {
#pragma GCC unroll 32
    for (int k = kPart4x4; k < kPart8x8; ++k) std::memcpy(&results[k], &kEmptyResult, sizeof results[k]);
  }
#pragma GCC unroll 9
  for (int k = kPart8x8; k < kPartitionCount; ++k) std::memcpy(&results[k], &kEmptyResult, sizeof results[k]);
}

void UpdatePartitionResults(int first, int end, PartitionResult* results, const uint16_t* costs, int8_t refIdx,
                            const MotionVector* preds, int32_t x, int32_t y) {
  const MotionVector mv{static_cast<int16_t>(4 * x), static_cast<int16_t>(4 * y)};
  for (int i = first; i < end; ++i)
    if (costs[i] < results[i].cost) results[i] = {costs[i], refIdx, mv, preds[i]};
}

void EstimateMotionForReference(PartitionResults& results, MbEngineState& enc, SliceMbState& slice, int refIdx,
                                bool bSlice, const SearchPredictors& predictors) {
  ReferenceSearch(enc, slice, results, refIdx, bSlice, predictors).Run();
}

void EstimateMotionForReference(PartitionResults& results, MbEngineState& enc, SliceMbState& slice, int refIdx,
                                bool bSlice) {
  SearchPredictors predictors;
  PredictSearchMotionVectors(enc, slice, slice.cur.record->mbType == MBTYPE_B_L1_16x16 ? 1 : 0, &predictors);
  EstimateMotionForReference(results, enc, slice, refIdx, bSlice, predictors);
}

}  // namespace SWE

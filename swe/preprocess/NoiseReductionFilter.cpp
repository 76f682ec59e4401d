/*
 * Filters a 4:2:0 picture in place, using the previously filtered picture as the reference for
 * what changed. Filter checks its arguments, secures the history, repairs the top, left and bottom
 * edges, then runs the passes of the current mode over each plane and stores the result as the
 * next history. Two restart flags keep passes from blending with a history that holds no usable
 * picture; Init, Enable(false) and SetMode raise them, and a completed temporal picture lowers
 * them. Thresholds take effect only through BuildTemporalTable, which copies them to the array the
 * passes read and rebuilds the recursive pass's lookup table.
 */
#include "preprocess/NoiseReductionFilter.h"

#include "base/SweMemory.h"

#include <algorithm>
#include <utility>
#include <array>
#include <cstdlib>
#include <cstring>

namespace SWE {
namespace {

// Room for 512 one-byte entries (differences -255 to 256) plus the up to 7 bytes that AlignUp8 may
// skip.
constexpr uint32_t kTableBlockBytes = 520;
constexpr uint32_t kHistorySpareBytes = 40;

// How far the fixed temporal pass moves a sample toward the history, by
// the size of their difference: small differences are noise and move most,
// large ones are motion and stay.
constexpr int32_t FixedTemporalStep(int32_t a) {
  // The step never exceeds the difference, so a sample cannot pass its history value. What remains
  // never shrinks as the difference grows: 6 leaves 1, 11 leaves 4, 14 leaves 8, 21 leaves 18. A
  // difference of 1 is left alone.
  return a <= 1 ? 0 : a <= 6 ? a - 1 : a <= 8 ? 6 : a <= 11 ? 7 : a <= 14 ? 6 : a <= 17 ? 5 : a <= 19 ? 4
         : a <= 21 ? 3 : a <= 25 ? 2 : a <= 86 ? 1 : 0;
}

// New value minus history, indexed by sample - history + 255.
constexpr std::array<int16_t, 511> BuildFixedTemporalTable() {
  std::array<int16_t, 511> table{};
  for (int32_t d = -255; d <= 255; ++d) {
    const int32_t a = d < 0 ? -d : d;
    const int32_t step = FixedTemporalStep(a);
    // The step is found for the magnitude, so it is applied toward zero on either side: d = -10
    // has step 7 and stores -3 at index 245.
    table[static_cast<size_t>(d + 255)] = static_cast<int16_t>(d < 0 ? d + step : d - step);
  }
  return table;
}
constexpr std::array<int16_t, 511> kFixedTemporal = BuildFixedTemporalTable();

// Border repair thresholds: the brightness a consistent line must have, and
// the step a bright first column may keep toward its neighbour.
constexpr int64_t kBright = 150;
constexpr int32_t kStep = 10;

// Rounds up to a multiple of 8, skipping at most 7 bytes. The result may differ from what
// HeapAlloc returned, so the unaligned pointer must be kept for HeapFree.
uint8_t* AlignUp8(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}

// One pitch serves both sides because the history is laid out with the picture's own pitches. Only
// width bytes of a row are written, which lets U and V share history rows without overwriting each
// other.
void CopyRows(uint8_t* dst, const uint8_t* src, int32_t pitch, int32_t width, int32_t height) {
  for (int32_t r = 0; r < height; ++r) std::memcpy(dst + r * pitch, src + r * pitch, static_cast<size_t>(width));
}

}  // namespace

CNoiseReductionFilter::CNoiseReductionFilter() {
  m_pTableAlloc = static_cast<uint8_t*>(HeapAlloc(kTableBlockBytes));
  // A failed allocation leaves both table pointers null, which Allocated() reports.
  if (m_pTableAlloc == nullptr) return;
  m_pTable = reinterpret_cast<int8_t*>(AlignUp8(m_pTableAlloc));
  BuildTemporalTable();
}

CNoiseReductionFilter::~CNoiseReductionFilter() {
  HeapFree(m_pHistoryAlloc);
  HeapFree(m_pTableAlloc);
}

void CNoiseReductionFilter::BuildTemporalTable() {
  // Copied before the null check, so the median and change thresholds are current even without a
  // table.
  m_EffectiveThresholds[0] = m_MedianThreshold;
  m_EffectiveThresholds[1] = m_ChangeThreshold;
  m_EffectiveThresholds[2] = m_TemporalThreshold1;
  m_EffectiveThresholds[3] = m_TemporalThreshold2;
  m_EffectiveThresholds[4] = m_TemporalThreshold3;
  if (m_pTable == nullptr) return;
  const int32_t t1 = static_cast<int32_t>(m_TemporalThreshold1);
  const int32_t t2 = static_cast<int32_t>(m_TemporalThreshold2);
  const int32_t t3 = static_cast<int32_t>(m_TemporalThreshold3);
  for (int32_t d = -255; d <= 256; ++d) {
    const int32_t a = d < 0 ? -d : d;
    // Moves 5/8, 1/2, 3/8 or none of the way to the history as the difference grows. With
    // thresholds 6, 12 and 20, d = 5 gives 28 >> 3 = 3, d = 10 gives 5, d = 16 gives 51 >> 3 = 6
    // and d = 20 gives 0. The shift rounds negative values down, so d = -5 gives -3.
    const int32_t v = a < t1 ? (5 * d + 3) >> 3 : a < t2 ? d >> 1 : a < t3 ? (3 * d + 3) >> 3 : 0;
    // Fits a signed byte because SetParams caps the temporal thresholds at 128: the largest
    // nonzero case, |d| = 127, gives 79.
    m_pTable[d + 255] = static_cast<int8_t>(v);
  }
}

bool CNoiseReductionFilter::Enable(bool on) {
  m_bEnabled = on;
  // Pictures that pass while the filter is off never reach the history, so the next filtered one
  // must start afresh.
  if (!on) m_bFirstFrame = m_bSpatialRestart = true;
  return true;
}

bool CNoiseReductionFilter::SetMode(uint32_t mask) {
  if (mask == 0 || mask > 7) return false;
  // These tests compare against the old mode, so m_Mode is assigned last. This one runs first
  // because the next depends on its flag: turning both passes on together marks a first frame as
  // well.
  if ((mask & kModeMedianAndRecursive) && !(m_Mode & kModeMedianAndRecursive)) m_bSpatialRestart = true;
  if ((mask & kModeFixedTemporal) && !(m_Mode & kModeFixedTemporal) && m_bSpatialRestart) m_bFirstFrame = true;
  m_Mode = mask;
  return true;
}

void CNoiseReductionFilter::SetParams(const NoiseReductionParams& p) {
  m_bFilterY = p.m_bFilterY;
  m_bFilterU = p.m_bFilterU;
  m_bFilterV = p.m_bFilterV;
  m_bFourNeighbours = p.m_bFourNeighbours;
  m_TemporalThreshold1 = std::min<uint32_t>(p.m_TemporalThreshold1, 128);
  m_TemporalThreshold2 = std::min<uint32_t>(p.m_TemporalThreshold2, 128);
  m_TemporalThreshold3 = std::min<uint32_t>(p.m_TemporalThreshold3, 128);
  // Sample differences reach 255 at most, so a median threshold of 256 admits every neighbour, and
  // a change threshold of 256 stops the impulse pass from replacing anything.
  m_MedianThreshold = std::min<uint32_t>(p.m_MedianThreshold, 256);
  m_ChangeThreshold = std::min<uint32_t>(p.m_ChangeThreshold, 256);
  BuildTemporalTable();
}

void CNoiseReductionFilter::GetParams(NoiseReductionParams* p) const {
  if (p == nullptr) return;
  *p = NoiseReductionParams{m_bFilterY,         m_bFilterU,         m_bFilterV,         m_bFourNeighbours,
                            m_MedianThreshold,  m_ChangeThreshold,  m_TemporalThreshold1, m_TemporalThreshold2,
                            m_TemporalThreshold3};
}

void CNoiseReductionFilter::GetDefaultParams(NoiseReductionParams* p) const {
  if (p == nullptr) return;
  *p = NoiseReductionParams{true, true, true, true, 15, 6, 6, 12, 20};
}

bool CNoiseReductionFilter::Init(int32_t width, int32_t height) {
  // The restart flags and border states are reset even when the filter is disabled and the size
  // goes unchecked. Nowhere else does a border state return to 2, so a border once switched off
  // stays off until the next Init.
  m_bFirstFrame = m_bSpatialRestart = true;
  m_BorderState[0] = m_BorderState[1] = m_BorderState[2] = 2;
  if (!m_bEnabled) return true;
  return width % 4 == 0 && height % 4 == 0 && width >= 8 && height >= 8;
}

bool CNoiseReductionFilter::PrepareHistory(int32_t lumaPitch, int32_t chromaPitch, int32_t width, int32_t height) {
  // With one pitch for all planes U and V share the chroma rows, V at an
  // offset of width / 2 up to a multiple of 8 (when that still fits the row;
  // otherwise the two planes are kept apart, as for unequal pitches).
  const int32_t vOffset = ((width / 2) + 7) & ~7;
  // For width 100 the chroma width is 50 and V starts 56 bytes into the row: a pitch of 128 holds
  // both planes (106 bytes), a pitch of 104 does not.
  const bool shared = lumaPitch == chromaPitch && vOffset + width / 2 <= chromaPitch;
  const uint64_t bytes = shared ? static_cast<uint64_t>(height) * lumaPitch * 3 / 2
                                : static_cast<uint64_t>(lumaPitch + chromaPitch) * height;
  // Refused before anything is freed, so an existing history survives; the limit also keeps the
  // size within m_HistorySize.
  if (bytes + kHistorySpareBytes > 0x7FFFFFFF) return false;
  if (bytes > m_HistorySize) {
    // The buffer only grows. Pointer and size are cleared together, so if the new allocation fails
    // the next call simply tries again.
    HeapFree(m_pHistoryAlloc);
    m_pHistoryAlloc = nullptr;
    m_HistorySize = 0;
  }
  if (m_pHistoryAlloc == nullptr) {
    m_pHistoryAlloc = static_cast<uint8_t*>(HeapAlloc(static_cast<size_t>(bytes) + kHistorySpareBytes));
    if (m_pHistoryAlloc == nullptr) return false;
    m_HistorySize = static_cast<uint32_t>(bytes);
    m_bFirstFrame = true;  // a new history holds no picture
  }
  m_pHistory = AlignUp8(m_pHistoryAlloc);
  m_pHistoryY = m_pHistory;
  m_pHistoryU = m_pHistory + static_cast<size_t>(height) * lumaPitch;
  m_pHistoryV = shared ? m_pHistoryU + vOffset : m_pHistoryU + static_cast<size_t>(height / 2) * chromaPitch;
  // Against a zeroed history the impulse pass sees each sample's full value as its change, so
  // nearly all inner samples of a first picture go through the conditional median.
  if (m_bFirstFrame) std::memset(m_pHistory, 0, static_cast<size_t>(bytes));
  return true;
}

bool CNoiseReductionFilter::Filter(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch,
                                   int32_t width, int32_t height) {
  if (!m_bEnabled) return true;
  // Sizes that are multiples of 4 and at least 8 give chroma planes even sides of at least 4,
  // which the two-by-two loops of ImpulsePass and the edge copies rely on.
  if (y == nullptr || u == nullptr || v == nullptr || lumaPitch % 4 != 0 || width % 4 != 0 || height % 4 != 0 ||
      chromaPitch % 2 != 0 || width < 8 || height < 8 || lumaPitch < width || chromaPitch < width / 2)
    return false;
  const bool temporal = (m_Mode & (kModeMedianAndRecursive | kModeFixedTemporal)) != 0;
  // The history comes first, so that a picture is left unchanged when it
  // cannot be had.
  if (temporal && !PrepareHistory(lumaPitch, chromaPitch, width, height)) return false;
  // Done before the temporal passes, so that they and the stored history see the repaired edges.
  // On its own this mode needs no history.
  if (m_Mode & kModeBorderRepair) RepairBorders(y, u, v, lumaPitch, chromaPitch, width, height);
  if (!temporal) return true;

  if (m_bFilterY) FilterPlane(y, m_pHistoryY, lumaPitch, width, height);
  // Copied after filtering, so the next picture is compared with output, not input. A plane whose
  // filter is switched off is copied too, which keeps its history current.
  CopyRows(m_pHistoryY, y, lumaPitch, width, height);
  if (m_bFilterU) FilterPlane(u, m_pHistoryU, chromaPitch, width / 2, height / 2);
  if (m_bFilterV) FilterPlane(v, m_pHistoryV, chromaPitch, width / 2, height / 2);
  CopyRows(m_pHistoryU, u, chromaPitch, width / 2, height / 2);
  CopyRows(m_pHistoryV, v, chromaPitch, width / 2, height / 2);
  // The restart holds for every plane of the picture: no plane runs the
  // recursive pass against a history that holds no picture.
  if (m_Mode & kModeMedianAndRecursive) m_bSpatialRestart = false;
  m_bFirstFrame = false;
  return true;
}

void CNoiseReductionFilter::FilterPlane(uint8_t* plane, uint8_t* history, int32_t pitch, int32_t width,
                                        int32_t height) {
  if (m_Mode & kModeMedianAndRecursive) {
    ImpulsePass(plane, history, pitch, width, height);
    // The impulse pass runs first, so the recursive pass blends samples whose abrupt changes were
    // already treated. After a restart only the impulse pass runs.
    if (!m_bSpatialRestart) RecursivePass(plane, history, pitch, width, height);
  }
  if ((m_Mode & kModeFixedTemporal) && !m_bFirstFrame) FixedTemporalPass(plane, history, pitch, width, height);
}

// Median of the centre and those neighbours closer to it than the threshold. With threshold 15,
// centre 100 and neighbours 90, 104, 130 and 98, the 130 is dropped and 104, 100, 98, 90 give (100
// + 98) / 2 = 99. If no neighbour is close enough the centre is returned unchanged. Reads one
// sample beyond the centre on each side, so it must not be called on a plane's edge.
uint8_t CNoiseReductionFilter::ConditionalMedian(const uint8_t* at, int32_t pitch) const {
  const int32_t centre = at[0];
  const int32_t threshold = static_cast<int32_t>(m_EffectiveThresholds[0]);
  int32_t candidates[9] = {centre};
  int32_t n = 1;
  const int32_t direct[4] = {at[-1], at[1], at[-pitch], at[pitch]};
  const int32_t diagonal[4] = {at[-pitch - 1], at[-pitch + 1], at[pitch - 1], at[pitch + 1]};
  for (int32_t value : direct)
    if (std::abs(value - centre) < threshold) candidates[n++] = value;
  if (!m_bFourNeighbours)
    for (int32_t value : diagonal)
      if (std::abs(value - centre) < threshold) candidates[n++] = value;
  // At most nine candidates: sorted in place, largest first.
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = i; j > 0 && candidates[j - 1] < candidates[j]; --j) std::swap(candidates[j - 1], candidates[j]);
  return static_cast<uint8_t>(n & 1 ? candidates[n / 2] : (candidates[n / 2 - 1] + candidates[n / 2]) / 2);
}

void CNoiseReductionFilter::ImpulsePass(uint8_t* plane, const uint8_t* history, int32_t pitch, int32_t width,
                                        int32_t height) {
  const int32_t change = static_cast<int32_t>(m_EffectiveThresholds[1]);
  // Two rows at a time, and in each pair of rows two columns at a time:
  // (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), each seeing the samples
  // already replaced.
  for (int32_t r = 1; r + 1 <= height - 2; r += 2)
    for (int32_t c = 1; c + 1 <= width - 2; c += 2)
      for (int32_t k = 0; k < 4; ++k) {
        // Bit 1 of k picks the row and bit 0 the column. The loop bounds leave out the outermost
        // rows and columns, whose neighbours would lie outside the plane; a side of 8 covers 1 to
        // 6.
        const int32_t at = (r + (k >> 1)) * pitch + c + (k & 1);
        if (std::abs(plane[at] - history[at]) >= change) plane[at] = ConditionalMedian(plane + at, pitch);
      }
}

void CNoiseReductionFilter::RecursivePass(uint8_t* plane, const uint8_t* history, int32_t pitch, int32_t width,
                                          int32_t height) const {
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      uint8_t& p = plane[r * pitch + c];
      // The table is indexed by history minus sample. With the default thresholds, sample 100 and
      // history 110 give 105, while history 130 is too far away and leaves 100. The correction
      // never overshoots the history, so the sum stays within a byte.
      p = static_cast<uint8_t>(p + m_pTable[history[r * pitch + c] - p + 255]);
    }
}

void CNoiseReductionFilter::FixedTemporalPass(uint8_t* plane, const uint8_t* history, int32_t pitch, int32_t width,
                                              int32_t height) const {
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      uint8_t& p = plane[r * pitch + c];
      const int32_t h = history[r * pitch + c];
      // Here the difference is sample minus history, the opposite of the recursive pass, and the
      // result is rebuilt from the history: history 100 and sample 110 give 100 + 3 = 103.
      p = static_cast<uint8_t>(h + kFixedTemporal[static_cast<size_t>(p - h + 255)]);
    }
}

// Luma alone decides for each border, and the outermost chroma line follows. A state of 2 may
// still replace two luma lines, 1 replaces just the outermost, and 0 skips the border. The borders
// run in order, so the left and bottom checks already see the rows the top repair wrote.
void CNoiseReductionFilter::RepairBorders(uint8_t* y, uint8_t* u, uint8_t* v, int32_t lumaPitch, int32_t chromaPitch,
                                          int32_t width, int32_t height) {
  const int32_t cw = width / 2, ch = height / 2;
  auto row = [&](int32_t r) { return y + static_cast<ptrdiff_t>(r) * lumaPitch; };
  auto rowDiff = [&](int32_t a, int32_t b) {
    int64_t s = 0;
    for (int32_t c = 0; c < width; ++c) s += std::abs(row(a)[c] - row(b)[c]);
    return s;
  };
  auto rowSum = [&](int32_t a) {
    int64_t s = 0;
    for (int32_t c = 0; c < width; ++c) s += row(a)[c];
    return s;
  };
  auto copyRow = [&](int32_t to, int32_t from) { std::memcpy(row(to), row(from), static_cast<size_t>(width)); };
  auto copyChromaRow = [&](int32_t to, int32_t from) {
    for (uint8_t* plane : {u, v})
      std::memcpy(plane + static_cast<ptrdiff_t>(to) * chromaPitch, plane + static_cast<ptrdiff_t>(from) * chromaPitch,
                  static_cast<size_t>(cw));
  };

  // Top: a bright, consistent top line is real picture and ends the checks.
  if (m_BorderState[0] != 0) {
    const int64_t a01 = rowDiff(0, 1), a12 = rowDiff(1, 2), a23 = rowDiff(2, 3);
    // K stands for an average difference of 4 per sample, so the tests do not depend on the
    // picture's width.
    const int64_t s0 = rowSum(0), s2 = rowSum(2), K = 4 * static_cast<int64_t>(width);
    if (std::llabs(a01 - a12) < K && std::llabs(a23 - a12) < K && s0 > s2 && s2 > kBright * width) {
      m_BorderState[0] = 0;
    } else {
      // A clear change in row difference further in means two lines are replaced, and the state
      // stays at 2. Otherwise one line is replaced and the state drops to 1, which rules out the
      // two-line repair for later pictures.
      if (m_BorderState[0] == 2 && std::llabs(a23 - a12) >= K) {
        copyRow(0, 2);
        copyRow(1, 2);
      } else {
        copyRow(0, 1);
        m_BorderState[0] = 1;
      }
      copyChromaRow(0, 1);
    }
  }

  // Left: many bright first-column samples that their neighbour follows
  // are real picture.
  if (m_BorderState[1] != 0) {
    int64_t a01 = 0, a12 = 0, a23 = 0, s1 = 0;
    int32_t bright = 0;
    for (int32_t r = 0; r < height; ++r) {
      const uint8_t* p = row(r);
      a01 += std::abs(p[0] - p[1]);
      a12 += std::abs(p[1] - p[2]);
      a23 += std::abs(p[2] - p[3]);
      s1 += p[1];
      // Counts a bright first sample unless column 2 is brighter by 10 or more: with 160 in column
      // 0, column 2 may be at most 169.
      if (p[0] > kBright && p[2] < p[0] + kStep) ++bright;
    }
    const int64_t K = 4 * static_cast<int64_t>(height), K2 = 20 * static_cast<int64_t>(height);
    if (bright > height / 8) {
      m_BorderState[1] = 0;
    } else {
      if (m_BorderState[1] == 2 && std::llabs(a23 - a12) >= K && std::llabs(a01 - a12) < K2) {
        for (int32_t r = 0; r < height; ++r) row(r)[0] = row(r)[1] = row(r)[2];
      } else {
        for (int32_t r = 0; r < height; ++r) row(r)[0] = row(r)[1];
        // Unlike the top border, a one-column repair settles the state only when column 1 averages
        // above 150; in darker pictures the choice stays open.
        if (s1 > kBright * height) m_BorderState[1] = 1;
      }
      for (uint8_t* plane : {u, v})
        for (int32_t r = 0; r < ch; ++r) plane[static_cast<ptrdiff_t>(r) * chromaPitch] = plane[r * chromaPitch + 1];
    }
  }

  // Bottom: as the left border, with rows for columns.
  if (m_BorderState[2] != 0) {
    // Numbered from the edge inward, so r0 is the last row and the differences read like those of
    // the other borders.
    const int32_t r0 = height - 1, r1 = height - 2, r2 = height - 3, r3 = height - 4;
    const int64_t a01 = rowDiff(r0, r1), a12 = rowDiff(r1, r2), a23 = rowDiff(r2, r3);
    int32_t bright = 0;
    for (int32_t c = 0; c < width; ++c)
      if (row(r0)[c] > kBright && row(r2)[c] < row(r0)[c] + kStep) ++bright;
    const int64_t K = 4 * static_cast<int64_t>(width), K2 = 20 * static_cast<int64_t>(width);
    if (bright > width / 8) {
      m_BorderState[2] = 0;
    } else {
      if (m_BorderState[2] == 2 && std::llabs(a23 - a12) >= K && std::llabs(a01 - a12) < K2) {
        copyRow(r0, r2);
        copyRow(r1, r2);
      } else {
        copyRow(r0, r1);
        // The copy above wrote only r0, so this sum is still that of the picture's own row.
        if (rowSum(r1) > kBright * width) m_BorderState[2] = 1;
      }
      copyChromaRow(ch - 1, ch - 2);
    }
  }
}

}  // namespace SWE

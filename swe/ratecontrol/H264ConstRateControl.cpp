#include "ratecontrol/H264ConstRateControl.h"

#include "base/SweMemory.h"
#include "ratecontrol/Saturate.h"

#include <cmath>
#include <cstdlib>

namespace SWE {
namespace {

constexpr uint8_t kTypeI = 0;
constexpr uint8_t kTypeP = 1;

int64_t Min(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

CH264ConstRateControl::CH264ConstRateControl(uint32_t width, uint32_t height, uint32_t pitch, uint32_t bitRate)
    : m_Width(width), m_Height(height), m_Pitch(pitch), m_BitRate(bitRate) {
  // Partial macroblocks at the right and bottom edges are left out: 1080 rows give 67.
  m_MbCols = width >> 4;
  m_MbRows = height >> 4;
  m_NumMbs = m_MbCols * m_MbRows;
  // Assumes 30 pictures a second; GetMbQp chooses its macroblock model by this value. 1280x720 at
  // 3000000 bits a second gives about 0.109.
  m_BitsPerPixel = width > 0 && height > 0 ? bitRate / 30.0 / height / width : 0.0;
  m_pHistory = static_cast<RateHistory*>(HeapAlloc(4 * sizeof(RateHistory)));
  m_pMbHistory = static_cast<RateHistory*>(HeapAlloc(sizeof(RateHistory)));
  // Asks for at least one entry, so a picture smaller than a macroblock does not request 0 bytes.
  m_pMbInfo = static_cast<MbRateInfo*>(HeapAlloc((m_NumMbs > 0 ? m_NumMbs : 1) * sizeof(MbRateInfo)));
  bool ok = m_pHistory != nullptr && m_pMbHistory != nullptr && m_pMbInfo != nullptr;
  // Every ring is allocated (or left null) so that the destructor can free
  // them all whatever failed.
  if (m_pHistory != nullptr)
    for (int i = 0; i < 4; ++i) ok = m_pHistory[i].Allocate() && ok;
  // Allocate stands before && so that it runs even after an earlier failure.
  if (m_pMbHistory != nullptr) ok = m_pMbHistory->Allocate() && ok;
  for (uint32_t k = 0; m_pMbInfo != nullptr && k < m_NumMbs; ++k) m_pMbInfo[k] = MbRateInfo{0, 0, 1.0f, 0, 0, 0};
  m_bAllocated = ok;
}

CH264ConstRateControl::~CH264ConstRateControl() {
  // The rings go first, because their pointers live in the arrays freed below.
  if (m_pHistory != nullptr)
    for (int i = 0; i < 4; ++i) m_pHistory[i].Free();
  if (m_pMbHistory != nullptr) m_pMbHistory->Free();
  HeapFree(m_pHistory);
  HeapFree(m_pMbHistory);
  HeapFree(m_pMbInfo);
}

// Needs m_pY set and k below m_NumMbs. The stored mad is the raw value and only the result is
// floored: a flat macroblock stores 0 and returns 2560, which is 10 per sample.
int32_t CH264ConstRateControl::MbActivity(uint32_t k) {
  MbRateInfo& info = m_pMbInfo[k];
  const uint8_t* mb = m_pY + static_cast<size_t>(k / m_MbCols) * 16 * m_Pitch + (k % m_MbCols) * 16;
  int32_t sum = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) sum += mb[r * m_Pitch + c];
  const int32_t mean = sum >> 8;
  int32_t mad = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) mad += std::abs(mb[r * m_Pitch + c] - mean);
  info.sum = sum;
  info.mad = mad;
  return mad > kMinActivity ? mad : kMinActivity;
}

uint32_t CH264ConstRateControl::FrameActivity() {
  uint64_t total = 0;
  for (uint32_t k = 0; k < m_NumMbs; ++k) {
    m_pMbInfo[k] = MbRateInfo{0, 0, 1.0f, 0, 0, 0};
    MbActivity(k);
    total += static_cast<uint32_t>(m_pMbInfo[k].mad);
  }
  // The 1 added keeps a measured activity above 0, since StartFrame takes 0 as not measured. The
  // sum is 64 bits wide because the factor 1024 can push it past 2^32.
  return m_NumMbs > 0 ? static_cast<uint32_t>(total * 1024 / m_NumMbs + 1) : 1;
}

// m_RemainingActivity is built up and reduced in this unit, so both sides have to use the same
// floor and weight.
double CH264ConstRateControl::WeightedActivity(uint32_t k) const {
  const MbRateInfo& info = m_pMbInfo[k];
  return static_cast<double>(info.mad > kMinActivity ? info.mad : kMinActivity) * info.weight;
}

uint32_t CH264ConstRateControl::StartFrame(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t frameNum,
                                           uint8_t pictureType, uint64_t streamBits, uint32_t, double startTime,
                                           double endTime) {
  m_pY = y;
  m_pU = u;
  m_pV = v;
  m_FrameNum = frameNum;
  m_PictureType = pictureType;
  // Other pictures get 0 here and later fall back on the newest activity in their history.
  uint32_t activity = pictureType == kTypeI && y != nullptr ? FrameActivity() : 0;
  m_SkippedMbs = 0;
  m_LastMb = -1;
  m_PictureStartBits = streamBits;
  // Elapsed time counts from picture 0, so numbering has to start there.
  if (frameNum == 0) m_RefTime = startTime;
  if (pictureType == kTypeI) m_LastIFrameNum = frameNum;

  // The budget from the first picture to the end of this one, and one
  // picture interval's share of it. Kept in 64 bits: a long stream's budget
  // passes 2^32 bits.
  const double elapsed = endTime - m_RefTime;
  int64_t budget = TruncateToInt64(m_BitRate * elapsed);
  if (budget < 0) budget = 0;
  // The average budget per picture so far: 3000000 bits over 30 pictures gives 100000.
  const int64_t frameBits = budget / (static_cast<int64_t>(frameNum) + 1);
  m_FrameBits = SaturateToUint32(frameBits);
  const uint32_t G = m_GopLength;
  if (G != 0 && frameNum >= G && elapsed > 0) m_PicturesPerSecond = frameNum / elapsed;

  // Spends nearly all of what is left at once. With a budget of 3000000, 2950000 already sent and
  // a share of 100000, T = 47500 + 5000 = 52500.
  int64_t T = TruncateToInt64(0.95 * (static_cast<double>(budget) - static_cast<double>(streamBits)) +
                              (1 - 0.95) * static_cast<double>(frameBits));
  // m_MaxTargetRatio starts at 0, which would hold T at 0 or below, so it has to be set before the
  // first picture.
  T = Min(T, TruncateToInt64(m_MaxTargetRatio * static_cast<double>(frameBits)));

  if (G != 0) {
    // With G = 30, picture 31 notes the bits sent so far and sets the group's budget. The cap
    // below then lets picture 35 bring the bits since that point to at most five shares.
    if (frameNum % G == 1 && frameNum > G) {
      m_GopStreamBits = streamBits;
      const int64_t gopBudget =
          m_PicturesPerSecond > 0 ? TruncateToInt64(G * static_cast<double>(m_BitRate) / m_PicturesPerSecond) : 0;
      m_GopBudget = gopBudget > 0 ? static_cast<uint64_t>(gopBudget) : 0;
      m_GopFrameBits = SaturateToUint32(static_cast<int64_t>(m_GopBudget / G));
    }
    if (frameNum > G)
      T = Min(T, static_cast<int64_t>(frameNum % G) * m_GopFrameBits + static_cast<int64_t>(m_GopStreamBits) -
                     static_cast<int64_t>(streamBits));
  }

  // The lower bound climbs back to its floor over the four pictures after
  // an I picture: (P + 3) / 4, (P + 2) / 3, (P + 1) / 2, (2P + 1) / 3, then P.
  static constexpr int32_t kAddend[5] = {0, 3, 2, 1, 1};
  static constexpr int32_t kMultiplier[5] = {1, 1, 1, 1, 2};
  static constexpr int32_t kDivisor[5] = {1, 4, 3, 2, 3};
  const uint32_t k = frameNum - m_LastIFrameNum;
  const double P = m_MinTargetRatio;
  const double r = k >= 1 && k <= 4 ? (kMultiplier[k] * P + kAddend[k]) / kDivisor[k] : P;
  if (static_cast<double>(frameBits) * P > static_cast<double>(T)) T = TruncateToInt64(frameBits * r);

  if (pictureType == kTypeI &&
      ((m_PicturesCoded > 10 && m_PicturesCoded / m_ITargetScale > m_PicturesByType[kTypeI]) || frameNum == 0))
    T = TruncateToInt64(static_cast<double>(T) * m_ITargetScale);
  m_TargetBits = SaturateToInt32(T);

  RateHistory& history = HistoryOf(pictureType);
  uint32_t qp;
  // A type without a picture in its model (none coded yet, or none that
  // could be entered) starts at 26.
  if (m_PicturesByType[pictureType < 4 ? pictureType : 3] == 0 || history.qp.count == 0) {
    // Without a model the QP is 26, moved into the range from m_MinQp to m_MaxQp.
    qp = m_MaxQp < 26 ? m_MaxQp : 26;
    if (qp < m_MinQp) qp = m_MinQp;
    m_Qp = qp;
    return qp;
  }
  T = TruncateToInt64(0.95 * m_TargetBits + (1 - 0.95) * history.bits.Newest());
  m_TargetBits = SaturateToInt32(T);
  if (activity == 0) activity = static_cast<uint32_t>(history.mad.Newest());
  qp = ModelQp(history, activity, m_TargetBits);
  const uint32_t maxQp = pictureType == kTypeI ? m_MaxQpI : m_MaxQp;
  if (qp > maxQp) qp = maxQp;
  if (qp < m_MinQp) qp = m_MinQp;

  if (pictureType == kTypeP) {
    // The unsigned difference wraps and the cast restores its sign. P pictures move by at most 4:
    // from 30, a model QP of 38 becomes 34.
    if (static_cast<int32_t>(qp - m_LastPQp) > 4) qp = m_LastPQp + 4;
    if (static_cast<int32_t>(qp - m_LastPQp) < -4) qp = m_LastPQp - 4;
    m_LastPQp = qp;
  } else if (pictureType == kTypeI) {
    // Two below the last P picture, but never below 0.
    qp = m_LastPQp >= 2 ? m_LastPQp - 2 : 0;
    if (qp > 51) qp = 51;
  }
  m_Qp = qp;
  return qp;
}

int32_t CH264ConstRateControl::PostFrame(uint64_t pictureBits) {
  // pictureBits is the stream's total, like streamBits in StartFrame; a total that went backwards
  // counts as 0 bits.
  const int64_t spent = pictureBits >= m_PictureStartBits ? static_cast<int64_t>(pictureBits - m_PictureStartBits) : 0;
  const int32_t R = SaturateToInt32(spent);
  const uint8_t type = m_PictureType < 4 ? m_PictureType : 3;
  // Counts the picture even if it stays out of the model below, which is why StartFrame also
  // checks that the history holds something.
  ++m_PicturesByType[type];
  ++m_PicturesCoded;
  m_PictureStartBits = pictureBits;

  uint64_t qpSum = 0, activitySum = 0;
  uint32_t counted = 0;
  for (uint32_t k = 0; k < m_NumMbs; ++k) {
    const MbRateInfo& info = m_pMbInfo[k];
    if (info.qp > 0) {
      qpSum += static_cast<uint32_t>(info.qp);
      ++counted;
    }
    activitySum += static_cast<uint32_t>(info.mad > kMinActivity ? info.mad : kMinActivity);
  }
  // A picture without a counted macroblock QP (all at QP 0, or all left
  // out) has no QP to fit: it stays out of the model.
  if (counted == 0 || m_NumMbs == 0) return m_TargetBits > 0 ? m_TargetBits : 0;
  // The mean over counted macroblocks only, rounded to nearest, while the activity covers all of
  // them.
  const int32_t Q = static_cast<int32_t>(static_cast<double>(qpSum) / counted + 0.5);
  m_Qp = static_cast<uint32_t>(Q);
  const int32_t M = static_cast<int32_t>(activitySum * 1024 / m_NumMbs + 1);

  RateHistory& history = HistoryOf(type);
  // Read before Push, which would make M itself the newest entry.
  const int32_t previous = history.mad.Newest();
  history.Push(Q, M, R);
  // A change of activity shortens the window.
  const int32_t n = history.qp.count;
  const double lo = previous < M ? previous : M, hi = previous < M ? M : previous;
  // Scales the window by the ratio of the two activities: 20 entries and a change from 1000 to
  // 2000 leave 10. M is at least 1, so hi is not 0.
  int32_t w = static_cast<int32_t>(n * lo / hi);
  if (w < 1) w = 1;
  history.ModelUpdate(w);
  return m_TargetBits > 0 ? m_TargetBits : 0;
}

uint32_t CH264ConstRateControl::GetMbQp(uint32_t mb, uint32_t mbType, uint64_t sliceBits, uint32_t) {
  std::lock_guard<std::mutex> lock(m_MbMutex);
  if (mb >= m_NumMbs) return m_Qp;
  MbRateInfo& info = m_pMbInfo[mb];
  info.mbType = mbType;
  // Macroblock 0 opens the picture's accounting, so it has to be asked for before the others.
  if (mb == 0) {
    m_RemainingActivity = 0;
    for (uint32_t k = 0; k < m_NumMbs; ++k) m_RemainingActivity += WeightedActivity(k);
    m_PictureQp = m_Qp;
    m_MbStreamBits = sliceBits;
  } else {
    // sliceBits is a running count too; the difference since the last call is charged to the bits
    // left.
    const int64_t spent = static_cast<int64_t>(sliceBits) - static_cast<int64_t>(m_MbStreamBits);
    m_MbStreamBits = sliceBits;
    m_TargetBits = SaturateToInt32(m_TargetBits - spent);
    // An intra macroblock of an inter picture has its activity measured anew
    // (inter pictures keep the last I picture's).
    if (mbType <= 2 && m_PictureType != kTypeI && m_pY != nullptr) {
      // The old activity has to come off first, because MbActivity overwrites info.mad.
      m_RemainingActivity -= WeightedActivity(mb);
      m_RemainingActivity += MbActivity(mb) * static_cast<double>(info.weight);
    }
    // Macroblocks coded since the last call leave the remaining activity;
    // those that were not asked for count as skipped.
    for (int32_t j = m_LastMb < 0 ? 0 : m_LastMb; j < static_cast<int32_t>(mb); ++j) {
      m_RemainingActivity -= WeightedActivity(static_cast<uint32_t>(j));
      ++m_SkippedMbs;
    }
    // The loop also counted m_LastMb, which was asked for. With m_LastMb = 4 and mb = 7 it adds 3,
    // and this leaves 2, for 5 and 6.
    --m_SkippedMbs;
    // The last macroblock teaches the model only if it cost at least 2 bits and was not an inter
    // one with cbp 0. That cbp comes from RecordMbBits.
    const bool fed = m_LastMb >= 0 && spent >= 2 &&
                     !(m_pMbInfo[m_LastMb].mbType > 2 && m_pMbInfo[m_LastMb].cbp == 0);
    if (!fed) {
      ++m_SkippedMbs;
      if (m_LastMb >= 0) m_pMbInfo[m_LastMb].qp = 0;  // left out of the picture's average
    } else {
      // Moves the centre of the m_MbQpRange window to the last QP, so the window limits the step
      // from there.
      m_PictureQp = m_Qp;
      const MbRateInfo& p = m_pMbInfo[m_LastMb];
      const double m = p.mad > kMinActivity ? p.mad : kMinActivity;
      if (m_BitsPerPixel > 0.085) {
        int32_t k = static_cast<int32_t>(mb) - m_SkippedMbs;
        if (k < 1) k = 1;
        // A running mean of QP^2 * bits / activity^2, with k the number of macroblocks fed so far.
        // At k = 1 the value from an earlier picture drops out. QP 30, 200 bits and activity 3000
        // give 0.02.
        m_MbBitsPerQp2 = (static_cast<double>(m_Qp) * m_Qp * spent / (m * m) + (k - 1) * m_MbBitsPerQp2) / k;
      } else if (m_Qp > 0) {  // a macroblock at QP 0 cannot be fitted
        m_pMbHistory->Push(static_cast<int32_t>(m_Qp), static_cast<int32_t>(m), SaturateToInt32(spent));
        m_pMbHistory->ModelUpdate(m_pMbHistory->qp.count);
      }
      // The new QP: this macroblock's share of the bits left.
      const double mc = info.mad > kMinActivity ? info.mad : kMinActivity;
      // This macroblock's own activity is still part of what remains.
      const double remaining = m_RemainingActivity > mc * info.weight ? m_RemainingActivity : mc * info.weight;
      // With 60000 bits left and activity 3000 out of 300000, the target is 600 bits. The bound on
      // remaining keeps the share from exceeding what is left.
      const int64_t target = TruncateToInt64(info.weight * static_cast<double>(m_TargetBits) * mc / remaining + 0.5);
      if (target <= 0) {
        m_Qp = m_MaxQp;
      } else if (m_BitsPerPixel > 0.085) {
        // The same relation solved for the QP: 0.02, a target of 100 bits and activity 3000 give
        // 42.
        const int64_t q = TruncateToInt64(std::sqrt(m_MbBitsPerQp2 / static_cast<double>(target)) * mc);
        m_Qp = SaturateToUint32(q);
      } else {
        m_Qp = ModelQp(*m_pMbHistory, static_cast<uint32_t>(mc), target);
      }
    }
  }
  m_LastMb = static_cast<int32_t>(mb);
  // Later limits win over earlier ones: first the general range, then the window, then the intra
  // maximum, then 51. The result stays in m_Qp as the start for the next macroblock.
  if (m_Qp > m_MaxQp) m_Qp = m_MaxQp;
  if (m_Qp < m_MinQp) m_Qp = m_MinQp;
  if (m_MbQpRange != 0) {
    const int64_t lo = static_cast<int64_t>(m_PictureQp) - m_MbQpRange;
    const int64_t hi = static_cast<int64_t>(m_PictureQp) + m_MbQpRange;
    // lo can be negative; the comparison is in 64 bits, so the cast only happens for a positive
    // lo.
    if (m_Qp < lo) m_Qp = static_cast<uint32_t>(lo);
    if (m_Qp > hi) m_Qp = static_cast<uint32_t>(hi);
  }
  if (mbType <= 2 && m_Qp > m_MaxQpI) m_Qp = m_MaxQpI;
  if (m_Qp > 51) m_Qp = 51;
  info.qp = static_cast<int32_t>(m_Qp);
  return m_Qp;
}

// Replaces the QP that GetMbQp handed out with the one reported, which PostFrame averages; a QP of
// 0 keeps the macroblock out of that mean. An index out of range is ignored.
int32_t CH264ConstRateControl::RecordMbBits(uint32_t mb, uint64_t, uint32_t qp, uint32_t cbp) {
  if (mb < m_NumMbs) {
    m_pMbInfo[mb].qp = static_cast<int32_t>(qp);
    m_pMbInfo[mb].cbp = cbp;
  }
  return 0;
}

}  // namespace SWE

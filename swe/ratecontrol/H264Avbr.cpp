#include "ratecontrol/H264Avbr.h"

#include "base/SweTrace.h"
#include "ratecontrol/Saturate.h"

#include <cmath>
#include <cstdint>

namespace SWE {
namespace {

constexpr double kMinInvQp = 1.0 / 51.0;

}  // namespace

// x is luma samples per bit, and the QP is about 15.5 * x^0.32. For example, 1280x720 at 30
// pictures and 2764800 bits a second gives x = 10, then 32.9, cut to 32.
int32_t H264Avbr::InitialQp(int32_t width, int32_t height, int32_t bitRate, double frameRate) {
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
  const int32_t s = n + n / 2;
  const double x = (2 * static_cast<double>(s) / 3.0) * frameRate / bitRate;
  const double q = std::pow(10.0, std::log10(x) * 0.56 / 1.75 + 1.19) + 0.5;
  // No budget at all (or no meaningful one) codes as coarsely as allowed.
  if (std::isnan(q) || q >= 51.0) return 51;
  return ClampQp(TruncateToInt32(q));
}

int32_t H264Avbr::Init(int32_t maxBitRate, int32_t bitRate, int32_t maxFrameDuration, int32_t width, int32_t height,
                       int32_t outputFormat, bool frameSizeMargin, double frameRate) {
  m_BitRate = bitRate;
  // 0 stands for no ceiling, -1 for 1.2 times the target rate.
  m_MaxBitRate = maxBitRate == 0 ? kUnlimited : maxBitRate == -1 ? TruncateToInt32(1.2 * bitRate) : maxBitRate;
  m_FrameRate = frameRate;
  m_MaxFrameDuration = maxFrameDuration;
  m_BitsPerFrame = bitRate / frameRate;
  m_bFrameSizeMargin = frameSizeMargin;
  UpdateMaxFrameSize();
  m_TotalBits = m_TotalTarget = 0;
  m_GopStartBits = m_GopStartTarget = 0;
  m_PrevGopStartBits = m_PrevGopStartTarget = 0;
  GOPFrameCount = 0;
  m_GopState = 0;
  m_MaxGopLength = 4;
  const int32_t q = InitialQp(width, height, bitRate, frameRate);
  m_nQpI = m_nQpP = m_nLastQp = q;
  // A quarter higher plus one: q = 32 gives 160 >> 2 = 40, then 41.
  m_nQpB = ClampQp((5 * q >> 2) + 1);
  m_AvgInvQp = 1.0 / q;
  m_nMinQI = m_nMinQPB = 1;
  m_BitsAvgPeriod = 4;
  m_QpAvgPeriod = 8;
  m_DeviationFrames = 8;
  m_AvgFrameBits = m_BitsPerFrame;
  m_bQpFloor24 = outputFormat == 8 || outputFormat == 9;
  m_bInitialized = true;
  return 0;
}

void H264Avbr::UpdateMaxFrameSize() {
  if (m_MaxFrameDuration == 0) {
    m_MaxFrameSize = kUnlimited;
    return;
  }
  // The bits that m_MaxFrameDuration milliseconds carry at the target rate: 500 at 3000000 bits a
  // second allows 1500000.
  m_MaxFrameSize = TruncateToInt32(m_MaxFrameDuration * m_BitRate / 1000.0);
  if (m_bFrameSizeMargin && m_MaxFrameSize > 320) m_MaxFrameSize -= 320;
}

bool H264Avbr::SetMaxBitRate(int32_t maxBitRate) {
  if (maxBitRate < -1 || !(m_FrameRate > 0)) return false;
  const int32_t ceiling = maxBitRate == 0 ? kUnlimited : maxBitRate == -1 ? TruncateToInt32(m_BitRate * 1.2) : maxBitRate;
  if (ceiling > m_MaxBitRate) m_nMinQPB = 1;
  m_MaxBitRate = ceiling;
  UpdateMaxFrameSize();
  return true;
}

// Compares the group's bits with its playing time at the ceiling rate. GOPFrameCount must still be
// the closing group's, so PostFrame calls this before resetting it.
bool H264Avbr::CheckMaxBitRate(double gopBits) {
  if (m_MaxBitRate == kUnlimited || !(m_FrameRate > 0)) return false;
  const double allowance = GOPFrameCount / m_FrameRate * m_MaxBitRate;
  if (!(allowance < gopBits)) return false;
  RaiseMinQp(m_nQpI, 1);
  return true;
}

void H264Avbr::RaiseMinQp(int32_t qp, int32_t mode) {
  if (mode == 0) {
    m_nMinQI = ClampQp((m_nMinQI > qp ? m_nMinQI : qp) + 1);
    if (m_nMinQPB < m_nMinQI) m_nMinQPB = m_nMinQI;
    Trace("\n   AVBR: MaxFrameSize was exceeded! mew m_nMinQI=%d", m_nMinQI);
    return;
  }
  if (m_nMinQPB > m_nMinQI + 10) m_nMinQI = ClampQp(m_nMinQI + 1);
  // The steps shrink as the floor climbs: 1, 4, 7, 10, 12, 14, 16, 17 and so on.
  m_nMinQPB += m_nMinQPB < 10 ? 3 : m_nMinQPB < 15 ? 2 : 1;
  if (m_nMinQPB > 51) m_nMinQPB = 51;
  Trace("\n   AVBR: MaxBitrate was exceeded! mew m_nMinQI=%d, m_nMinQPB=%d, GOPFrameCount=%d", m_nMinQI, m_nMinQPB,
        GOPFrameCount);
}

void H264Avbr::PostFrame(int32_t pictureType, int32_t frameBits) {
  if (pictureType == 0 && GOPFrameCount >= m_MaxGopLength) {
    // An I picture after a long enough group closes it.
    const double gopBits = m_TotalBits - m_GopStartBits;
    const double gopTarget = m_TotalTarget - m_GopStartTarget;
    const bool exceeded = CheckMaxBitRate(gopBits);
    // For 30 pictures of 100000 bits, state 1 means the group spent under 750000, and state 2 that
    // the totals are more than 750000 below target.
    const int32_t state = gopTarget > 4 * gopBits ? 1
                          : (m_TotalTarget - m_TotalBits) > GOPFrameCount * m_BitsPerFrame * 0.25 ? 2
                                                                                                  : 0;
    if (exceeded || (state != 1 && m_GopState == 1)) {
      // Only the closed group is kept, so older savings or debts no longer count.
      m_TotalBits = gopBits;
      m_TotalTarget = gopTarget;
      m_PrevGopStartBits = m_PrevGopStartTarget = 0;
    } else if (state == 1) {
      // Leaves the last two groups in the totals. The subtractions need the old markers, so they
      // come before these move.
      m_TotalBits -= m_PrevGopStartBits;
      m_TotalTarget -= m_PrevGopStartTarget;
      m_PrevGopStartBits = m_GopStartBits - m_PrevGopStartBits;
      m_PrevGopStartTarget = m_GopStartTarget - m_PrevGopStartTarget;
    } else {
      if (state == 2) {
        // Halving totals and markers alike halves the unspent surplus and keeps them consistent.
        m_TotalBits /= 2;
        m_TotalTarget /= 2;
        m_GopStartBits /= 2;
        m_GopStartTarget /= 2;
      }
      m_PrevGopStartBits = m_GopStartBits;
      m_PrevGopStartTarget = m_GopStartTarget;
    }
    m_GopStartBits = m_TotalBits;
    m_GopStartTarget = m_TotalTarget;
    m_GopState = state;
    if (m_MaxGopLength < GOPFrameCount) m_MaxGopLength = GOPFrameCount;
    GOPFrameCount = 0;
  }

  ++GOPFrameCount;
  m_TotalBits += frameBits;
  m_TotalTarget += m_BitsPerFrame;
  const int32_t q = pictureType == 0 ? m_nQpI : pictureType == 2 ? m_nQpB : m_nQpP;
  if (frameBits > m_MaxFrameSize) RaiseMinQp(q, 0);
  m_AvgInvQp += (1.0 / q - m_AvgInvQp) / m_QpAvgPeriod;
  if (!(m_AvgInvQp >= kMinInvQp)) m_AvgInvQp = kMinInvQp;
  if (m_AvgInvQp > 1.0) m_AvgInvQp = 1.0;
  m_AvgFrameBits += (frameBits - m_AvgFrameBits) / m_BitsAvgPeriod;

  // A B picture counts in the totals and averages but changes only the B QP.
  if (pictureType == 2) {
    const int32_t b = (5 * m_nQpP >> 2) + 1;
    m_nQpB = ClampQp(b > m_nMinQPB ? b : m_nMinQPB);
    return;
  }

  // Pictures averaging twice the target give a ratio of 0.5, hence a quarter of the average 1/QP.
  const double ratio = m_BitsPerFrame / m_AvgFrameBits;
  const double r = ratio * ratio * m_AvgInvQp;
  const int64_t deviation = TruncateToInt64(m_TotalBits) - TruncateToInt64(m_TotalTarget);
  double e = static_cast<double>(deviation) / m_DeviationFrames / m_BitsPerFrame;
  if (std::isnan(e) || e > 1.0) e = 1.0;  // no target to speak of counts as overspending
  if (e < -1.0) e = -1.0;
  // e is the overspend in units of eight picture budgets; 1 leads to QP 51, and below 0 the QP
  // gets finer. With r = 1/30 and e = 0.5 the target is about 0.0265, or QP 38.
  double target = r + e * (kMinInvQp - r);
  if (!(target >= kMinInvQp)) target = kMinInvQp;
  if (target > 1.0) target = 1.0;
  const int32_t raw = TruncateToInt32(1.0 / target + 0.5);

  // Limits the move to 3 per picture: from 30, a raw 38 gives 33, 33 gives 32 and 32 gives 31.
  const int32_t last = m_nLastQp;
  int32_t next = raw;
  if (raw >= last + 5) next = last + 3;
  else if (raw >= last + 3) next = last + 2;
  else if (raw > last + 1) next = last + 1;
  else if (raw <= last - 5) next = last - 3;
  else if (raw <= last - 3) next = last - 2;
  else if (raw < last - 1) next = last - 1;
  // One step is at most 3, so a gap above 5 comes from the P floor. With P at 20 and next at 12,
  // next becomes 18.
  if ((m_nQpI - next > 5 || m_nQpP - next > 5) && m_nQpP < 30) next = m_nQpP - 2;
  if (next < m_nMinQI) next = m_nMinQI;
  next = ClampQp(next);
  m_nQpI = m_nLastQp = next;
  m_nQpP = next > m_nMinQPB ? next : m_nMinQPB;
}

int32_t H264Avbr::PictureQp(int32_t pictureType) const {
  const int32_t qp = pictureType == 0 ? m_nQpI : pictureType == 2 ? m_nQpB : m_nQpP;
  // The floor is applied on reading only; the stored QPs can go lower.
  return m_bQpFloor24 && qp < 24 ? 24 : qp;
}

}  // namespace SWE

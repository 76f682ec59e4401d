#include "ratecontrol/H264FrameLevelRc.h"

#include "ratecontrol/Saturate.h"

#include <cmath>
#include <cstdint>

namespace SWE {
namespace {

constexpr int32_t kTypeI = 0;
constexpr int32_t kTypeP = 1;
constexpr int32_t kTypeB = 2;
constexpr int32_t kBufferUnitBits = 16384;

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t TypeIndex(int32_t t) { return t == kTypeI ? kTypeI : t == kTypeB ? kTypeB : kTypeP; }

}  // namespace

int32_t H264FrameLevelRc::SetQp(int32_t qp) {
  if (qp != m_CurQp) m_CurQp = ClampQp(qp);
  return m_CurQp;
}

int32_t H264FrameLevelRc::Init(int32_t mbCols, int32_t mbRows) {
  m_RequestedBitRate = m_BitRate;
  // The uncompressed 4:2:0 rate bounds the budget from above, a 500th of it
  // from below. Without a frame rate there is no budget per picture at all.
  const bool rated = m_RcFrameRate > 0 && std::isfinite(m_RcFrameRate);
  if (m_BitRate > 0 && rated) {
    const double raw = static_cast<double>(mbCols) * mbRows * 384 * 8 * m_RcFrameRate;
    if (m_BitRate > raw) m_BitRate = TruncateToInt32(raw);
    if (m_BitRate < raw / 500) m_BitRate = TruncateToInt32(raw / 500);
    const int64_t rounded = (static_cast<int64_t>(m_BitRate) + 399) / 400 * 400;
    m_BitRate = rounded > INT32_MAX ? INT32_MAX / 400 * 400 : static_cast<int32_t>(rounded);
  }
  if (m_BitRate <= 0 || !rated) {
    m_BitRate = 0;
    m_RcQp[0] = 4;
    m_RcQp[1] = 6;
    m_RcQp[2] = 8;
    return 0;
  }

  const double B = m_BitsPerFrame = m_BitRate / m_RcFrameRate;
  m_BufferUnits = TruncateToInt32(4 * B / kBufferUnitBits) >= 112 ? TruncateToInt32(8 * B / kBufferUnitBits) : 112;

  m_CurQp = 0;
  // A group length of 0 (or below, which no group can have) is taken as 1001.
  if (m_GopLength <= 0) m_GopLength = 1001;
  if (m_AnchorDistance < 1) m_AnchorDistance = 1;
  const int32_t N = m_GopLength, M = m_AnchorDistance;
  const double x = static_cast<double>(N - 1) / M;
  // The weighted count of one I, x P and x (M - 1) B pictures.
  const double D = 120 + 50 * x + 25 * x * (M - 1);
  const double u = N * B / D;
  m_Targets[0] = 120 * u;
  m_Targets[1] = 50 * u;
  m_Targets[2] = 25 * u;

  m_Fullness = static_cast<double>(static_cast<int64_t>(m_BufferUnits) * kBufferUnitBits / 2) + 60 * u +
               (M - 1) * (B - 25 * u);
  m_SavedArrival = B;
  m_Excess = 0;

  const double r = D / (120.0 * N);
  const double y = static_cast<double>(mbCols) * mbRows * 256 * m_RcFrameRate / m_BitRate;  // luma samples per bit
  m_RcQp[0] = ClampQp(TruncateToInt32(41 * r * y));
  m_RcQp[1] = ClampQp(TruncateToInt32(60 * r * y));
  m_RcQp[2] = ClampQp(TruncateToInt32(120 * r * y));
  for (int i = 0; i < 3; ++i) {
    m_LastQp[i] = m_RcQp[i];
    m_LastBits[i] = TruncateToInt32(m_Targets[i]);
  }
  return 0;
}

bool H264FrameLevelRc::SetBitRate(int32_t bitRate, int32_t mbCols, int32_t mbRows) {
  // The stored value is the request, not the rounded rate, so a repeated
  // request does not throw away the excess and the QPs.
  if (bitRate == m_RequestedBitRate) return false;
  m_BitRate = bitRate;
  Init(mbCols, mbRows);
  return true;
}

int32_t H264FrameLevelRc::StartFrame(int32_t pictureType, bool field) {
  const int32_t t = TypeIndex(pictureType);
  if (m_BitRate <= 0) return SetQp(m_RcQp[t]);
  const double B = m_BitsPerFrame;
  const double b = field ? B / 2 : B;
  if (!field && t != kTypeB) {
    m_PictureArrival = m_SavedArrival;
    m_SavedArrival = b;
  } else {
    m_PictureArrival = b;
  }
  const int64_t A = TruncateToInt32(m_Targets[t] - m_Excess * m_Targets[t] / (3 * m_Targets[kTypeB]));
  const int64_t L = m_LastBits[t];
  const int32_t Q = m_LastQp[t];
  int32_t q;
  if (L > 2 * A) q = (3 * Q) / 2 + 1;
  else if (L > A + 100) q = Q + 1;
  else if (2 * L < A) q = (3 * Q) / 4;
  else if (L < A - 100) q = Q - 1;
  else q = Q;
  // The step never goes against the running excess.
  q = m_Excess > 0 ? Max(q, m_RcQp[t]) : Min(q, m_RcQp[t]);
  m_RcQp[t] = SetQp(q);
  return m_CurQp;
}

int32_t H264FrameLevelRc::PostFrame(int32_t pictureType, uint64_t pictureBits, bool field) {
  const int32_t t = TypeIndex(pictureType);
  const uint32_t low = static_cast<uint32_t>(pictureBits);
  const int64_t bits = low;
  m_LastQp[t] = m_RcQp[t];
  m_LastBits[t] = field ? static_cast<int32_t>(low << 1) : static_cast<int32_t>(low);
  if (m_BitRate <= 0) return 0;
  m_Fullness = m_Fullness - static_cast<double>(bits) + m_PictureArrival;
  const double target = field ? m_Targets[t] / 2 : m_Targets[t];
  m_Excess += static_cast<double>(bits) - target;
  int64_t A = TruncateToInt32(m_Targets[t] - m_Excess * m_Targets[t] / (3 * m_Targets[kTypeI]));
  if (field) A >>= 1;
  const int32_t Q = m_RcQp[t];
  int32_t q = Q;
  if (bits > A) q = Q + 1;
  if (bits > 2 * A) q = (3 * Q) / 2 + 1;
  if (bits < A) q = Q - 1;
  if (2 * bits < A) q = (3 * Q) / 4;
  int32_t K = SetQp(q);
  if (t == kTypeI) {
    m_RcQp[kTypeP] = Max(m_RcQp[kTypeP], K + 1);
    m_RcQp[kTypeB] = Max(m_RcQp[kTypeB], K + 2);
  } else if (t == kTypeP) {
    // A P picture below the I QP pulls the I QP halfway toward it.
    if (K < m_RcQp[kTypeI]) {
      m_RcQp[kTypeI] -= (m_RcQp[kTypeI] - K) / 2;
      K = SetQp(m_RcQp[kTypeI]);
    }
    m_RcQp[kTypeB] = Max(m_RcQp[kTypeB], K + 1);
  } else if (K < m_RcQp[kTypeP]) {
    m_RcQp[kTypeP] -= (m_RcQp[kTypeP] - K) / 2;
    K = SetQp(m_RcQp[kTypeP]);
    if (m_RcQp[kTypeP] < m_RcQp[kTypeI]) m_RcQp[kTypeI] = m_RcQp[kTypeP];
  }
  m_RcQp[t] = K;
  const double size = static_cast<double>(m_BufferUnits) * kBufferUnitBits;
  if (m_Fullness > size) return TruncateToInt32(m_Fullness - size);
  if (m_Fullness - m_PictureArrival < 0) return TruncateToInt32(m_Fullness - m_PictureArrival);
  return 0;
}

}  // namespace SWE

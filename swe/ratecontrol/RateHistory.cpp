/*
 * Keeps recent QP, activity and bits samples in three parallel rings, fits the rate model to them
 * and inverts it. One push feeds all three rings, so an index means the same sample in each. An
 * update picks the newest samples and fits them up to twice, leaving the coefficients that ModelQp
 * turns into a QP. The rings must be allocated before anything is pushed.
 */
#include "ratecontrol/RateHistory.h"

#include "base/SweMemory.h"

#include <cmath>

namespace SWE {

bool RateSampleRing::Allocate() {
  buffer = static_cast<int32_t*>(AlignedAlloc(kCapacity * static_cast<int32_t>(sizeof(int32_t))));
  capacity = kCapacity;
  Clear();
  return buffer != nullptr;
}

void RateSampleRing::Free() {
  AlignedFree(buffer);
  buffer = nullptr;
}

void RateSampleRing::Clear() {
  count = 0;
  oldest = 0;
  newest = capacity - 1;
}

int32_t RateSampleRing::At(int32_t i) const {
  if (i < 0 || i >= count) return 0;
  return buffer[(oldest + i) % capacity];
}

int32_t RateSampleRing::Newest() const { return count > 0 ? buffer[newest] : 0; }

void RateSampleRing::Push(int32_t value) {
  // Full with oldest 0 and newest 19, a push moves oldest to 1 and newest to 0, the slot just
  // given up.
  if (count == capacity) {
    oldest = (oldest + 1) % capacity;
    --count;
  }
  newest = (newest + 1) % capacity;
  buffer[newest] = value;
  ++count;
}

bool RateHistory::Allocate() {
  X0 = X1 = X2 = 0.0;
  // Three separate calls, not one && chain, so that each ring has its buffer pointer set even
  // after a failure and Free can run over all three.
  const bool a = qp.Allocate();
  const bool b = mad.Allocate();
  const bool c = bits.Allocate();
  return a && b && c;
}

void RateHistory::Free() {
  qp.Free();
  mad.Free();
  bits.Free();
}

void RateHistory::Push(int32_t qpSample, int32_t madSample, int32_t bitsSample) {
  mad.Push(madSample);
  qp.Push(qpSample);
  bits.Push(bitsSample);
}

void RateHistory::ModelRegression(int32_t first, int32_t n, const double* errors, double threshold) {
  const int32_t qNew = qp.Newest();
  double sumA = 0, sumAA = 0, sumB = 0, sumC = 0, sumX0 = 0;
  int32_t used = 0;
  bool allAtNewestQp = true;
  for (int32_t i = 0; i < n; ++i) {
    if (std::fabs(errors[i]) > threshold) continue;
    const int32_t q = qp.At(first + i);
    const int32_t m = mad.At(first + i);
    // Samples without a QP or an activity cannot be fitted (the controller
    // never stores such samples).
    if (q <= 0 || m <= 0) continue;
    const double r = bits.At(first + i);
    const double a = 1.0 / q;
    const double b = r / m;
    sumX0 += r * q / m;
    sumA += a;
    sumAA += a * a;
    sumB += b;
    sumC += b * q;
    if (q != qNew) allAtNewestQp = false;
    ++used;
  }
  X0 = used > 0 ? sumX0 / used : 0.0;
  // With a single QP no slope can be found. In the first fit X1 and X2 are then still 0, which
  // sends ModelQp to X0.
  if (used == 0 || allAtNewestQp) return;  // X1 and X2 keep their values
  // A line through bits x QP / activity against 1 / QP: X2 is the slope, X1 the intercept. Bits /
  // activity of 2 at QP 10 and 0.75 at QP 20 give det = 0.0025, X2 = 100 and X1 = 10.
  const double det = used * sumAA - sumA * sumA;
  if (std::fabs(det) >= 1e-10) {
    X2 = (used * sumB - sumA * sumC) / det;
    X1 = (sumC - X2 * sumA) / used;
  } else {
    X2 = 0.0;
    X1 = sumC / used;
  }
}

void RateHistory::ModelUpdate(int32_t n) {
  if (n > qp.count) n = qp.count;
  if (n < 1) n = qp.count < 1 ? 0 : 1;
  // The newest samples: a change of activity drops the older ones.
  const int32_t first = qp.count - n;
  X0 = X1 = X2 = 0.0;
  double errors[RateSampleRing::kCapacity] = {};
  ModelRegression(first, n, errors, 1.0);
  if (n < 3) return;
  const double madNew = mad.Newest();
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double q = qp.At(first + i);
    if (q <= 0) continue;  // never fitted
    errors[i] = (X2 / (q * q) + X1 / q) * madNew - bits.At(first + i);
    sum += errors[i] * errors[i];
  }
  ModelRegression(first, n, errors, std::sqrt(sum / n));
}

uint32_t ModelQp(const RateHistory& h, uint32_t activity, int64_t target) {
  if (target <= 0) return 0xFFFFFFFFu;
  const double m = activity;
  const double b = static_cast<double>(target);
  double qp;
  // Solves target x QP^2 - X1 x m x QP - X2 x m = 0. X1 = 10, X2 = 100, m = 100 and a target of
  // 200 give d = 9000000, a denominator of 2000 and QP 10.
  const double d = (h.X1 * m) * (h.X1 * m) + 4 * h.X2 * m * b;
  const double denominator = d < 0 ? 0.0 : std::sqrt(d) - h.X1 * m;
  if (h.X2 == 0.0 || d < 0 || denominator == 0.0)
    qp = h.X0 * m / b + 0.5;
  else
    qp = 2 * h.X2 * m / denominator + 0.5;
  // A QP of -1 or below reads as a huge unsigned QP, as does one beyond the
  // range; both end at the caller's maximum.
  if (std::isnan(qp) || qp >= 4294967295.0 || qp <= -1.0) return 0xFFFFFFFFu;
  if (qp < 0) return 0;  // truncates toward zero
  return static_cast<uint32_t>(qp);
}

}  // namespace SWE

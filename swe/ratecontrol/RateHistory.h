#pragma once
// The quadratic rate-quantiser model of the model-based controller: bits =
// (X1 / QP + X2 / QP^2) x activity, with its coefficients fitted by least
// squares over the recent samples of one picture type (or of the
// macroblocks of a picture), and the QP that the model gives for a target.
#include <cstdint>

namespace SWE {

// A ring of the last 20 samples; the buffer comes from the encoder's
// aligned allocator.
struct RateSampleRing {
  static constexpr int32_t kCapacity = 20;

  int32_t* buffer;
  int32_t capacity;
  int32_t count;
  int32_t oldest;
  int32_t newest;  // starts at capacity - 1, so the first sample lands in slot 0

  bool Allocate();
  void Free();
  void Clear();
  // Sample i, 0 being the oldest; 0 beyond the samples held.
  int32_t At(int32_t i) const;
  int32_t Newest() const;
  // Drops the oldest sample when the ring is full.
  void Push(int32_t value);
};

struct RateHistory {
  double X0;  // linear coefficient: bits = X0 x activity / QP
  double X1;
  double X2;
  RateSampleRing qp;
  RateSampleRing mad;
  RateSampleRing bits;

  // Coefficients 0 and three empty rings; false when a ring cannot be had.
  bool Allocate();
  void Free();
  void Push(int32_t qpSample, int32_t madSample, int32_t bitsSample);
  // Fits the coefficients over the newest n samples: a first fit over all of
  // them, then, from three samples on, a second one without the samples
  // whose error exceeds the first fit's RMS error.
  void ModelUpdate(int32_t n);
  // The fit over the samples first .. first + n - 1 (0 = oldest) whose error
  // lies within threshold.
  void ModelRegression(int32_t first, int32_t n, const double* errors, double threshold);
};

// The QP at which the model spends target bits on activity; without a
// budget (target 0 or below) the largest value, which every caller clamps
// to its maximum QP.
uint32_t ModelQp(const RateHistory& history, uint32_t activity, int64_t target);

}  // namespace SWE

#include "PiecewiseLinear.h"

#include <cstddef>

void CPiecewiseLinear::AddPoint(double x, double y) {
  for (double stored : m_x)
    if (stored == x) return;
  // The arrays grow 20 points at a time.
  if (m_x.size() == m_x.capacity()) {
    m_x.reserve(m_x.size() + 20);
    m_y.reserve(m_y.size() + 20);
  }
  m_x.push_back(x);
  m_y.push_back(y);
}

double CPiecewiseLinear::Evaluate(double x) const {
  const std::size_t count = m_x.size();
  if (count < 2) return 0.0;
  const std::size_t none = count;
  std::size_t lo = none;  // the largest stored x not above x
  std::size_t hi = none;  // the smallest stored x above x
  for (std::size_t i = 0; i < count; ++i) {
    if (m_x[i] <= x) {
      if (lo == none || m_x[i] > m_x[lo]) lo = i;
    } else if (hi == none || m_x[i] < m_x[hi]) {
      hi = i;
    }
  }
  if (lo == none) {
    // Below every point: the first segment, from hi to the next point above it.
    for (std::size_t i = 0; i < count; ++i)
      if (m_x[i] > m_x[hi] && (lo == none || m_x[i] < m_x[lo])) lo = i;
  } else if (hi == none) {
    // At or above every point: the last segment, from the point below lo.
    for (std::size_t i = 0; i < count; ++i)
      if (m_x[i] < m_x[lo] && (hi == none || m_x[i] > m_x[hi])) hi = i;
  }
  return m_y[hi] + (x - m_x[hi]) * (m_y[lo] - m_y[hi]) / (m_x[lo] - m_x[hi]);
}

#pragma once
// A function through points (x, y), linear between them and continued along
// its first and last segment outside them.
#include <vector>

class CPiecewiseLinear {
 public:
  // A point at an x already stored is ignored.
  void AddPoint(double x, double y);
  // 0 with fewer than two points.
  double Evaluate(double x) const;

 private:
  std::vector<double> m_x;
  std::vector<double> m_y;
};

// Rounding to whole numbers for the program's sizes and rates, done in the program: the C maths
// library would otherwise be loaded and bound at every start for round(), lround() and sqrt() alone.
#pragma once

#include <cmath>
#include <cstdint>

namespace zorvante::cli {

// x rounded to the nearest whole number, halves away from zero: round(x).
inline double RoundHalfAway(double x) {
  constexpr double kAllWhole = 4503599627370496.0;   // 2^52: every double this large is whole
  if (!(x > -kAllWhole && x < kAllWhole)) return x;  // whole already, infinite, or not a number
  const double toward = static_cast<double>(static_cast<std::int64_t>(x));
  const double rest = x - toward;  // exact below 2^52
  if (rest >= 0.5) return toward + 1;
  if (rest <= -0.5) return toward - 1;
  return std::copysign(toward, x);  // -0.4 gives -0, as round() does
}

// The least whole number whose square is at least n (n >= 0): the ceiling of its square root.
constexpr int CeilSquareRoot(int n) {
  int root = 0;
  while (static_cast<std::int64_t>(root) * root < n) ++root;
  return root;
}

}  // namespace zorvante::cli

// The program's own rounding gives what the C maths library gives, at the halves, near them, at the
// edge of the whole doubles, and for what is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "rounding.h"

namespace {

using zorvante::cli::CeilSquareRoot;
using zorvante::cli::RoundHalfAway;

TEST(RoundingTest, RoundsAsTheMathsLibraryDoes) {
  const double below = std::nextafter(0.5, 0.0);  // 0.49999999999999994: x + 0.5 would give 1
  const double kAllWhole = 4503599627370496.0;
  const double cases[] = {0.0,
                          -0.0,
                          0.4,
                          -0.4,
                          0.5,
                          -0.5,
                          below,
                          -below,
                          1.5,
                          2.5,
                          -2.5,
                          1279.5000000000002,
                          64.49999999999999,
                          23.976 * 1.001,
                          29.97 * 1.001,
                          kAllWhole - 0.5,
                          -(kAllWhole - 0.5),
                          kAllWhole,
                          kAllWhole + 1,
                          1e300,
                          -1e300,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (const double x : cases) {
    SCOPED_TRACE(x);
    const double want = std::round(x);
    const double got = RoundHalfAway(x);
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::signbit(got), std::signbit(want));
  }
  EXPECT_TRUE(std::isnan(RoundHalfAway(std::numeric_limits<double>::quiet_NaN())));
  // Every quarter from -1000 to 1000, and the doubles either side of each half.
  for (int quarter = -4000; quarter <= 4000; ++quarter) {
    const double x = quarter / 4.0;
    for (const double y : {x, std::nextafter(x, -2000.0), std::nextafter(x, 2000.0)}) {
      SCOPED_TRACE(y);
      EXPECT_EQ(RoundHalfAway(y), std::round(y));
    }
  }
}

TEST(RoundingTest, CeilSquareRootIsTheLeastRootAtOrAbove) {
  for (int n = 0; n <= 100'000; ++n) {
    const int root = CeilSquareRoot(n);
    ASSERT_GE(std::int64_t{root} * root, n) << n;
    ASSERT_TRUE(root == 0 || std::int64_t{root - 1} * (root - 1) < n) << n;
    ASSERT_EQ(root, static_cast<int>(std::ceil(std::sqrt(double(n))))) << n;
  }
}

}  // namespace

// ZELMatSampleTests: the tests of two samples of times that zelmat-report's
// comparison of two runs makes: the two-sided Mann-Whitney U test
// (ZELMatMannWhitneyTest) on the frames, and Welch's t-test on the medians
// of whole runs (welchTwoSided).
//
// The rank test asks whether the values of one sample tend to be larger or smaller
// than those of the other, without assuming any shape of their distribution;
// a few slow outliers move it far less than they move a mean.
//
//   const std::vector<std::int64_t> base{100, 104, 98, 101, 99, 103, 102, 97};
//   const std::vector<std::int64_t> next{131, 128, 135, 127, 133, 130, 129, 134};
//   const mat::report::ZELMatMannWhitneyTest test = mat::report::ZELMatMannWhitneyTest::run(base, next);
//   if (test.pValue < 0.05) ...                       // a real difference, not noise
//
// Method. Both samples are ranked together, tied values sharing the mean of
// their ranks. U is the rank sum of the first sample minus n1 (n1 + 1) / 2:
// the number of pairs (x of the first, y of the second) with x > y, a tie
// counting one half. The p-value is two-sided:
// - exact (when n1 + n2 <= kExactLimit): the share of all ways of splitting
//   the pooled ranks into samples of n1 and n2 values whose U lies at least as
//   far from its mean n1 n2 / 2 as the observed one. Ties are handled exactly,
//   since the pooled ranks are the tied ones.
// - normal approximation (larger samples): z = (|U - n1 n2 / 2| - 1/2) / sigma
//   with a continuity correction of 1/2 and the tie-corrected variance
//   sigma^2 = n1 n2 / 12 * ((N + 1) - sum(t^3 - t) / (N (N - 1))), N = n1 + n2,
//   t the size of each group of tied values; p = erfc(z / sqrt 2).
// A sample that is empty, or two samples whose values are all equal, give
// no evidence of a difference: p = 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "model/ZELMatSampleCounts.h"

namespace mat::report {

class ZELMatMannWhitneyTest {
 public:
  // Pooled sizes up to this use the exact distribution. Its counts stay below
  // 2^53 (at most C(40, 20)), so they are exact in an unsigned 64-bit count
  // and in the double they are divided as.
  static constexpr std::size_t kExactLimit = 40;

  enum class Method { automatic, exact, normal };

  // Runs the test on samples `first` and `second`, in any order. `method`
  // forces one way of computing the p-value (tests and callers that want the
  // approximation on small samples); `automatic` picks as described above.
  // `exact` on pooled sizes above kExactLimit still computes the exact
  // distribution, in time and memory that grow as n1^2 (n1 + n2)^2.
  static ZELMatMannWhitneyTest run(std::span<const std::int64_t> first, std::span<const std::int64_t> second,
                                   Method method = Method::automatic);

  // The same test on samples given as their sorted distinct values with
  // counts (ZELMatSampleCounts): the same U and p-value, in time and memory
  // that grow with the distinct values rather than the frames.
  static ZELMatMannWhitneyTest runOnCounts(std::span<const ValueCount> first, std::span<const ValueCount> second,
                                           Method method = Method::automatic);

  double u = 0.0;       // U of the first sample, from 0 to n1 n2
  double pValue = 1.0;  // two-sided, in [0, 1]
  bool exact = false;   // the p-value comes from the exact distribution
};

// Two-sided p-value of Welch's t-test of the means of `first` and `second`
// (each of 2 values at least): t = (mean1 - mean2) / sqrt(s1^2/n1 + s2^2/n2),
// its degrees of freedom by the Welch-Satterthwaite equation, p from the
// Student t distribution. The comparison applies it to the medians of whole
// runs, where frames pooled over runs would hide the spread between runs.
// Samples that do not vary at all give p = 1 when their means are equal and
// 0 when they are not; fewer than 2 values a side give p = 1.
double welchTwoSided(std::span<const double> first, std::span<const double> second);

}  // namespace mat::report

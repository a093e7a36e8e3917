// The tests of two samples of zelmat-report's comparison: Mann-Whitney and Welch.
#include "model/ZELMatSampleTests.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "model/ZELMatSampleCounts.h"

namespace mat::report {

namespace {

struct PooledRanks {
  // Twice the mid-rank of each value, so that tied ranks stay integers;
  // filled only for the exact distribution.
  std::vector<std::int64_t> doubledRanks;
  std::int64_t doubledRankSumOfFirst = 0;
  double tieTerm = 0.0;  // sum of t^3 - t over the groups of tied values
};

// Ranks the two samples together, each given as its sorted distinct values
// with their counts: a group of t tied values at positions begin+1 .. begin+t
// shares the mid-rank (2 begin + t + 1) / 2.
PooledRanks rankTogether(std::span<const ValueCount> first, std::span<const ValueCount> second, bool withRanks) {
  PooledRanks ranks;
  std::uint64_t begin = 0;
  std::size_t i = 0, j = 0;
  while (i < first.size() || j < second.size()) {
    std::int64_t value;
    std::uint64_t inFirst = 0, inSecond = 0;
    if (j == second.size() || (i < first.size() && first[i].first <= second[j].first)) {
      value = first[i].first;
    } else {
      value = second[j].first;
    }
    if (i < first.size() && first[i].first == value) inFirst = first[i++].second;
    if (j < second.size() && second[j].first == value) inSecond = second[j++].second;
    const std::uint64_t t = inFirst + inSecond;
    const auto doubled = static_cast<std::int64_t>(2 * begin + t + 1);
    const auto tied = static_cast<double>(t);
    ranks.tieTerm += tied * tied * tied - tied;
    ranks.doubledRankSumOfFirst += static_cast<std::int64_t>(inFirst) * doubled;
    if (withRanks) ranks.doubledRanks.insert(ranks.doubledRanks.end(), t, doubled);
    begin += t;
  }
  return ranks;
}

std::vector<ValueCount> countsOf(std::span<const std::int64_t> values) {
  ZELMatSampleCounts counts;
  for (const std::int64_t v : values) counts.add(v);
  const auto span = counts.counts();
  return {span.begin(), span.end()};
}

// Share of the ways of drawing `m` of the pooled ranks whose doubled rank sum
// lies at least `deviation` away from its mean m (N + 1).
double exactTwoSided(const std::vector<std::int64_t>& doubledRanks, std::size_t m, std::int64_t deviation) {
  // prefix[i]: sum of the i smallest ranks (they come in ascending order).
  std::vector<std::size_t> prefix(doubledRanks.size() + 1, 0);
  for (std::size_t i = 0; i < doubledRanks.size(); ++i) {
    prefix[i + 1] = prefix[i] + static_cast<std::size_t>(doubledRanks[i]);
  }
  const std::size_t width = prefix.back() + 1;
  // ways[k * width + s]: subsets of k of the ranks seen so far with sum s.
  std::vector<std::uint64_t> ways((m + 1) * width, 0);
  ways[0] = 1;
  std::size_t seen = 0;
  for (const std::int64_t r : doubledRanks) {
    ++seen;
    const auto step = static_cast<std::size_t>(r);
    for (std::size_t k = std::min(m, seen); k >= 1; --k) {
      std::uint64_t* row = &ways[k * width];
      const std::uint64_t* below = &ways[(k - 1) * width];
      // Only sums that k - 1 of the earlier ranks can make, plus this one:
      // from the k - 1 smallest to the k largest so far (this one the largest).
      const std::size_t low = prefix[k - 1] + step;
      const std::size_t high = prefix[seen] - prefix[seen - k];
      for (std::size_t s = high; s >= low; --s) row[s] += below[s - step];
    }
  }
  const auto n = static_cast<std::int64_t>(doubledRanks.size());
  const std::int64_t mean = static_cast<std::int64_t>(m) * (n + 1);
  std::uint64_t extreme = 0;
  std::uint64_t total = 0;
  const std::uint64_t* row = &ways[m * width];
  for (std::size_t s = 0; s < width; ++s) {
    total += row[s];
    if (std::llabs(static_cast<std::int64_t>(s) - mean) >= deviation) extreme += row[s];
  }
  return total == 0 ? 1.0 : static_cast<double>(extreme) / static_cast<double>(total);
}

double normalTwoSided(double u, double n1, double n2, double tieTerm) {
  const double n = n1 + n2;
  const double variance = n1 * n2 / 12.0 * ((n + 1.0) - tieTerm / (n * (n - 1.0)));
  if (!(variance > 0.0)) return 1.0;
  const double distance = std::max(0.0, std::fabs(u - n1 * n2 / 2.0) - 0.5);
  return std::min(1.0, std::erfc(distance / std::sqrt(variance) / std::sqrt(2.0)));
}

}  // namespace

ZELMatMannWhitneyTest ZELMatMannWhitneyTest::run(std::span<const std::int64_t> first,
                                                 std::span<const std::int64_t> second, Method method) {
  return runOnCounts(countsOf(first), countsOf(second), method);
}

ZELMatMannWhitneyTest ZELMatMannWhitneyTest::runOnCounts(std::span<const ValueCount> first,
                                                         std::span<const ValueCount> second, Method method) {
  ZELMatMannWhitneyTest result;
  std::uint64_t size1 = 0, size2 = 0;
  for (const auto& [value, count] : first) size1 += count;
  for (const auto& [value, count] : second) size2 += count;
  if (size1 == 0 || size2 == 0) return result;

  result.exact = method == Method::exact || (method == Method::automatic && size1 + size2 <= kExactLimit);
  const PooledRanks ranks = rankTogether(first, second, result.exact);
  const auto n1 = static_cast<std::int64_t>(size1);
  const auto n2 = static_cast<std::int64_t>(size2);
  const std::int64_t doubledU = ranks.doubledRankSumOfFirst - n1 * (n1 + 1);
  result.u = static_cast<double>(doubledU) / 2.0;

  if (result.exact) {
    // The deviation of either sample's rank sum from its mean is the same, so
    // the smaller sample gives the same p-value with a smaller table.
    const std::int64_t deviation = std::llabs(ranks.doubledRankSumOfFirst - n1 * (n1 + n2 + 1));
    result.pValue = exactTwoSided(ranks.doubledRanks, static_cast<std::size_t>(std::min(n1, n2)), deviation);
  } else {
    result.pValue = normalTwoSided(result.u, static_cast<double>(n1), static_cast<double>(n2), ranks.tieTerm);
  }
  return result;
}

namespace {

// The regularised incomplete beta function I_x(a, b), by its continued
// fraction (modified Lentz), on the side of x where it converges fast.
double incompleteBeta(double a, double b, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - incompleteBeta(b, a, 1.0 - x);
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
  constexpr double kTiny = 1e-300;
  double f = 1.0, c = 1.0, d = 0.0;
  for (int i = 0; i <= 400; ++i) {
    const int m = i / 2;
    double numerator;
    if (i == 0) {
      numerator = 1.0;
    } else if (i % 2 == 0) {
      numerator = (m * (b - m) * x) / ((a + 2.0 * m - 1.0) * (a + 2.0 * m));
    } else {
      numerator = -((a + m) * (a + b + m) * x) / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
    }
    d = 1.0 + numerator * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    c = 1.0 + numerator / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    const double step = c * d;
    f *= step;
    if (std::fabs(1.0 - step) < 1e-15) break;
  }
  return front * (f - 1.0);
}

}  // namespace

double welchTwoSided(std::span<const double> first, std::span<const double> second) {
  if (first.size() < 2 || second.size() < 2) return 1.0;
  const auto moments = [](std::span<const double> values) {
    double mean = 0.0;
    for (const double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    double squares = 0.0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    return std::pair(mean, squares / static_cast<double>(values.size() - 1));
  };
  const auto [mean1, variance1] = moments(first);
  const auto [mean2, variance2] = moments(second);
  const double a = variance1 / static_cast<double>(first.size());
  const double b = variance2 / static_cast<double>(second.size());
  if (!(a + b > 0.0)) return mean1 == mean2 ? 1.0 : 0.0;
  const double t = (mean1 - mean2) / std::sqrt(a + b);
  const double df = (a + b) * (a + b) /
                    (a * a / static_cast<double>(first.size() - 1) + b * b / static_cast<double>(second.size() - 1));
  return std::clamp(incompleteBeta(df / 2.0, 0.5, df / (df + t * t)), 0.0, 1.0);
}

}  // namespace mat::report

// Per-code-point figures of a record log: derived figures and the order.
#include "model/ZELMatCodePointSummary.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "model/ZELMatPlaceTable.h"

namespace mat::report {

// Works out a row's mean and CPU share from its sums when asked, with an empty result where the
// divisor would be zero, and puts rows in report order.
std::optional<double> ZELMatCodePointSummary::meanTime() const {
  if (timedCalls == 0) return std::nullopt;
  return static_cast<double>(totalTime) / static_cast<double>(timedCalls);
}

std::optional<double> ZELMatCodePointSummary::cpuShare() const {
  if (totalTime == 0) return std::nullopt;
  return 100.0 * static_cast<double>(totalCpuTime) / static_cast<double>(totalTime);
}

void sortSummaries(std::vector<ZELMatCodePointSummary>& summaries, const ZELMatPlaceTable& places) {
  std::sort(summaries.begin(), summaries.end(), [&](const ZELMatCodePointSummary& a, const ZELMatCodePointSummary& b) {
    const Place& x = places.place(a.place);
    const Place& y = places.place(b.place);
    // The totals are swapped between the sides, so 80 sorts before 50, while the names, line and
    // identifier stay ascending and settle equal totals.
    return std::tie(b.totalTime, x.functionName, x.fileName, x.lineNumber, a.codePointId) <
           std::tie(a.totalTime, y.functionName, y.fileName, y.lineNumber, b.codePointId);
  });
}

}  // namespace mat::report

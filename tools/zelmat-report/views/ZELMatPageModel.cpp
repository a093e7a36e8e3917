// The page's rows and stacks, chosen within their bounds.
#include "views/ZELMatPageModel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatSaturatingMath.h"
#include "model/ZELMatStackTree.h"
#include "model/ZELMatStackWalk.h"

namespace mat::report {

ZELMatPageRows choosePageRows(std::vector<ZELMatCodePointSummary> table, std::size_t pointLimit,
                              std::size_t maxCodePoints) {
  ZELMatPageRows rows;
  rows.table = std::move(table);
  const auto& t = rows.table;
  rows.rowOf.assign(pointLimit, ZELMatStackWalk::kNoLabel);
  for (std::size_t r = 0; r < t.size(); ++r) {
    if (t[r].point < rows.rowOf.size()) rows.rowOf[t[r].point] = static_cast<std::uint32_t>(r);
  }
  constexpr std::size_t kNoRow = ZELMatPageRows::kNoRow;
  const std::size_t rowCount = t.size();
  auto& pageRow = rows.pageRow;
  pageRow.resize(rowCount);
  std::iota(pageRow.begin(), pageRow.end(), 0);
  if (rowCount <= maxCodePoints) return rows;
  std::vector<std::size_t> byTime(rowCount);
  std::iota(byTime.begin(), byTime.end(), 0);
  const auto timeOf = [&](std::size_t r) { return t[r].totalTime; };
  const auto keep = static_cast<std::ptrdiff_t>(maxCodePoints);
  std::nth_element(byTime.begin(), byTime.begin() + keep, byTime.end(), [&](std::size_t a, std::size_t b) {
    // ~t orders by descending time and, unlike -t, cannot overflow.
    return std::pair(~timeOf(a), a) < std::pair(~timeOf(b), b);
  });
  std::vector<bool> kept(rowCount, false);
  for (auto k = byTime.begin(); k != byTime.begin() + keep; ++k) kept[*k] = true;
  std::size_t next = 0;
  for (std::size_t r = 0; r < rowCount; ++r) {
    if (kept[r]) {
      pageRow[r] = next++;
      continue;
    }
    pageRow[r] = kNoRow;
    ++rows.omitted;
    rows.omittedSelf = saturatingAdd(rows.omittedSelf, t[r].selfTime);
  }
  return rows;
}

namespace {

// The smallest total a stack needs to be kept, and how many stacks of
// exactly that total still fit: the bound's largest totals, of stacks on
// the page.
template <class TotalOf, class RowOf>
std::pair<std::int64_t, std::size_t> stackThreshold(std::size_t count, std::size_t maxStacks, TotalOf totalOf,
                                                    RowOf rowOf, const ZELMatPageRows& rows) {
  if (count <= maxStacks) return {std::numeric_limits<std::int64_t>::min(), count};
  // In a heap, smallest on top: a copy of all of them would take 8 bytes a
  // stack more while the page is written.
  std::vector<std::int64_t> totals;
  totals.reserve(std::min(count, maxStacks + 1));
  for (std::size_t i = 0; i < count && maxStacks > 0; ++i) {
    if (!rows.onPage(rowOf(i))) continue;
    const std::int64_t total = totalOf(i);
    if (totals.size() == maxStacks) {
      if (total <= totals.front()) continue;
      std::pop_heap(totals.begin(), totals.end(), std::greater<>{});
      totals.back() = total;
    } else {
      totals.push_back(total);
    }
    std::push_heap(totals.begin(), totals.end(), std::greater<>{});
  }
  const std::int64_t threshold =
      totals.empty() ? std::numeric_limits<std::int64_t>::max() : *std::min_element(totals.begin(), totals.end());
  return {threshold, static_cast<std::size_t>(std::count(totals.begin(), totals.end(), threshold))};
}

}  // namespace

ZELMatPageStacks choosePageStacks(const ZELMatStackTree& tree, const std::vector<ZELMatStackFigures>& figures,
                                  const ZELMatNodeTimes& untimedChildContent, const ZELMatNodeTimes& linkedContent,
                                  const ZELMatPageRows& rows, const ZELMatPlaceTable& places, std::size_t maxStacks) {
  // The stacks of code points whose rows agree are one stack of the page.
  ZELMatStackWalk walk(tree, rows.rowOf);
  std::vector<ZELMatStackFigures> merged;
  const std::vector<ZELMatStackFigures>& sums = walk.sum(
      figures, ZELMatStackFigures{},
      [](ZELMatStackFigures a, const ZELMatStackFigures& b) {
        a.calls += b.calls;
        a.total = saturatingAdd(a.total, b.total);
        return a;
      },
      merged);
  const auto byStack = [&](const ZELMatNodeTimes& perNode) {
    std::unordered_map<std::size_t, std::int64_t> times;  // by stack of the walk
    for (const auto& [node, time] : perNode) {
      auto& m = times[walk.of(node)];
      m = saturatingAdd(m, time);
    }
    return times;
  };
  const auto untimed = byStack(untimedChildContent);
  const auto linked = byStack(linkedContent);
  const auto linkedOf = [&](std::size_t i) {
    const auto it = linked.find(i);
    return it == linked.end() ? std::int64_t{0} : it->second;
  };
  const auto row = [&](std::size_t i) -> std::size_t { return walk.label(i); };
  const auto selfOf = [&](std::size_t i) {
    std::int64_t self = sums[i].total;
    // A frame's own work is of its own thread: the time of the work it
    // handed over (linked child frames) was never in its content.
    for (const auto kid : walk.children(i)) self = saturatingSub(self, saturatingSub(sums[kid].total, linkedOf(kid)));
    if (const auto it = untimed.find(i); it != untimed.end()) self = saturatingAdd(self, it->second);
    return self;
  };
  using Name = std::tuple<std::string_view, std::string_view, std::int64_t>;
  const auto rowName = [&](std::size_t r) -> Name {
    const Place& place = places.place(rows.table[r].place);
    return {place.functionName, place.fileName, place.lineNumber};
  };
  walk.sortChildren([&](std::uint32_t a, std::uint32_t b) {
    return std::pair(rowName(row(a)), row(a)) < std::pair(rowName(row(b)), row(b));
  });

  ZELMatPageStacks stacks;
  stacks.count = walk.size();
  const auto bound = stackThreshold(
      stacks.count, maxStacks, [&](std::size_t i) { return sums[i].total; }, row, rows);
  // Plain variables, which the walk's visitor captures.
  const std::int64_t threshold = bound.first;
  std::size_t atThreshold = bound.second;
  constexpr std::uint32_t kNotKept = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> kept(stacks.count, kNotKept);  // a stack's index in `stacks.kept`
  walk.depthFirst(0, [&](std::uint32_t i, int) {
    const auto mother = walk.mother(i);
    const bool motherKept = mother == ZELMatStackTree::kNoNode || kept[mother] != kNotKept;
    const std::int64_t total = sums[i].total;
    bool keep = motherKept && rows.onPage(row(i)) && total >= threshold;
    if (keep && total == threshold) {
      if (atThreshold == 0) {
        keep = false;
      } else {
        --atThreshold;
      }
    }
    if (!keep) {
      ++stacks.omitted;
      // Each left-out microsecond once: only the first stack left out on a
      // way down adds its time, which holds that of the stacks below it.
      if (motherKept) stacks.omittedTime = saturatingAdd(stacks.omittedTime, std::max<std::int64_t>(total, 0));
    } else {
      kept[i] = static_cast<std::uint32_t>(stacks.kept.size());
      stacks.kept.push_back({mother == ZELMatStackTree::kNoNode ? -1 : std::int64_t{kept[mother]}, row(i),
                             sums[i].calls, total, selfOf(i), linkedOf(i)});
    }
    return 0;
  });
  return stacks;
}

}  // namespace mat::report

// ZELMatPageModel: what the HTML page shows of a run, before any of it is
// written: its rows (the table's, the ones beyond the bound left out) and
// its stacks (the walk of the stack tree by row, the ones beyond the bound
// left out with what is under them). ZELMatHtmlReport writes them as the
// page's data.
//
//   const auto rows = mat::report::choosePageRows(sums.summaries(places), tree.pointLimit(), 2000);
//   const auto stacks = mat::report::choosePageStacks(tree, figures, untimed, rows, places, 50000);
//   for (const auto& s : stacks.kept) ... s.mother, rows.pageRow[s.row], s.calls, s.total, s.self ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "model/ZELMatCodePointSummary.h"
#include "model/ZELMatPlaceTable.h"
#include "model/ZELMatStackTree.h"

namespace mat::report {

// The page's rows: the table's rows in their order; beyond the bound, the
// rows with the most total time stay, in their order.
struct ZELMatPageRows {
  static constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

  std::vector<ZELMatCodePointSummary> table;
  std::vector<std::uint32_t> rowOf;  // per point: its row (every point of the tree has one)
  std::vector<std::size_t> pageRow;  // per row: its place on the page, kNoRow when left out
  std::size_t omitted = 0;           // rows left out
  std::int64_t omittedSelf = 0;      // their own work

  bool onPage(std::size_t row) const { return pageRow[row] != kNoRow; }
};

ZELMatPageRows choosePageRows(std::vector<ZELMatCodePointSummary> table, std::size_t pointLimit,
                              std::size_t maxCodePoints);

// What the frames of one stack add up to.
struct ZELMatStackFigures {
  std::uint64_t calls = 0;
  std::int64_t total = 0;
};

// The page's stacks, depth first, children in the order of their rows'
// names (a stack reached through a link is a child of the linking frame's
// stack, as the reader gives it); beyond the bound, the stacks with the least time are left out with
// what is under them, and so are the stacks of rows left out.
struct ZELMatPageStacks {
  struct Kept {
    std::int64_t mother = -1;  // its mother's index in `kept`, -1 for a root
    std::size_t row = 0;
    std::uint64_t calls = 0;
    std::int64_t total = 0;
    std::int64_t self = 0;    // own work: total minus the child stacks' totals (but their linked time)
    std::int64_t linked = 0;  // of total, in frames that stand under the stack through a link
  };
  std::vector<Kept> kept;
  std::size_t count = 0;         // stacks in all
  std::size_t omitted = 0;       // of them, left out
  std::int64_t omittedTime = 0;  // their time, each microsecond once
};

// `figures` per node of `tree`; `untimedChildContent` per node whose frames
// without a statistic had timed children: the content of those children,
// given back to the stack's own work; `linkedContent` per node whose frames
// stand under their mother stack through a link (a frame, mostly of another
// thread, handed them their work): their content time, which is in the
// node's total but not in the mother's content, so not taken from its own
// work. Both are rare, so they are kept apart from `figures`. `places` names
// the rows' places.
using ZELMatNodeTimes = std::unordered_map<ZELMatStackTree::NodeId, std::int64_t>;
ZELMatPageStacks choosePageStacks(const ZELMatStackTree& tree, const std::vector<ZELMatStackFigures>& figures,
                                  const ZELMatNodeTimes& untimedChildContent, const ZELMatNodeTimes& linkedContent,
                                  const ZELMatPageRows& rows, const ZELMatPlaceTable& places, std::size_t maxStacks);

}  // namespace mat::report

// Self times of settled frames summed by stack of names.
#include "model/ZELMatDisplayName.h"
#include "views/ZELMatFoldedStackTree.h"

#include <algorithm>
#include <ostream>

#include "model/ZELMatSaturatingMath.h"
#include "views/ZELMatTextLayout.h"

namespace mat::report {

std::uint32_t ZELMatFoldedStackTree::nameOf(const CodePoint& point) {
  std::string name = foldedName(point.functionName.empty() ? point.fileName + ":" + std::to_string(point.lineNumber)
                                                           : point.functionName);
  const auto [it, inserted] = _nameIndex.try_emplace(std::move(name), static_cast<std::uint32_t>(_names.size()));
  if (inserted) _names.push_back(it->first);
  return it->second;
}

void ZELMatFoldedStackTree::frame(const SettledFrame& frame) {
  const auto points = _tree.pointCount();
  const auto node = _tree.nodeOf(frame);
  // A point's name once, when the tree first meets it.
  if (_tree.pointCount() != points) {
    _nameOfPoint.resize(_tree.pointCount(), kNoName);
    for (const CodePoint* point : frame.stack) {
      auto& name = _nameOfPoint[_tree.pointOf(*point)];
      if (name == kNoName) name = nameOf(*point);
    }
  }
  if (_selfTime.size() < _tree.size()) {
    _selfTime.resize(_tree.size(), 0);
    _timed.resize(_tree.size(), false);
  }
  if (!frame.selfTime) return;
  // Flame graphs take only non-negative counts.
  _selfTime[node] = saturatingAdd(_selfTime[node], std::max<std::int64_t>(*frame.selfTime, 0));
  _timed[node] = true;
}

template <class Emit>
void ZELMatFoldedStackTree::forEachStack(Emit&& emit) const {
  // Stacks of code points whose names agree are one stack of names; the
  // second tree is made only when some do.
  std::vector<bool> named(_names.size(), false);
  bool oneToOne = true;
  for (const auto name : _nameOfPoint) {
    if (named[name]) oneToOne = false;
    named[name] = true;
  }
  ZELMatStackTree::Merged merged;
  std::vector<std::int64_t> mergedSelf;
  std::vector<bool> mergedTimed;
  if (!oneToOne) {
    merged = _tree.merged(_nameOfPoint);
    mergedSelf.assign(merged.nodes.size(), 0);
    mergedTimed.assign(merged.nodes.size(), false);
    for (std::size_t i = 0; i < _tree.size(); ++i) {
      const auto m = merged.of[i];
      mergedSelf[m] = saturatingAdd(mergedSelf[m], _selfTime[i]);
      if (_timed[i]) mergedTimed[m] = true;
    }
  }
  const std::size_t count = oneToOne ? _tree.size() : merged.nodes.size();
  const auto& nodes =
      oneToOne ? std::span<const ZELMatStackTree::Node>() : std::span<const ZELMatStackTree::Node>(merged.nodes);
  const auto motherOf = [&](std::size_t i) {
    return oneToOne ? _tree.node(static_cast<ZELMatStackTree::NodeId>(i)).mother : nodes[i].mother;
  };
  const auto nameOfNode = [&](std::size_t i) -> const std::string& {
    return _names[oneToOne ? _nameOfPoint[_tree.node(static_cast<ZELMatStackTree::NodeId>(i)).point] : nodes[i].point];
  };
  auto lists = ZELMatChildLists::of(count, motherOf);
  for (std::size_t p = 0; p + 1 < lists.from.size(); ++p) {
    std::sort(lists.kids.begin() + lists.from[p], lists.kids.begin() + lists.from[p + 1],
              [&](std::uint32_t a, std::uint32_t b) { return nameOfNode(a) < nameOfNode(b); });
  }
  // Depth first, iterative since the depth comes from the input: each entry
  // is a node and the length of the path before its name.
  std::string path;
  std::vector<std::pair<std::uint32_t, std::size_t>> todo;
  for (auto k = lists.from[1]; k-- > lists.from[0];) todo.emplace_back(lists.kids[k], 0);
  while (!todo.empty()) {
    const auto [i, length] = todo.back();
    todo.pop_back();
    path.resize(length);
    if (length > 0 || motherOf(i) != ZELMatStackTree::kNoNode) path += ';';
    path += nameOfNode(i);
    if (oneToOne ? bool(_timed[i]) : bool(mergedTimed[i]))
      emit(std::string_view(path), oneToOne ? _selfTime[i] : mergedSelf[i]);
    for (auto k = lists.from[i + 2]; k-- > lists.from[i + 1];) todo.emplace_back(lists.kids[k], path.size());
  }
}

std::vector<ZELMatFoldedStack> ZELMatFoldedStackTree::stacks() const {
  std::vector<ZELMatFoldedStack> stacks;
  forEachStack([&](std::string_view stack, std::int64_t selfTime) {
    stacks.push_back({std::string(stack), selfTime});
  });
  return stacks;
}

void ZELMatFoldedStackTree::write(std::ostream& out) const {
  forEachStack([&](std::string_view stack, std::int64_t selfTime) { out << stack << ' ' << selfTime << '\n'; });
}

}  // namespace mat::report

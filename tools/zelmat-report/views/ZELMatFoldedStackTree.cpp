// Self times of settled frames summed by stack of names.
#include "model/ZELMatDisplayName.h"
#include "views/ZELMatFoldedStackTree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatSaturatingMath.h"
#include "model/ZELMatStackWalk.h"

namespace mat::report {

// Code points with the same folded name get the same index, and forEachStack() recognises stacks
// to merge by that.
std::uint32_t ZELMatFoldedStackTree::nameOf(const CodePoint& point) {
  std::string name = foldedName(point.functionName.empty() ? point.fileName + ":" + std::to_string(point.lineNumber)
                                                           : point.functionName);
  const auto [it, inserted] = _nameIndex.try_emplace(std::move(name), static_cast<std::uint32_t>(_names.size()));
  // The index given above is the size of _names before this push, so pushing only on insertion
  // keeps the map and the vector in step.
  if (inserted) _names.push_back(it->first);
  return it->second;
}

void ZELMatFoldedStackTree::frame(const SettledFrame& frame) {
  const auto node = _tree.nodeOf(frame);
  // A point's name once, when the tree first meets it: the part of the stack
  // that the frame before shared was met then.
  if (_nameOfPoint.size() < _tree.pointLimit()) _nameOfPoint.resize(_tree.pointLimit(), kNoName);
  const std::size_t from = frame.stack.empty() ? 0 : std::min(frame.sharedStack, frame.stack.size());
  const auto name = [&](const CodePoint& point) {
    auto& n = _nameOfPoint[point.point];
    if (n == kNoName) n = nameOf(point);
  };
  for (std::size_t i = from; i < frame.stack.size(); ++i) name(*frame.stack[i]);
  name(*frame.codePoint);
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
  // Stacks of code points whose names agree are one stack of names.
  ZELMatStackWalk walk(_tree, _nameOfPoint);
  std::vector<std::int64_t> mergedSelf;
  std::vector<bool> mergedTimed;
  const auto& selfTime = walk.sum(_selfTime, std::int64_t{0}, saturatingAdd, mergedSelf);
  const auto& timed = walk.sum(
      _timed, false, [](bool a, bool b) { return a || b; }, mergedTimed);
  walk.sortChildren([&](std::uint32_t a, std::uint32_t b) { return _names[walk.label(a)] < _names[walk.label(b)]; });
  // Each node gets the length of the path before its name.
  std::string path;
  walk.depthFirst(std::size_t{0}, [&](std::uint32_t i, std::size_t length) {
    path.resize(length);
    if (length > 0 || walk.mother(i) != ZELMatStackTree::kNoNode) path += ';';
    path += _names[walk.label(i)];
    if (timed[i]) emit(std::string_view(path), selfTime[i]);
    return path.size();
  });
}

std::vector<ZELMatFoldedStack> ZELMatFoldedStackTree::stacks() const {
  std::vector<ZELMatFoldedStack> stacks;
  // The view points into the path buffer that the walk goes on to change, so the text is copied
  // here.
  forEachStack([&](std::string_view stack, std::int64_t selfTime) {
    stacks.push_back({std::string(stack), selfTime});
  });
  return stacks;
}

void ZELMatFoldedStackTree::write(std::ostream& out) const {
  forEachStack([&](std::string_view stack, std::int64_t selfTime) { out << stack << ' ' << selfTime << '\n'; });
}

}  // namespace mat::report

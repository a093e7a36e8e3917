// Self times of settled frames summed by stack of names.
#include "ZELMatFoldedStackTree.h"

#include <algorithm>
#include <ostream>

#include "ZELMatSaturatingMath.h"
#include "ZELMatTextLayout.h"

namespace mat::report {

std::size_t ZELMatFoldedStackTree::nameOf(const CodePoint& point) {
  if (_nameOfPlace.size() <= point.place) _nameOfPlace.resize(point.place + 1, kNoName);
  if (_nameOfPlace[point.place] != kNoName) return _nameOfPlace[point.place];
  std::string name = foldedName(point.functionName.empty()
                                    ? point.fileName + ":" + std::to_string(point.lineNumber)
                                    : point.functionName);
  const auto [it, inserted] = _nameIndex.try_emplace(std::move(name), _names.size());
  if (inserted) _names.push_back(it->first);
  _nameOfPlace[point.place] = it->second;
  return it->second;
}

std::size_t ZELMatFoldedStackTree::child(std::size_t parent, const CodePoint& point) {
  const auto name = static_cast<std::uint32_t>(nameOf(point));
  const std::size_t parentKey = parent == kNoNode ? 0 : parent + 1;
  const std::uint32_t count = parent == kNoNode ? _rootCount : _nodes[parent].childCount;
  // Most stacks have few children: a look along them touches less memory
  // than a table. Only a wide fan-out is indexed.
  if (count <= kScannedChildren) {
    for (std::uint32_t c = parent == kNoNode ? _firstRoot : _nodes[parent].firstChild; c != kNoLink;
         c = _nodes[c].nextSibling) {
      if (_nodes[c].name == name) return c;
    }
  } else if (const auto it = _childIndex.find({parentKey, name}); it != _childIndex.end()) {
    return it->second;
  }
  const auto node = static_cast<std::uint32_t>(_nodes.size());
  _nodes.push_back({name});
  std::uint32_t& first = parent == kNoNode ? _firstRoot : _nodes[parent].firstChild;
  std::uint32_t& children = parent == kNoNode ? _rootCount : _nodes[parent].childCount;
  _nodes[node].nextSibling = first;
  first = node;
  ++children;
  if (children == kScannedChildren + 1) {
    for (std::uint32_t c = first; c != kNoLink; c = _nodes[c].nextSibling) {
      _childIndex.emplace(std::make_pair(parentKey, std::size_t{_nodes[c].name}), c);
    }
  } else if (children > kScannedChildren + 1) {
    _childIndex.emplace(std::make_pair(parentKey, std::size_t{name}), node);
  }
  return node;
}

void ZELMatFoldedStackTree::runStart(std::size_t, std::string_view) {
  // Code point addresses of an earlier run may be reused by this one.
  _lastStack.clear();
  _lastNodes.clear();
}

void ZELMatFoldedStackTree::frame(const SettledFrame& frame) {
  // Consecutive frames share most of their stack: only the rest is looked up.
  std::size_t same = 0;
  const std::size_t depth = frame.stack.size();
  while (same < depth && same < _lastStack.size() && _lastStack[same] == frame.stack[same]) ++same;
  _lastStack.resize(same);
  _lastNodes.resize(same);
  for (std::size_t i = same; i < depth; ++i) {
    _lastNodes.push_back(child(i == 0 ? kNoNode : _lastNodes[i - 1], *frame.stack[i]));
    _lastStack.push_back(frame.stack[i]);
  }
  if (!frame.selfTime) return;
  // Flame graphs take only non-negative counts.
  Node& node = _nodes[_lastNodes.back()];
  node.selfTime = saturatingAdd(node.selfTime, std::max<std::int64_t>(*frame.selfTime, 0));
  node.timed = true;
}

std::vector<std::uint32_t> ZELMatFoldedStackTree::childrenByName(std::uint32_t first) const {
  std::vector<std::uint32_t> list;
  for (std::uint32_t c = first; c != kNoLink; c = _nodes[c].nextSibling) list.push_back(c);
  std::sort(list.begin(), list.end(),
            [&](std::uint32_t a, std::uint32_t b) { return _names[_nodes[a].name] < _names[_nodes[b].name]; });
  return list;
}

template <class Emit>
void ZELMatFoldedStackTree::forEachStack(Emit&& emit) const {
  // Iterative, since the depth comes from the input.
  struct Step {
    std::vector<std::uint32_t> siblings;
    std::size_t next;
    std::size_t pathLength;  // length of `path` before the current sibling's name
  };
  std::string path;
  std::vector<Step> steps;
  steps.push_back({childrenByName(_firstRoot), 0, 0});
  while (!steps.empty()) {
    Step& step = steps.back();
    path.resize(step.pathLength);
    if (step.next == step.siblings.size()) {
      steps.pop_back();
      continue;
    }
    const Node& node = _nodes[step.siblings[step.next++]];
    if (steps.size() > 1) path += ';';
    path += _names[node.name];
    if (node.timed) emit(std::string_view(path), node.selfTime);
    const std::size_t length = path.size();
    steps.push_back({childrenByName(node.firstChild), 0, length});
  }
}

std::vector<ZELMatFoldedStack> ZELMatFoldedStackTree::stacks() const {
  std::vector<ZELMatFoldedStack> stacks;
  forEachStack([&](std::string_view stack, std::int64_t selfTime) { stacks.push_back({std::string(stack), selfTime}); });
  return stacks;
}

void ZELMatFoldedStackTree::write(std::ostream& out) const {
  forEachStack([&](std::string_view stack, std::int64_t selfTime) { out << stack << ' ' << selfTime << '\n'; });
}

}  // namespace mat::report

// The distinct stacks of the settled frames, found by an open-addressing
// index of (mother, point).
#include "model/ZELMatStackTree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatRecordTypes.h"

namespace mat::report {
namespace {

// splitmix64 of the mixed pair: node and point numbers are small and dense,
// which a plain xor would pile into few buckets.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  std::uint64_t x = a * 0x9E3779B97F4A7C15ull ^ b;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::size_t ZELMatStackTree::slotOf(NodeId mother, std::uint32_t point) const {
  return static_cast<std::size_t>(mix(static_cast<NodeId>(mother + 1), point)) & (_slots.size() - 1);
}

ZELMatStackTree::NodeId ZELMatStackTree::child(NodeId mother, std::uint32_t point) {
  // Up to three quarters full: a million stacks then take 8 MB of index,
  // where half full would take 16, and linear probing still finds a stack in
  // a few steps.
  if (4 * (_nodes.size() + 1) > 3 * _slots.size()) {
    _slots.assign(std::max<std::size_t>(1024, 2 * _slots.size()), 0);
    for (std::size_t i = 0; i < _nodes.size(); ++i) {
      auto at = slotOf(_nodes[i].mother, _nodes[i].point);
      while (_slots[at] != 0) at = (at + 1) & (_slots.size() - 1);
      _slots[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  for (auto at = slotOf(mother, point);; at = (at + 1) & (_slots.size() - 1)) {
    if (const auto slot = _slots[at]; slot != 0) {
      const auto& n = _nodes[slot - 1];
      if (n.mother == mother && n.point == point) return slot - 1;
      continue;
    }
    _nodes.push_back({mother, point});
    _slots[at] = static_cast<std::uint32_t>(_nodes.size());
    return static_cast<NodeId>(_nodes.size() - 1);
  }
}

ZELMatStackTree::NodeId ZELMatStackTree::nodeOf(const SettledFrame& frame) {
  // A frame without a stack stands alone, a root of its own code point.
  const std::span<const CodePoint* const> stack =
      frame.stack.empty() ? std::span<const CodePoint* const>(&frame.codePoint, 1) : frame.stack;
  // The stream says how much of the stack the frame before had; this tree
  // saw that frame too (every frame of the stream comes here), so its nodes
  // for that part hold.
  const std::size_t same = std::min({frame.sharedStack, stack.size(), _lastNodes.size()});
  _lastNodes.resize(same);
  for (std::size_t i = same; i < stack.size(); ++i) {
    const PointId point = stack[i]->point;
    _pointLimit = std::max<std::size_t>(_pointLimit, std::size_t{point} + 1);
    _lastNodes.push_back(child(i == 0 ? kNoNode : _lastNodes[i - 1], point));
  }
  return _lastNodes.back();
}

ZELMatStackTree::Merged ZELMatStackTree::merged(std::span<const std::uint32_t> labelOf) const {
  Merged result;
  result.of.resize(_nodes.size());
  std::unordered_map<std::uint64_t, NodeId> index;  // (merged mother + 1, label) -> merged node
  for (std::size_t i = 0; i < _nodes.size(); ++i) {
    const auto& n = _nodes[i];
    const NodeId mother = n.mother == kNoNode ? kNoNode : result.of[n.mother];
    const std::uint32_t label = labelOf[n.point];
    const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<NodeId>(mother + 1)) << 32) | label;
    const auto [at, added] = index.try_emplace(key, static_cast<NodeId>(result.nodes.size()));
    if (added) result.nodes.push_back({mother, label});
    result.of[i] = at->second;
  }
  return result;
}

}  // namespace mat::report

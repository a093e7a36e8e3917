// ZELMatStackTree: the distinct stacks of code points met in the settled
// frames, one node per stack from a root frame down, shared by the views
// that sum by stack (the folded stacks, the page's flame graph).
//
// A code point of the tree is its point (CodePoint::point, a place and the
// occurrence of that place in its run), as every view keys its rows, so code
// points of several runs at one place share their stacks. The tree holds the
// shape alone; a view keeps its own sums in a vector indexed by node:
//
//   mat::report::ZELMatStackTree tree;
//   std::vector<std::int64_t> selfTime;              // a view's own sums
//   void frame(const mat::report::SettledFrame& f) {
//     const auto node = tree.nodeOf(f);
//     if (selfTime.size() < tree.size()) selfTime.resize(tree.size());
//     selfTime[node] += f.selfTime.value_or(0);
//   }
//
// Consecutive frames share most of their stack (a frame settles after its
// children, next to its siblings): nodeOf() looks up only the part of a
// frame's stack past its SettledFrame::sharedStack, so a tree must be given
// every frame of its stream, in order (frames made by hand carry 0 there and
// are looked up whole). Memory: 8 bytes a node and an index of 4 bytes a
// slot, a quarter of its slots free at least.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/ZELMatFrameSink.h"

namespace mat::report {

class ZELMatStackTree {
 public:
  using NodeId = std::uint32_t;
  static constexpr NodeId kNoNode = static_cast<NodeId>(-1);

  struct Node {
    NodeId mother = kNoNode;  // kNoNode for a root stack; a mother comes before her children
    std::uint32_t point = 0;  // the point that ends the stack (or, merged, its label)
  };

  // The node of the frame's stack, made (with the stacks above it) when new.
  // `frame` follows the frame given before it, as ZELMatFrameSink says.
  NodeId nodeOf(const SettledFrame& frame);

  std::size_t size() const { return _nodes.size(); }
  const Node& node(NodeId id) const { return _nodes[id]; }
  // One more than the largest point of a node: the size of a vector that a
  // view indexes by point.
  std::size_t pointLimit() const { return _pointLimit; }

  // The tree with the points relabelled by `labelOf` (a label per point),
  // stacks whose labels agree merged: `of[node]` is a node's merged node,
  // `nodes` the merged nodes with their label as `point`, each after its
  // mother.
  struct Merged {
    std::vector<NodeId> of;
    std::vector<Node> nodes;
  };
  Merged merged(std::span<const std::uint32_t> labelOf) const;

 private:
  NodeId child(NodeId mother, std::uint32_t point);
  std::size_t slotOf(NodeId mother, std::uint32_t point) const;

  std::vector<Node> _nodes;
  std::vector<std::uint32_t> _slots;  // open addressing: 0 free, else node + 1
  std::size_t _pointLimit = 0;
  // The nodes of the stack of the frame before, from the root.
  std::vector<NodeId> _lastNodes;
};

}  // namespace mat::report

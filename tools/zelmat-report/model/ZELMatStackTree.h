// ZELMatStackTree: the distinct stacks of code points met in the settled
// frames, one node per stack from a root frame down, shared by the views
// that sum by stack (the folded stacks, the page's flame graph).
//
// A code point of the tree is a point: a place and the occurrence of that
// place in its run, as the table keys its rows, so code points of several
// runs at one place share their stacks. The tree holds the shape alone; a
// view keeps its own sums in a vector indexed by node:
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
    std::uint32_t point = 0;  // the code point that ends the stack (or, merged, its label)
  };
  struct Point {
    PlaceId place = 0;
    std::uint32_t occurrence = 0;  // CodePoint::placeOccurrence
  };

  // The node of the frame's stack, made (with the stacks above it) when new.
  // `frame` follows the frame given before it, as ZELMatFrameSink says.
  NodeId nodeOf(const SettledFrame& frame);
  // The number of `point`'s place and occurrence, made when new; numbers
  // run from 0 to pointCount() - 1.
  std::uint32_t pointOf(const CodePoint& point);

  std::size_t size() const { return _nodes.size(); }
  const Node& node(NodeId id) const { return _nodes[id]; }
  std::size_t pointCount() const { return _points.size(); }
  const Point& point(std::uint32_t id) const { return _points[id]; }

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
  std::vector<Point> _points;
  std::vector<std::vector<std::uint32_t>> _pointOfPlace;  // per place, per occurrence
  // The nodes of the stack of the frame before, from the root.
  std::vector<NodeId> _lastNodes;
};

// Children lists of `count` nodes, each after its mother, as slices of one
// array: the children of node i are kids[from[i + 1]] to kids[from[i + 2] - 1],
// the root stacks kids[from[0]] to kids[from[1] - 1], each list in the order
// of the nodes.
struct ZELMatChildLists {
  std::vector<std::uint32_t> from;
  std::vector<std::uint32_t> kids;

  template <class MotherOf>  // NodeId motherOf(std::size_t node)
  static ZELMatChildLists of(std::size_t count, MotherOf motherOf) {
    ZELMatChildLists lists;
    // The slot of a node's list is its mother + 1, the root's 0; kNoNode + 1 wraps to 0.
    const auto slot = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<std::uint32_t>(motherOf(i) + 1));
    };
    // Counted one place further on, so that from[s + 1] is the cursor of
    // list s while it fills and its end after: no second array of cursors.
    lists.from.assign(count + 3, 0);
    for (std::size_t i = 0; i < count; ++i) ++lists.from[slot(i) + 2];
    for (std::size_t p = 2; p < lists.from.size(); ++p) lists.from[p] += lists.from[p - 1];
    lists.kids.resize(count);
    for (std::size_t i = 0; i < count; ++i) lists.kids[lists.from[slot(i) + 1]++] = static_cast<std::uint32_t>(i);
    lists.from.pop_back();
    return lists;
  }
};

}  // namespace mat::report

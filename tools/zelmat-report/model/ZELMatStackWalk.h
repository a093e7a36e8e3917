// ZELMatStackWalk: the stacks of a ZELMatStackTree as a view writes them:
// each point relabelled (by its name, by its row), the stacks whose labels
// agree merged into one, each node's children sorted, and the whole visited
// depth first. The folded stacks and the page's flame graph both walk their
// tree through it.
//
//   mat::report::ZELMatStackWalk walk(tree, labelOfPoint);   // a label per point
//   std::vector<std::int64_t> merged;
//   const auto& self = walk.sum(selfTimePerNode, 0, add, merged);   // per walk node
//   walk.sortChildren([&](std::uint32_t a, std::uint32_t b) { return name(walk.label(a)) < name(walk.label(b)); });
//   walk.depthFirst(std::size_t{0}, [&](std::uint32_t node, std::size_t depth) { ...; return depth + 1; });
//
// The second tree is made only when two points of the tree share a label;
// otherwise the walk's nodes are the tree's. Either way the nodes keep the
// tree's order: a mother comes before her children.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "model/ZELMatStackTree.h"

namespace mat::report {

class ZELMatStackWalk {
 public:
  using NodeId = ZELMatStackTree::NodeId;
  // The label of a point that no node of the tree has.
  static constexpr std::uint32_t kNoLabel = static_cast<std::uint32_t>(-1);

  // `labelOf[point]` for every point below tree.pointLimit().
  ZELMatStackWalk(const ZELMatStackTree& tree, std::span<const std::uint32_t> labelOf) : _tree(tree) {
    std::vector<bool> taken;
    for (const auto label : labelOf) {
      if (label == kNoLabel) continue;
      if (taken.size() <= label) taken.resize(std::size_t{label} + 1, false);
      if (taken[label]) _oneToOne = false;
      taken[label] = true;
    }
    if (_oneToOne) {
      _labels.assign(labelOf.begin(), labelOf.end());
    } else {
      _merged = tree.merged(labelOf);
    }
    _lists = childLists();
  }

  // Nodes of the walk.
  std::size_t size() const { return _oneToOne ? _tree.size() : _merged.nodes.size(); }
  // Its mother, ZELMatStackTree::kNoNode for a root.
  NodeId mother(std::size_t node) const {
    return _oneToOne ? _tree.node(static_cast<NodeId>(node)).mother : _merged.nodes[node].mother;
  }
  std::uint32_t label(std::size_t node) const {
    return _oneToOne ? _labels[_tree.node(static_cast<NodeId>(node)).point] : _merged.nodes[node].point;
  }
  // The walk's node of a node of the tree.
  std::size_t of(NodeId treeNode) const { return _oneToOne ? treeNode : _merged.of[treeNode]; }

  // The children of `node`, and the roots, in their current order.
  std::span<const std::uint32_t> children(std::size_t node) const { return slice(node + 1); }
  std::span<const std::uint32_t> roots() const { return slice(0); }

  // Per node of the walk, `perTreeNode` (per node of the tree) added up by
  // add(sum, value), each sum starting from `zero`: `perTreeNode` itself when
  // the walk's nodes are the tree's, else `merged`, filled here (no copy of
  // the figures of every stack when none is merged).
  template <class T, class Add>
  const std::vector<T>& sum(const std::vector<T>& perTreeNode, const T& zero, Add add, std::vector<T>& merged) const {
    if (_oneToOne) return perTreeNode;
    merged.assign(size(), zero);
    for (std::size_t i = 0; i < perTreeNode.size() && i < _merged.of.size(); ++i) {
      merged[_merged.of[i]] = add(merged[_merged.of[i]], perTreeNode[i]);
    }
    return merged;
  }

  // Sorts the roots and each node's children by less(a, b) on nodes.
  template <class Less>
  void sortChildren(Less less) {
    for (std::size_t p = 0; p + 1 < _lists.from.size(); ++p) {
      std::sort(_lists.kids.begin() + _lists.from[p], _lists.kids.begin() + _lists.from[p + 1], less);
    }
  }

  // Visits every node, each before its children, roots and children in
  // their order: visit(node, carried) gets what visit() returned for its
  // mother (`rootCarry` for a root) and returns what its children get. The
  // walk keeps its own stack, since the depth comes from the input.
  template <class Carry, class Visit>
  void depthFirst(const Carry& rootCarry, Visit visit) const {
    std::vector<std::pair<std::uint32_t, Carry>> todo;
    const auto push = [&](std::span<const std::uint32_t> nodes, const Carry& carry) {
      for (auto k = nodes.size(); k-- > 0;) todo.emplace_back(nodes[k], carry);
    };
    push(roots(), rootCarry);
    while (!todo.empty()) {
      auto [node, carry] = std::move(todo.back());
      todo.pop_back();
      const Carry down = visit(node, carry);
      push(children(node), down);
    }
  }

 private:
  // Children lists of the nodes as slices of one array: the list of slot s
  // (0 for the roots, node + 1 for a node's children) is kids[from[s]] to
  // kids[from[s + 1] - 1], each in the order of the nodes.
  struct Lists {
    std::vector<std::uint32_t> from;
    std::vector<std::uint32_t> kids;
  };

  Lists childLists() const {
    Lists lists;
    const std::size_t count = size();
    // kNoNode + 1 wraps to 0, the roots' slot.
    const auto slot = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<std::uint32_t>(mother(i) + 1));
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

  std::span<const std::uint32_t> slice(std::size_t s) const {
    return std::span<const std::uint32_t>(_lists.kids).subspan(_lists.from[s], _lists.from[s + 1] - _lists.from[s]);
  }

  const ZELMatStackTree& _tree;
  bool _oneToOne = true;
  std::vector<std::uint32_t> _labels;  // per point, when one-to-one
  ZELMatStackTree::Merged _merged;     // otherwise
  Lists _lists;
};

}  // namespace mat::report

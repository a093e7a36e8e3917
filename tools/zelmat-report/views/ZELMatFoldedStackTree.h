// ZELMatFoldedStackTree: a frame sink that sums the self times of the frames
// by stack, for the folded-stack lines that flame-graph tools read:
// "root;child;grandchild <microseconds>".
//
//   mat::report::ZELMatFoldedStackTree tree;
//   mat::report::ZELMatFrameStream stream(tree);
//   stream.readRun(in, "run.jsonl");
//   stream.finish();
//   tree.write(std::cout);           // "main;parse;fact 80" ...
//
// A stack is the names of the frames from a root frame down to one frame; a
// frame's name is its code point's function name, or file:line when that is
// empty. The figure of a stack is the sum of the self times of all frames
// with that stack, so the figures of all stacks under a root add up to the
// root's content time. Frames without a statistic add nothing, and a stack
// none of whose frames has one is left out. A negative self time (a child
// measured longer than its mother) counts as 0, since flame graphs take only
// non-negative counts. Stacks come depth first: each stack is followed by
// the stacks that extend it, and stacks that differ in their last name come
// in the order of that name.
//
// The tree has one node per distinct stack of names, so its memory grows
// with the stacks, not with the frames; the frames of several runs add up in
// one tree. The frames of several threads each nest under their own root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZELMatFrameSink.h"

namespace mat::report {

// One folded line: a stack and its self time.
struct ZELMatFoldedStack {
  std::string stack;          // frame names joined by ';' (a ';' in a name is written ',')
  std::int64_t selfTime = 0;  // microseconds

  friend bool operator==(const ZELMatFoldedStack&, const ZELMatFoldedStack&) = default;
};

class ZELMatFoldedStackTree : public ZELMatFrameSink {
 public:
  void runStart(std::size_t run, std::string_view name) override;
  void frame(const SettledFrame& frame) override;

  // Every stack with a timed frame, in the order of the folded lines.
  std::vector<ZELMatFoldedStack> stacks() const;
  // One line "stack selfTime" per stack, written as it is made.
  void write(std::ostream& out) const;

 private:
  static constexpr std::uint32_t kNoLink = static_cast<std::uint32_t>(-1);
  // A stack's children are a list through the nodes themselves, not a
  // vector each: a million stacks then take 32 bytes apiece.
  struct Node {
    std::uint32_t name;  // index in _names
    std::uint32_t firstChild = kNoLink;
    std::uint32_t nextSibling = kNoLink;
    std::uint32_t childCount = 0;
    std::int64_t selfTime = 0;
    bool timed = false;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& key) const {
      return std::hash<std::size_t>()(key.first * 0x9E3779B97F4A7C15ULL ^ key.second);
    }
  };

  static constexpr std::size_t kScannedChildren = 16;

  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);
  static constexpr std::size_t kNoName = static_cast<std::size_t>(-1);

  // The node of the stack `parent` (kNoNode for none) extended by the frame
  // name of `point`.
  std::size_t child(std::size_t parent, const CodePoint& point);
  std::size_t nameOf(const CodePoint& point);
  template <class Emit>
  void forEachStack(Emit&& emit) const;
  // The children of a stack (from its first child), by name.
  std::vector<std::uint32_t> childrenByName(std::uint32_t first) const;

  // One node per distinct stack; a deque, so that growing it never holds
  // the old and the new copy of a million stacks at once.
  std::deque<Node> _nodes;
  std::uint32_t _firstRoot = kNoLink;
  std::uint32_t _rootCount = 0;
  std::vector<std::string> _names;
  std::unordered_map<std::string, std::size_t> _nameIndex;
  // (parent + 1 or 0 for the roots, name) -> node, for stacks with many children
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, KeyHash> _childIndex;
  std::vector<std::size_t> _nameOfPlace;  // kNoName until a frame of the place is met
  // The stack of the last frame of the run, whose code points' addresses hold.
  std::vector<const CodePoint*> _lastStack;
  std::vector<std::size_t> _lastNodes;
};

}  // namespace mat::report

// ZELMatFoldedStackTree: a frame sink that sums the self times of the frames
// by stack, for the folded-stack lines that flame-graph tools read
// (ZELMatFoldedStack.h describes the lines and their order).
//
//   mat::report::ZELMatFoldedStackTree tree;
//   mat::report::ZELMatFrameStream stream(tree);
//   stream.readRun(in, "run.jsonl");
//   stream.finish();
//   tree.write(std::cout);           // "main;parse;fact 80" ...
//
// The tree has one node per distinct stack of names, so its memory grows
// with the stacks, not with the frames; the frames of several runs add up in
// one tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ZELMatFoldedStack.h"
#include "ZELMatFrameStream.h"

namespace mat::report {

class ZELMatFoldedStackTree : public ZELMatFrameSink {
 public:
  static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

  void frame(const SettledFrame& frame) override;

  // The node of the stack `parent` (kNoNode for none) extended by the frame
  // name of `point`. For callers that are not fed by a stream.
  std::size_t child(std::size_t parent, const CodePoint& point);
  // Adds a frame's self time to `node`; a frame without one adds nothing.
  void addSelfTime(std::size_t node, std::optional<std::int64_t> selfTime);

  // Every stack with a timed frame, in the order of the folded lines.
  std::vector<ZELMatFoldedStack> stacks() const;
  // One line "stack selfTime" per stack, written as it is made.
  void write(std::ostream& out) const;

 private:
  struct Node {
    std::size_t name;  // index in _names
    std::int64_t selfTime = 0;
    bool timed = false;
    std::vector<std::size_t> children;
  };
  struct KeyHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& key) const {
      return std::hash<std::size_t>()(key.first * 0x9E3779B97F4A7C15ULL ^ key.second);
    }
  };

  static constexpr std::size_t kScannedChildren = 16;

  std::size_t nameOf(const CodePoint& point);
  template <class Emit>
  void forEachStack(Emit&& emit) const;

  std::vector<Node> _nodes;
  std::vector<std::size_t> _roots;
  std::vector<std::string> _names;
  std::unordered_map<std::string, std::size_t> _nameIndex;
  // (parent + 1 or 0 for the roots, name) -> node, for stacks with many children
  std::unordered_map<std::pair<std::size_t, std::size_t>, std::size_t, KeyHash> _childIndex;
  // Per run: the name of each code point, and the stack of the last frame.
  std::size_t _run = 0;
  std::unordered_map<const CodePoint*, std::size_t> _nameOfPoint;
  std::vector<const CodePoint*> _lastStack;
  std::vector<std::size_t> _lastNodes;
};

}  // namespace mat::report

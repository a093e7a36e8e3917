// ZELMatFoldedStackTree: a frame sink that sums the self times of the frames
// by stack, for the folded-stack lines that flame-graph tools read:
// "root;child;grandchild <microseconds>".
//
//   mat::report::ZELMatFoldedStackTree tree;
//   mat::report::ZELMatFrameStream stream(tree);
//   stream.readRun(in, "run.jsonl");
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
// Its stacks are those of a ZELMatStackTree (one node per distinct stack of
// code points), merged by name only when the lines are written, so its memory
// grows with the stacks, not with the frames; the frames of several runs add
// up in one tree. The frames of several threads each nest under their own root.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ZELMatFrameSink.h"
#include "model/ZELMatRecordTypes.h"
#include "model/ZELMatStackTree.h"
#include "model/ZELMatStackWalk.h"

namespace mat::report {

// One folded line: a stack and its self time.
struct ZELMatFoldedStack {
  std::string stack;          // frame names joined by ';' (a ';' in a name is written ',')
  std::int64_t selfTime = 0;  // microseconds

  friend bool operator==(const ZELMatFoldedStack&, const ZELMatFoldedStack&) = default;
};

class ZELMatFoldedStackTree : public ZELMatFrameSink {
 public:
  void frame(const SettledFrame& frame) override;

  // Every stack with a timed frame, in the order of the folded lines.
  std::vector<ZELMatFoldedStack> stacks() const;
  // One line "stack selfTime" per stack, written as it is made.
  void write(std::ostream& out) const;

 private:
  static constexpr std::uint32_t kNoName = ZELMatStackWalk::kNoLabel;

  std::uint32_t nameOf(const CodePoint& point);
  template <class Emit>
  void forEachStack(Emit&& emit) const;

  ZELMatStackTree _tree;
  // Per node of the tree: the self times of its frames, each at least 0, and
  // whether any of them had a statistic.
  std::vector<std::int64_t> _selfTime;
  std::vector<bool> _timed;
  std::vector<std::string> _names;
  std::unordered_map<std::string, std::uint32_t> _nameIndex;
  std::vector<std::uint32_t> _nameOfPoint;  // per point, kNoName for a point not in the tree
};

}  // namespace mat::report

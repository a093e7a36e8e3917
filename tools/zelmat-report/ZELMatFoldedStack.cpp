// Folded stacks of a record log's frame hierarchy.
#include "ZELMatFoldedStack.h"

#include <ostream>

#include "ZELMatFoldedStackTree.h"

namespace mat::report {
namespace {

ZELMatFoldedStackTree treeOf(const ZELMatRecordLog& log) {
  // Frames come mothers first, so the mother's node always exists already.
  ZELMatFoldedStackTree tree;
  std::vector<std::size_t> nodeOfFrame;
  nodeOfFrame.reserve(log.frames().size());
  for (const Frame& frame : log.frames()) {
    const std::size_t parent = frame.mother ? nodeOfFrame[*frame.mother] : ZELMatFoldedStackTree::kNoNode;
    nodeOfFrame.push_back(tree.child(parent, log.codePoints().at(frame.codePointId)));
    tree.addSelfTime(nodeOfFrame.back(), frame.selfTime);
  }
  return tree;
}

}  // namespace

std::vector<ZELMatFoldedStack> foldedStacks(const ZELMatRecordLog& log) { return treeOf(log).stacks(); }

void writeFoldedStacks(const ZELMatRecordLog& log, std::ostream& out) { treeOf(log).write(out); }

std::string formatFoldedStacks(const std::vector<ZELMatFoldedStack>& stacks) {
  std::string text;
  for (const ZELMatFoldedStack& s : stacks) text += s.stack + " " + std::to_string(s.selfTime) + "\n";
  return text;
}

}  // namespace mat::report

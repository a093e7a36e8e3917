// Folded stacks of a record log's frame hierarchy.
#include "ZELMatFoldedStack.h"

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "ZELMatReportText.h"

namespace mat::report {
namespace {

// Calls emit(stack, selfTime) for every stack, depth first.
template <class Emit>
void forEachFoldedStack(const ZELMatRecordLog& log, Emit&& emit) {
  // Stacks form a tree of their own: a node is a mother stack plus one name.
  // Frames come mothers first, so the mother's node always exists already.
  struct Node {
    std::string name;
    std::int64_t selfTime = 0;
    bool timed = false;
    std::vector<std::size_t> children;
  };
  std::vector<Node> nodes;
  std::vector<std::size_t> roots;
  std::map<std::pair<std::size_t, std::string>, std::size_t> nodeIndex;  // (parent + 1, or 0 for none; name)
  std::vector<std::size_t> nodeOfFrame;
  nodeOfFrame.reserve(log.frames().size());

  for (const Frame& frame : log.frames()) {
    const CodePoint& codePoint = log.codePoints().at(frame.codePointId);
    std::string name = foldedName(codePoint.functionName.empty()
                                      ? codePoint.fileName + ":" + std::to_string(codePoint.lineNumber)
                                      : codePoint.functionName);
    const std::size_t parentKey = frame.mother ? nodeOfFrame[*frame.mother] + 1 : 0;
    auto key = std::make_pair(parentKey, std::move(name));
    auto it = nodeIndex.find(key);
    if (it == nodeIndex.end()) {
      const std::size_t index = nodes.size();
      nodes.push_back({key.second, 0, false, {}});
      (parentKey == 0 ? roots : nodes[parentKey - 1].children).push_back(index);
      it = nodeIndex.emplace(std::move(key), index).first;
    }
    Node& node = nodes[it->second];
    nodeOfFrame.push_back(it->second);
    if (frame.selfTime) {
      node.selfTime = saturatingAdd(node.selfTime, std::max<std::int64_t>(*frame.selfTime, 0));
      node.timed = true;
    }
  }

  auto byName = [&](std::size_t a, std::size_t b) { return nodes[a].name < nodes[b].name; };
  std::sort(roots.begin(), roots.end(), byName);
  for (Node& node : nodes) std::sort(node.children.begin(), node.children.end(), byName);

  // Iterative, for the same reason as the frame walk: depth comes from the input.
  struct Step {
    const std::vector<std::size_t>* siblings;
    std::size_t next;
    std::size_t pathLength;  // length of `path` before the current sibling's name
  };
  std::string path;
  std::vector<Step> steps{{&roots, 0, 0}};
  while (!steps.empty()) {
    Step& step = steps.back();
    path.resize(step.pathLength);
    if (step.next == step.siblings->size()) {
      steps.pop_back();
      continue;
    }
    const Node& node = nodes[(*step.siblings)[step.next++]];
    if (steps.size() > 1) path += ';';
    path += node.name;
    if (node.timed) emit(std::string_view(path), node.selfTime);
    steps.push_back({&node.children, 0, path.size()});
  }
}

}  // namespace

std::vector<ZELMatFoldedStack> foldedStacks(const ZELMatRecordLog& log) {
  std::vector<ZELMatFoldedStack> stacks;
  forEachFoldedStack(log, [&](std::string_view stack, std::int64_t selfTime) {
    stacks.push_back({std::string(stack), selfTime});
  });
  return stacks;
}

void writeFoldedStacks(const ZELMatRecordLog& log, std::ostream& out) {
  forEachFoldedStack(log, [&](std::string_view stack, std::int64_t selfTime) {
    out << stack << ' ' << selfTime << '\n';
  });
}

std::string formatFoldedStacks(const std::vector<ZELMatFoldedStack>& stacks) {
  std::string text;
  for (const ZELMatFoldedStack& s : stacks) text += s.stack + " " + std::to_string(s.selfTime) + "\n";
  return text;
}

}  // namespace mat::report

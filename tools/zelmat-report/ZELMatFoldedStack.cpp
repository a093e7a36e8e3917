// Folded stacks of a record log's frame hierarchy.
#include "ZELMatFoldedStack.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "ZELMatReportText.h"

namespace mat::report {

std::vector<ZELMatFoldedStack> foldedStacks(const ZELMatRecordLog& log) {
  // Stacks form a tree of their own: a node is a mother stack plus one name.
  // Frames come mothers first, so the mother's node always exists already.
  struct Node {
    std::optional<std::size_t> parent;
    std::string name;
    std::int64_t selfTime = 0;
    bool timed = false;
  };
  std::vector<Node> nodes;
  std::map<std::pair<std::size_t, std::string>, std::size_t> nodeIndex;  // (parent + 1, or 0 for none; name)
  std::vector<std::size_t> nodeOfFrame;
  nodeOfFrame.reserve(log.frames().size());

  for (const Frame& frame : log.frames()) {
    const CodePoint& codePoint = log.codePoints().at(frame.codePointId);
    std::string name = codePoint.functionName.empty()
                           ? codePoint.fileName + ":" + std::to_string(codePoint.lineNumber)
                           : codePoint.functionName;
    name = foldedName(name);
    const std::optional<std::size_t> parent =
        frame.mother ? std::optional<std::size_t>(nodeOfFrame[*frame.mother]) : std::nullopt;
    const auto key = std::make_pair(parent ? *parent + 1 : 0, name);
    auto it = nodeIndex.find(key);
    if (it == nodeIndex.end()) {
      it = nodeIndex.emplace(key, nodes.size()).first;
      nodes.push_back({parent, std::move(name), 0, false});
    }
    Node& node = nodes[it->second];
    nodeOfFrame.push_back(it->second);
    if (frame.selfTime) {
      node.selfTime = saturatingAdd(node.selfTime, std::max<std::int64_t>(*frame.selfTime, 0));
      node.timed = true;
    }
  }

  std::vector<ZELMatFoldedStack> stacks;
  for (const Node& node : nodes) {
    if (!node.timed) continue;
    std::vector<const std::string*> names{&node.name};
    for (auto up = node.parent; up; up = nodes[*up].parent) names.push_back(&nodes[*up].name);
    std::string stack;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      if (name != names.rbegin()) stack += ';';
      stack += **name;
    }
    stacks.push_back({std::move(stack), node.selfTime});
  }
  std::sort(stacks.begin(), stacks.end(),
            [](const ZELMatFoldedStack& a, const ZELMatFoldedStack& b) { return a.stack < b.stack; });
  return stacks;
}

std::string formatFoldedStacks(const std::vector<ZELMatFoldedStack>& stacks) {
  std::string text;
  for (const ZELMatFoldedStack& s : stacks) text += s.stack + " " + std::to_string(s.selfTime) + "\n";
  return text;
}

}  // namespace mat::report

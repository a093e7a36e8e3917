// A whole record file in memory, read through the frame stream.
#include "ZELMatRecordLog.h"

#include <algorithm>
#include <istream>
#include <unordered_map>
#include <utility>

#include "ZELMatFrameStream.h"

namespace mat::report {
namespace {

// Keeps every code point and frame. Frames arrive children first; each one
// claims the frames already kept whose mother it is (a mother is settled
// after all its children, and its identifier is not reused before).
class KeepEverything : public ZELMatFrameSink {
 public:
  void codePoint(std::size_t, const CodePoint& point) override { codePoints.emplace(point.id, point); }

  void frame(const SettledFrame& settled) override {
    const std::size_t index = kept.size();
    Kept k;
    k.frame.id = settled.id;
    k.frame.codePointId = settled.codePoint->id;
    k.frame.recordLine = settled.recordLine;
    k.frame.statistic = settled.statistic;
    k.frame.recursionDepth = settled.recursionDepth;
    k.frame.selfTime = settled.selfTime;
    if (const auto it = childrenWaiting.find(settled.id); it != childrenWaiting.end()) {
      k.children = std::move(it->second);
      childrenWaiting.erase(it);
    }
    k.isRoot = !settled.motherId;
    if (settled.motherId) childrenWaiting[*settled.motherId].push_back(index);
    kept.push_back(std::move(k));
  }

  // The frames, each after its mother; roots and siblings in the order of
  // their frame records.
  std::vector<Frame> ordered() {
    const auto byLine = [&](std::size_t a, std::size_t b) { return kept[a].frame.recordLine < kept[b].frame.recordLine; };
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i].isRoot) roots.push_back(i);
      std::sort(kept[i].children.begin(), kept[i].children.end(), byLine);
    }
    std::sort(roots.begin(), roots.end(), byLine);
    std::vector<Frame> frames;
    frames.reserve(kept.size());
    struct Step {
      std::size_t kept;
      std::size_t next;
      std::size_t index;  // in `frames`
    };
    std::vector<Step> path;
    for (const std::size_t root : roots) {
      frames.push_back(std::move(kept[root].frame));
      path.push_back({root, 0, frames.size() - 1});
      while (!path.empty()) {
        Step& top = path.back();
        if (top.next == kept[top.kept].children.size()) {
          path.pop_back();
          continue;
        }
        const std::size_t child = kept[top.kept].children[top.next++];
        const std::size_t motherIndex = top.index;
        frames.push_back(std::move(kept[child].frame));
        frames.back().mother = motherIndex;
        path.push_back({child, 0, frames.size() - 1});
      }
    }
    return frames;
  }

  std::map<std::uint64_t, CodePoint> codePoints;

 private:
  struct Kept {
    Frame frame;
    bool isRoot = false;
    std::vector<std::size_t> children;
  };
  std::vector<Kept> kept;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> childrenWaiting;
};

}  // namespace

ZELMatRecordLog ZELMatRecordLog::read(std::istream& in, ReadOptions options) {
  KeepEverything sink;
  ZELMatRecordLog log;
  ZELMatFrameStream stream(sink);
  stream.setDiagnosticHandler([&](const StreamDiagnostic& d) { log._diagnostics.push_back({d.line, d.message}); });
  stream.readRun(in, "", options);
  stream.finish();

  const RunReading& run = stream.runs().front();
  log._readFailed = run.readFailed;
  log._recordLineCount = run.recordLineCount;
  log._keptRecordCount = run.keptRecordCount;
  log._codePoints = std::move(sink.codePoints);
  log._frames = sink.ordered();
  std::stable_sort(log._diagnostics.begin(), log._diagnostics.end(),
                   [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
  return log;
}

}  // namespace mat::report

// One pass over a tracker's JSON lines: each line is parsed on demand into a
// record, and the records are joined into frames that are handed to the sink
// as soon as their figures cannot change any more.
#include "reader/ZELMatFrameStream.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <utility>

#include "reader/ZELMatLineFramer.h"
#include "reader/ZELMatRecordLineParser.h"
#include "ZELMatRecordLayout.h"
#include "model/ZELMatSaturatingMath.h"

namespace mat::report {
namespace {

constexpr std::size_t kNotCached = static_cast<std::size_t>(-1);
// The serial of a cached stack entry that is no frame of the settling chain.
constexpr std::uint64_t kNoSerial = static_cast<std::uint64_t>(-1);

std::string frameName(std::uint64_t id) { return "frame " + std::to_string(id); }

// What makes a statistic's phases impossible for one frame, if anything: a
// negative duration, or phases that together overflow the count of
// microseconds.
std::optional<std::string> phaseFault(const FrameStatistic& statistic) {
  const std::pair<const char*, const PhaseDuration*> phases[] = {
      {"opening", &statistic.opening}, {"content", &statistic.content}, {"closing", &statistic.closing}};
  std::int64_t whole = 0;
  for (const auto& [name, phase] : phases) {
    if (phase->elapsedTime < 0) {
      return "negative " + std::string(name) + " elapsed time (" + std::to_string(phase->elapsedTime) + " us)";
    }
    if (phase->cpuTime < 0) {
      return "negative " + std::string(name) + " CPU time (" + std::to_string(phase->cpuTime) + " us)";
    }
    if (__builtin_add_overflow(whole, phase->elapsedTime, &whole)) {
      return std::string("phases that add up to more microseconds than 64 bits hold");
    }
  }
  return std::nullopt;
}
std::string atLine(std::size_t line) { return "(first at line " + std::to_string(line) + ")"; }
std::string quoted(std::string_view text) { return '"' + std::string(text) + '"'; }
const std::string kCodePointTypeQuoted = quoted(mat::record::kCodePointType);
const std::string kFrameTypeQuoted = quoted(mat::record::kFrameType);
const std::string kHierarchyTypeQuoted = quoted(mat::record::kHierarchyType);
const std::string kFrameLinkTypeQuoted = quoted(mat::record::kFrameLinkType);

struct CodePointEntry {
  CodePoint point;
  std::uint64_t onStack = 0;     // frames of this code point on the current stack
  std::uint64_t openFrames = 0;  // frames not settled yet that belong to it
  std::uint32_t index = 0;       // its place in Ancestry's list of the run's code points
};

// Where each settled frame of a run stood: its code point and the frame
// above it (its mother, or for a linked root the frame that linked it). A
// link may name a frame that settled long before (a task run after the
// command that queued it returned), and a linked frame's stack begins with
// that frame's whole stack; frames not settled yet are the stream's own
// nodes. Until the run's first link only the last kRecent settled frames are
// kept, a fixed 768 KiB, so that a run without links costs nothing per frame;
// from its first link on, every settled frame is kept, in 8 bytes while the
// identifiers are dense, as a tracker's are.
class Ancestry {
 public:
  static constexpr std::uint64_t kNone = static_cast<std::uint64_t>(-1);
  static constexpr std::size_t kRecent = std::size_t{1} << 15;

  void addPoint(CodePointEntry& entry) {
    entry.index = static_cast<std::uint32_t>(_points.size());
    _points.push_back(&entry.point);
  }

  void add(std::uint64_t id, const CodePointEntry& point, std::uint64_t up) {
    if (!_keepAll) {
      if (_recent.size() < kRecent) {
        _recent.push_back({id, point.index, up});
      } else {
        _recent[_next] = {id, point.index, up};
        _next = (_next + 1) % kRecent;
      }
      return;
    }
    keep(id, point.index, up);
  }

  // From here on every settled frame is kept: the run has links.
  void keepAll() {
    if (_keepAll) return;
    _keepAll = true;
    // Oldest first, so that of an identifier settled twice the later stays.
    for (std::size_t i = 0; i < _recent.size(); ++i) {
      const Recent& r = _recent[(_next + i) % _recent.size()];
      keep(r.id, r.point, r.up);
    }
    std::vector<Recent>().swap(_recent);
  }

  // The frame's code point, or null when no settled frame of that
  // identifier is kept.
  const CodePoint* point(std::uint64_t id) const {
    const Entry* e = find(id);
    return e == nullptr ? nullptr : _points[e->point - 1];
  }
  std::uint64_t up(std::uint64_t id) const {
    const Entry* e = find(id);
    if (e == nullptr || e->upDelta == 0) return kNone;
    if (e->upDelta == kFar) return _farUp.at(id);
    return id - e->upDelta;
  }
  std::size_t size() const { return _count; }

 private:
  struct Entry {
    std::uint32_t point = 0;    // index in _points + 1; 0: no frame
    std::uint32_t upDelta = 0;  // id - up; 0: none; kFar: in _farUp
  };
  struct Recent {
    std::uint64_t id;
    std::uint32_t point;
    std::uint64_t up;
  };
  static constexpr std::uint32_t kFar = static_cast<std::uint32_t>(-1);
  static constexpr std::size_t kDenseSlack = 4096;

  void keep(std::uint64_t id, std::uint32_t point, std::uint64_t up) {
    Entry entry{point + 1, 0};
    if (up != kNone) {
      if (up < id && id - up < kFar) {
        entry.upDelta = static_cast<std::uint32_t>(id - up);
      } else {
        entry.upDelta = kFar;
        _farUp[id] = up;
      }
    }
    if (id < 2 * (_count + 1) + kDenseSlack) {
      if (_dense.size() <= id) _dense.resize(std::max<std::size_t>(id + 1, _dense.size() + _dense.size() / 2));
      if (_dense[id].point == 0) ++_count;
      _dense[id] = entry;
    } else if (_sparse.insert_or_assign(id, entry).second) {
      ++_count;
    }
  }

  const Entry* find(std::uint64_t id) const {
    if (id < _dense.size() && _dense[id].point != 0) return &_dense[id];
    const auto it = _sparse.find(id);
    return it == _sparse.end() ? nullptr : &it->second;
  }

  std::vector<const CodePoint*> _points;
  bool _keepAll = false;
  std::vector<Recent> _recent;  // a ring of the frames settled last, until keepAll()
  std::size_t _next = 0;        // the ring's oldest entry once it is full
  std::vector<Entry> _dense;
  std::unordered_map<std::uint64_t, Entry> _sparse;
  std::unordered_map<std::uint64_t, std::uint64_t> _farUp;
  std::size_t _count = 0;
};

// The identifiers of the frames settled so far in a run, as intervals. A
// tracker numbers its frames from 0 and they settle close to that order, so
// the intervals are about as many as the frames still open.
class IdentifierSet {
 public:
  bool contains(std::uint64_t id) const {
    auto it = _intervals.upper_bound(id);
    if (it == _intervals.begin()) return false;
    --it;
    return id < it->second;
  }

  void insert(std::uint64_t id) {
    if (contains(id)) return;
    auto next = _intervals.upper_bound(id);
    const bool joinsNext = next != _intervals.end() && next->first == id + 1;
    if (next != _intervals.begin()) {
      auto before = std::prev(next);
      if (before->second == id) {
        before->second = joinsNext ? next->second : id + 1;
        if (joinsNext) _intervals.erase(next);
        return;
      }
    }
    if (joinsNext) {
      const std::uint64_t end = next->second;
      _intervals.erase(next);
      _intervals.emplace(id, end);
    } else {
      _intervals.emplace(id, id + 1);
    }
  }

  void erase(std::uint64_t id) {
    auto it = _intervals.upper_bound(id);
    if (it == _intervals.begin()) return;
    --it;
    if (id >= it->second) return;
    const std::uint64_t start = it->first, end = it->second;
    _intervals.erase(it);
    if (start < id) _intervals.emplace(start, id);
    if (id + 1 < end) _intervals.emplace(id + 1, end);
  }

 private:
  std::map<std::uint64_t, std::uint64_t> _intervals;  // [first, second)
};

// A frame some of whose records have been read and which is not settled yet.
struct Node {
  std::uint64_t id = 0;
  std::uint64_t serial = 0;                  // order of creation; never reused
  std::optional<std::uint64_t> codePointId;  // from the frame record
  CodePointEntry* codePoint = nullptr;       // once that code point is described
  std::size_t frameLine = 0;
  bool hasHierarchy = false;
  Node* mother = nullptr;
  std::size_t hierarchyLine = 0;
  std::optional<FrameStatistic> statistic;  // empty too when its figures made no sense
  bool closed = false;                      // its statistic record was read
  std::size_t statisticLine = 0;
  std::optional<std::int64_t> startTimeUs;
  std::optional<std::uint64_t> thread;
  std::optional<std::uint64_t> linkedId;  // from its "ZELMatFrameLink" record
  std::size_t linkLine = 0;
  std::int64_t childContent = 0;   // content time of the settled children with a statistic
  std::uint64_t openChildren = 0;  // children linked to this frame and not settled
  // All records of this frame and of its ancestors are there.
  bool rooted = false;
  // Children whose records are all there, waiting for this frame to be rooted;
  // at the end of a run, the children of the frame.
  std::vector<Node*> waiting;
  // While the records are in order: the frame opened and has not closed,
  // and its child that is open (on its own thread, a frame has one at most).
  bool open = false;
  Node* openChild = nullptr;
  std::size_t cachePos = kNotCached;
  std::uint64_t mark = 0;  // scratch of the end-of-run walk

  bool complete() const { return codePoint != nullptr && hasHierarchy; }
};

}  // namespace

class ZELMatFrameStream::Impl {
 public:
  Impl(ZELMatFrameSink& sink, ZELMatPlaceTable* places) : _sink(sink), _places(places ? places : &_ownPlaces) {}

  ZELMatFrameSink& _sink;
  ZELMatPlaceTable _ownPlaces;
  ZELMatPlaceTable* _places;
  std::size_t _peakHeld = 0;
  DiagnosticHandler _handler;
  std::vector<StreamDiagnostic> _diagnostics;
  std::size_t _diagnosticCount = 0;
  std::vector<RunReading> _runs;
  ZELMatRecordLineParser _parser;
  ParsedRecord _record;  // reused from line to line
  // Bytes of one read of readRun(); lines within it are handed over without a copy.
  static constexpr std::size_t kReadChunk = std::size_t{64} << 10;
  std::vector<char> _chunk;

  // State of the run being read.
  struct Run {
    std::size_t index = 0;
    std::string name;
    RunReading* reading = nullptr;
    ReadOptions options;
    std::unordered_map<std::uint64_t, CodePointEntry> codePoints;
    std::unordered_map<PlaceId, std::uint32_t> placeOccurrences;  // code points described at each place
    std::unordered_map<std::uint64_t, std::vector<Node*>> waitingForCodePoint;
    std::unordered_map<std::uint64_t, Node> nodes;
    IdentifierSet settled;
    // While the records come in the tracker's order (each thread's frames
    // nested, the threads interleaved), a frame is settled as soon as it is
    // complete; the open frames are marked in their nodes, one chain of open
    // children per thread. Records in another order end that: the rest of
    // the run waits for its end.
    bool inOrder = true;
    // Descriptions replaced by a later one; sinks may still hold their address.
    std::vector<std::unordered_map<std::uint64_t, CodePointEntry>::node_type> replaced;
    std::uint64_t nextSerial = 0;
    bool lastLineBad = false;  // the last record line read was skipped
    // Records may have been lost (the file rotated under a writer that goes
    // on): records of frames whose opening was lost are skipped rather than
    // taken for records in another order, which would hold the rest of the run.
    bool afterGap = false;
    // Links are followed into the stacks (not ReadOptions::threadsApart).
    bool followLinks = true;
    Ancestry ancestry;
    bool toldUnknownLink = false;  // the once-per-run warning of a link to no frame
  };
  Run _run;

  // The stack of the last settled frame, root first: consecutive frames share
  // most of it, so each settled frame only walks up to where they part.
  std::vector<const CodePoint*> _stack;
  std::vector<CodePointEntry*> _stackEntries;
  std::vector<std::uint64_t> _stackSerials;
  std::vector<Node*> _walk;               // scratch
  std::vector<const CodePoint*> _prefix;  // scratch: the stack a linked root stands under
  std::size_t _previousStack = 0;         // stack size of the frame settled last, 0 after a cleared stack

  // The problems of the line read last are held until the next line comes:
  // the end of a run finds problems of earlier lines (records that no frame
  // record completes), and they are told in line order with the last line's.
  std::vector<StreamDiagnostic> _held;

  void diagnose(std::size_t line, std::string message) {
    ++_diagnosticCount;
    _held.push_back(StreamDiagnostic{_run.name, line, std::move(message)});
  }

  void releaseHeld() {
    std::stable_sort(_held.begin(), _held.end(),
                     [](const StreamDiagnostic& a, const StreamDiagnostic& b) { return a.line < b.line; });
    for (StreamDiagnostic& d : _held) {
      if (_handler) {
        _handler(d);
      } else if (_diagnostics.size() < kKeptDiagnostics) {
        _diagnostics.push_back(std::move(d));
      }
    }
    _held.clear();
  }

  Node& nodeOf(std::uint64_t id) {
    auto [it, inserted] = _run.nodes.try_emplace(id);
    if (inserted) {
      it->second.id = id;
      it->second.serial = _run.nextSerial++;
      _peakHeld = std::max(_peakHeld, _run.nodes.size());
    }
    return it->second;
  }

  void kept() { ++_run.reading->keptRecordCount; }
  void unkept() { --_run.reading->keptRecordCount; }

  // --- records ---------------------------------------------------------

  void onCodePoint(CodePoint point) {
    const auto [it, inserted] = _run.codePoints.try_emplace(point.id);
    CodePointEntry& entry = it->second;
    if (!inserted) {
      const CodePoint& first = entry.point;
      if (first.functionName == point.functionName && first.fileName == point.fileName &&
          first.lineNumber == point.lineNumber) {
        // The same description twice is what two trackers sharing one stream write.
        kept();
        return;
      }
      const std::string again =
          "code point " + std::to_string(point.id) + " described again differently " + atLine(first.recordLine);
      if (entry.openFrames > 0) {
        diagnose(point.recordLine, again + "; line skipped");
        return;
      }
      // No open frame has it: a run that follows another in the same input,
      // whose frames take the new description.
      diagnose(point.recordLine, again + "; the frames that follow take the new description");
      _run.replaced.push_back(_run.codePoints.extract(it));  // keeps its address
      onCodePoint(std::move(point));
      return;
    }
    entry.point = std::move(point);
    _run.ancestry.addPoint(entry);
    const PlaceId place = _places->intern(entry.point.functionName, entry.point.fileName, entry.point.lineNumber);
    _places->locate(entry.point, _run.placeOccurrences[place]++);
    kept();
    _sink.codePoint(_run.index, entry.point);
    const auto waiting = _run.waitingForCodePoint.find(entry.point.id);
    if (waiting == _run.waitingForCodePoint.end()) return;
    const std::vector<Node*> nodes = std::move(waiting->second);
    _run.waitingForCodePoint.erase(waiting);
    for (Node* node : nodes) {
      node->codePoint = &entry;
      ++entry.openFrames;
      onRecordsAdded(*node);
    }
  }

  void onFrame(std::uint64_t id, std::uint64_t codePointId, std::size_t line) {
    if (!_run.nodes.contains(id) && _run.settled.contains(id)) {
      diagnose(line, frameName(id) + " described again, after its frame was settled; line skipped");
      return;
    }
    if (_run.inOrder && _run.afterGap) {
      const auto it = _run.nodes.find(id);
      if (it == _run.nodes.end() || !it->second.hasHierarchy) {
        diagnose(line, frameName(id) + " opened where records were lost; line skipped");
        return;
      }
    }
    Node& node = nodeOf(id);
    if (node.codePointId) {
      diagnose(line, frameName(id) + " described again " + atLine(node.frameLine) + "; line skipped");
      return;
    }
    // The frame record follows the hierarchy record of the frame just opened,
    // the innermost open frame of its thread.
    if (_run.inOrder && (!node.open || node.openChild != nullptr)) leaveOrder();
    node.codePointId = codePointId;
    node.frameLine = line;
    kept();
    if (const auto it = _run.codePoints.find(codePointId); it != _run.codePoints.end()) {
      node.codePoint = &it->second;
      ++it->second.openFrames;
      onRecordsAdded(node);
    } else {
      _run.waitingForCodePoint[codePointId].push_back(&node);
    }
  }

  // Closes `node` and the open frames under it. Such a frame closed without
  // a statistic (the tracker writes none for a frame whose figures it could
  // not make), or its statistic comes later in a file written by hand: it
  // waits for one until the end of the run, and its mothers with it.
  static void closeChain(Node* node) {
    while (node != nullptr) {
      Node* const below = node->openChild;
      node->open = false;
      node->openChild = nullptr;
      node = below;
    }
  }

  void leaveOrder() { _run.inOrder = false; }

  void onHierarchy(std::optional<std::uint64_t> motherId, std::uint64_t childId, std::size_t line) {
    if (motherId && !_run.nodes.contains(*motherId) && _run.settled.contains(*motherId)) {
      diagnose(line, "mother " + frameName(*motherId) + " of " + frameName(childId) +
                         " was already reported (the records are not in the order a tracker writes them); " +
                         frameName(childId) + " taken as a root frame");
      motherId.reset();
      leaveOrder();
    }
    // A hierarchy record is what a tracker writes first for a new frame: for
    // an identifier already settled, a later run in the same input reuses it.
    _run.settled.erase(childId);
    if (const auto it = _run.nodes.find(childId); it != _run.nodes.end() && it->second.hasHierarchy) {
      diagnose(line, frameName(childId) + " has a second " + kHierarchyTypeQuoted + " record " +
                         atLine(it->second.hierarchyLine) + "; line skipped");
      return;
    }
    // A new frame opens in the innermost open frame of its thread, which
    // closes the frames open below that one; a root opens on any thread.
    bool opens = false;
    if (_run.inOrder) {
      const auto mother = motherId ? _run.nodes.find(*motherId) : _run.nodes.end();
      if (motherId && mother == _run.nodes.end() && _run.afterGap) {
        diagnose(line, "mother " + frameName(*motherId) + " of " + frameName(childId) +
                           " opened where records were lost; " + frameName(childId) + " taken as a root frame");
        motherId.reset();
        opens = true;
      } else if (motherId && (mother == _run.nodes.end() || !mother->second.open)) {
        leaveOrder();
      } else {
        if (motherId) closeChain(mother->second.openChild);
        opens = true;
      }
    }
    Node& node = nodeOf(childId);
    node.hasHierarchy = true;
    node.hierarchyLine = line;
    kept();
    if (motherId) {
      Node& mother = nodeOf(*motherId);  // references into the map stay valid
      node.mother = &mother;
      ++mother.openChildren;
      if (opens) mother.openChild = &node;
    }
    node.open = opens;
    onRecordsAdded(node);
  }

  // A linked frame's record follows its hierarchy and frame records; a link
  // names a frame of any thread, open or settled.
  void onLink(std::uint64_t frameId, std::uint64_t linkedId, std::size_t line) {
    const std::string prefix = kFrameLinkTypeQuoted + " record of " + frameName(frameId) + ": ";
    if (!_run.nodes.contains(frameId) && _run.settled.contains(frameId)) {
      diagnose(line, prefix + "the frame was already reported; line skipped");
      return;
    }
    if (frameId == linkedId) {
      diagnose(line, prefix + "linked to itself; line skipped");
      return;
    }
    const auto it = _run.nodes.find(frameId);
    if (it != _run.nodes.end() && it->second.linkedId) {
      diagnose(line, frameName(frameId) + " has a second " + kFrameLinkTypeQuoted + " record " +
                         atLine(it->second.linkLine) + "; line skipped");
      return;
    }
    if (_run.inOrder && it == _run.nodes.end()) {
      if (_run.afterGap) {
        diagnose(line, prefix + "the frame opened where records were lost; line skipped");
        return;
      }
      leaveOrder();
    }
    Node& node = nodeOf(frameId);
    node.linkedId = linkedId;
    node.linkLine = line;
    kept();
    if (_run.followLinks) _run.ancestry.keepAll();
  }

  // The frame above `node` in a stack across links: its mother, or the
  // frame that linked it.
  std::uint64_t upOf(const Node& node) const {
    if (node.mother != nullptr) return node.mother->id;
    return node.linkedId ? *node.linkedId : Ancestry::kNone;
  }

  void onStatistic(std::uint64_t frameId, const FrameStatistic& statistic, std::optional<std::int64_t> startTimeUs,
                   std::optional<std::uint64_t> thread) {
    if (!_run.nodes.contains(frameId) && _run.settled.contains(frameId)) {
      diagnose(statistic.recordLine,
               frameName(frameId) + " has a second statistic record, after its frame was settled; line skipped");
      return;
    }
    if (const auto it = _run.nodes.find(frameId); it != _run.nodes.end() && it->second.closed) {
      diagnose(statistic.recordLine, frameName(frameId) + " has a second statistic record " +
                                         atLine(it->second.statisticLine) + "; line skipped");
      return;
    }
    // A frame closes as the innermost open one, or after it was taken off
    // the open stack; a statistic before its frame opened is out of order.
    if (_run.inOrder) {
      const auto it = _run.nodes.find(frameId);
      if (it == _run.nodes.end() && _run.afterGap) {
        diagnose(statistic.recordLine,
                 "statistic for " + frameName(frameId) + ", which opened where records were lost; line skipped");
        return;
      }
      if (it == _run.nodes.end()) {
        leaveOrder();
      } else if (it->second.open) {
        Node& closing = it->second;
        if (closing.mother != nullptr && closing.mother->openChild == &closing) closing.mother->openChild = nullptr;
        closeChain(&closing);
      }
    }
    Node& node = nodeOf(frameId);
    node.closed = true;
    node.statisticLine = statistic.recordLine;
    if (const auto fault = phaseFault(statistic)) {
      // Summed, such a frame would make its code point's totals and its
      // mother's self time nonsense: it stays a call, without a time.
      diagnose(statistic.recordLine, frameName(frameId) + ": " + *fault + "; the frame is left out of the sums");
    } else {
      node.statistic = statistic;
    }
    node.startTimeUs = startTimeUs;
    node.thread = thread;
    kept();
    settleIfReady(node);
  }

  // --- settling --------------------------------------------------------

  // A frame that got a record may now be rooted, and so may the frames that
  // waited for it.
  void onRecordsAdded(Node& node) {
    if (node.rooted || !node.complete()) return;
    if (node.mother != nullptr && !node.mother->rooted) {
      node.mother->waiting.push_back(&node);
      return;
    }
    std::vector<std::uint64_t> ready;
    std::vector<Node*> work{&node};
    while (!work.empty()) {
      Node* n = work.back();
      work.pop_back();
      n->rooted = true;
      ready.push_back(n->id);
      for (Node* child : n->waiting) work.push_back(child);
      n->waiting.clear();
      n->waiting.shrink_to_fit();
    }
    // Deepest first; a frame settled with its mother is gone from the map.
    for (auto it = ready.rbegin(); it != ready.rend(); ++it) {
      if (const auto found = _run.nodes.find(*it); found != _run.nodes.end()) settleIfReady(found->second);
    }
  }

  bool ready(const Node& node) const { return _run.inOrder && node.rooted && node.closed && node.openChildren == 0; }

  // Settles `node` when it is ready, then each mother that this makes ready.
  void settleIfReady(Node& start) {
    Node* node = &start;
    while (node != nullptr && ready(*node)) {
      Node* mother = node->mother;
      settle(*node);
      forget(*node);
      node = mother;
    }
  }

  // Removes a settled frame; its identifier is remembered as settled.
  void forget(Node& node) {
    if (node.codePoint != nullptr) --node.codePoint->openFrames;
    _run.settled.insert(node.id);
    _run.nodes.erase(node.id);
  }

  bool inStack(const Node& node) const {
    return node.cachePos < _stackSerials.size() && _stackSerials[node.cachePos] == node.serial;
  }

  void truncateStack(std::size_t size) {
    while (_stack.size() > size) {
      if (_stackEntries.back() != nullptr) --_stackEntries.back()->onStack;
      _stack.pop_back();
      _stackEntries.pop_back();
      _stackSerials.pop_back();
    }
  }

  void clearStack() {
    truncateStack(0);
    _previousStack = 0;
  }

  // The whole stack, across links, of the frame a linked root stands under,
  // into _prefix (root first); empty when it cannot be followed. Frames not
  // settled are the run's nodes, the settled ones are in its ancestry.
  void linkedStack(const Node& root) {
    _prefix.clear();
    const Ancestry& ancestry = _run.ancestry;
    // A chain longer than the frames known has come back to itself.
    const std::size_t known = _run.nodes.size() + ancestry.size();
    for (std::uint64_t id = *root.linkedId; id != Ancestry::kNone;) {
      const auto node = _run.nodes.find(id);
      const CodePoint* point = nullptr;
      if (node != _run.nodes.end() && node->second.codePoint != nullptr) {
        point = &node->second.codePoint->point;
        id = upOf(node->second);
      } else if ((point = ancestry.point(id)) != nullptr) {
        id = ancestry.up(id);
      } else if (_prefix.empty()) {
        unknownLink(root);
        return;
      } else {
        break;  // a mother never described: the chain's root
      }
      if (_prefix.size() > known) {
        diagnose(root.linkLine, kFrameLinkTypeQuoted + " records loop back to " + frameName(root.id) + "; " +
                                    frameName(root.id) + " stays a root of its thread");
        _prefix.clear();
        return;
      }
      _prefix.push_back(point);
    }
    std::reverse(_prefix.begin(), _prefix.end());
  }

  void unknownLink(const Node& root) {
    if (_run.toldUnknownLink) return;
    _run.toldUnknownLink = true;
    const std::uint64_t id = *root.linkedId;
    const std::string which = _run.settled.contains(id)
                                  ? ", which was reported too long before the run's first link to be followed"
                                  : ", which no record of the run describes";
    diagnose(root.linkLine, "warning: " + frameName(root.id) + " is linked to " + frameName(id) + which +
                                "; such a frame stays a root of its thread (told once per run)");
  }

  // The stack of a linked root's chain starts with _prefix: of the cached
  // stack, what agrees with it stays (as entries of no frame of this
  // thread, so that recursion depths stay per thread), the rest is replaced.
  std::size_t pushPrefix() {
    std::size_t same = 0;
    while (same < _prefix.size() && same < _stack.size() && _stack[same] == _prefix[same]) ++same;
    truncateStack(same);
    for (std::size_t i = 0; i < same; ++i) {
      if (_stackEntries[i] == nullptr) continue;
      --_stackEntries[i]->onStack;
      _stackEntries[i] = nullptr;
      _stackSerials[i] = kNoSerial;
    }
    for (std::size_t i = same; i < _prefix.size(); ++i) {
      _stack.push_back(_prefix[i]);
      _stackEntries.push_back(nullptr);
      _stackSerials.push_back(kNoSerial);
    }
    return same;
  }

  // Hands `node` to the sink and passes its content time to its mother.
  void settle(Node& node) {
    _walk.clear();
    Node* above = &node;
    while (above != nullptr && !inStack(*above)) {
      _walk.push_back(above);
      above = above->mother;
    }
    std::size_t shared = 0;
    if (above != nullptr) {
      shared = above->cachePos + 1;
      truncateStack(shared);
    } else if (const Node* root = _walk.back(); _run.followLinks && root->linkedId) {
      linkedStack(*root);
      shared = pushPrefix();
    } else {
      truncateStack(0);
    }
    for (auto it = _walk.rbegin(); it != _walk.rend(); ++it) {
      Node* n = *it;
      n->cachePos = _stack.size();
      _stack.push_back(&n->codePoint->point);
      _stackEntries.push_back(n->codePoint);
      _stackSerials.push_back(n->serial);
      ++n->codePoint->onStack;
    }

    SettledFrame frame;
    frame.run = _run.index;
    frame.runName = _run.name;
    frame.id = node.id;
    frame.codePoint = &node.codePoint->point;
    if (node.mother != nullptr) frame.motherId = node.mother->id;
    frame.linkedId = node.linkedId;
    frame.stack = std::span<const CodePoint* const>(_stack.data(), node.cachePos + 1);
    // The stack of the frame settled before is what the cache held: after
    // each frame it ends with that frame.
    frame.sharedStack = std::min(shared, _previousStack);
    _previousStack = frame.stack.size();
    frame.recursionDepth = node.codePoint->onStack - 1;
    frame.statistic = node.statistic;
    if (node.statistic) frame.selfTime = saturatingSub(node.statistic->content.elapsedTime, node.childContent);
    frame.childContent = node.childContent;
    frame.startTimeUs = node.startTimeUs;
    frame.thread = node.thread;
    frame.recordLine = node.frameLine;
    ++_run.reading->frameCount;
    _sink.frame(frame);
    if (_run.followLinks) _run.ancestry.add(node.id, *node.codePoint, upOf(node));

    if (Node* mother = node.mother) {
      if (node.statistic)
        mother->childContent = saturatingAdd(mother->childContent, node.statistic->content.elapsedTime);
      --mother->openChildren;
    }
  }

  // Everything still waiting when the run ends: what cannot be a frame is
  // reported, the rest is made into a forest and settled children first.
  void settleRest() {
    std::vector<Node*> rest;
    rest.reserve(_run.nodes.size());
    for (auto& [id, node] : _run.nodes) rest.push_back(&node);
    std::sort(rest.begin(), rest.end(), [](const Node* a, const Node* b) { return a->serial < b->serial; });
    reportRest(rest);
    settleForest(rest);
    clearStack();
    _run.nodes.clear();
    _run.waitingForCodePoint.clear();
  }

  // The records left at a run's end that make no frame, told in line order:
  // they are dropped; frames without a mother's record become roots, and a
  // loop of mothers is cut open.
  void reportRest(const std::vector<Node*>& rest) {
    struct Late {
      std::size_t line;
      std::string message;
    };
    std::vector<Late> late;
    const auto report = [&](std::size_t line, std::string message) { late.push_back({line, std::move(message)}); };

    // Frames without a usable frame record drop their other records.
    for (Node* n : rest) {
      if (n->codePoint != nullptr) continue;
      if (n->codePointId) {
        report(n->frameLine, frameName(n->id) + " belongs to code point " + std::to_string(*n->codePointId) +
                                 ", which no " + kCodePointTypeQuoted + " record describes; line skipped");
        unkept();
      }
      if (n->hasHierarchy) {
        report(n->hierarchyLine, kHierarchyTypeQuoted + " record for " + frameName(n->id) + ", which no " +
                                     kFrameTypeQuoted + " record describes; line skipped");
        unkept();
      }
      if (n->closed) {
        report(n->statisticLine, "statistic for " + frameName(n->id) + ", which no " + kFrameTypeQuoted +
                                     " record describes; line skipped");
        unkept();
      }
      if (n->linkedId) {
        report(n->linkLine, kFrameLinkTypeQuoted + " record for " + frameName(n->id) + ", which no " +
                                kFrameTypeQuoted + " record describes; line skipped");
        unkept();
      }
    }
    for (Node* n : rest) {
      n->waiting.clear();
      if (n->codePoint == nullptr) continue;
      if (!n->hasHierarchy) {
        report(n->frameLine, frameName(n->id) + " has no " + kHierarchyTypeQuoted + " record; taken as a root frame");
      } else if (n->mother != nullptr && n->mother->codePoint == nullptr) {
        report(n->hierarchyLine, "mother " + frameName(n->mother->id) + " of " + frameName(n->id) + " has no " +
                                     kFrameTypeQuoted + " record; " + frameName(n->id) + " taken as a root frame");
        n->mother = nullptr;
      }
    }
    // Going up from a frame that never reaches a root comes back to a frame
    // already passed: that frame is on a loop, and cutting its mother link
    // opens the loop.
    constexpr std::uint64_t kRooted = static_cast<std::uint64_t>(-1);
    std::uint64_t stamp = 0;
    for (Node* start : rest) {
      if (start->codePoint == nullptr || start->mark == kRooted) continue;
      ++stamp;
      Node* n = start;
      while (n->mother != nullptr && n->mark != kRooted && n->mark != stamp) {
        n->mark = stamp;
        n = n->mother;
      }
      if (n->mark == stamp) {
        report(n->hierarchyLine, kHierarchyTypeQuoted + " records loop back to " + frameName(n->id) + "; " +
                                     frameName(n->id) + " taken as a root frame");
        n->mother = nullptr;
      }
      for (Node* m = start; m != nullptr && m->mark != kRooted; m = m->mother) m->mark = kRooted;
    }
    std::stable_sort(late.begin(), late.end(), [](const Late& a, const Late& b) { return a.line < b.line; });
    for (Late& l : late) diagnose(l.line, std::move(l.message));
  }

  // The frames left at a run's end, as a forest: children first, mothers
  // after; siblings in the order they were met.
  void settleForest(const std::vector<Node*>& rest) {
    std::vector<Node*> roots;
    for (Node* n : rest) {
      if (n->codePoint == nullptr) continue;
      n->openChildren = 0;
      if (n->mother != nullptr) {
        n->mother->waiting.push_back(n);
      } else {
        roots.push_back(n);
      }
    }
    for (Node* n : rest) {
      if (n->mother != nullptr) ++n->mother->openChildren;
    }
    struct Step {
      Node* node;
      std::size_t next;
    };
    std::vector<Step> path;
    for (Node* root : roots) {
      path.push_back({root, 0});
      while (!path.empty()) {
        Step& top = path.back();
        if (top.next < top.node->waiting.size()) {
          Node* child = top.node->waiting[top.next++];
          path.push_back({child, 0});
          continue;
        }
        Node* done = top.node;
        path.pop_back();
        settle(*done);
      }
    }
  }

  // --- lines -----------------------------------------------------------

  void onLine(std::string_view line, std::size_t number, const ReadOptions& options) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) return;
    if (options.ignoreText && line[first] != '{') return;
    ++_run.reading->recordLineCount;

    ParsedRecord& record = _record;
    _run.lastLineBad = false;
    if (const auto error = _parser.parse(line, number, record)) {
      _run.lastLineBad = true;
      diagnose(number, *error);
      return;
    }
    switch (record.kind) {
      case ParsedRecord::Kind::CodePoint:
        onCodePoint(std::move(record.codePoint));
        break;
      case ParsedRecord::Kind::Frame:
        onFrame(record.frameId, record.codePointId, number);
        break;
      case ParsedRecord::Kind::Hierarchy:
        onHierarchy(record.motherId, record.frameId, number);
        break;
      case ParsedRecord::Kind::Statistic:
        onStatistic(record.frameId, record.statistic, record.startTimeUs, record.thread);
        break;
      case ParsedRecord::Kind::Link:
        onLink(record.frameId, record.linkedFrameId, number);
        break;
      case ParsedRecord::Kind::TraceLine:
        kept();
        _sink.traceLine(_run.index, record.traceLine);
        break;
    }
  }

  void beginRun(std::string_view runName, const ReadOptions& options) {
    _run = Run{};
    _run.index = _runs.size();
    _run.name = std::string(runName);
    _run.options = options;
    _run.followLinks = !options.threadsApart;
    _runs.push_back(RunReading{});
    _run.reading = &_runs.back();
    _run.reading->name = _run.name;
    _sink.runStart(_run.index, _run.name);
  }

  void readLine(std::string_view line) {
    releaseHeld();
    const std::size_t number = ++_run.reading->lineCount;
    onLine(line, number, _run.options);
  }

  void skipLongLine() {
    releaseHeld();
    _run.lastLineBad = true;
    const std::size_t number = ++_run.reading->lineCount;
    ++_run.reading->recordLineCount;
    diagnose(number, "line longer than " + std::to_string(kMaxLineBytes) + " bytes (16 MiB); line skipped");
    // Told at once: the rest of such a line may take long to skip.
    releaseHeld();
  }

  void endRun(bool readFailed, bool lastLineUnended) {
    _run.reading->readFailed = readFailed;
    _run.reading->lastLineTorn = lastLineUnended && _run.lastLineBad;
    for (const auto& [id, node] : _run.nodes) {
      if (node.codePoint != nullptr && !node.closed) ++_run.reading->openAtEnd;
    }
    settleRest();
    releaseHeld();
    _sink.runEnd(_run.index, *_run.reading);
    _run.reading = nullptr;
  }

  void unendingLine() {
    // Still the line just named as too long.
    diagnose(_run.reading->lineCount, "no line end in " +
                                          std::to_string(ZELMatLineFramer::kGiveUpFactor * kMaxLineBytes) +
                                          " more bytes; the rest of the input is not read");
  }

  bool readRun(std::istream& in, std::string_view runName, const ReadOptions& options) {
    beginRun(runName, options);
    ZELMatLineFramer framer(kMaxLineBytes);
    const ZELMatLineFramer::Lines lines{.line = [this](std::string_view line) { readLine(line); },
                                        .longLine = [this] { skipLongLine(); },
                                        .unending = [this] { unendingLine(); }};
    _chunk.resize(kReadChunk);
    bool failed = false;
    while (!framer.gaveUp()) {
      in.read(_chunk.data(), static_cast<std::streamsize>(_chunk.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      framer.feed(std::string_view(_chunk.data(), got), lines);
      if (!in) {
        failed = in.bad();
        break;
      }
    }
    const bool gaveUp = framer.gaveUp();
    const bool unended = framer.end(lines);
    endRun(gaveUp || failed, unended);
    return !_runs.back().readFailed;
  }
};

ZELMatFrameStream::ZELMatFrameStream(ZELMatFrameSink& sink, ZELMatPlaceTable* places)
    : _impl(std::make_unique<Impl>(sink, places)) {}
ZELMatFrameStream::~ZELMatFrameStream() = default;

void ZELMatFrameStream::setDiagnosticHandler(DiagnosticHandler handler) { _impl->_handler = std::move(handler); }

bool ZELMatFrameStream::readRun(std::istream& in, std::string_view runName, ReadOptions options) {
  return _impl->readRun(in, runName, options);
}

void ZELMatFrameStream::beginRun(std::string_view runName, ReadOptions options) { _impl->beginRun(runName, options); }
void ZELMatFrameStream::readLine(std::string_view line) { _impl->readLine(line); }
void ZELMatFrameStream::skipLongLine() { _impl->skipLongLine(); }
void ZELMatFrameStream::unendingLine() { _impl->unendingLine(); }
void ZELMatFrameStream::releaseDiagnostics() { _impl->releaseHeld(); }
void ZELMatFrameStream::recordsMayBeLost() { _impl->_run.afterGap = true; }
void ZELMatFrameStream::endRun(bool readFailed, bool lastLineUnended) { _impl->endRun(readFailed, lastLineUnended); }

void ZELMatFrameStream::forEachOpenCodePoint(
    const std::function<void(const CodePoint& point, std::uint64_t frames)>& visit) const {
  for (const auto& [id, entry] : _impl->_run.codePoints) {
    if (entry.openFrames > 0) visit(entry.point, entry.openFrames);
  }
}

const std::vector<StreamDiagnostic>& ZELMatFrameStream::diagnostics() const { return _impl->_diagnostics; }
std::size_t ZELMatFrameStream::diagnosticCount() const { return _impl->_diagnosticCount; }
const std::vector<RunReading>& ZELMatFrameStream::runs() const { return _impl->_runs; }
const ZELMatPlaceTable& ZELMatFrameStream::places() const { return *_impl->_places; }
std::size_t ZELMatFrameStream::peakHeldFrames() const { return _impl->_peakHeld; }

}  // namespace mat::report

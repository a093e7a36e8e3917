// ZELMatRunGenerator: a generated run of frames of the real library, whose
// tracker writes its JSON records to a stream. zelmat-make-run writes one to
// a file; the benchmarks make one in memory.
//
//   std::ostringstream records;
//   mat::makerun::writeGeneratedRun(records, {.frames = 10000, .codePoints = 50, .maxDepth = 12, .seed = 1});
//
// The run is deterministic for a given shape: the frame tree comes from a
// seeded generator, and the timer readings are scripted through the host's
// test seam so that every frame's content time is its own work plus the whole
// time of its children, as a real timer would measure it. Frames open and
// close in nested order along a fixed call graph, as in a program: each code
// point calls a few others (drawn once, from a skewed distribution where a
// few code points are hot and most are rare), a root frame is one of a few
// entry points (with `evenCalls`, both drawn evenly from all code points),
// and a frame sometimes recurses into its own code point.
//
// The frames go through the process's dispatcher and a tracker on the
// immediate topic; the tracker's readable report to standard output is
// dropped while the run is made. Call it while no other frame is open.
//
// With `threads` above 1 the run is that of a program whose frames run on
// several threads: each thread's frames (shape.frames / threads of them, the
// rest to the first) are made by a tracker of their own along the same code
// points and call graph, and their records are then interleaved at random,
// a frame's records kept together as a tracker writes them, each code point
// described once. Each thread's outermost frames are roots, and every
// thread's records keep the nesting of one thread. `eachThread`, when given,
// receives each thread's records alone, as a run of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZELHostTesting.h"
#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatPerformanceTracker.h"

namespace mat::makerun {

struct RunShape {
  std::uint64_t frames = 1000;
  std::uint64_t codePoints = 50;  // at least 1
  std::uint64_t maxDepth = 12;    // at least 1
  std::uint64_t seed = 1;
  std::uint64_t threads = 1;  // at least 1
  // A seed of the times alone: the same seed with another timing seed is the
  // same program (code points, call graph, frames) measured again. Without
  // one, one generator draws both, from `seed`.
  std::optional<std::uint64_t> timingSeed = std::nullopt;
  // The own work of code point `slowCodePoint` (index from 0, as in its
  // "StepK" name) grows by `slowPercent` percent.
  std::optional<std::uint64_t> slowCodePoint = std::nullopt;
  double slowPercent = 0.0;
  // Callees and root frames drawn evenly from all code points instead of
  // the skewed distribution and a few entry points: most code points are
  // then met, for runs with very many distinct code points.
  bool evenCalls = false;
};

namespace detail {

// Swallows the readable report that the tracker writes to standard output.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// One open frame of the generated run.
struct OpenFrame {
  std::unique_ptr<ZELMatFrame> frame;
  std::size_t codePoint;
  std::int64_t opening = 0;
  std::int64_t childrenTime = 0;  // whole time of the closed children
};

// Readings for the next frame event; whatever the event does not take is
// dropped before the next one.
inline void scriptReadings(std::initializer_list<std::pair<std::int64_t, std::int64_t>> readings) {
  ZELHostTesting::StopTimerScript();
  ZELHostTesting::ScriptTimerReadings(readings);
}

}  // namespace detail

namespace detail {

inline std::uint64_t below(std::mt19937_64& random, std::uint64_t n) {
  return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random);
}

// The frames of one thread, through a tracker of their own, along the call graph.
inline void writeFrames(std::ostream& records, std::mt19937_64& random, std::mt19937_64& timing,
                        const std::vector<std::unique_ptr<ZELMatCodePoint>>& codePoints,
                        const std::vector<std::vector<std::size_t>>& callees, std::uint64_t entryPoints,
                        std::uint64_t frames, const RunShape& shape) {
  const std::uint64_t maxDepth = shape.maxDepth;
  const auto below = [&](std::uint64_t n) { return detail::below(random, n); };
  const auto time = [&](std::uint64_t n) { return detail::below(timing, n); };
  ZELMatPerformanceTracker tracker(&records);
  tracker.subscribeTo(mat::frame::getImmediateTopic());
  std::vector<OpenFrame> open;
  std::uint64_t opened = 0;
  while (opened < frames || !open.empty()) {
    // A little less likely to open than to close, so that the depth stays
    // well below the limit most of the time and the run has many roots.
    const bool openOne = opened < frames && open.size() < maxDepth && (open.empty() || below(100) < 48);
    if (openOne) {
      std::size_t codePoint = 0;
      if (open.empty()) {
        codePoint = below(entryPoints);
      } else if (below(100) < 5) {
        codePoint = open.back().codePoint;  // recursion
      } else {
        const auto& list = callees[open.back().codePoint];
        codePoint = list[below(list.size())];
      }
      const std::int64_t opening = static_cast<std::int64_t>(1 + time(4));
      scriptReadings({{opening, opening / 2}, {1, 0}});
      open.push_back({std::make_unique<ZELMatFrame>(*codePoints[codePoint]), codePoint, opening, 0});
      ++opened;
      continue;
    }
    OpenFrame& top = open.back();
    std::int64_t ownWork = static_cast<std::int64_t>(1 + time(200));
    if (shape.slowCodePoint == top.codePoint) {
      ownWork = static_cast<std::int64_t>(static_cast<double>(ownWork) * (100.0 + shape.slowPercent) / 100.0 + 0.5);
    }
    const std::int64_t content = top.childrenTime + ownWork;
    const std::int64_t cpu = content * static_cast<std::int64_t>(50 + time(51)) / 100;
    const std::int64_t closing = static_cast<std::int64_t>(1 + time(3));
    scriptReadings({{content, cpu}, {closing, 0}, {1, 0}, {1, 0}});
    top.frame.reset();
    // The whole frame, as its mother's timer sees it pass: every reading.
    const std::int64_t whole = top.opening + 1 + content + closing + 2;
    open.pop_back();
    if (!open.empty()) open.back().childrenTime += whole;
  }
  ZELHostTesting::StopTimerScript();
}

// Records of several threads' runs, interleaved at random: a frame's
// opening records (its code point's description, hierarchy and frame
// records) stay together, and a code point is described only the first time.
inline void interleave(std::ostream& records, std::mt19937_64& random, const std::vector<std::string>& threads) {
  std::vector<std::size_t> at(threads.size(), 0);
  std::vector<std::size_t> left;
  for (std::size_t t = 0; t < threads.size(); ++t) {
    if (!threads[t].empty()) left.push_back(t);
  }
  std::set<std::string> described;
  const std::string codePointType = "{\"type\":\"ZELMatCodePointDescriptor\"";
  const std::string statisticType = "{\"type\":\"ZELMatFramePerformanceStatistic\"";
  while (!left.empty()) {
    const std::size_t pick = static_cast<std::size_t>(below(random, left.size()));
    const std::size_t t = left[pick];
    const std::string& text = threads[t];
    // One unit: a statistic line, or the lines up to a frame record.
    for (;;) {
      const std::size_t end = text.find('\n', at[t]) + 1;
      const std::string_view line(text.data() + at[t], end - at[t]);
      at[t] = end;
      if (line.starts_with(codePointType)) {
        const std::string id(line.substr(0, line.find(',', line.find("\"id\":"))));
        if (described.insert(id).second) records << line;
        continue;
      }
      records << line;
      if (line.starts_with(statisticType) || line.starts_with("{\"type\":\"ZELMatFrameDescriptor\"")) break;
    }
    if (at[t] == text.size()) left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
  }
}

}  // namespace detail

// Writes the records of a run of `shape` to `records`.
inline void writeGeneratedRun(std::ostream& records, const RunShape& shape,
                              std::vector<std::string>* eachThread = nullptr) {
  detail::NullBuffer discard;
  std::streambuf* const standardOutput = std::cout.rdbuf(&discard);

  std::mt19937_64 random(shape.seed);
  std::mt19937_64 ownTiming(shape.timingSeed.value_or(0));
  std::mt19937_64& timing = shape.timingSeed ? ownTiming : random;
  const auto below = [&](std::uint64_t n) { return detail::below(random, n); };

  std::vector<std::unique_ptr<ZELMatCodePoint>> codePoints;
  codePoints.reserve(shape.codePoints);
  for (std::uint64_t k = 0; k < shape.codePoints; ++k) {
    const std::uint64_t module = k % 7;
    codePoints.push_back(std::make_unique<ZELMatCodePoint>(
        "ZELMatAlgo/module" + std::to_string(module) + "/Step" + std::to_string(k) + ".cpp",
        static_cast<std::int64_t>(20 + below(400)),
        "mat::module" + std::to_string(module) + "::Step" + std::to_string(k) + "::run"));
  }
  // Skewed choice: code point k is drawn with a weight of about 1 / (k + 1).
  std::vector<double> weights;
  for (std::uint64_t k = 0; k < shape.codePoints; ++k) weights.push_back(1.0 / static_cast<double>(k + 1));
  std::discrete_distribution<std::size_t> pickCodePoint(weights.begin(), weights.end());
  // The call graph: each code point calls one to six others.
  std::vector<std::vector<std::size_t>> callees(shape.codePoints);
  for (auto& list : callees) {
    const std::uint64_t count = 1 + below(6);
    for (std::uint64_t c = 0; c < count; ++c) {
      list.push_back(shape.evenCalls ? static_cast<std::size_t>(below(shape.codePoints)) : pickCodePoint(random));
    }
  }
  const std::uint64_t entryPoints = shape.evenCalls ? shape.codePoints : std::min<std::uint64_t>(shape.codePoints, 4);

  const std::uint64_t threads = std::max<std::uint64_t>(shape.threads, 1);
  if (threads == 1 && eachThread == nullptr) {
    detail::writeFrames(records, random, timing, codePoints, callees, entryPoints, shape.frames, shape);
  } else {
    std::vector<std::string> texts;
    for (std::uint64_t t = 0; t < threads; ++t) {
      std::ostringstream text;
      const std::uint64_t frames = shape.frames / threads + (t == 0 ? shape.frames % threads : 0);
      detail::writeFrames(text, random, timing, codePoints, callees, entryPoints, frames, shape);
      texts.push_back(std::move(text).str());
    }
    detail::interleave(records, random, texts);
    if (eachThread != nullptr) *eachThread = std::move(texts);
  }
  std::cout.rdbuf(standardOutput);
}

}  // namespace mat::makerun

// Frames on several threads: every thread's frames are published, nested on
// their own thread, to subscribers that see one broadcast at a time; each
// thread's held-back event is its own and is published when the thread ends;
// identifiers drawn on many threads at once stay distinct; the open frames
// of every thread can be listed; thread numbers stay small and stable.
//
// Built and run under ThreadSanitizer too: whatever two threads share here
// must be ordered, not merely harmless.
#include <gtest/gtest.h>

#include "ZELMatTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdint>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <semaphore>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZELMatCodePoint.h"
#include "ZELMatFrame.h"
#include "ZELMatFrameDescriptor.h"
#include "ZELMatFrameMessageDispatcher.h"
#include "ZELMatFrameThreadRecord.h"
#include "ZELMatPerformanceTracker.h"
#include "ZELMatThreadNumber.h"
#include "ZELMatTraceEventWriter.h"

namespace {

using nlohmann::json;

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line == "[" || line == "]") continue;
    if (line.back() == ',') line.pop_back();
    out.push_back(json::parse(line));
  }
  return out;
}

// Counts the subscribers' hooks running at once; more than one would be a
// broadcast of one thread inside another's.
class ConcurrencyProbe : public ZELMatSubscriber<ZELMatFrameTopicMessage> {
 public:
  int mostAtOnce() const { return _most.load(); }
  std::uint64_t messages() const { return _messages.load(); }

 private:
  void StartMessageBroadcast() override { _most.store(std::max(_most.load(), ++_inside)); }
  void ReceiveMessage(const ZELMatFrameTopicMessage&) override { ++_messages; }
  void EndMessageBroadcast() override { --_inside; }
  std::atomic<int> _inside{0}, _most{0};
  std::atomic<std::uint64_t> _messages{0};
};

// One frame as its thread opened it: which code point, and the index of its
// mother among the same thread's frames (-1 for a root).
struct PlannedFrame {
  int codePoint;
  int mother;
};

// Opens frames in random nesting, up to `depthLeft` deep, and writes down
// what it opened.
void OpenRandomFrames(std::mt19937& random, std::vector<ZELMatCodePoint>& points, std::vector<PlannedFrame>& plan,
                      int mother, int depthLeft, int& budget) {
  std::uniform_int_distribution<int> children(0, 3), point(0, static_cast<int>(points.size()) - 1);
  for (int n = children(random); n > 0 && budget > 0; --n) {
    const int codePoint = point(random);
    const int me = static_cast<int>(plan.size());
    plan.push_back({codePoint, mother});
    --budget;
    ZELMatFrame frame(points[codePoint]);
    if (depthLeft > 0) OpenRandomFrames(random, points, plan, me, depthLeft - 1, budget);
  }
}

// What the tracker of one topic wrote, read back per frame.
struct TrackedFrame {
  std::uint64_t codePoint = 0;
  std::optional<std::uint64_t> mother;
  std::int64_t callNumber = 0;
  std::uint64_t thread = 0;
  int records = 0;  // hierarchy, frame and statistic records seen
};

std::map<std::uint64_t, TrackedFrame> ReadRecords(const std::string& text) {
  std::map<std::uint64_t, TrackedFrame> frames;
  for (const json& record : JsonLines(text)) {
    const json& content = record["content"];
    if (record["type"] == "FrameHierarchy") {
      TrackedFrame& frame = frames[content["child_id"].get<std::uint64_t>()];
      if (!content["mother_id"].is_null()) frame.mother = content["mother_id"].get<std::uint64_t>();
      ++frame.records;
    } else if (record["type"] == "ZELMatFrameDescriptor") {
      TrackedFrame& frame = frames[content["id"].get<std::uint64_t>()];
      frame.codePoint = content["code_point_id"].get<std::uint64_t>();
      ++frame.records;
    } else if (record["type"] == "ZELMatFramePerformanceStatistic") {
      TrackedFrame& frame = frames[content["frame_id"].get<std::uint64_t>()];
      frame.callNumber = content["call_number"].get<std::int64_t>();
      frame.thread = content["thread"].get<std::uint64_t>();
      ++frame.records;
    }
  }
  return frames;
}

TEST(FrameThreads, EveryFrameOfEightThreadsInRandomNestingReachesBothTopicsWhole) {
  constexpr int kThreads = 8, kFramesPerThread = 2000;
  // Shared by every thread, as static code points of common functions are.
  std::vector<ZELMatCodePoint> points;
  for (int i = 0; i < 5; ++i) points.emplace_back("materials/Parallel.cpp", 10 * (i + 1), "task" + std::to_string(i));

  std::ostringstream records[2], reports[2], timeline;
  std::vector<std::vector<PlannedFrame>> plans(kThreads);
  std::vector<std::uint64_t> threadNumbers(kThreads);
  ConcurrencyProbe probe;
  {
    ZELMatPerformanceTracker immediate(&records[0], &reports[0]), accurate(&records[1], &reports[1]);
    immediate.setWriteStartTimes(true);
    accurate.setWriteStartTimes(true);
    // One writes each record at once, the other in batches: both whole.
    accurate.setBatchedFlush(std::chrono::milliseconds(50), 97);
    immediate.subscribeTo(mat::frame::getImmediateTopic());
    accurate.subscribeTo(mat::frame::getAccurateTopic());
    ZELMatTraceEventWriter writer(timeline);
    writer.subscribeTo(mat::frame::getAccurateTopic());
    probe.subscribeTo(mat::frame::getImmediateTopic());

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        threadNumbers[t] = mat::frame::threadNumber();
        std::mt19937 random(1234u + static_cast<unsigned>(t));
        start.arrive_and_wait();
        int budget = kFramesPerThread;
        while (budget > 0) OpenRandomFrames(random, points, plans[t], -1, 5, budget);
        // Ends with its last CloseFrame held back: the thread's end publishes it.
      });
    for (std::thread& thread : threads) thread.join();
    writer.finish();
  }
  EXPECT_EQ(probe.mostAtOnce(), 1);
  EXPECT_EQ(probe.messages(), 4u * kThreads * kFramesPerThread);

  std::map<std::uint64_t, std::uint64_t> codePointIndex;  // code point id -> index in `points`
  for (std::size_t i = 0; i < points.size(); ++i) codePointIndex[points[i].getDescriptor()->getId().value()] = i;

  for (int topic = 0; topic < 2; ++topic) {
    SCOPED_TRACE(topic == 0 ? "immediate topic" : "accurate topic");
    const std::map<std::uint64_t, TrackedFrame> frames = ReadRecords(records[topic].str());
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kThreads * kFramesPerThread));

    // Each thread's frames, in the order the thread opened them (its
    // identifiers grow), are exactly the frames it planned.
    std::map<std::uint64_t, std::vector<std::uint64_t>> idsByThread;
    for (const auto& [id, frame] : frames) {
      ASSERT_EQ(frame.records, 3) << "frame " << id;
      idsByThread[frame.thread].push_back(id);
    }
    for (int t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("thread " + std::to_string(t));
      const std::vector<std::uint64_t>& ids = idsByThread[threadNumbers[t]];
      ASSERT_EQ(ids.size(), plans[t].size());
      for (std::size_t k = 0; k < ids.size(); ++k) {
        const TrackedFrame& frame = frames.at(ids[k]);
        ASSERT_EQ(codePointIndex.at(frame.codePoint), static_cast<std::uint64_t>(plans[t][k].codePoint)) << k;
        const int mother = plans[t][k].mother;
        ASSERT_EQ(frame.mother, mother < 0 ? std::nullopt : std::optional<std::uint64_t>(ids[mother])) << k;
      }
    }

    // Call numbers count each code point's frames over all threads: 1..N.
    std::map<std::uint64_t, std::vector<std::int64_t>> callNumbers;
    for (const auto& [id, frame] : frames) callNumbers[frame.codePoint].push_back(frame.callNumber);
    for (auto& [codePoint, numbers] : callNumbers) {
      std::sort(numbers.begin(), numbers.end());
      for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], static_cast<std::int64_t>(i + 1));
    }

    // The readable report: whole blocks of a depth line, the statistic's 15
    // lines and an empty line, each naming its own frame's function, with the
    // depth of its code point on its own thread.
    std::istringstream report(reports[topic].str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(report, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 17u * kThreads * kFramesPerThread);
    for (std::size_t at = 0; at < lines.size(); at += 17) {
      const std::string depthLine = "Recurrence depth: ", head = "ZELMatFramePerformanceStatistic for frame ";
      ASSERT_EQ(lines[at].rfind(depthLine, 0), 0u) << at;
      ASSERT_EQ(lines[at + 1].rfind(head, 0), 0u) << at;
      const std::uint64_t id = std::stoull(lines[at + 1].substr(head.size()));
      const TrackedFrame& frame = frames.at(id);
      const ZELMatCodePointDescriptor& place = *points[codePointIndex.at(frame.codePoint)].getDescriptor();
      ASSERT_EQ(lines[at + 2], "    Function: " + place.getFunctionName() + " in " + place.getFileName() + ":" +
                                   std::to_string(place.getLineNumber()));
      ASSERT_EQ(lines[at + 16], "") << at;
      int depth = 0;
      for (auto mother = frame.mother; mother; mother = frames.at(*mother).mother)
        depth += frames.at(*mother).codePoint == frame.codePoint;
      ASSERT_EQ(lines[at], depthLine + std::to_string(depth)) << at;
    }
  }

  // The timeline: one track per thread, every slice inside the one open
  // around it or after it.
  std::map<std::uint64_t, std::vector<std::pair<double, double>>> slices;  // tid -> (start, end)
  for (const json& event : JsonLines(timeline.str()))
    if (event["ph"] == "X") {
      const double ts = event["ts"].get<double>();
      slices[event["tid"].get<std::uint64_t>()].emplace_back(ts, ts + event["dur"].get<double>());
    }
  ASSERT_EQ(slices.size(), static_cast<std::size_t>(kThreads));
  for (auto& [tid, track] : slices) {
    SCOPED_TRACE("tid " + std::to_string(tid));
    EXPECT_EQ(track.size(), static_cast<std::size_t>(kFramesPerThread));
    std::sort(track.begin(), track.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::vector<double> openEnds;
    for (const auto& [begin, end] : track) {
      while (!openEnds.empty() && openEnds.back() <= begin) openEnds.pop_back();
      ASSERT_TRUE(openEnds.empty() || end <= openEnds.back()) << "a slice crosses its mother's end at " << begin;
      openEnds.push_back(end);
    }
  }
}

// Records the accurate topic's messages with the thread that delivered them.
class ThreadRecorder : public ZELMatSubscriber<ZELMatFrameTopicMessage> {
 public:
  struct Seen {
    ZELMatFrameEventType event;
    std::uint64_t frame;
    std::uint64_t thread;
  };
  std::vector<Seen> seen;

 private:
  void ReceiveMessage(const ZELMatFrameTopicMessage& m) override {
    seen.push_back({m.eventType, m.frameDescriptor->getId().value(), mat::frame::threadNumber()});
  }
};

TEST(FrameThreads, EachThreadHoldsBackItsOwnEventAndPublishesItWhenAskedOrAtItsEnd) {
  ZELMatCodePoint point("materials/Worker.cpp", 30, "workerTask");
  ThreadRecorder recorder;
  recorder.subscribeTo(mat::frame::getAccurateTopic());
  std::binary_semaphore closed(0), asked(0), release(0), released(0);
  std::uint64_t workerNumber = 0, workerFrame = 0, enderNumber = 0, enderFrame = 0;

  std::thread worker([&] {
    workerNumber = mat::frame::threadNumber();
    { ZELMatFrame frame(point); }
    workerFrame = recorder.seen.back().frame;
    closed.release();
    release.acquire();
    mat::frame::releaseHeldBackEvent();  // this thread's own CloseFrame
    released.release();
    asked.acquire();
  });
  closed.acquire();
  const std::size_t before = recorder.seen.size();
  mat::frame::releaseHeldBackEvent();  // not this thread's event: nothing happens
  EXPECT_EQ(recorder.seen.size(), before);
  release.release();
  released.acquire();
  ASSERT_EQ(recorder.seen.size(), before + 1);
  EXPECT_EQ(recorder.seen.back().event, ZELMatFrameEventType::CloseFrame);
  EXPECT_EQ(recorder.seen.back().frame, workerFrame);
  EXPECT_EQ(recorder.seen.back().thread, workerNumber) << "a hook can tell which thread a message comes from";
  asked.release();
  worker.join();

  // A thread that ends with its last CloseFrame held back publishes it then.
  std::thread ender([&] {
    enderNumber = mat::frame::threadNumber();
    { ZELMatFrame frame(point); }
    enderFrame = recorder.seen.back().frame;
  });
  ender.join();
  ASSERT_FALSE(recorder.seen.empty());
  EXPECT_EQ(recorder.seen.back().event, ZELMatFrameEventType::CloseFrame);
  EXPECT_EQ(recorder.seen.back().frame, enderFrame);
  EXPECT_EQ(recorder.seen.back().thread, enderNumber);
  for (const ThreadRecorder::Seen& s : recorder.seen)
    if (s.frame == workerFrame || s.frame == enderFrame) {
      EXPECT_EQ(s.thread, s.frame == workerFrame ? workerNumber : enderNumber);
    }
}

// Each thread holds back the CloseFrame of its last frame; a tracker that
// joins later gets those of every thread, in whatever order the threads
// come back, and ignores them, however the threads' identifiers compare.
TEST(FrameThreads, ATrackerJoiningTheAccurateTopicLateIgnoresWhatEachThreadHeldBack) {
  ZELMatCodePoint point("materials/Worker.cpp", 50, "step");
  std::binary_semaphore go[2] = {std::binary_semaphore(0), std::binary_semaphore(0)};
  std::binary_semaphore done(0);
  // Each worker runs one frame per go, then says so.
  auto worker = [&](int me) {
    for (int round = 0; round < 2; ++round) {
      go[me].acquire();
      { ZELMatFrame frame(point); }
      done.release();
    }
  };
  std::thread first(worker, 0), second(worker, 1);
  auto run = [&](int who) {
    go[who].release();
    done.acquire();
  };
  run(0);  // the first thread's frame: its identifiers come from the lower block
  run(1);
  std::ostringstream records, report;
  {
    ZELMatPerformanceTracker tracker(&records, &report);
    tracker.subscribeTo(mat::frame::getAccurateTopic());
    run(0);  // the tracker's first frame has a lower identifier than what the second thread holds back
    run(1);
    first.join();
    second.join();
  }
  std::size_t statistics = 0, roots = 0;
  for (const json& record : JsonLines(records.str())) {
    statistics += record["type"] == "ZELMatFramePerformanceStatistic";
    roots += record["type"] == "FrameHierarchy" && record["content"]["mother_id"].is_null();
  }
  EXPECT_EQ(statistics, 2u) << records.str();
  EXPECT_EQ(roots, 2u);
  EXPECT_EQ(report.str().find("ERROR"), std::string::npos);
}

TEST(FrameThreads, AFrameStillOpenWhenItsThreadEndsIsNeverReported) {
  ZELMatCodePoint point("materials/Worker.cpp", 40, "keptTask");
  ThreadRecorder recorder;
  recorder.subscribeTo(mat::frame::getImmediateTopic());
  std::thread([&] {
    // Made before the thread's first frame, so destroyed after the thread's
    // frame state: the frame in it ends when nothing is left to publish to.
    thread_local std::optional<ZELMatFrame> kept;
    kept.emplace(point);
  }).join();
  std::vector<ZELMatFrameEventType> events;
  for (const ThreadRecorder::Seen& s : recorder.seen) events.push_back(s.event);
  EXPECT_EQ(events, (std::vector<ZELMatFrameEventType>{ZELMatFrameEventType::OpenFrame,
                                                       ZELMatFrameEventType::OpenFrameContent}));
}

TEST(FrameThreads, IdentifiersDrawnOnEightThreadsAtOnceAreDistinct) {
  constexpr int kThreads = 8, kEach = 4000;
  std::vector<std::vector<std::uint64_t>> codePointIds(kThreads), frameIds(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        // Built on first use, as a function's static code point is.
        ZELMatCodePoint point("materials/Worker.cpp", i, "firstCall");
        codePointIds[t].push_back(point.getDescriptor()->getId().value());
        const ZELMatFrameDescriptor frame(mat::clock::WallTimePoint(0), point.getDescriptor());
        frameIds[t].push_back(frame.getId().value());
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const auto* ids : {&codePointIds, &frameIds}) {
    std::set<std::uint64_t> distinct;
    for (const auto& perThread : *ids) {
      distinct.insert(perThread.begin(), perThread.end());
      // Each thread's own identifiers grow in the order it drew them.
      EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  }
}

TEST(FrameThreads, EveryThreadsOpenFramesCanBeListedOutermostFirst) {
  constexpr int kThreads = 4;
  ZELMatCodePoint outer("materials/Apply.cpp", 10, "applyAll"), inner("materials/Apply.cpp", 20, "applyOne");
  std::latch opened(kThreads + 1), done(1);
  std::vector<std::uint64_t> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      numbers[t] = mat::frame::threadNumber();
      ZELMatFrame a(outer);
      ZELMatFrame b(inner);
      std::optional<ZELMatFrame> c;
      if (t % 2) c.emplace(inner);  // odd threads go one deeper
      opened.arrive_and_wait();
      done.wait();
    });
  opened.arrive_and_wait();

  struct Listing {
    std::map<std::uint64_t, std::vector<std::string>> byThread;
    std::map<std::uint64_t, std::uint32_t> depth;
  } listing;
  mat::frame::detail::forEachOpenFrame(
      [](void* context, const mat::frame::detail::OpenFrameView& frame) {
        auto& l = *static_cast<Listing*>(context);
        auto& names = l.byThread[frame.threadNumber];
        EXPECT_EQ(frame.level, names.size()) << "outermost first";
        names.push_back(frame.codePoint->getFunctionName());
        l.depth[frame.threadNumber] = frame.openFrames;
        EXPECT_GT(frame.openedAtTicks, 0);
      },
      &listing);
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const std::vector<std::string> expected = t % 2 ? std::vector<std::string>{"applyAll", "applyOne", "applyOne"}
                                                    : std::vector<std::string>{"applyAll", "applyOne"};
    EXPECT_EQ(listing.byThread[numbers[t]], expected);
    EXPECT_EQ(listing.depth[numbers[t]], expected.size());
  }
  done.count_down();
  for (std::thread& thread : threads) thread.join();

  // Closed frames, and ended threads, are listed no more.
  std::set<std::uint64_t> stillListed;
  mat::frame::detail::forEachOpenFrame(
      [](void* context, const mat::frame::detail::OpenFrameView& frame) {
        static_cast<std::set<std::uint64_t>*>(context)->insert(frame.threadNumber);
      },
      &stillListed);
  for (std::uint64_t number : numbers) EXPECT_EQ(stillListed.count(number), 0u);
}

TEST(FrameThreadsDeathTest, AFrameClosedOnAnotherThreadEndsTheProcessSayingSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ZELMatCodePoint point("materials/Worker.cpp", 30, "workerTask");
  EXPECT_DEATH(
      {
        auto frame = std::make_unique<ZELMatFrame>(point);
        std::thread([&frame] { frame.reset(); }).join();
      },
      zelmat::test::AssertionLine("a frame is closed on the thread that opened it",
                                  "ZELMatAlgo/ZELMatToolBox.m/src/ZELMatFrameTopics"));
}

// A subscriber of one's own whose hook stays a while (a slow log, say).
class LingeringSubscriber : public ZELMatSubscriber<ZELMatFrameTopicMessage> {
 public:
  static std::atomic<bool> entered;

 private:
  void ReceiveMessage(const ZELMatFrameTopicMessage&) override {
    entered = true;
    std::this_thread::sleep_for(std::chrono::seconds(20));
  }
};
std::atomic<bool> LingeringSubscriber::entered{false};

TEST(FrameThreadsDeathTest, AnOwnSubscriberDestroyedInAnotherThreadsBroadcastStopsTheProcessNamingIt) {
  // Destroyed without leaving its topic while another thread's broadcast
  // is inside its hook: the process stops, naming the subscriber's type.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static ZELMatCodePoint point("materials/Worker.cpp", 40, "logged");
  EXPECT_DEATH(
      {
        auto subscriber = std::make_unique<LingeringSubscriber>();
        subscriber->subscribeTo(mat::frame::getImmediateTopic());
        std::thread([] { ZELMatFrame frame(point); }).detach();
        while (!LingeringSubscriber::entered) std::this_thread::yield();
        subscriber.reset();
      },
      "LingeringSubscriber.*was destroyed while another thread published frames to it");
}

TEST(FrameThreads, ThreadNumbersAreSmallStableAndNeverShared) {
  const std::uint64_t mine = mat::frame::threadNumber();
  EXPECT_GE(mine, 1u);
  EXPECT_EQ(mat::frame::threadNumber(), mine);

  constexpr int kThreads = 4;
  std::vector<std::uint64_t> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&numbers, i] {
      numbers[i] = mat::frame::threadNumber();
      if (mat::frame::threadNumber() != numbers[i]) numbers[i] = 0;
    });
  for (std::thread& t : threads) t.join();
  const std::set<std::uint64_t> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(distinct.count(0), 0u);
  EXPECT_EQ(distinct.count(mine), 0u);
  // Numbered in order of first use: these threads came after this one.
  EXPECT_GT(*distinct.begin(), mine);
  EXPECT_LE(*distinct.rbegin(), mine + 64);
}

}  // namespace

// A tracker and a timeline writer that end while other threads go on
// opening frames: from the start of their destruction none of their hooks
// runs, and what they wrote is whole (ThreadSanitizer and the sanitizers
// see any hook that touches what they owned).
TEST(FrameThreads, SubscribersDestroyedWhileFourThreadsPublishLeaveSafely) {
  static ZELMatCodePoint point("materials/Parallel.cpp", 90, "busy");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop] {
      while (!stop.load()) ZELMatFrame frame(point);
    });
  for (int round = 0; round < 20; ++round) {
    std::ostringstream records, report, timeline;
    {
      auto tracker = std::make_unique<ZELMatPerformanceTracker>(&records, &report);
      tracker->setBatchedFlush(std::chrono::milliseconds(10), 50);
      auto writer = std::make_unique<ZELMatTraceEventWriter>(timeline);
      tracker->subscribeTo(mat::frame::getAccurateTopic());
      writer->subscribeTo(mat::frame::getImmediateTopic());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      tracker.reset();
      writer.reset();
    }
    // Every report block whole: the depth line starts each one.
    std::istringstream lines(report.str());
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
      if (count % 17 == 0) {
        ASSERT_EQ(line.rfind("Recurrence depth: ", 0), 0u) << round;
      }
    EXPECT_TRUE(timeline.str().ends_with("\n]\n")) << round;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
}

namespace {

// A stream buffer whose flush can be held: the thread that flushes while it
// is held stays inside the flush until release().
class HeldFlushBuffer : public std::stringbuf {
 public:
  void hold() {
    const std::lock_guard<std::mutex> lock(_mutex);
    _held = true;
  }
  void release() {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      _held = false;
    }
    _changed.notify_all();
  }
  // True once a thread is held inside a flush, within `timeout`.
  bool someoneHeld(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [this] { return _inside; });
  }

 protected:
  int sync() override {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_held) {
      _inside = true;
      _changed.notify_all();
      _changed.wait(lock, [this] { return !_held; });
    }
    return 0;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _held = false, _inside = false;
};

}  // namespace

TEST(FrameThreads, AThreadsFramesNeverWaitForAnotherThreadsWrite) {
  // One thread stays inside the write of its batch (its flush is held);
  // another thread's frames, whose batch comes due meanwhile, run to their
  // end all the same, and every frame of both reaches the output once the
  // write is let go.
  static ZELMatCodePoint point("materials/Parallel.cpp", 120, "step");
  struct Case {
    const char* label;
    bool tracker;     // else a timeline writer
    int stuckFrames;  // frames of the held thread: one batch
    int freeFrames;   // frames of the other: several batches, fewer than the bound
  };
  for (const Case& c : {Case{"tracker", true, 20, 100}, Case{"timeline", false, 10, 50}}) {
    SCOPED_TRACE(c.label);
    HeldFlushBuffer held;
    std::ostream output(&held);
    std::ostringstream report;
    std::unique_ptr<ZELMatPerformanceTracker> tracker;
    std::unique_ptr<ZELMatTraceEventWriter> writer;
    if (c.tracker) {
      tracker = std::make_unique<ZELMatPerformanceTracker>(&output, &report);
      tracker->setBatchedFlush(std::chrono::hours(1), 100);  // 20 frames of 5 records
      tracker->setWriteStartTimes(true);
      tracker->subscribeTo(mat::frame::getImmediateTopic());
    } else {
      ZELMatTraceEventWriter::Options options;
      options.batchEvents = 10;
      options.batchInterval = std::chrono::hours(1);
      writer = std::make_unique<ZELMatTraceEventWriter>(output, options);
      writer->subscribeTo(mat::frame::getImmediateTopic());
    }
    held.hold();
    std::thread stuck([&] {
      for (int i = 0; i < c.stuckFrames; ++i) ZELMatFrame frame(point);
    });
    ASSERT_TRUE(held.someoneHeld(std::chrono::seconds(30))) << "the first batch was never written";
    std::promise<void> done;
    std::thread free([&] {
      for (int i = 0; i < c.freeFrames; ++i) ZELMatFrame frame(point);
      done.set_value();
    });
    const bool finished = done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.release();
    stuck.join();
    free.join();
    EXPECT_TRUE(finished) << "the frames waited for the other thread's write";
    tracker.reset();
    if (writer) writer->finish();
    writer.reset();

    if (c.tracker) {
      std::map<std::uint64_t, int> framesByThread;
      for (const auto& [id, frame] : ReadRecords(held.str())) {
        EXPECT_EQ(frame.records, 3) << id;
        ++framesByThread[frame.thread];
      }
      ASSERT_EQ(framesByThread.size(), 2u);
      std::multiset<int> counts;
      for (const auto& [thread, frames] : framesByThread) counts.insert(frames);
      EXPECT_EQ(counts, (std::multiset<int>{c.stuckFrames, c.freeFrames}));
      const std::string text = report.str();
      int blocks = 0;
      for (std::size_t at = text.find("Recurrence depth: "); at != std::string::npos;
           at = text.find("Recurrence depth: ", at + 1))
        ++blocks;
      EXPECT_EQ(blocks, c.stuckFrames + c.freeFrames);
    } else {
      std::map<std::uint64_t, int> framesByThread;
      for (const json& event : JsonLines(held.str()))
        if (event["ph"] == "X") ++framesByThread[event["tid"].get<std::uint64_t>()];
      std::multiset<int> counts;
      for (const auto& [thread, frames] : framesByThread) counts.insert(frames);
      EXPECT_EQ(counts, (std::multiset<int>{c.stuckFrames, c.freeFrames}));
    }
  }
}

TEST(FrameThreads, ThreadsThatComeAndGoLeaveEveryFrameAndNoPartBehind) {
  // A host that starts a thread per task: 2,000 threads, 4 at a time, 3
  // frames each, with a tracker and a timeline writer subscribed. Every
  // frame reaches both, each on its thread's own track, and the part of
  // each ended thread has left both subscribers.
  static ZELMatCodePoint point("materials/Task.cpp", 7, "task");
  constexpr int kThreads = 2'000, kAtOnce = 4, kFrames = 3;
  std::ostringstream records, report, timeline;
  {
    ZELMatPerformanceTracker tracker(&records, &report);
    tracker.setBatchedFlush(std::chrono::milliseconds(100), 1'000);
    tracker.setWriteStartTimes(true);
    tracker.subscribeTo(mat::frame::getImmediateTopic());
    ZELMatTraceEventWriter writer(timeline);
    writer.subscribeTo(mat::frame::getImmediateTopic());
    for (int started = 0; started < kThreads; started += kAtOnce) {
      std::vector<std::thread> wave;
      for (int t = 0; t < kAtOnce; ++t)
        wave.emplace_back([] {
          for (int f = 0; f < kFrames; ++f) ZELMatFrame frame(point);
        });
      for (std::thread& thread : wave) thread.join();
    }
    EXPECT_EQ(tracker.threadsHeld(), 0u);
    EXPECT_EQ(writer.threadsHeld(), 0u);
  }
  std::map<std::uint64_t, int> recordsByThread;
  for (const auto& [id, frame] : ReadRecords(records.str())) {
    EXPECT_EQ(frame.records, 3) << id;
    ++recordsByThread[frame.thread];
  }
  EXPECT_EQ(recordsByThread.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, frames] : recordsByThread) EXPECT_EQ(frames, kFrames) << thread;
  std::map<std::uint64_t, int> eventsByTrack;
  for (const json& event : JsonLines(timeline.str()))
    if (event["ph"] == "X") ++eventsByTrack[event["tid"].get<std::uint64_t>()];
  EXPECT_EQ(eventsByTrack.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [track, frames] : eventsByTrack) EXPECT_EQ(frames, kFrames) << track;
}

#ifdef ZELMAT_EXIT_PROBE
// A process under ThreadSanitizer takes about a second to start and end:
// ten ends there, each checked for races.
#if defined(__SANITIZE_THREAD__)
constexpr int kProcessEnds = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kProcessEnds = 10;
#else
constexpr int kProcessEnds = 100;
#endif
#else
constexpr int kProcessEnds = 100;
#endif

TEST(FrameThreads, SubscribersInStaticStorageEndWholeWhileDetachedThreadsOpenFrames) {
  // A tracker and a timeline writer in static storage, two detached threads
  // opening frames as the process ends: every end is clean, and what
  // the files hold is whole (every record a line of JSON, every report
  // block complete, the timeline closed).
  const zelmat::test::TempFolder folder{"zelmat-exit"};
  std::vector<std::string> environment;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  const std::string dir = folder.path().string();
  for (int run = 0; run < kProcessEnds; ++run) {
    SCOPED_TRACE(run);
    const char* mode = run % 2 ? "unbatched" : "batched";
    const zelmat::test::SpawnResult ended = zelmat::test::SpawnProgram(
        {ZELMAT_EXIT_PROBE, dir, mode, std::to_string(run * 53 % 2'000)}, environment, dir + "/out", dir + "/err");
    ASSERT_TRUE(ended.started);
    ASSERT_FALSE(ended.timedOut);
    ASSERT_EQ(ended.signal, 0) << zelmat::test::Slurp(dir + "/err");
    ASSERT_EQ(ended.exitCode, 0) << zelmat::test::Slurp(dir + "/err");
    EXPECT_EQ(zelmat::test::Slurp(dir + "/err"), "");

    const std::string records = zelmat::test::Slurp(dir + "/records.json");
    ASSERT_TRUE(records.empty() || records.ends_with('\n'));
    EXPECT_NO_THROW((void)JsonLines(records));
    std::istringstream report(zelmat::test::Slurp(dir + "/report.txt"));
    std::size_t lines = 0;
    for (std::string line; std::getline(report, line); ++lines)
      if (lines % 17 == 0) {
        ASSERT_EQ(line.rfind("Recurrence depth: ", 0), 0u) << "line " << lines;
      }
    EXPECT_EQ(lines % 17, 0u) << "a report block cut short";
    const std::string timeline = zelmat::test::Slurp(dir + "/timeline.json");
    EXPECT_TRUE(timeline.ends_with("\n]\n"));
    EXPECT_NO_THROW((void)JsonLines(timeline));
  }
}
#endif
